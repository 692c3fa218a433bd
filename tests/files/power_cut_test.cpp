// A power cut after any call of an operation that writes loses nothing: every ticket reported
// saved is in its file, whole; a ticket reported cancelled never comes back; TICKET.DAT is always
// the whole old or the whole new list; and what is left behind blocks nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

#include "files/files.hpp"
#include "files/folders.hpp"
#include "files/lock.hpp"
#include "files/replace.hpp"
#include "tests/support/forgetful_system.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;

namespace {

// The data files, and the list of tickets of a counter whose TICKET.DAT is a link into a folder
// of its own.
const char* kFiles[] = {"TRAIN.DAT", "TICKET.DAT", "WLIST.DAT", "TEMP.DAT", "pool/TICKET.DAT"};

std::optional<std::string> contents(const char* name) {
  if (!file_exists(name)) return std::nullopt;
  return read_file(name);
}

// The whole records of a file's bytes; a trailing fragment reads as nothing.
std::string whole(const std::optional<std::string>& bytes, std::size_t record) {
  if (!bytes) return "";
  return bytes->substr(0, bytes->size() / record * record);
}

std::size_t record_size(const std::string& name) { return name == "TRAIN.DAT" ? 25 : 76; }

std::optional<std::string> link_at(const char* name) {
  struct stat info {};
  if (::lstat(name, &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
  return std::filesystem::read_symlink(name).string();
}

using Folder = std::map<std::string, std::optional<std::string>>;

Folder folder_now() {
  Folder files;
  for (const char* name : kFiles) files[name] = contents(name);
  return files;
}

struct Operation {
  const char* name;
  std::function<void()> prepare;
  std::string keys;
  bool no_swap = false;
  std::string flush_fails = "";
  std::function<void()> action = nullptr;  // run in place of the program on `keys`
};

// The operation run in a child on a forgetful system: the number of changing calls it made, -1
// when the power went first (kCutStatus), or -3 when the crash asked for was one tried already
// (kNoSuchCrash).
int run_cut(const Operation& op, int cut, Crash crash) {
  int report[2];
  if (pipe(report) != 0) return -2;
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    int changes = 0;
    {
      ForgetfulSystem forgetful(cut, crash, op.no_swap, op.flush_fails);
      if (op.action) {
        op.action();
      } else {
        run_program(op.keys);
      }
      changes = forgetful.changes();
    }
    ssize_t ignored = write(report[1], &changes, sizeof changes);
    (void)ignored;
    _exit(0);
  }
  close(report[1]);
  int changes = -2;
  if (read(report[0], &changes, sizeof changes) != sizeof changes) changes = -2;
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCutStatus) return -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoSuchCrash) return -3;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? changes : -2;
}

// The one checker: each data file holds what it held before or what the whole run leaves, or
// what it would have left had nothing failed (a catalogue is whole or missing); once reported
// (the cut after the last change), what the whole run leaves; TICKET.DAT keeps its mode; and a
// restart can cancel and save, and clears what was left behind.
void check(const Folder& before, const Folder& after, const Folder& meant, bool reported,
           mode_t mode, const std::optional<std::string>& link_at_start) {
  const Folder now = folder_now();
  EXPECT_EQ(link_at("TICKET.DAT"), link_at_start);
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const std::size_t record = record_size(name);
    const std::string seen = whole(now.at(name), record);
    if (std::string(name) == "TRAIN.DAT") {
      EXPECT_TRUE(!now.at(name) || *now.at(name) == seeded_catalogue());
      if (reported) {
        EXPECT_TRUE(now.at(name).has_value());
      }
      continue;
    }
    if (reported) {
      EXPECT_EQ(seen, whole(after.at(name), record));
    } else if (std::string(name) != "TEMP.DAT") {
      // TEMP.DAT is the cancellation's scratch until it reports.
      EXPECT_TRUE(seen == whole(before.at(name), record) || seen == whole(after.at(name), record) ||
                  seen == whole(meant.at(name), record));
    }
  }
  struct stat info {};
  if (::stat("TICKET.DAT", &info) == 0) {
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
  if (::testing::Test::HasFailure()) return;

  // The counter starts again: a cancellation and a save work, and nothing is left behind.
  std::vector<TICKET> stored = tickets_in("TICKET.DAT");
  std::size_t first = 0;
  for (const TICKET& ticket : stored) {
    first += ticket.seat_no == 1 && std::string(ticket.tr_no) == "2021" && ticket.dd == 5;
  }
  files::leave_folders();
  run_program(cancel("2021", 1, "1") + "y\n" + saved("2029", 3));
  EXPECT_EQ(read_file("TRAIN.DAT"), seeded_catalogue());
  EXPECT_EQ(tickets_in("TICKET.DAT").size(), stored.size() - first + 1);
  EXPECT_TRUE(scratch_files().empty());
}

void tickets_of(const std::vector<TICKET>& tickets, const std::string& tail = "") {
  write_file("TRAIN.DAT", seeded_catalogue());
  write_file("TICKET.DAT", bytes(tickets) + tail);
  ::chmod("TICKET.DAT", 0640);
  write_file("TEMP.DAT", bytes(make(9, "2025", 1, 1, 2024, "EARLIER")));
}

// The counter's TICKET.DAT a link into a folder of its own, where the list is replaced.
void linked_tickets_of(const std::vector<TICKET>& tickets) {
  tickets_of({});
  std::filesystem::create_directory("pool");
  write_file("pool/TICKET.DAT", bytes(tickets));
  ::chmod("pool/TICKET.DAT", 0640);
  std::filesystem::remove("TICKET.DAT");
  std::filesystem::create_symlink("pool/TICKET.DAT", "TICKET.DAT");
}

const Operation kOperations[] = {
    {"a save to an existing file", [] { tickets_of(three_and_a_page()); }, saved()},
    {"a save to a new file", [] { write_file("TRAIN.DAT", seeded_catalogue()); }, saved()},
    {"a save over a fragment", [] { tickets_of(three_and_a_page(), "frag"); }, saved()},
    {"a waiting-list registration",
     [] {
       tickets_of(fifty_stored());
       write_file("WLIST.DAT", bytes(make(52, "2021", 5, 3, 2024, "WAITING")));
     },
     reserve("2021", 1) + "y\n" + waiting() + "y\nn\n"},
    {"a cancellation, found and Y", [] { tickets_of(three_and_a_page()); },
     cancel("2021", 1, "2") + "y\n"},
    {"a cancellation, found and N", [] { tickets_of(three_and_a_page()); },
     cancel("2021", 1, "2") + "n\n"},
    {"a cancellation, not found", [] { tickets_of(three_and_a_page()); },
     cancel("2021", 1, "9") + "k"},
    {"a cancellation where the file system cannot swap", [] { tickets_of(three_and_a_page()); },
     cancel("2021", 1, "2") + "y\n", true},
    {"the first start's seeding", [] {}, "7"},
    {"a save through a link into another folder", [] { linked_tickets_of(three_and_a_page()); },
     saved()},
    {"a cancellation through a link into another folder",
     [] { linked_tickets_of(three_and_a_page()); }, cancel("2021", 1, "2") + "y\n"},
    // What an export does to each file: the whole list replaced by another.
    {"a whole list replaced", [] { tickets_of(three_and_a_page()); }, "", false, "",
     [] {
       files::Status replaced =
           files::replace_whole(files::kTicketFile, files::kTicketNew, [](auto& out) {
             const std::string list = bytes(fifty_stored());
             out.write_through(list.data(), list.size());
             return files::Status{};
           });
       if (!replaced.ok()) _exit(3);
     }},
    // The flush reports a failure after the record reached the disk: the save is reported as
    // failed, so the record must not come back after a cut.
    {"a save whose flush fails late", [] { tickets_of(three_and_a_page()); }, saved() + "k", false,
     "TICKET.DAT"},
};

class PowerCut : public ::testing::TestWithParam<Operation> {};

TEST_P(PowerCut, AfterEveryCallNothingIsLost) {
  const Operation& op = GetParam();
  // The whole run, uncut, tells how many changing calls it makes and what it leaves.
  Folder before, after, meant;
  int changes = 0;
  mode_t mode = 0640;
  std::optional<std::string> link;
  {
    TempDir dir;
    op.prepare();
    before = folder_now();
    link = link_at("TICKET.DAT");
    struct stat info {};
    if (::stat("TICKET.DAT", &info) == 0) mode = info.st_mode & 07777;
    changes = run_cut(op, 0, {});
    ASSERT_GT(changes, 0);
    after = folder_now();
    if (::stat("TICKET.DAT", &info) == 0) mode = info.st_mode & 07777;
  }
  {
    TempDir dir;
    op.prepare();
    Operation unfailing = op;
    unfailing.flush_fails.clear();
    ASSERT_GT(run_cut(unfailing, 0, {}), 0);
    meant = folder_now();
  }
  int tried = 0;
  for (int cut = 1; cut <= changes; ++cut) {
    for (const Crash& crash : crashes()) {
      SCOPED_TRACE("after change " + std::to_string(cut) + ", data shape " +
                   std::to_string(static_cast<int>(crash.data)) + ", names kept " +
                   (crash.names == kAllNames ? "all" : std::to_string(crash.names)) + ", seed " +
                   std::to_string(crash.seed));
      TempDir dir;
      op.prepare();
      int cut_run = run_cut(op, cut, crash);
      if (cut_run == -3) continue;
      ASSERT_EQ(cut_run, -1);
      ++tried;
      check(before, after, meant, cut == changes, mode, link);
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::cout << op.name << ": " << changes << " changing calls, " << tried
            << " crash states checked\n";
}

void PrintTo(const Operation& op, std::ostream* out) { *out << op.name; }

// Each operation a test of its own, named after it, so that they run side by side.
INSTANTIATE_TEST_SUITE_P(EveryWrite, PowerCut, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& param_info) {
                           std::string name = param_info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace

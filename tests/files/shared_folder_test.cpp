// The real program in a folder that other users share: planted links and names, links of other
// users, counters of other folders reaching the same files, access after a cancellation, and
// folders where nothing can be made.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "tests/support/process.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kSave = saved();
const std::string kLookup = look_up("2021", 1, "1");
// A cancellation that is refused before it shows the ticket.
const std::string kCancelRefused = cancel("2021", 1, "1");
const std::string kCancel = kCancelRefused + "y\n";
// The 51st reservation of train 2021 today, and one passenger for its waiting list.
std::string waiting_registration() {
  return fifty() + reserve("2021", 1, "A") + "y\n" + waiting("W", "40", "f") + "y\n";
}

// Train 2021 full today: the next reservation offers the waiting list.
std::string fifty_tickets() {
  std::vector<TICKET> full;
  for (std::int16_t seat = 1; seat <= 50; ++seat) full.push_back(make(seat, "2021", 5, 3, 2024));
  return bytes(full);
}

std::string tickets() {
  return bytes(
      std::vector{make(1, "2021", 5, 3, 2024, "FIRST"), make(2, "2021", 5, 3, 2024, "SECOND")});
}

const char* kClerk = "railway-clerk";

// Another user of the folder, made for these tests.
class SharedFolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An earlier run may have left the user, or a group of its name: both stay as they are (a
    // user made here goes again, and with it only a group made with it). Where no user can be
    // made, a number that names no user stands for it.
    if (getpwnam(kClerk) == nullptr) {
      const std::string add = std::string("useradd -M -r -s /bin/false ");
      const std::string quiet = std::string(" ") + kClerk + " >/dev/null 2>&1";
      made_clerk_ = std::system((add + "-U" + quiet).c_str()) == 0 ||
                    std::system((add + "-N -g 0" + quiet).c_str()) == 0;
    }
    const passwd* clerk = getpwnam(kClerk);
    clerk_ = clerk != nullptr ? clerk->pw_uid : unnamed_user();
    clerk_name_ = user_called(clerk_);
  }
  static void TearDownTestSuite() {
    if (made_clerk_) {
      int ignored = std::system((std::string("userdel ") + kClerk + " >/dev/null 2>&1").c_str());
      (void)ignored;
    }
  }
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0U) << "other users' files need root to be made";
    fs::permissions(dir.path(), fs::perms::all);
    write_file("TRAIN.DAT", seeded_catalogue());
  }
  // A symbolic link `name` -> `to` that belongs to `owner`.
  static void link_of(uid_t owner, const std::string& to, const std::string& name) {
    fs::create_symlink(to, name);
    ASSERT_EQ(lchown(name.c_str(), owner, owner), 0);
  }
  Finished run(const std::string& keys, bool as_nobody = false) {
    return run_shell(as_nobody ? program_at_as_nobody() : program_at(), keys, 60, as_nobody);
  }

  static inline bool made_clerk_ = false;
  static inline uid_t clerk_ = 4321;
  static inline std::string clerk_name_ = "4321";
  TempDir dir;
};

// One planted name, one operation, and what it must show; the folder must stay as it was.
struct Planted {
  std::string name;
  std::function<void()> plant;
  std::string keys;
  std::string shown;  // the start of a screen line; with `on_stderr`, the whole of stderr
  bool on_stderr = false;
  std::string saved_to = "";  // a file the operation's own saves change
};

TEST_F(SharedFolder, NoDataFileIsWrittenThroughAScratchName) {
  std::vector<Planted> rows;
  for (const char* scratch : {"TICKET.NEW", "TICKET.OLD", "TRAIN.NEW", "TICKET.NEW.k3J9xQ"}) {
    const std::string s = scratch;
    auto leads = [s](const char* data) {
      return [s, data] {
        write_file(s, tickets());
        fs::create_symlink(s, data);
      };
    };
    rows.push_back({"TICKET.DAT -> " + s + ": save", leads("TICKET.DAT"), kSave,
                    "Ticket not saved: TICKET.DAT leads to " + s});
    rows.push_back({"TICKET.DAT -> " + s + ": cancellation", leads("TICKET.DAT"), kCancelRefused,
                    "Ticket not cancelled: TICKET.DAT leads to " + s});
    rows.push_back({"TEMP.DAT -> " + s + ": cancellation", leads("TEMP.DAT"), kCancelRefused,
                    "Ticket not cancelled: TEMP.DAT leads to " + s});
    rows.push_back({"WLIST.DAT -> " + s + ": registration", leads("WLIST.DAT"),
                    waiting_registration(), "Ticket not saved: WLIST.DAT leads to " + s, false,
                    "TICKET.DAT"});
    rows.push_back({"TRAIN.DAT -> missing " + s + ": start",
                    [s] {
                      fs::remove("TRAIN.DAT");
                      fs::create_symlink(s, "TRAIN.DAT");
                    },
                    kSave, "railway: TRAIN.DAT could not be made: TRAIN.DAT leads to " + s + "\n",
                    true});
    // Through a second link on the way.
    rows.push_back({"TEMP.DAT -> MID -> " + s + ": cancellation",
                    [s] {
                      write_file(s, tickets());
                      fs::create_symlink(s, "MID");
                      fs::create_symlink("MID", "TEMP.DAT");
                    },
                    kCancelRefused, "Ticket not cancelled: TEMP.DAT leads to " + s});
  }
  // The same file as a scratch file, by a second hard link.
  auto twin = [] {
    write_file("TICKET.DAT", tickets());
    fs::create_hard_link("TICKET.DAT", "TICKET.OLD");
  };
  rows.push_back({"TICKET.DAT the same file as TICKET.OLD: save", twin, kSave,
                  "Ticket not saved: TICKET.DAT is the same file as TICKET.OLD"});
  rows.push_back({"TICKET.DAT the same file as TICKET.OLD: cancellation", twin, kCancelRefused,
                  "Ticket not cancelled: TICKET.DAT is the same file as TICKET.OLD"});

  for (const Planted& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir run_dir;
    write_file("TRAIN.DAT", seeded_catalogue());
    row.plant();
    if (!fs::exists(fs::symlink_status("TICKET.DAT"))) write_file("TICKET.DAT", tickets());
    auto before = folder_state();
    Finished ended = run(row.keys);
    ASSERT_FALSE(ended.timed_out);
    if (!row.saved_to.empty()) before[row.saved_to] = folder_state()[row.saved_to];
    if (row.on_stderr) {
      EXPECT_EQ(ended.status, 1);
      EXPECT_EQ(ended.err, row.shown);
      EXPECT_EQ(ended.out, "");
    } else {
      EXPECT_EQ(ended.status, 0) << ended.err;
      EXPECT_TRUE(screen_shows(ended.out, row.shown)) << ended.out;
    }
    EXPECT_EQ(folder_state(), before);
  }
}

TEST_F(SharedFolder, ReadsFollowAnyLinkAndScratchNamesLeadingToDataFilesAreLeftAlone) {
  // A lookup reads through a link to a scratch name.
  write_file("TICKET.OLD", tickets());
  fs::create_symlink("TICKET.OLD", "TICKET.DAT");
  Finished looked = run(kLookup);
  EXPECT_TRUE(screen_shows(looked.out, "         Passenger name : FIRST")) << looked.out;
  fs::remove("TICKET.DAT");
  fs::rename("TICKET.OLD", "TICKET.DAT");

  // Names of scratch files that lead to the data files: every operation works, and they stay.
  fs::create_symlink("TICKET.DAT", "TICKET.NEW");
  fs::create_symlink("TICKET.DAT", "TICKET.OLD");
  fs::create_symlink("TRAIN.DAT", "TRAIN.NEW");
  fs::create_symlink("TICKET.DAT", "TICKET.NEW.Ab12Cd");
  Finished worked = run(kCancel + kSave + "7");
  EXPECT_EQ(worked.status, 0) << worked.err;
  std::vector<TICKET> left = tickets_in("TICKET.DAT");
  ASSERT_EQ(left.size(), 2U);
  EXPECT_EQ(std::string(left[0].name), "SECOND");
  EXPECT_EQ(std::string(left[1].name), "RAVI");
  for (const char* name : {"TICKET.NEW", "TICKET.OLD"}) {
    EXPECT_EQ(fs::read_symlink(name), "TICKET.DAT") << name;
  }
  // A name made as this program makes its scratch names is the operator's leftover: it goes,
  // and only the name goes.
  EXPECT_FALSE(fs::exists(fs::symlink_status("TICKET.NEW.Ab12Cd")));
  EXPECT_EQ(fs::read_symlink("TRAIN.NEW"), "TRAIN.DAT");
  EXPECT_EQ(read_file("TRAIN.DAT"), seeded_catalogue());
}

TEST_F(SharedFolder, WritesFollowOnlyLinksOfTheOperatorOrRoot) {
  struct Row {
    std::string name;
    uid_t owner;  // of the link TEMP.DAT -> KEYS
    bool trusted;
  };
  const Row rows[] = {{"a link of another user", clerk_, false},
                      {"a link of root", 0, true},
                      {"a link of the operator", static_cast<uid_t>(kNobody), true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir run_dir;
    fs::permissions(run_dir.path(), fs::perms::all | fs::perms::sticky_bit);
    write_file("TRAIN.DAT", seeded_catalogue());
    write_file("TICKET.DAT", tickets());
    ASSERT_EQ(chown("TICKET.DAT", kNobody, kNobody), 0);
    // The operator's private file, which a link of another user must never reach.
    write_file("KEYS", "ssh-ed25519 AAAA operator\n");
    ASSERT_EQ(chown("KEYS", kNobody, kNobody), 0);
    ASSERT_EQ(chmod("KEYS", 0600), 0);
    link_of(row.owner, "KEYS", "TEMP.DAT");
    auto before = folder_state();
    Finished ended = run(row.trusted ? kCancel : kCancelRefused, true);
    EXPECT_EQ(ended.status, 0) << ended.err;
    if (row.trusted) {
      EXPECT_EQ(tickets_in("TICKET.DAT").size(), 1U) << ended.out;
      EXPECT_EQ(read_file("KEYS"), bytes(make(2, "2021", 5, 3, 2024, "SECOND")));
    } else {
      EXPECT_TRUE(screen_shows(ended.out,
                               "Ticket not cancelled: TEMP.DAT is a link of user " + clerk_name_))
          << ended.out;
      EXPECT_EQ(folder_state(), before);
    }
  }
}

// True when a line of the screen begins with `text`, which may go on over the next lines, broken
// at blanks as words from outside are.
bool shows_wrapped(const std::string& out, const std::string& text) {
  std::vector<std::string> lines = screen_lines(out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string joined;
    for (std::size_t next = i; next < lines.size() && next < i + 3; ++next) {
      std::string line = lines[next];
      while (!line.empty() && line.back() == ' ') line.pop_back();
      joined += (next > i ? " " : "") + line;
    }
    if (joined.rfind(text, 0) == 0) return true;
  }
  return false;
}

// A link is followed for a write only where no other user could have moved the operator's own
// link onto its name: in a folder that only its owner (the operator or root) may change, or a
// sticky one; never a link with a second name.
TEST_F(SharedFolder, ALinkIsWrittenThroughOnlyWhereNoOtherUserCouldHaveMovedIt) {
  struct Row {
    const char* name;
    uid_t owner;  // of the folder "links", which holds the link TICKET.DAT
    mode_t mode;
    bool hard_linked;
    std::string refusal;  // empty: the save goes through
  } rows[] = {
      {"a folder of the operator's own", static_cast<uid_t>(kNobody), 0755, false, ""},
      {"a folder of root", 0, 0755, false, ""},
      {"a folder the group may change", 0, 02775, false,
       "Ticket not saved: links/TICKET.DAT is a link in a folder other users may change"},
      {"the same folder, sticky", 0, 03777, false, ""},
      {"a folder of another user", clerk_, 0755, false,
       "Ticket not saved: links/TICKET.DAT is a link in a folder other users may change"},
      {"a folder of another user, sticky", clerk_, 01777, false, ""},
      {"a link with a second name", static_cast<uid_t>(kNobody), 0755, true,
       "Ticket not saved: links/TICKET.DAT is a link with a second name (hard link)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir run_dir;
    fs::permissions(run_dir.path(), fs::perms::all);
    write_file("TRAIN.DAT", seeded_catalogue());
    fs::create_directory("data");
    ASSERT_EQ(chown("data", kNobody, kNobody), 0);
    write_file("data/TICKET.DAT", tickets());
    ASSERT_EQ(chown("data/TICKET.DAT", kNobody, kNobody), 0);
    fs::create_directory("links");
    link_of(kNobody, "../data/TICKET.DAT", "links/TICKET.DAT");
    if (row.hard_linked) {
      ASSERT_EQ(link("links/TICKET.DAT", "links/SECOND"), 0);
    }
    ASSERT_EQ(chown("links", row.owner, row.owner), 0);
    ASSERT_EQ(chmod("links", row.mode), 0);
    // The operator's own link to it, in the counter's folder, which only the operator and root
    // may change.
    link_of(kNobody, "links/TICKET.DAT", "TICKET.DAT");
    ASSERT_EQ(chmod(run_dir.path().c_str(), 01777), 0);
    Finished ended = run(kSave, true);
    EXPECT_EQ(ended.status, 0) << ended.err;
    if (row.refusal.empty()) {
      EXPECT_EQ(tickets_in("data/TICKET.DAT").size(), 3U) << ended.out;
    } else {
      EXPECT_TRUE(shows_wrapped(ended.out, row.refusal)) << ended.out;
      EXPECT_EQ(read_file("data/TICKET.DAT"), tickets());
    }
  }
}

// Two clerks of one group, as the README says to share a folder: the data files in a folder of
// the group (2775) that holds them themselves, each clerk's counter in a folder of its own with
// a link to them. One saves and the other cancels, through their links and without.
TEST_F(SharedFolder, TwoClerksOfOneGroupSaveAndCancelThroughTheirLinksAndWithout) {
  const gid_t group = kNobody;  // nogroup: the group both clerks are made members of
  fs::create_directory("data");
  ASSERT_EQ(chown("data", 0, group), 0);
  ASSERT_EQ(chmod("data", 02775), 0);
  write_file("data/TRAIN.DAT", seeded_catalogue());
  write_file("data/TICKET.DAT", tickets());
  ASSERT_EQ(chown("data/TICKET.DAT", kNobody, group), 0);
  ASSERT_EQ(chmod("data/TICKET.DAT", 0664), 0);
  for (const auto& [folder, owner] :
       {std::pair{"one", static_cast<uid_t>(kNobody)}, std::pair{"two", clerk_}}) {
    fs::create_directory(folder);
    write_file(std::string(folder) + "/TRAIN.DAT", seeded_catalogue());
    link_of(owner, "../data/TICKET.DAT", std::string(folder) + "/TICKET.DAT");
    ASSERT_EQ(chown(folder, owner, group), 0);
    ASSERT_EQ(chown((std::string(folder) + "/TRAIN.DAT").c_str(), owner, group), 0);
    ASSERT_EQ(chmod(folder, 0755), 0);
  }
  auto as = [&](uid_t clerk, const std::string& folder, const std::string& keys) {
    return run_shell(
        "cd " + quoted(folder) + " && umask 002 && exec setpriv --reuid=" + std::to_string(clerk) +
            " --regid=" + std::to_string(group) + " --clear-groups " + program_at_as_nobody(),
        keys, 60);
  };
  Finished saved = as(kNobody, "one", kSave + "7");  // through the link
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(tickets_in("data/TICKET.DAT").size(), 3U) << saved.out;
  Finished cancelled = as(clerk_, "two", kCancel + "7");  // the other clerk, through a link
  EXPECT_EQ(cancelled.status, 0) << cancelled.err;
  EXPECT_EQ(tickets_in("data/TICKET.DAT").size(), 2U) << cancelled.out;
  Finished there = as(clerk_, "data", kSave + cancel("2021", 1, "2") + "y\n7");  // without
  EXPECT_EQ(there.status, 0) << there.err;
  std::vector<TICKET> left = tickets_in("data/TICKET.DAT");
  ASSERT_EQ(left.size(), 2U) << there.out;
  EXPECT_EQ(std::string(left[0].name), "RAVI");
  // The first clerk may still use the file the second one replaced.
  Finished again = as(kNobody, "one", kSave + "7");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(tickets_in("data/TICKET.DAT").size(), 3U) << again.out;
}

TEST_F(SharedFolder, AForeignLinkBlocksOnlyTheWritesThroughIt) {
  // Every user writes the folder: sticky, as one that holds links must be.
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  fs::create_directory("real");
  write_file("real/TICKET.DAT", tickets());
  // The operator's own link, then one of another user on the way.
  fs::create_symlink("real", "MID");
  ASSERT_EQ(lchown("MID", clerk_, clerk_), 0);
  fs::create_symlink("MID/TICKET.DAT", "TICKET.DAT");
  auto before = folder_state("real");
  Finished saved = run(kSave);
  // Named as the chain spells it, from the counter's folder.
  EXPECT_TRUE(screen_shows(saved.out, "Ticket not saved: MID is a link of user " + clerk_name_))
      << saved.out;
  EXPECT_EQ(folder_state("real"), before);
  // Reading goes on through it.
  Finished listed = run("5");
  EXPECT_NE(listed.out.find("SECOND"), std::string::npos) << listed.out;
  // Reached through a link whose target is absolute, it is still named from the counter's
  // folder: after the link that led there.
  fs::remove("TICKET.DAT");
  fs::create_symlink(dir.path() + "/MID/TICKET.DAT", "TICKET.DAT");
  Finished far = run(kSave);
  EXPECT_TRUE(shows_wrapped(far.out, "Ticket not saved: TICKET.DAT -> " + dir.path() +
                                         "/MID is a link of user " + clerk_name_))
      << far.out;
  EXPECT_EQ(folder_state("real"), before);
  fs::remove("TICKET.DAT");
  fs::create_symlink("MID/TICKET.DAT", "TICKET.DAT");

  // As root, a dangling link of another user makes no file where that user chose.
  fs::remove("TICKET.DAT");
  write_file("TICKET.DAT", tickets());
  link_of(clerk_, "CHOSEN", "TEMP.DAT");
  Finished cancelled = run(kCancelRefused);
  EXPECT_TRUE(screen_shows(cancelled.out,
                           "Ticket not cancelled: TEMP.DAT is a link of user " + clerk_name_))
      << cancelled.out;
  EXPECT_FALSE(fs::exists("CHOSEN"));
  EXPECT_EQ(read_file("TICKET.DAT"), tickets());
}

// A data file that is a second name of another file, the operator's own private one included,
// is never written: a write would reach the other name too. Reading it is allowed.
TEST_F(SharedFolder, AHardLinkedDataFileIsNeverWritten) {
  struct Row {
    const char* file;
    std::string keys;
    std::string shown;
  };
  const Row rows[] = {
      {"TICKET.DAT", kSave, "Ticket not saved: TICKET.DAT has a second name (hard link)"},
      {"TICKET.DAT", kCancelRefused,
       "Ticket not cancelled: TICKET.DAT has a second name (hard link)"},
      {"WLIST.DAT", reserve("2021", 1, "A") + "y\n" + waiting("W", "40", "f") + "y\n",
       "Ticket not saved: WLIST.DAT has a second name (hard link)"},
      {"TEMP.DAT", kCancelRefused, "Ticket not cancelled: TEMP.DAT has a second name (hard link)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.file) + ": " + row.shown);
    TempDir run_dir;
    fs::permissions(run_dir.path(), fs::perms::all);
    write_file("TRAIN.DAT", seeded_catalogue());
    fs::create_directory("home");
    const std::string private_file = "home/.bashrc";
    const std::string own =
        std::string(row.file) == "TICKET.DAT" ? tickets() : "alias ll='ls -l'\n";
    write_file(private_file, own);
    ASSERT_EQ(chown(private_file.c_str(), kNobody, kNobody), 0);
    fs::create_hard_link(private_file, row.file);
    if (std::string(row.file) == "TEMP.DAT") write_file("TICKET.DAT", tickets());
    if (std::string(row.file) == "WLIST.DAT") write_file("TICKET.DAT", fifty_tickets());
    auto before = folder_state();
    Finished ended = run(row.keys, true);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_TRUE(screen_shows(ended.out, row.shown)) << ended.out;
    EXPECT_EQ(folder_state(), before);
    EXPECT_EQ(read_file(private_file), own);
  }
  // Read, it is the tickets it holds.
  write_file("home.DAT", tickets());
  fs::create_hard_link("home.DAT", "TICKET.DAT");
  Finished looked = run(kLookup);
  EXPECT_TRUE(screen_shows(looked.out, "         Passenger name : FIRST")) << looked.out;
}

// What a cancellation cut off between its link and its rename leaves, on a file system that
// cannot swap: TICKET.OLD.xxxxxx as a second name of TICKET.DAT. Whoever owns the file, that name
// goes at the next write; only where the folder forbids it is the write refused, naming it.
TEST_F(SharedFolder, ALeftoverSecondNameOfAReplacementGoesWhoeverOwnsTheFile) {
  for (bool sticky : {false, true}) {
    SCOPED_TRACE(sticky ? "a sticky folder" : "a shared folder");
    TempDir run_dir;
    fs::permissions(run_dir.path(),
                    fs::perms::all | (sticky ? fs::perms::sticky_bit : fs::perms::none));
    write_file("TRAIN.DAT", seeded_catalogue());
    write_file("TICKET.DAT", tickets());
    ASSERT_EQ(chown("TICKET.DAT", clerk_, clerk_), 0);
    ASSERT_EQ(chmod("TICKET.DAT", 0666), 0);
    fs::create_hard_link("TICKET.DAT", "TICKET.OLD.aB3dE9");
    Finished ended = run(sticky ? kSave : kSave + "7", true);
    EXPECT_EQ(ended.status, 0) << ended.err;
    if (sticky) {
      EXPECT_TRUE(screen_shows(ended.out,
                               "Ticket not saved: TICKET.DAT is the same file as "
                               "TICKET.OLD.aB3dE9, which could"))
          << ended.out;
      EXPECT_EQ(read_file("TICKET.DAT"), tickets());
      EXPECT_TRUE(fs::exists("TICKET.OLD.aB3dE9"));
    } else {
      EXPECT_EQ(tickets_in("TICKET.DAT").size(), 3U) << ended.out;
      EXPECT_FALSE(fs::exists("TICKET.OLD.aB3dE9"));
    }
  }
}

TEST_F(SharedFolder, ALinkMadeMidRunIntoTheFolderOfAnotherCounterIsRefusedAtEachWrite) {
  fs::create_directory("office");
  write_file("office/TRAIN.DAT", seeded_catalogue());
  write_file("office/TICKET.DAT", tickets());
  Child office({"sh", "-c", "cd office && exec " + program_at()});
  struct Row {
    const char* folder;
    std::string keys;
    std::string shown;
  } rows[] = {
      {"here1", kSave, "Ticket not saved: TICKET.DAT is in use by another counter"},
      {"here2", kCancelRefused, "Ticket not cancelled: TICKET.DAT is in use by another counter"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    fs::create_directory(row.folder);
    write_file(std::string(row.folder) + "/TRAIN.DAT", seeded_catalogue());
    // Started before the link is made: its start-up lock covers its own folder only.
    Child counter({"sh", "-c", std::string("cd ") + row.folder + " && exec " + program_at()});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::create_symlink("../office/TICKET.DAT", std::string(row.folder) + "/TICKET.DAT");
    counter.write(row.keys);
    Finished ended = counter.wait(30);
    EXPECT_TRUE(screen_shows(ended.out, row.shown)) << ended.out;
    EXPECT_EQ(read_file("office/TICKET.DAT"), tickets());
  }
  // The office counter itself goes on saving.
  office.write(kSave + "7");
  EXPECT_EQ(office.wait(30).status, 0);
  EXPECT_EQ(tickets_in("office/TICKET.DAT").size(), 3U);
}

// A member of the folder's group who swaps two names of the folder `in`, `a` and `b`, with
// renameat2(RENAME_EXCHANGE) in a tight loop, as user `uid`, until the object goes.
class Swapper {
 public:
  Swapper(uid_t uid, const std::string& a, const std::string& b) {
    swaps_ = static_cast<long*>(
        mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    pid_ = fork();
    if (pid_ == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(1);
      for (;;) {
        if (syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) ==
            0) {
          ++*swaps_;
        }
      }
    }
  }
  ~Swapper() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    munmap(swaps_, sizeof(long));
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  long swaps() const { return *swaps_; }

 private:
  pid_t pid_ = -1;
  long* swaps_ = nullptr;
};

// 200 saves spread over the trains and dates and 50 cancellations between them, each followed by
// a key that the menu ignores and a refusal's message takes, so the keys stay in step whatever
// each write does.
std::string saves_and_cancellations() {
  const char* trains[] = {"2021", "2023", "2025", "2027", "2029"};
  std::string keys;
  for (int i = 0; i < 200; ++i) {
    keys += saved(trains[i % 5], i / 5 % 4 + 1) + "x";
    if (i % 4 == 3) keys += cancel("2021", 1, std::to_string(i / 20 + 1)) + "y\nx";
  }
  return keys + "7";
}

// The operator's private counter folder, mode 0700, with tickets of its own.
std::string private_folder(const std::string& at) {
  fs::create_directories(at);
  write_file(at + "/TICKET.DAT", bytes(make(1, "2021", 5, 3, 2024, "PRIVATE")));
  write_file(at + "/WLIST.DAT", bytes(make(52, "2021", 5, 3, 2024, "PRIVATE")));
  write_file(at + "/TEMP.DAT", "");
  for (const auto& entry : fs::directory_iterator(at)) {
    EXPECT_EQ(chown(entry.path().c_str(), kNobody, kNobody), 0);
  }
  EXPECT_EQ(chown(at.c_str(), kNobody, kNobody), 0);
  fs::permissions(at, fs::perms::owner_all);
  return at;
}

// The counter as the operator, in `folder`, started before the swaps begin; `keys` are typed
// once `swapping` is on.
Finished counter_under_swaps(const std::string& folder, const std::function<long()>& swapping,
                             const std::string& keys) {
  Child counter({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                 "cd " + quoted(folder) + " && exec " + program_at_as_nobody()});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // started, and its folder open
  long started = swapping();
  EXPECT_TRUE(eventually([&] { return swapping() > started; }));
  counter.write(keys);
  return counter.wait(120);
}

// A folder on the way to TICKET.DAT swapped, again and again, with another member's link to the
// operator's private folder: no save and no cancellation ever reaches the private folder, and
// none is reported done when it was not.
TEST_F(SharedFolder, AFolderSwappedOnTheWayNeverTurnsAWriteElsewhere) {
  const std::string shared = dir.path();
  // The folder holds the operator's link: sticky, so that only the member's own names can be
  // moved; the member's folder on the way holds the tickets.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  write_file("TRAIN.DAT", seeded_catalogue());
  fs::create_directory("pool");
  fs::permissions("pool", fs::perms::all);
  ASSERT_EQ(chown("pool", clerk_, clerk_), 0);
  link_of(kNobody, "pool/TICKET.DAT", "TICKET.DAT");
  const std::string mine = private_folder(shared + "-private");
  link_of(clerk_, mine, "evil");
  auto before = folder_state(mine);
  fs::permissions(mine, fs::perms::owner_all);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<Swapper> swapper;
    Finished ended = counter_under_swaps(
        shared,
        [&] {
          if (!swapper)
            swapper = std::make_unique<Swapper>(clerk_, shared + "/pool", shared + "/evil");
          return swapper->swaps();
        },
        saves_and_cancellations());
    swapper.reset();
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(folder_state(mine), before);
    // Put back as it was, for the next round: pool the folder, evil the link.
    if (fs::is_symlink("pool")) {
      ASSERT_EQ(syscall(SYS_renameat2, AT_FDCWD, "pool", AT_FDCWD, "evil", RENAME_EXCHANGE), 0);
    }
    ASSERT_TRUE(fs::is_directory(fs::symlink_status("pool")));
    std::string stored = read_file("pool/TICKET.DAT");
    EXPECT_EQ(stored.size() % sizeof(TICKET), 0U);
    EXPECT_GT(stored.size(), 0U);
  }
  fs::permissions(mine, fs::perms::all);
  fs::remove_all(mine);
}

// The counter's own folder swapped away, again and again, with a link to the private folder:
// the run goes on using the folder it was started in.
TEST_F(SharedFolder, TheCountersOwnFolderSwappedAwayKeepsTheRunInIt) {
  const std::string parent = dir.path();
  fs::create_directory("counter");
  write_file("counter/TRAIN.DAT", seeded_catalogue());
  ASSERT_EQ(chown("counter", kNobody, kNobody), 0);
  ASSERT_EQ(chown("counter/TRAIN.DAT", kNobody, kNobody), 0);
  struct stat counter_info {};
  ASSERT_EQ(stat("counter", &counter_info), 0);
  const std::string mine = private_folder(parent + "-private");
  link_of(clerk_, mine, "evil");
  auto before = folder_state(mine);

  std::unique_ptr<Swapper> swapper;
  Finished ended = counter_under_swaps(
      parent + "/counter",
      [&] {
        if (!swapper) {
          swapper = std::make_unique<Swapper>(clerk_, parent + "/counter", parent + "/evil");
        }
        return swapper->swaps();
      },
      saves_and_cancellations());
  swapper.reset();
  EXPECT_EQ(ended.status, 0) << ended.err;
  fs::permissions(mine, fs::perms::owner_all);
  EXPECT_EQ(folder_state(mine), before);
  // Every save and cancellation went to the folder the counter started in, whatever its name now.
  std::string real;
  for (const char* name : {"counter", "evil"}) {
    struct stat info {};
    if (stat(name, &info) == 0 && info.st_ino == counter_info.st_ino) real = name;
  }
  ASSERT_FALSE(real.empty());
  std::vector<TICKET> stored = tickets_in(real + "/TICKET.DAT");
  // 200 saves; of the 50 cancellations, one for each of the 10 seats of train 2021 today finds
  // it, the others find it gone.
  EXPECT_EQ(stored.size(), 190U);
  fs::permissions(mine, fs::perms::all);
  fs::remove_all(mine);
}

// A lock that another user's process holds is named, with the process and the user.
TEST_F(SharedFolder, ALockHeldByAnotherProcessIsNamed) {
  write_file("TICKET.DAT", tickets());
  ASSERT_EQ(chmod("TICKET.DAT", 0644), 0);
  const std::string clerk = "exec setpriv --reuid=" + std::to_string(clerk_) +
                            " --regid=" + std::to_string(clerk_) + " --clear-groups ";
  {
    Child holder({"sh", "-c", clerk + "flock -o -s TICKET.DAT sleep 30 >/dev/null 2>&1"});
    ASSERT_TRUE(eventually([] { return run_shell("grep -c FLOCK /proc/locks", "").out != "0\n"; }));
    Finished saved = run(kSave);
    EXPECT_TRUE(shows_wrapped(saved.out, "Ticket not saved: TICKET.DAT is locked by process " +
                                             std::to_string(holder.pid()) + " (flock) of user " +
                                             clerk_name_))
        << saved.out;
    EXPECT_EQ(read_file("TICKET.DAT"), tickets());
    holder.signal(SIGKILL);
  }
  fs::permissions(dir.path(), fs::perms::all);
  Child folder_holder({"sh", "-c", clerk + "flock -o -s . sleep 30 >/dev/null 2>&1"});
  ASSERT_TRUE(eventually([] { return run_shell("grep -c FLOCK /proc/locks", "").out != "0\n"; }));
  Finished started = run(kSave);
  EXPECT_EQ(started.status, 1);
  EXPECT_EQ(started.err, "railway: this folder is locked by process " +
                             std::to_string(folder_holder.pid()) + " (flock) of user " +
                             clerk_name_ + "\n");
  folder_holder.signal(SIGKILL);
}

// A holder the counter cannot see (it runs outside the counter's PID namespace, whose /proc lists
// its lock without its process) is named neutrally: never "another counter" when none is seen.
TEST(LockHolder, AHolderThatCannotBeSeenIsNamedNeutrally) {
  TempDir dir;
  write_file("TICKET.DAT", "");
  Child holder({"sh", "-c", "exec flock -o -x . sleep 30 >/dev/null 2>&1"});
  ASSERT_TRUE(eventually([] { return run_shell("grep -c FLOCK /proc/locks", "").out != "0\n"; }));
  const std::string apart = "unshare --pid --fork --mount-proc ";
  Finished started = run_shell(apart + program_at(), "7");
  EXPECT_EQ(started.status, 1);
  EXPECT_EQ(started.err, "railway: this folder is locked by another process\n");
  holder.signal(SIGKILL);
  holder.wait();
  Child file_holder({"sh", "-c", "exec flock -o -x TICKET.DAT sleep 30 >/dev/null 2>&1"});
  ASSERT_TRUE(eventually([] { return run_shell("grep -c FLOCK /proc/locks", "").out != "0\n"; }));
  Finished saved = run_shell(apart + program_at(), reserve("2021", 1));
  EXPECT_TRUE(screen_shows(saved.out,
                           "Tickets could not be read: TICKET.DAT is locked by another "
                           "process"))
      << saved.out;
}

std::string acl_of(const std::string& name) {
  Finished shown = run_shell("getfacl -cpn " + quoted(name), "");
  return shown.out;
}

TEST_F(SharedFolder, ACancellationGivesNobodyAccessTheyDidNotHave) {
  // A folder whose default ACL lets another user read new files; TICKET.DAT has no ACL.
  write_file("TICKET.DAT", tickets());
  ASSERT_EQ(chmod("TICKET.DAT", 0640), 0);
  ASSERT_EQ(std::system("setfacl -d -m u:4321:rw . && setfacl -m u:4321:rwx ."), 0);
  Finished ended = run(kCancel + "7");
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(tickets_in("TICKET.DAT").size(), 1U);
  EXPECT_EQ(getxattr("TICKET.DAT", "system.posix_acl_access", nullptr, 0), -1);
  EXPECT_EQ(errno, ENODATA);
  struct stat info {};
  ASSERT_EQ(stat("TICKET.DAT", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
}

TEST_F(SharedFolder, AnOwnerTheOperatorCannotKeepKeepsItsRightsThroughAnAclEntry) {
  // A private file of user 4321 that the operator reaches through an ACL entry of its own.
  write_file("TICKET.DAT", tickets());
  ASSERT_EQ(chown("TICKET.DAT", 4321, 4321), 0);
  ASSERT_EQ(chmod("TICKET.DAT", 0600), 0);
  ASSERT_EQ(std::system("setfacl -m u:65534:rw TICKET.DAT"), 0);
  Finished ended = run(kCancel + "7", true);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(tickets_in("TICKET.DAT").size(), 1U) << ended.out;
  struct stat info {};
  ASSERT_EQ(stat("TICKET.DAT", &info), 0);
  EXPECT_EQ(info.st_uid, static_cast<uid_t>(kNobody));
  EXPECT_EQ(acl_of("TICKET.DAT"),
            "user::rw-\nuser:4321:rw-\nuser:65534:rw-\ngroup::---\nmask::rw-\nother::---\n\n");
}

TEST_F(SharedFolder, WithoutAclsAnOwnerWhoWouldLoseAccessStopsTheCancellation) {
  fs::create_directory("plain");
  if (mount("ramfs", "plain", "ramfs", 0, nullptr) != 0) GTEST_SKIP() << std::strerror(errno);
  struct Unmount {
    ~Unmount() {
      fs::current_path(parent);
      umount("plain");
    }
    fs::path parent = fs::current_path();
  } unmount;
  fs::permissions("plain", fs::perms::all);
  fs::current_path("plain");
  write_file("TRAIN.DAT", seeded_catalogue());
  write_file("TICKET.DAT", tickets());
  ASSERT_EQ(chown("TICKET.DAT", 4321, kNobody), 0);
  ASSERT_EQ(chmod("TICKET.DAT", 0660), 0);
  auto before = folder_state();
  Finished ended = run(kCancelRefused, true);
  EXPECT_TRUE(screen_shows(ended.out, "Ticket not cancelled: TICKET.DAT belongs to " +
                                          user_called(4321) + ", who would lose"))
      << ended.out;
  EXPECT_EQ(folder_state(), before);
}

TEST_F(SharedFolder, ScratchFilesOfOthersNeverBlockACancellation) {
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  write_file("TICKET.DAT", tickets());
  ASSERT_EQ(chown("TICKET.DAT", kNobody, kNobody), 0);
  for (const char* name : {"TICKET.NEW", "TICKET.NEW.Zz9Zz9", "TICKET.OLD.aaaaaa"}) {
    write_file(name, "another user's");
    ASSERT_EQ(chown(name, clerk_, clerk_), 0);
  }
  Finished ended = run(kCancel + "7", true);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(tickets_in("TICKET.DAT").size(), 1U) << ended.out;
  for (const char* name : {"TICKET.NEW", "TICKET.NEW.Zz9Zz9", "TICKET.OLD.aaaaaa"}) {
    EXPECT_EQ(read_file(name), "another user's") << name;
  }
  EXPECT_EQ(scratch_files().size(), 3U);
}

TEST_F(SharedFolder, ASaveOverAFragmentBeyondTheSizeLimitLeavesTheFileAsItWas) {
  // 7 records and a fragment: 542 bytes, more than the limit of 512.
  std::string before = bytes(std::vector<TICKET>(7, make(9, "2029", 6, 3, 2024))) + "0123456789";
  write_file("TICKET.DAT", before);
  Finished ended = run_shell("ulimit -f 1; " + program_at(), kSave);
  EXPECT_TRUE(screen_shows(ended.out, "Ticket not saved: TICKET.DAT: File too large")) << ended.out;
  EXPECT_FALSE(screen_shows(ended.out, "Ticket not saved: File too large;")) << ended.out;
  EXPECT_EQ(read_file("TICKET.DAT"), before);
}

TEST_F(SharedFolder, AnAppendOnlyFolderIsNamedAsSuchAtEveryCancellation) {
  write_file("TICKET.DAT", tickets());
  if (std::system("chattr +a . 2>/dev/null") != 0) GTEST_SKIP() << "no chattr here";
  struct Undo {
    ~Undo() {
      int ignored = std::system("chattr -a .");
      (void)ignored;
    }
  } undo;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Finished ended = run(kCancel);
    EXPECT_TRUE(
        screen_shows(ended.out, "Ticket not cancelled: TICKET.DAT: Operation not permitted"))
        << attempt << ended.out;
    EXPECT_EQ(read_file("TICKET.DAT"), tickets());
  }
}

TEST_F(SharedFolder, AFolderWhereTheCatalogueCannotBeMadeStopsTheStart) {
  fs::remove("TRAIN.DAT");
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  Finished ended = run(kSave, true);
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err, "railway: TRAIN.DAT could not be made: Permission denied\n");
  EXPECT_EQ(ended.out, "");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace

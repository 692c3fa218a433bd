// The real program in a real folder: a second counter, odd files in place of the data files,
// links, owners and modes, limits, and the clock far ahead.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "tests/support/process.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Runs the program as a separate process in a temporary folder, feeds it keys, and compares its
// exit status, error text, screen and remaining files with what is expected. Helpers and constants
// supply the key sequences and starting tickets. One table pairs each odd folder with its keys and
// outcome, and a single loop plays the rows, while the other tests script their runs by hand. File
// names are relative, so a TempDir must exist before files are made. Changing owners, making a
// device and running as another user need root.
const std::string kLookup = look_up("2021", 1, "1");
// Finds seat 1 of train 2021 and answers y. On three_tickets() this removes FIRST and leaves two
// records.
const std::string kCancel = cancel("2021", 1, "1") + "y\n";
// A cancellation that fails before it shows the ticket: the answer would be a key too many.
const std::string kCancelRefused = cancel("2021", 1, "1");
const std::string kSave = saved();
// A reservation up to the point where it reads the tickets, and shows why it cannot.
const std::string kReserveRefused = reserve("2021", 1);

// Seats 1 and 2 share train 2021 and one date, and seat 3 is on train 2023, so a cancellation on
// train 2021 has a neighbour that must stay and a ticket of another train that must stay too.
std::string three_tickets() {
  return bytes(std::vector{make(1, "2021", 5, 3, 2024, "FIRST"),
                           make(2, "2021", 5, 3, 2024, "SECOND"),
                           make(3, "2023", 5, 3, 2024, "THIRD")});
}

// Follows links, so for a link this is the mode of its target. The mask drops the file type and
// keeps the permission, setuid, setgid and sticky bits. If stat fails, the test is marked failed
// and the zeroed struct gives 0.
mode_t mode_of(const std::string& name) {
  struct stat info {};
  EXPECT_EQ(::stat(name.c_str(), &info), 0) << name;
  return info.st_mode & 07777;
}

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unprivileged runs need to enter the folder and make files in it; sticky, as a folder
    // that several users write and that holds links must be.
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  }
  TempDir dir;
};

TEST_F(Folder, ASecondCounterIsRefusedUntilTheFirstIsGone) {
  // Gets no keys, so it stays running while the second counter tries the folder.
  Child first(program_argv());
  // The catalogue's appearance shows that the first counter has got through its start. Starting
  // the second one earlier would be a race over which of them gets the folder.
  ASSERT_TRUE(eventually([] { return file_exists("TRAIN.DAT"); }));
  write_file("TICKET.DAT", three_tickets());
  // Taken after the tickets are written, so any later difference comes from the refused run.
  auto before = folder_state();

  Finished second = run_shell(program_at(), kSave);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "railway: another counter is running in this folder (process " +
                            std::to_string(first.pid()) + " of user " + user_called(0) + ")\n");
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(folder_state(), before);

  // SIGKILL cannot be caught, so the first counter gets no chance to clean up: its claim on the
  // folder must end with the process. The wait makes sure it is gone before the next run starts.
  first.signal(SIGKILL);
  first.wait();
  Finished after = run_shell(program_at(), kSave + "7");
  EXPECT_EQ(after.status, 0) << after.err;
  // The three tickets written above and the one just saved.
  EXPECT_EQ(tickets_in("TICKET.DAT").size(), 4U);
}

TEST_F(Folder, ACounterOfTheFolderALinkLeadsToRefusesTheRun) {
  fs::create_directory("office");
  write_file("office/TICKET.DAT", three_tickets());
  // The exec replaces the shell with the program under the same process id. Without it,
  // office.pid() could be the shell's id and not the one in the refusal.
  Child office({"sh", "-c", "cd office && exec " + program_at()});
  ASSERT_TRUE(eventually([] { return file_exists("office/TRAIN.DAT"); }));
  fs::create_directory_symlink("office", "office-link");
  // Two links in a row: TICKET.DAT leads through office-link into office. No counter runs in the
  // current folder itself, so the refusal must come from following the links to the folder that
  // really holds the tickets.
  fs::create_symlink("office-link/TICKET.DAT", "TICKET.DAT");

  Finished here = run_shell(program_at(), kCancel);
  EXPECT_EQ(here.status, 1);
  EXPECT_EQ(here.err, "railway: another counter is running in this folder (process " +
                          std::to_string(office.pid()) + " of user " + user_called(0) + ")\n");
  EXPECT_EQ(read_file("office/TICKET.DAT"), three_tickets());
  // The refusal must come before the catalogue is seeded, or the refused run would leave a file
  // here.
  EXPECT_FALSE(file_exists("TRAIN.DAT"));
}

// One row: a folder made odd in one way, one dialogue run on it, and what that must give.
struct OddFile {
  const char* name;
  // Runs in a fresh, empty folder just before the program starts.
  std::function<void()> make;
  std::string keys;
  // Root passes over permission bits, so rows that expect "Permission denied" must run as an
  // ordinary user.
  bool unprivileged;
  int screen_row;               // 1 to 25, where `shown` must stand; 0: stderr holds it instead
  std::string shown;            // what that row begins with
  std::function<void()> check;  // the files afterwards
};

void fifo(const char* name) { ASSERT_EQ(mkfifo(name, 0666), 0); }
// The unprivileged run then is the file's owner, so the owner bits decide: 0200 lets it write but
// not read, 0444 read but not write.
void owned_by_nobody(const char* name, mode_t mode) {
  ASSERT_EQ(chown(name, kNobody, kNobody), 0);
  ASSERT_EQ(chmod(name, mode), 0);
}

TEST_F(Folder, OddFilesAreNeverOpenedAsRecordsAndEveryRunEnds) {
  const std::string tickets = three_tickets();
  auto tickets_kept = [tickets] { EXPECT_EQ(read_file("TICKET.DAT"), tickets); };
  // Returns a check for later use and keeps only the pointer, so the name must outlive the table;
  // the string literals passed here do. A run that put a regular file in the FIFO's place would
  // fail it.
  auto is_fifo = [](const char* name) {
    return [name] { EXPECT_TRUE(fs::is_fifo(name)) << name; };
  };
  // symlink_status looks at the name itself, so even a dangling link called TEMP.DAT would count
  // as left behind.
  auto no_temp = [] { EXPECT_FALSE(fs::exists(fs::symlink_status("TEMP.DAT"))); };
  const std::string not_regular = "Not a regular file";
  // This and the next are the system's own texts for EISDIR and EACCES.
  const std::string is_dir = "Is a directory";
  const std::string denied = "Permission denied";

  // A zero device of the run's own, as /dev/zero is: the program locks the folder a link leads
  // to, and /dev is the folder of every other test running meanwhile.
  auto zero_link = [] {
    fs::create_directory("dev");
    // Reading such a device never reaches an end of file, so a run that took it for a list of
    // tickets would go on without end.
    ASSERT_EQ(::mknod("dev/zero", S_IFCHR | 0666, makedev(1, 5)), 0);
    fs::create_symlink(fs::absolute("dev/zero"), "TICKET.DAT");
  };
  auto zero_kept = [] { EXPECT_EQ(fs::read_symlink("TICKET.DAT"), fs::absolute("dev/zero")); };
  auto directory = [] { fs::create_directory("TICKET.DAT"); };
  auto dangling = [] { fs::create_symlink("GONE.DAT", "TICKET.DAT"); };
  auto write_only = [tickets] {
    write_file("TICKET.DAT", tickets);
    owned_by_nobody("TICKET.DAT", 0200);
  };
  auto read_only = [tickets] {
    write_file("TICKET.DAT", tickets);
    owned_by_nobody("TICKET.DAT", 0444);
  };
  // Replacing TICKET.DAT by a rename would leave COPY.DAT with the old list, and the two names
  // would part. The cancellation has to refuse instead.
  auto hard_linked = [tickets] {
    write_file("TICKET.DAT", tickets);
    fs::create_hard_link("TICKET.DAT", "COPY.DAT");
  };
  // Writing to this TEMP.DAT would go through the link into the very tickets being read. The hard
  // link below leads to the same file without being a link that lstat can show.
  auto temp_symlink = [tickets] {
    write_file("TICKET.DAT", tickets);
    fs::create_symlink("TICKET.DAT", "TEMP.DAT");
  };
  auto temp_hard_link = [tickets] {
    write_file("TICKET.DAT", tickets);
    fs::create_hard_link("TICKET.DAT", "TEMP.DAT");
  };
  // The fields follow OddFile: name, making, keys, unprivileged, screen row, text, check. Rows
  // that reuse a maker differ in the operation, since each one reports the same obstacle in its
  // own words and on its own row.
  const std::vector<OddFile> rows = {
      {"TICKET.DAT a FIFO: lookup", [] { fifo("TICKET.DAT"); }, kLookup, false, 9,
       "Tickets could not be read: " + not_regular, is_fifo("TICKET.DAT")},
      {"TICKET.DAT a FIFO: cancellation", [] { fifo("TICKET.DAT"); }, kCancelRefused, false, 9,
       "Ticket not cancelled: TICKET.DAT: " + not_regular,
       [&] {
         is_fifo("TICKET.DAT")();
         no_temp();
       }},
      // A reservation reads the tickets before it counts a seat.
      {"TICKET.DAT a FIFO: reservation", [] { fifo("TICKET.DAT"); }, kReserveRefused, false, 17,
       "Tickets could not be read: " + not_regular, is_fifo("TICKET.DAT")},
      {"TICKET.DAT a FIFO: reserved list", [] { fifo("TICKET.DAT"); }, "5", false, 11,
       "Tickets could not be read: " + not_regular, is_fifo("TICKET.DAT")},
      {"TICKET.DAT a link to a zero device: lookup", zero_link, kLookup, false, 9,
       "Tickets could not be read: " + not_regular, zero_kept},
      {"TICKET.DAT a link to a zero device: cancellation", zero_link, kCancelRefused, false, 9,
       "Ticket not cancelled: TICKET.DAT: " + not_regular,
       [&] {
         zero_kept();
         no_temp();
       }},
      {"TICKET.DAT a link to a zero device: reservation", zero_link, kReserveRefused, false, 17,
       "Tickets could not be read: " + not_regular, zero_kept},
      {"TICKET.DAT a directory: lookup", directory, kLookup, false, 9,
       "Tickets could not be read: " + is_dir, [] { EXPECT_TRUE(fs::is_directory("TICKET.DAT")); }},
      // A refusal of the cancellation, which uses two files, names the one at fault.
      {"TICKET.DAT a directory: cancellation", directory, kCancelRefused, false, 9,
       "Ticket not cancelled: TICKET.DAT: " + is_dir, [] {}},
      {"TEMP.DAT a directory: cancellation",
       [tickets] {
         write_file("TICKET.DAT", tickets);
         fs::create_directory("TEMP.DAT");
       },
       kCancelRefused, false, 9, "Ticket not cancelled: TEMP.DAT: " + is_dir, tickets_kept},
      {"TICKET.DAT a directory: reservation", directory, kReserveRefused, false, 17,
       "Tickets could not be read: " + is_dir, [] { EXPECT_TRUE(fs::is_empty("TICKET.DAT")); }},
      {"TICKET.DAT a directory: reserved list", directory, "5", false, 11,
       "Tickets could not be read: " + is_dir, [] {}},
      {"TICKET.DAT a dangling link: lookup", dangling, kLookup, false, 9, " Ticket not found",
       [] { EXPECT_FALSE(file_exists("GONE.DAT")); }},
      {"TICKET.DAT a dangling link: the save makes its target", dangling, kSave, false, 5,
       " \u2580\u2584",
       [] {
         // The link must survive the save, with the new ticket in the file it names.
         EXPECT_EQ(fs::read_symlink("TICKET.DAT"), "GONE.DAT");
         EXPECT_EQ(tickets_in("GONE.DAT").size(), 1U);
       }},
      {"TICKET.DAT write-only: lookup", write_only, kLookup, true, 9,
       "Tickets could not be read: " + denied, tickets_kept},
      {"TICKET.DAT write-only: a reservation cannot count its seat", write_only, kReserveRefused,
       true, 17, "Tickets could not be read: " + denied, tickets_kept},
      {"TICKET.DAT write-only: reserved list", write_only, "5", true, 11,
       "Tickets could not be read: " + denied, tickets_kept},
      {"TICKET.DAT write-only: cancellation", write_only, kCancelRefused, true, 9,
       "Ticket not cancelled: TICKET.DAT: " + denied, tickets_kept},
      {"TICKET.DAT read-only: lookup", read_only, kLookup, true, 15,
       "         Passenger name : FIRST", tickets_kept},
      {"TICKET.DAT read-only: cancellation", read_only, kCancelRefused, true, 9,
       "Ticket not cancelled: TICKET.DAT: " + denied,
       [&] {
         tickets_kept();
         // A cancellation that replaced the file by rename would need write permission only on the
         // folder, so an unwritable TICKET.DAT has to be refused explicitly, with its mode
         // untouched.
         EXPECT_EQ(mode_of("TICKET.DAT"), 0444);
         EXPECT_TRUE(scratch_files(".").empty());
       }},
      {"TICKET.DAT read-only: save", read_only, kSave, true, 25,
       "Ticket not saved: TICKET.DAT: " + denied, tickets_kept},
      {"TICKET.DAT with a second hard link: cancellation", hard_linked, kCancelRefused, false, 9,
       "Ticket not cancelled: TICKET.DAT has a second name (hard link)",
       [&] {
         tickets_kept();
         EXPECT_EQ(read_file("COPY.DAT"), tickets);
       }},
      {"TEMP.DAT a symbolic link to TICKET.DAT", temp_symlink, cancel("2021", 1, "9"), false, 9,
       "Ticket not cancelled: TEMP.DAT is the same file as TICKET.DAT",
       [&] {
         tickets_kept();
         EXPECT_TRUE(fs::is_symlink("TEMP.DAT"));
       }},
      {"TEMP.DAT a hard link of TICKET.DAT", temp_hard_link, kCancelRefused, false, 9,
       "Ticket not cancelled: TEMP.DAT is the same file as TICKET.DAT", tickets_kept},
      {"WLIST.DAT a FIFO: waiting list", [] { fifo("WLIST.DAT"); }, "4", false, 11,
       "Tickets could not be read: " + not_regular, is_fifo("WLIST.DAT")},
      {"WLIST.DAT a FIFO: registration", [] { fifo("WLIST.DAT"); },
       fifty() + reserve("2021", 1, "A") + "y\n", false, 20,
       "Waiting list could not be read: " + not_regular,
       [] {
         EXPECT_TRUE(fs::is_fifo("WLIST.DAT"));
         // The fifty reservations come first and must stay stored although the registration after
         // them fails.
         EXPECT_EQ(tickets_in("TICKET.DAT").size(), 50U);
       }},
      {"TRAIN.DAT a FIFO", [] { fifo("TRAIN.DAT"); }, kSave, false, 0,
       "railway: TRAIN.DAT could not be read: " + not_regular + "\n",
       [] {
         EXPECT_TRUE(fs::is_fifo("TRAIN.DAT"));
         // The catalogue is read at the start, so the run ends before the keys of the save can
         // take effect.
         EXPECT_FALSE(file_exists("TICKET.DAT"));
       }},
      {"TRAIN.DAT a directory", [] { fs::create_directory("TRAIN.DAT"); }, "1", false, 0,
       "railway: TRAIN.DAT could not be read: " + is_dir + "\n",
       [] { EXPECT_TRUE(fs::is_directory("TRAIN.DAT")); }},
  };

  for (const OddFile& odd : rows) {
    SCOPED_TRACE(odd.name);
    // A new folder for each row: what the previous row made would otherwise be in the way, as
    // mkfifo fails on a name that exists.
    TempDir run_dir;
    fs::permissions(run_dir.path(), fs::perms::all | fs::perms::sticky_bit);
    odd.make();
    Finished run = run_shell(odd.unprivileged ? program_at_as_nobody() : program_at(), odd.keys, 30,
                             odd.unprivileged);
    // Opening a FIFO to read waits for a writer, and none comes here. A run that opened one would
    // hang, and shows up as timed out.
    ASSERT_FALSE(run.timed_out);
    if (odd.screen_row == 0) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, odd.shown);
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      std::vector<std::string> lines = screen_lines(run.out);
      // Must hold before the indexing below. Rows count from 1, so screen_row 9 is lines[8]. Only
      // the beginning of the row is compared.
      ASSERT_EQ(lines.size(), 25U) << run.out;
      EXPECT_EQ(lines[odd.screen_row - 1].substr(0, odd.shown.size()), odd.shown) << run.out;
    }
    odd.check();
  }
}

TEST_F(Folder, ATerminatingSignalDuringTheCopyEndsPromptlyAndKeepsTheTickets) {
  // About 260 MB: the copy into the new TICKET.DAT and its flush take long enough to be caught.
  std::string block;
  TICKET match = make(1, "2021", 5, 3, 2024, "GOING");
  TICKET other = make(2, "2021", 5, 3, 2024, "STAYING");
  // 65536 records of 76 bytes make a block of 4,980,736 bytes. Written 52 times after the single
  // matching record, that gives 258,998,348 bytes.
  for (int i = 0; i < 1 << 16; ++i) block += bytes(other);
  {
    FILE* out = std::fopen("TICKET.DAT", "wb");
    ASSERT_NE(out, nullptr);
    // The ticket to cancel stands first, so the check at the end can tell from record 0 whether
    // the old list is still in place.
    std::fwrite(&match, sizeof match, 1, out);
    for (int i = 0; i < 52; ++i) std::fwrite(block.data(), 1, block.size(), out);
    std::fclose(out);
  }
  const std::uintmax_t size = fs::file_size("TICKET.DAT");
  Child run(program_argv());
  run.write(kCancel);
  // The new TICKET.DAT's scratch file, not the catalogue's, which a slow first start may still
  // be making when the test looks.
  ASSERT_TRUE(eventually(
      [] {
        for (const std::string& name : scratch_files(".")) {
          // rfind with position 0 can match only at the start, so this tests for the prefix.
          if (name.rfind("TICKET.NEW.", 0) == 0) return true;
        }
        return false;
      },
      std::chrono::seconds(60)));
  run.signal(SIGTERM);
  auto sent = std::chrono::steady_clock::now();
  Finished ended = run.wait(20);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  // 143, as shells report a process ended by SIGTERM.
  EXPECT_EQ(ended.status, 128 + SIGTERM);
  EXPECT_TRUE(scratch_files(".").empty());
  EXPECT_EQ(fs::file_size("TICKET.DAT"), size);
  EXPECT_EQ(tickets_in("TICKET.DAT")[0].seat_no, 1);
}

TEST_F(Folder, ACancellationKeepsTheLinkAndTheTargetsGroupAndMode) {
  fs::create_directory("shared");
  fs::permissions("shared", fs::perms::all);
  write_file("shared/TICKET.DAT", three_tickets());
  fs::create_symlink("shared/TICKET.DAT", "TICKET.DAT");
  Finished linked = run_shell(program_at(), cancel("2021", 1, "2") + "y\n7");
  EXPECT_EQ(linked.status, 0) << linked.err;
  // Renaming a new list onto TICKET.DAT itself would replace the link with a regular file. The
  // replacement has to happen in shared, where its scratch file must be gone afterwards too.
  EXPECT_EQ(fs::read_symlink("TICKET.DAT"), "shared/TICKET.DAT");
  EXPECT_EQ(tickets_in("shared/TICKET.DAT").size(), 2U);
  EXPECT_TRUE(scratch_files("shared").empty());
  EXPECT_TRUE(scratch_files(".").empty());

  // A file of another user of the same group, cancelled in by an unprivileged member (the
  // TEMP.DAT root left behind would not be the member's to write).
  fs::remove("TEMP.DAT");
  const uid_t other_user = 4321;
  // The member is not the owner and reaches the file through the group bits of 0660. An
  // unprivileged process cannot give a file away to another user, so the checks below cover group
  // and mode but not the owner.
  ASSERT_EQ(chown("shared/TICKET.DAT", other_user, kNobody), 0);
  ASSERT_EQ(chmod("shared/TICKET.DAT", 0660), 0);
  // The ACL part is optional: setfacl may not be installed, or the file system may not support
  // ACLs. The added entry leaves the mode at 0660, because the mask shown in the group bits stays
  // rw.
  bool with_acl = std::system("command -v setfacl >/dev/null 2>&1") == 0 &&
                  std::system("setfacl -m u:4321:rw shared/TICKET.DAT 2>/dev/null") == 0;
  std::string acl_before(256, '\0');
  ssize_t acl_size = getxattr("shared/TICKET.DAT", "system.posix_acl_access", acl_before.data(),
                              acl_before.size());
  Finished grouped = run_shell(program_at_as_nobody(), kCancel + "7", 20, true);
  EXPECT_EQ(grouped.status, 0) << grouped.err;
  EXPECT_TRUE(fs::is_symlink("TICKET.DAT"));
  std::vector<TICKET> left = tickets_in("shared/TICKET.DAT");
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(std::string(left[0].name), "THIRD");
  struct stat info {};
  ASSERT_EQ(::stat("shared/TICKET.DAT", &info), 0);
  EXPECT_EQ(info.st_gid, static_cast<gid_t>(kNobody));
  EXPECT_EQ(info.st_mode & 07777, 0660U);
  if (with_acl) {
    std::string acl_after(256, '\0');
    ssize_t after_size = getxattr("shared/TICKET.DAT", "system.posix_acl_access", acl_after.data(),
                                  acl_after.size());
    // getxattr gives -1 on failure, which the casts below would turn into a huge length, so the
    // first size is checked before use.
    ASSERT_GT(acl_size, 0);
    EXPECT_EQ(acl_after.substr(0, static_cast<std::size_t>(after_size)),
              acl_before.substr(0, static_cast<std::size_t>(acl_size)));
  }
}

TEST_F(Folder, TheFirstStartSeedsTheTargetOfADanglingLink) {
  fs::create_directory("catalogue");
  fs::create_symlink("catalogue/TRAIN.DAT", "TRAIN.DAT");
  // A leftover scratch file in the target's folder, not in the link's: the start has to clear it
  // there.
  write_file("catalogue/TRAIN.NEW.u7Gh2K", "left by a first start that was cut off");
  Finished run = run_shell(program_at(), "1");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fs::read_symlink("TRAIN.DAT"), "catalogue/TRAIN.DAT");
  // Five catalogue records of 25 bytes.
  EXPECT_EQ(fs::file_size("catalogue/TRAIN.DAT"), 125U);
  EXPECT_TRUE(scratch_files("catalogue").empty());
  EXPECT_NE(run.out.find("SOLVEGA EXPRESS"), std::string::npos);
}

TEST_F(Folder, NewFilesHonourTheUmask) {
  // The umask is set in the run's own shell and does not touch the test process. New files should
  // get 0666 without the bits of 002, which is 0664.
  Finished run = run_shell("umask 002; " + program_at(), kSave + "7");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(mode_of("TICKET.DAT"), 0664);
  EXPECT_EQ(mode_of("TRAIN.DAT"), 0664);
}

TEST_F(Folder, ASaveBeyondTheFileSizeLimitIsReportedAndLeavesTheFileWhole) {
  // Seeds the catalogue without the limit, so the limited run meets it only when it saves.
  run_shell(program_at(), "7");
  std::vector<TICKET> six(6, make(9, "2029", 6, 3, 2024));
  write_file("TICKET.DAT", bytes(six));  // 456 bytes; one more record passes 512
  Finished run = run_shell("ulimit -f 1; " + program_at(), kSave);
  // Passing the limit raises SIGXFSZ, which by default kills the process. Status 0 shows that the
  // run outlived it and got the error from the write instead.
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = screen_lines(run.out);
  ASSERT_EQ(lines.size(), 25U) << run.out;
  EXPECT_EQ(lines[24], "Ticket not saved: TICKET.DAT: File too large");
  // Of the new record's 76 bytes, 56 still fit below 512, so a partial write can happen. The file
  // must be back at its 456 bytes, with no fragment at the end.
  EXPECT_EQ(read_file("TICKET.DAT"), bytes(six));
}

// Signed 64-bit nanoseconds counted from 1970 run out in 2262, so a clock kept that way would give
// wrong dates here.
TEST_F(Folder, TheDatesAreRightFarBeyond2262) {
  Finished run = run_shell(program_at("2400-02-27 12:00:00"), "2 2021\n");
  std::vector<std::string> lines = screen_lines(run.out);
  ASSERT_EQ(lines.size(), 25U) << run.out;
  // 2400 is divisible by 400 and so a leap year: 29/2 must appear between 28/2 and 1/3.
  EXPECT_EQ(lines[2], "1: 27/2/2400    2: 28/2/2400    3: 29/2/2400    4: 1/3/2400") << run.out;
}

}  // namespace

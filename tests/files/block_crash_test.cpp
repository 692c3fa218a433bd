// A power cut proven at the disk. The real program runs each operation on an ext4 file system of
// its own, on a loop device whose backing file is a disk that records every block write and
// every flush in order (railway_disk_recorder). From the record the disk is rebuilt as a power
// cut could leave it: after every write, with everything up to it kept, and with a random part
// of what came since the last flush lost. Each copy is mounted (the journal replayed) and must
// hold every data file whole, as it was before the operation or as the operation left it, no
// ticket twice, and, from the flush that made the operation's last write durable on, what the
// operation left.
//
// It needs root, /dev/fuse, loop devices and mkfs.ext4; without them it fails with the reason.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "tests/support/process.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDiskBytes = 16 << 20;
// Crash states drawn for each point of the record with a random part of its writes lost.
constexpr int kDrawsPerPoint = 12;

struct Entry {
  char kind = 0;  // 'W' a write, 'F' a flush, 'M' a mark
  std::uint64_t offset = 0;
  std::string data;
};

std::vector<Entry> read_record(const std::string& path) {
  const std::string bytes = read_file(path);
  std::vector<Entry> entries;
  std::size_t at = 0;
  auto number = [&](int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    at += static_cast<std::size_t>(width);
    return value;
  };
  while (at + 13 <= bytes.size()) {
    Entry entry;
    entry.kind = bytes[at++];
    entry.offset = number(8);
    std::size_t size = number(4);
    entry.data = bytes.substr(at, size);
    at += size;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string errno_text() { return std::strerror(errno); }

// What the machine must offer, or why it cannot run the test.
std::string missing_requirement() {
  if (geteuid() != 0) return "the block-level crash test needs root (loop devices and mounts)";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing: " + errno_text();
  if (access("/dev/loop-control", R_OK | W_OK) != 0) {
    return "/dev/loop-control is missing: " + errno_text();
  }
  if (run_shell("command -v mkfs.ext4", "").status != 0) {
    return "mkfs.ext4 is missing (e2fsprogs; tools/setup.sh installs it)";
  }
  return "";
}

// A loop device over a file, given back on destruction.
class Loop {
 public:
  explicit Loop(const std::string& backing) {
    int file = ::open(backing.c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0) throw std::runtime_error(backing + ": " + errno_text());
    static std::mutex choosing;  // threads of this process take free devices one at a time
    std::lock_guard<std::mutex> one_at_a_time(choosing);
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) break;
      path_ = "/dev/loop" + std::to_string(number);
      // A container's /dev may lack the nodes of devices made after it started.
      ::mknod(path_.c_str(), S_IFBLK | 0600, makedev(7, static_cast<unsigned>(number)));
      int device = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
      if (device < 0) continue;
      loop_config config{};
      config.fd = static_cast<std::uint32_t>(file);
      if (::ioctl(device, LOOP_CONFIGURE, &config) == 0) {
        fd_ = device;
      } else {
        ::close(device);  // taken by another process meanwhile: the next free one
      }
    }
    ::close(control);
    ::close(file);
    if (fd_ < 0) throw std::runtime_error("no loop device could be set up: " + errno_text());
  }
  ~Loop() {
    ::ioctl(fd_, LOOP_CLR_FD);
    ::close(fd_);
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// An ext4 file system mounted on a folder, unmounted on destruction.
class Mount {
 public:
  Mount(const std::string& device, const std::string& folder, const std::string& options) {
    fs::create_directories(folder);
    if (::mount(device.c_str(), folder.c_str(), "ext4", 0, options.c_str()) != 0) {
      error_ = "the file system does not mount: " + errno_text();
      return;
    }
    folder_ = folder;
  }
  ~Mount() {
    if (folder_.empty()) return;
    // A busy machine may keep the mount busy for a while (a process that used it still ending):
    // a copy of the disk read before the unmount would miss what was written.
    for (int attempt = 0; attempt < 500 && ::umount2(folder_.c_str(), 0) != 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  const std::string& error() const { return error_; }

 private:
  std::string folder_;
  std::string error_;
};

// A file's bytes, or nothing when it is missing; a symbolic link as "-> its text".
using Snapshot = std::map<std::string, std::optional<std::string>>;

std::optional<std::string> file_at(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode)) return "-> " + fs::read_symlink(path).string();
  return read_file(path);
}

struct Operation {
  const char* name;
  std::function<void()> prepare;  // run in the file system's root
  std::string keys;
  // The data files looked at, from the root, with their record sizes (0: a link).
  std::vector<std::pair<std::string, std::size_t>> files;
  bool fails = false;  // the operation reports a failure: nothing it wrote may stay
};

Snapshot snapshot(const std::string& root, const Operation& op) {
  Snapshot files;
  for (const auto& [name, record] : op.files) files[name] = file_at(root + "/" + name);
  return files;
}

// One rebuilt disk: everything up to `through` kept, but for the writes of `lost`.
struct CrashState {
  std::size_t through = 0;  // entries [0, through) happened
  std::set<std::size_t> lost;
  bool reported = false;  // the operation had finished and its writes were flushed
};

struct Recording {
  std::string base;  // the disk before the operation
  std::vector<Entry> entries;
  Snapshot before, after;
  std::string screen;  // the last screen, which the program writes to a pipe as it ends
  std::string failure;
};

void counter_with(const std::vector<TICKET>& tickets) {
  fs::create_directory("c");
  write_file("c/TRAIN.DAT", seeded_catalogue());
  write_file("c/TICKET.DAT", bytes(tickets));
  write_file("c/TEMP.DAT", bytes(make(9, "2025", 1, 1, 2024, "EARLIER")));
}

const std::vector<std::pair<std::string, std::size_t>> kCounterFiles = {
    {"c/TRAIN.DAT", 25}, {"c/TICKET.DAT", 76}, {"c/WLIST.DAT", 76}, {"c/TEMP.DAT", 76}};

// Takes every free block of the file system the current folder is on.
void fill_the_disk() {
  int fd = ::open("filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const std::string block(4096, 'f');
  // Once more after a flush: space held for data not yet written comes free then.
  for (int round = 0; round < 2; ++round) {
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::fsync(fd);
  }
  ::close(fd);
}

std::vector<Operation> operations() {
  auto linked = kCounterFiles;
  linked.push_back({"pool/TICKET.DAT", 76});
  return {
      {"save_to_an_existing_file", [] { counter_with(three_and_a_page()); }, saved(),
       kCounterFiles},
      {"save_to_a_new_file",
       [] {
         fs::create_directory("c");
         write_file("c/TRAIN.DAT", seeded_catalogue());
       },
       saved(), kCounterFiles},
      {"waiting_list_registration",
       [] {
         counter_with(fifty_stored());
         write_file("c/WLIST.DAT", bytes(make(52, "2021", 5, 3, 2024, "WAITING")));
       },
       reserve("2021", 1) + "y\n" + waiting() + "y\nn\n", kCounterFiles},
      {"cancellation_yes", [] { counter_with(three_and_a_page()); }, cancel("2021", 1, "2") + "y\n",
       kCounterFiles},
      {"cancellation_no", [] { counter_with(three_and_a_page()); }, cancel("2021", 1, "2") + "n\n",
       kCounterFiles},
      {"first_start_seeding", [] { fs::create_directory("c"); }, "7", kCounterFiles},
      // TICKET.DAT a link into a folder of its own: the new list is made beside its target.
      {"cancellation_through_a_link",
       [] {
         counter_with({});
         fs::create_directory("pool");
         write_file("pool/TICKET.DAT", bytes(three_and_a_page()));
         fs::remove("c/TICKET.DAT");
         fs::create_symlink("../pool/TICKET.DAT", "c/TICKET.DAT");
       },
       cancel("2021", 1, "2") + "y\n", linked},
      // The first save finds no room for its ticket: the file it made goes again.
      {"first_save_on_a_full_disk",
       [] {
         fs::create_directory("c");
         write_file("c/TRAIN.DAT", seeded_catalogue());
         fill_the_disk();
       },
       // The keys end at the failure's pause, so the last screen, which a pipe shows, holds it.
       saved(), kCounterFiles, true},
  };
}

// A fresh ext4 image, made once: no lazy initialisation, so no background writes run during a
// recording.
const std::string& empty_disk(const std::string& work) {
  static const std::string made = [&] {
    const std::string image = work + "/empty.img";
    { std::ofstream(image, std::ios::binary).close(); }
    fs::resize_file(image, kDiskBytes);
    Finished mkfs = run_shell("mkfs.ext4 -q -F -b 4096 -E lazy_itable_init=0,lazy_journal_init=0," +
                                  std::string("nodiscard ") + quoted(image),
                              "");
    if (mkfs.status != 0) throw std::runtime_error("mkfs.ext4 failed: " + mkfs.err);
    return read_file(image);
  }();
  return made;
}

void wait_for(const std::function<bool()>& condition, const char* what) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error(std::string("timed out waiting for ") + what);
}

// The recording disk of railway_disk_recorder, mounted on `folder` while the object lives; its
// record is in `log` once it has stopped.
class RecordingDisk {
 public:
  RecordingDisk(const std::string& image, const std::string& log, const std::string& folder)
      : folder_(folder) {
    pid_ = fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that died
      execl(RAILWAY_DISK_RECORDER, RAILWAY_DISK_RECORDER, image.c_str(), log.c_str(),
            folder.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    wait_for([&] { return fs::exists(folder + "/mark"); }, "the recording disk");
  }
  ~RecordingDisk() { stop(); }
  RecordingDisk(const RecordingDisk&) = delete;
  RecordingDisk& operator=(const RecordingDisk&) = delete;
  // Unmounts it; the recorder writes its record as it goes.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ::umount2(folder_.c_str(), MNT_DETACH);  // in case the recorder could not
  }

 private:
  pid_t pid_ = -1;
  std::string folder_;
};

// Runs `op` on a recorded disk mounted with `options`; `preload` is put before the program.
Recording record(const Operation& op, const std::string& options, const std::string& work,
                 const std::string& preload = "") {
  Recording recording;
  const std::string image = work + "/base.img", root = work + "/root";
  write_file(image, empty_disk(work));
  {
    Loop loop(image);
    Mount mounted(loop.path(), root, options);
    if (!mounted.error().empty()) throw std::runtime_error(mounted.error());
    const fs::path back = fs::current_path();
    fs::current_path(root);
    op.prepare();
    fs::current_path(back);
    recording.before = snapshot(root, op);
  }
  recording.base = read_file(image);

  const std::string disk = work + "/disk", log = work + "/record";
  fs::create_directories(disk);
  RecordingDisk recorder(image, log, disk);
  {
    Loop loop(disk + "/disk");
    Mount mounted(loop.path(), root, options);
    if (!mounted.error().empty()) throw std::runtime_error(mounted.error());
    const fs::path back = fs::current_path();
    fs::current_path(root + "/c");
    std::vector<std::string> argv = program_argv();
    if (!preload.empty()) argv[1] += ":" + preload;  // argv[1] is LD_PRELOAD=libfaketime
    std::string command;
    for (const std::string& arg : argv) command += quoted(arg) + " ";
    Finished run = run_shell(command, op.keys);
    fs::current_path(back);
    if (run.status != 0) recording.failure = "the operation ended with " + run.err;
    recording.screen = run.out;
    write_file(disk + "/mark", "done");
    recording.after = snapshot(root, op);
  }
  recorder.stop();
  recording.entries = read_record(log);
  return recording;
}

// The crash states of a recording: after every entry, everything up to it; and, drawn at
// random, the same with some of the writes since the last flush lost.
std::vector<CrashState> crash_states(const Recording& recording, std::mt19937& random) {
  const std::vector<Entry>& entries = recording.entries;
  std::size_t done = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind == 'M' && entries[i].data == "done") done = i;
  }
  // The flush that made the operation's last write durable: the last before the mark.
  std::size_t durable = 0;
  for (std::size_t i = 0; i < done; ++i) {
    if (entries[i].kind == 'F') durable = i + 1;
  }
  std::vector<CrashState> states;
  std::size_t last_flush = 0;
  for (std::size_t through = 0; through <= entries.size(); ++through) {
    if (through > 0 && entries[through - 1].kind == 'F') last_flush = through;
    if (through > 0 && entries[through - 1].kind != 'W' && entries[through - 1].kind != 'F') {
      continue;
    }
    states.push_back({through, {}, through >= durable && done < entries.size()});
    std::vector<std::size_t> unflushed;
    for (std::size_t i = last_flush; i < through; ++i) {
      if (entries[i].kind == 'W') unflushed.push_back(i);
    }
    std::set<std::set<std::size_t>> drawn;
    for (int draw = 0; draw < kDrawsPerPoint && !unflushed.empty(); ++draw) {
      CrashState state{through, {}, last_flush >= durable && done < entries.size()};
      for (std::size_t i : unflushed) {
        if (random() % 2 == 0) state.lost.insert(i);
      }
      if (!state.lost.empty() && drawn.insert(state.lost).second) states.push_back(state);
    }
  }
  return states;
}

std::string disk_of(const Recording& recording, const CrashState& state) {
  std::string disk = recording.base;
  for (std::size_t i = 0; i < state.through; ++i) {
    const Entry& entry = recording.entries[i];
    if (entry.kind != 'W' || state.lost.count(i) != 0) continue;
    disk.replace(entry.offset, entry.data.size(), entry.data);
  }
  return disk;
}

std::string shown(const std::optional<std::string>& file) {
  if (!file) return "missing";
  return file->rfind("-> ", 0) == 0 ? *file : std::to_string(file->size()) + " bytes";
}

// A list of tickets that is missing holds none, as an empty one does; a catalogue that is
// missing is seeded at the next start, where an empty one stays empty.
std::optional<std::string> as_read(const std::string& name,
                                   const std::optional<std::string>& file) {
  if (!file && name.find("TRAIN.DAT") == std::string::npos) return std::string();
  return file;
}

// What is wrong with the files a crash left, or "" when nothing is.
std::string fault_in(const Snapshot& now, const Recording& recording, const Operation& op,
                     bool reported) {
  const Snapshot& before = recording.before;
  const Snapshot& after = recording.after;
  // The list of tickets the operation works on: TICKET.DAT's target where it is a link.
  std::string list = "c/TICKET.DAT";
  if (now.count("pool/TICKET.DAT") != 0) list = "pool/TICKET.DAT";
  auto read = [](const Snapshot& files, const std::string& name) {
    return as_read(name, files.at(name));
  };
  const bool list_is_new =
      read(now, list) == read(after, list) && read(after, list) != read(before, list);
  for (const auto& [name, record] : op.files) {
    const std::optional<std::string> file = read(now, name);
    const std::optional<std::string> was_before = read(before, name), was_after = read(after, name);
    const std::string was = " (" + shown(was_before) + " before, " + shown(was_after) + " after, " +
                            shown(file) + " now)";
    if (file && record != 0 && file->rfind("-> ", 0) != 0 && file->size() % record != 0) {
      return name + " is not whole records" + was;
    }
    if (reported) {
      if (file != was_after) return name + " is not what the finished operation left" + was;
      continue;
    }
    if (name == "c/TEMP.DAT") {
      // The cancellation's scratch: anything while the list is the old one.
      if (list_is_new && file != was_after) return name + " differs from the new list" + was;
      continue;
    }
    if (file != was_before && file != was_after) {
      return name + " is neither as before nor as after" + was;
    }
  }
  for (const std::string& name : {list, std::string("c/WLIST.DAT")}) {
    const std::optional<std::string>& file = now.at(name);
    if (!file || file->rfind("-> ", 0) == 0) continue;
    std::set<std::tuple<std::string, int, int, int, int>> seen;
    for (std::size_t at = 0; at + sizeof(TICKET) <= file->size(); at += sizeof(TICKET)) {
      TICKET ticket{};
      std::memcpy(&ticket, file->data() + at, sizeof ticket);
      auto key = std::make_tuple(std::string(ticket.tr_no, strnlen(ticket.tr_no, 5)), ticket.dd,
                                 ticket.mm, ticket.yy, ticket.seat_no);
      if (!seen.insert(key).second) return name + " holds a ticket twice";
    }
  }
  return "";
}

struct Checked {
  std::size_t states = 0;
  std::vector<std::string> faults;
};

// Mounts every crash state of `recording`, side by side on a few workers, and checks it.
Checked check_all(const Recording& recording, const Operation& op, const std::string& work) {
  std::mt19937 random(20270103);
  const std::vector<CrashState> states = crash_states(recording, random);
  Checked checked;
  checked.states = states.size();
  std::mutex guard;
  std::atomic<std::size_t> next{0};
  auto worker = [&](int number) {
    const std::string image = work + "/state" + std::to_string(number) + ".img";
    const std::string folder = work + "/state" + std::to_string(number);
    for (std::size_t i = next++; i < states.size(); i = next++) {
      write_file(image, disk_of(recording, states[i]));
      std::string fault;
      try {
        Loop loop(image);
        Mount mounted(loop.path(), folder, "");
        fault = mounted.error().empty()
                    ? fault_in(snapshot(folder, op), recording, op, states[i].reported)
                    : mounted.error();
      } catch (const std::exception& error) {
        fault = error.what();
      }
      if (!fault.empty()) {
        std::lock_guard<std::mutex> lock(guard);
        checked.faults.push_back("after entry " + std::to_string(states[i].through) + " of " +
                                 std::to_string(recording.entries.size()) + ", " +
                                 std::to_string(states[i].lost.size()) + " writes lost" +
                                 (states[i].reported ? ", reported" : "") + ": " + fault);
      }
    }
  };
  std::vector<std::thread> workers;
  for (int n = 0; n < 4; ++n) workers.emplace_back(worker, n);
  for (std::thread& w : workers) w.join();
  return checked;
}

struct Case {
  Operation op;
  const char* mode;  // the ext4 data mode
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.op.name << ", data=" << c.mode; }

class BlockCrash : public ::testing::TestWithParam<Case> {};

TEST_P(BlockCrash, NothingIsLostAtAnyPointOfTheDisksRecord) {
  const std::string missing = missing_requirement();
  ASSERT_EQ(missing, "");
  TempDir work;
  const Case& c = GetParam();
  Recording recording = record(c.op, std::string("data=") + c.mode, work.path());
  ASSERT_EQ(recording.failure, "");
  if (c.op.fails) {
    ASSERT_NE(recording.screen.find("Ticket not saved"), std::string::npos) << recording.screen;
    ASSERT_EQ(recording.after, recording.before) << "the failed operation left something";
  } else {
    ASSERT_NE(recording.after, recording.before) << "the operation changed nothing";
  }
  Checked checked = check_all(recording, c.op, work.path());
  std::cout << c.op.name << ", data=" << c.mode << ": " << recording.entries.size()
            << " entries recorded, " << checked.states << " crash states checked\n";
  EXPECT_GT(checked.states, 0U);
  for (std::size_t i = 0; i < checked.faults.size() && i < 5; ++i)
    ADD_FAILURE() << checked.faults[i];
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Operation& op : operations()) {
    for (const char* mode : {"ordered", "writeback"}) all.push_back({op, mode});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Ext4, BlockCrash, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                           return std::string(param_info.param.op.name) + "_" +
                                  param_info.param.mode;
                         });

// The test itself is sound: the same save, run with fsync and fdatasync doing nothing, loses
// what the program reported saved.
TEST(BlockCrashOfABuildWithoutFlushes, LosesATicketReportedSaved) {
  ASSERT_EQ(missing_requirement(), "");
  TempDir work;
  const Operation op = operations().front();
  Recording recording = record(op, "data=writeback", work.path(), RAILWAY_NO_FLUSH);
  ASSERT_EQ(recording.failure, "");
  Checked checked = check_all(recording, op, work.path());
  EXPECT_FALSE(checked.faults.empty()) << checked.states << " crash states, none lost anything";
  if (!checked.faults.empty()) std::cout << "found: " << checked.faults.front() << "\n";
}

}  // namespace

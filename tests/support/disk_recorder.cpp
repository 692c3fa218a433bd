// A disk that remembers: a FUSE file system of two files, `disk`, an image held in memory and
// served as the backing file of a loop device, and `mark`. Every write to `disk` and every flush
// of it is recorded in the order it arrives; a write to `mark` records a mark with its text, so
// that a test can say where in the record its program had finished. At the end (SIGTERM, or the
// unmount) the record is written to LOG:
//
//   'W' offset(8) length(4) bytes    a write
//   'F' 0(8)      0(4)               a flush: every write before it is on the disk
//   'M' 0(8)      length(4) text     a mark
//
// integers little-endian. Run single-threaded (-s), so the record's order is the order served.
//
//   railway_disk_recorder IMAGE LOG MOUNTPOINT

#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Recorder {
  std::string image;
  std::string log_path;
  std::string log;
};

Recorder& recorder() { return *static_cast<Recorder*>(fuse_get_context()->private_data); }

void put_number(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void record(char kind, std::uint64_t offset, const char* data, std::size_t size) {
  std::string& log = recorder().log;
  log += kind;
  put_number(log, offset, 8);
  put_number(log, size, 4);
  log.append(data, size);
}

bool is(const char* path, const char* name) {
  return path[0] == '/' && std::strcmp(path + 1, name) == 0;
}

int get_attributes(const char* path, struct stat* info, fuse_file_info*) {
  *info = {};
  if (std::strcmp(path, "/") == 0) {
    info->st_mode = S_IFDIR | 0755;
    info->st_nlink = 2;
  } else if (is(path, "disk") || is(path, "mark")) {
    info->st_mode = S_IFREG | 0600;
    info->st_nlink = 1;
    info->st_size = is(path, "disk") ? static_cast<off_t>(recorder().image.size()) : 0;
  } else {
    return -ENOENT;
  }
  return 0;
}

int read_folder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  for (const char* name : {".", "..", "disk", "mark"}) {
    fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

int open_file(const char* path, fuse_file_info* file) {
  if (!is(path, "disk") && !is(path, "mark")) return -ENOENT;
  // Every read and write comes here rather than into the page cache, so each is seen.
  file->direct_io = 1;
  return 0;
}

int read_file(const char* path, char* buffer, std::size_t size, off_t offset, fuse_file_info*) {
  if (!is(path, "disk")) return 0;
  const std::string& image = recorder().image;
  if (offset >= static_cast<off_t>(image.size())) return 0;
  std::size_t n = std::min(size, image.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer, image.data() + offset, n);
  return static_cast<int>(n);
}

int write_file(const char* path, const char* data, std::size_t size, off_t offset,
               fuse_file_info*) {
  if (is(path, "mark")) {
    record('M', 0, data, size);
    return static_cast<int>(size);
  }
  std::string& image = recorder().image;
  if (offset < 0 || static_cast<std::size_t>(offset) + size > image.size()) return -ENOSPC;
  std::memcpy(image.data() + offset, data, size);
  record('W', static_cast<std::uint64_t>(offset), data, size);
  return static_cast<int>(size);
}

int flush_file(const char* path, int, fuse_file_info*) {
  if (is(path, "disk")) record('F', 0, nullptr, 0);
  return 0;
}

int resize_file(const char* path, off_t size, fuse_file_info*) {
  // The disk keeps its size; the mark has none.
  return is(path, "disk") && size != static_cast<off_t>(recorder().image.size()) ? -EPERM : 0;
}

void save_log(void* data) {
  Recorder& kept = *static_cast<Recorder*>(data);
  std::ofstream out(kept.log_path, std::ios::binary);
  out << kept.log;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IMAGE LOG MOUNTPOINT\n", argv[0]);
    return 2;
  }
  Recorder state;
  std::ifstream in(argv[1], std::ios::binary);
  state.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  // The daemon's working folder becomes / once it runs.
  state.log_path = std::filesystem::absolute(argv[2]).string();

  fuse_operations operations{};
  operations.getattr = get_attributes;
  operations.readdir = read_folder;
  operations.open = open_file;
  operations.read = read_file;
  operations.write = write_file;
  operations.fsync = flush_file;
  operations.truncate = resize_file;
  operations.destroy = save_log;

  std::vector<char*> arguments = {argv[0], argv[3], const_cast<char*>("-f"),
                                  const_cast<char*>("-s")};
  return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, &state);
}

#!/bin/sh
# The program reaches the outside world through one seam, system/system.cpp: no other object of
# any library, nor the program's main, names a call on files, folders, locks, stats, ACLs or
# links, on the clocks (the steady clock of deadlines included), on sleeping, on random bytes, on
# polling, on the environment, on the host's name, on the process id, on the user's identity or
# on the user database; the system's words for an error are asked in one place,
# base/outside.cpp; and the console's terminal files alone make the terminal's own calls.
#
#   sh tests/layers/one_door_test.sh <library (.a) or object (.o)>...
set -eu
failed=0
for library in "$@"; do
  # An archive names each of its objects on a line of its own; an object stands for itself.
  nm -u "$library" | awk -v library="$(basename "$library")" '
    BEGIN { object = library }
    /:$/ { object = $1; sub(":$", "", object); next }
    $1 == "U" && object != "system.cpp.o" {
      name = $2
      sub("@.*", "", name)
      bare = name
      sub("^_+", "", bare)
      sub("(64)?(_chk)?$", "", bare)
      files = "^(open|openat|openat2|creat|read|pread|readv|preadv|write|pwrite|writev|pwritev|close|fsync|fdatasync|sync_file_range|posix_fadvise|readahead|truncate|ftruncate|rename|renameat|renameat2|link|linkat|unlink|unlinkat|symlink|symlinkat|mkdir|mkdirat|rmdir|stat|fstat|lstat|fstatat|statx|x?stat|fxstat|fxstatat|lxstat|flock|fcntl|lockf|chmod|fchmod|fchmodat|chown|fchown|lchown|fchownat|getxattr|fgetxattr|lgetxattr|setxattr|fsetxattr|lsetxattr|removexattr|fremovexattr|lremovexattr|listxattr|flistxattr|readlink|readlinkat|opendir|fdopendir|readdir|readdir_r|closedir|getdents|copy_file_range|sendfile|splice|lseek|fopen|freopen|getcwd|chdir|fchdir|dup|dup2|dup3|access|faccessat|mmap|syscall|ioctl)$"
      world = "^(time|localtime|localtime_r|gmtime|gmtime_r|mktime|clock_gettime|gettimeofday|nanosleep|clock_nanosleep|usleep|sleep|getrandom|getentropy|rand|random|srand|srandom|getuid|geteuid|getgid|getegid|getgroups|getpwuid|getpwuid_r|getpwnam|getpwnam_r|getgrgid|getgrgid_r|getgrnam|getgrnam_r|poll|ppoll|select|pselect|epoll_wait|getenv|secure_getenv|gethostname|uname|getpid)$"
      # std::chrono reads the clocks inside libstdc++: its now() is the call.
      clocks = "chrono.*(steady|system|high_resolution)_clock3now"
      # The terminal: its reads and writes, its modes, its size, and the pause of the screen.
      terminal = "^(read|write|ioctl|nanosleep|ppoll)$"
      is_terminal_file = library == "librailway_console.a" && (object == "terminal.cpp.o" || object == "signals.cpp.o")
      if ((bare ~ files || bare ~ world || name ~ clocks) && !(is_terminal_file && bare ~ terminal)) {
        printf "one door: %s of %s calls %s outside system/system.cpp\n", object, library, name
        found = 1
      }
      if (bare == "strerror" && object != "outside.cpp.o") {
        printf "one door: %s of %s asks strerror outside base/outside.cpp\n", object, library
        found = 1
      }
    }
    END { exit found }
  ' || failed=1
done
[ "$failed" = 0 ] || exit 1
echo "one door: every library and main reach the outside world through system/system.cpp"

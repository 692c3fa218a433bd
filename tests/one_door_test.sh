#!/bin/sh
# The file code reaches the system through records/system.cpp alone: no other object of the
# records library names a call on files, folders, locks, stats, ACLs or links.
#
#   sh tests/one_door_test.sh <the records library (.a)>
set -eu
library=$1
nm -u "$library" | awk '
  /:$/ { object = $1; sub(":$", "", object); next }
  $1 == "U" && object != "system.cpp.o" {
    name = $2
    sub("@.*", "", name)
    bare = name
    sub("^_+", "", bare)
    sub("(64)?(_chk)?$", "", bare)
    if (bare ~ /^(open|openat|openat2|creat|read|pread|readv|preadv|write|pwrite|writev|pwritev|close|fsync|fdatasync|sync_file_range|posix_fadvise|readahead|truncate|ftruncate|rename|renameat|renameat2|link|linkat|unlink|unlinkat|symlink|symlinkat|mkdir|mkdirat|rmdir|stat|fstat|lstat|fstatat|statx|x?stat|fxstat|fxstatat|lxstat|flock|fcntl|lockf|chmod|fchmod|fchmodat|chown|fchown|lchown|fchownat|getxattr|fgetxattr|lgetxattr|setxattr|fsetxattr|lsetxattr|removexattr|fremovexattr|lremovexattr|listxattr|flistxattr|readlink|readlinkat|opendir|fdopendir|readdir|readdir_r|closedir|getdents|copy_file_range|sendfile|splice|lseek|fopen|freopen|getcwd|chdir|fchdir|dup|dup2|dup3|access|faccessat|mmap|syscall|ioctl)$/) {
      printf "one door: %s calls %s outside records/system.cpp\n", object, name
      found = 1
    }
  }
  END { exit found }
'
echo "one door: every file call of the records library goes through records/system.cpp"

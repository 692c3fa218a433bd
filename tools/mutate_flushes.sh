#!/bin/sh
# Shows that every flush of the file code is needed: each mutant below takes one flush away (or
# flushes the wrong folder, or makes the system's own fsync a no-op) in a copy of the tree, builds
# it, and runs the power-cut tests and the block-level crash test on it. A mutant that no test
# catches is a flush the tests do not prove, and makes the script fail. It builds once a mutant,
# so it is not part of `make test`; it needs what `make test` needs (root for the block test).
#
#   tools/mutate_flushes.sh            every mutant
#   tools/mutate_flushes.sh NAME...    the mutants of those names
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/railway-mutants.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

# The tree as it stands, uncommitted changes included.
(cd "$root" && git ls-files -z | xargs -0 cp --parents -t "$work")
# Warnings stay warnings: a mutant may leave a parameter unused.
cmake -S "$work" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAILWAY_TESTS=ON \
  -DRAILWAY_WERROR=OFF >/dev/null
tests="railway_tests railway_block_crash"

# name|file|text taken away|text put in its place (\n for a line break)
mutants='
data-helper|files/io.cpp|  if (system().sync(fd) != 0) return Status::from_errno();\n|
folder-helper|files/io.cpp|  Status status = sync(fd);\n  system().close(fd);|  Status status;\n  system().close(fd);
writer-finish|files/io.cpp|  if (status_.ok()) status_ = sync(fd_);\n|
append-data|files/append.cpp|  if (status.ok()) status = io::sync(out.get());\n|
append-new-file-folder|files/append.cpp|  if (status.ok() \&\& file.made()) status = io::sync_folder(file.dir());\n|
append-undo|files/append.cpp|  system().sync(fd);\n  return failure;|  return failure;
replacement-copy|files/replace.cpp|  if (status.ok()) status = io::sync(fd);\n  if (status.ok()) status = target_.still_named();|  if (status.ok()) status = target_.still_named();
swap-folder|files/replace.cpp|  Status flushed = io::sync_folder(dir);\n  if (!flushed.ok() \&\& system()|  Status flushed;\n  if (!flushed.ok() \&\& system()
rename-folder|files/replace.cpp|  Status flushed = io::sync_folder(dir);\n  if (!flushed.ok()) {\n    if (kept_old|  Status flushed;\n  if (!flushed.ok()) {\n    if (kept_old
whole-file-folder|files/replace.cpp|  return io::sync_folder(dir);\n}\n\n// ---- the first catalogue|  return {};\n}\n\n// ---- the first catalogue
catalogue-folder|files/replace.cpp|  status = io::sync_folder(dir);\n  if (!status.ok()) system().unlink(dir, base);|  if (!status.ok()) system().unlink(dir, base);
swap-wrong-folder|files/replace.cpp|  Status flushed = io::sync_folder(dir);\n  if (!flushed.ok() \&\& system()|  Status flushed = io::sync_folder(AT_FDCWD);\n  if (!flushed.ok() \&\& system()
system-fsync|system/system.cpp|  int sync(int fd) override { return ::fsync(fd); }|  int sync(int) override { return 0; }
'

# Replaces the one place `from` stands in `file` by `to`; fails when it stands there not once.
mutate() {
  FROM="$2" TO="$3" perl -0pi -e '
    BEGIN { ($f, $t) = map { s/\\n/\n/g; s/\\&/&/g; $_ } ($ENV{FROM}, $ENV{TO}); }
    $n = () = /\Q$f\E/g;
    die "found $n times\n" if $n != 1;
    s/\Q$f\E/$t/;
  ' "$1"
}

echo "mutant                   power cut   block test"
survived=0
printf '%s\n' "$mutants" | while IFS='|' read -r name file from to; do
  [ -n "$name" ] || continue
  if [ "$#" -gt 0 ]; then
    case " $* " in *" $name "*) ;; *) continue ;; esac
  fi
  cp "$root/$file" "$work/$file"
  if ! mutate "$work/$file" "$from" "$to" 2>"$work/why"; then
    echo "$name: the text to take away was not found ($(cat "$work/why")): the script is stale" >&2
    exit 1
  fi
  if ! cmake --build "$work/build" --target $tests >"$work/build.log" 2>&1; then
    echo "$name: the mutant does not build" >&2
    tail -20 "$work/build.log" >&2
    exit 1
  fi
  power=passed block=passed
  "$work/build/tests/railway_tests" --gtest_filter='EveryWrite/PowerCut.*' >"$work/power.log" 2>&1 ||
    power=FAILED
  "$work/build/tests/railway_block_crash" >"$work/block.log" 2>&1 || block=FAILED
  printf '%-24s %-11s %s\n' "$name" "$power" "$block"
  cp "$root/$file" "$work/$file"
  if [ "$power" = passed ] && [ "$block" = passed ]; then
    echo "  survived: no test needs this flush" >&2
    echo survived >>"$work/survivors"
  fi
done
[ ! -s "$work/survivors" ] || { echo "some mutants survived" >&2; exit 1; }
echo "every mutant was caught"

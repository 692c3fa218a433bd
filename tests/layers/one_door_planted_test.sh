#!/bin/sh
# The seam's check catches what it is there for: a library object planted with a call of the
# clock, of the steady clock, of the environment, of poll, of the user's identity and of strerror
# must fail it, each call named; and so must the program's main object, planted with a write.
#
#   sh tests/layers/one_door_planted_test.sh <compiler> <ar> <scratch folder>
set -eu
cxx=$1 ar=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
cat >"$scratch/planted.cpp" <<'CODE'
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
long planted() {
  return ::time(nullptr) + ::getuid() + static_cast<long>(std::strlen(std::strerror(1))) +
         (std::getenv("HOME") != nullptr) + ::poll(nullptr, 0, 0) +
         std::chrono::steady_clock::now().time_since_epoch().count();
}
CODE
cat >"$scratch/main.cpp" <<'CODE'
#include <unistd.h>
int main() { return static_cast<int>(::write(1, "x", 1)); }
CODE
"$cxx" -c "$scratch/main.cpp" -o "$scratch/main.cpp.o"
"$cxx" -c "$scratch/planted.cpp" -o "$scratch/planted.cpp.o"
"$ar" rcs "$scratch/librailway_store.a" "$scratch/planted.cpp.o"
if out=$(sh "$(dirname "$0")/one_door_test.sh" "$scratch/librailway_store.a" "$scratch/main.cpp.o"); then
  echo "the seam's check passed a planted call:"; echo "$out"; exit 1
fi
for expected in "calls time outside" "calls getuid outside" "asks strerror outside" \
  "calls getenv outside" "calls poll outside" "steady_clock3now" "main.cpp.o of main.cpp.o calls write"; do
  case "$out" in
    *"$expected"*) ;;
    *) echo "the seam's check did not name it ($expected):"; echo "$out"; exit 1 ;;
  esac
done
rm -rf "$scratch"
echo "one door: the planted calls were caught"

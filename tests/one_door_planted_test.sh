#!/bin/sh
# The seam's check catches what it is there for: a library object planted with a call of the
# clock, of the user's identity and of strerror must fail it, each call named.
#
#   sh tests/one_door_planted_test.sh <compiler> <ar> <scratch folder>
set -eu
cxx=$1 ar=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
cat >"$scratch/planted.cpp" <<'CODE'
#include <time.h>
#include <unistd.h>
#include <cstring>
long planted() { return ::time(nullptr) + ::getuid() + static_cast<long>(std::strlen(std::strerror(1))); }
CODE
"$cxx" -c "$scratch/planted.cpp" -o "$scratch/planted.cpp.o"
"$ar" rcs "$scratch/librailway_store.a" "$scratch/planted.cpp.o"
if out=$(sh "$(dirname "$0")/one_door_test.sh" "$scratch/librailway_store.a"); then
  echo "the seam's check passed a planted call:"; echo "$out"; exit 1
fi
for expected in "calls time outside" "calls getuid outside" "asks strerror outside"; do
  case "$out" in
    *"$expected"*) ;;
    *) echo "the seam's check did not name it ($expected):"; echo "$out"; exit 1 ;;
  esac
done
rm -rf "$scratch"
echo "one door: the planted calls were caught"

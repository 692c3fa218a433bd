#!/bin/sh
# The Debian packages the project needs, listed once. Installs the missing ones when it can (as
# root, or through sudo without a password); otherwise stops with the one command that would.
#
#   tools/setup.sh build    what `make run` and `make install` need: CMake and a C++ compiler
#   tools/setup.sh package  what `make package` needs on top: CPack's helpers and lintian
#   tools/setup.sh test     what `make test` needs on top: the test tools and libraries
#   tools/setup.sh check    what the format check and the lint need on top
set -eu

build="cmake ninja-build g++ pkg-config libpq-dev"
package="$build dpkg-dev file lintian"
test="$package clang libclang-rt-14-dev libgtest-dev tmux faketime acl locales groff-base mandoc
  postgresql openssl fuse3 libfuse3-dev e2fsprogs iproute2 procps"
check="$test clang-format-14 clang-tidy-14"

case "${1:-}" in
  build) wanted=$build ;;
  package) wanted=$package ;;
  test) wanted=$test ;;
  check) wanted=$check ;;
  *) echo "usage: $0 build|package|test|check" >&2; exit 2 ;;
esac

if ! command -v dpkg >/dev/null 2>&1; then
  # Not a Debian system: only the build's own needs can be checked, by their commands.
  command -v cmake >/dev/null 2>&1 || { echo "setup: CMake is needed (cmake not found)" >&2; exit 1; }
  command -v c++ >/dev/null 2>&1 || command -v g++ >/dev/null 2>&1 || command -v clang++ >/dev/null 2>&1 ||
    { echo "setup: a C++20 compiler is needed (c++, g++ or clang++ not found)" >&2; exit 1; }
  # The shared store's client library, found as CMake finds it.
  { command -v pkg-config >/dev/null 2>&1 && pkg-config --exists libpq; } ||
    { echo "setup: libpq is needed (PostgreSQL's client library, with its pkg-config file)" >&2; exit 1; }
  exit 0
fi

missing=""
for package in $wanted; do
  status=$(dpkg-query -W -f '${Status}' "$package" 2>/dev/null || true)
  case "$status" in
    *" installed") ;;
    *) missing="$missing $package" ;;
  esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo="sudo"
else
  echo "setup: missing packages; install them with: sudo apt-get install -y --no-install-recommends$missing" >&2
  exit 1
fi
echo "setup: installing$missing" >&2
$sudo apt-get update -q >/dev/null
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing >/dev/null

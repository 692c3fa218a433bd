#!/bin/sh
# The Debian package of make package: its files under /usr, the manual page compressed, its
# fields, the dependencies of the binary, no error from lintian, and the same package byte for
# byte from two fresh clones of the last commit.
set -eu
cd "$(dirname "$0")/../.."
fail() { echo "package test: $*" >&2; exit 1; }
deb=$(ls "$1"/railway_*_*.deb)
[ "$(echo "$deb" | wc -l)" -eq 1 ] || fail "not one package in $1: $deb"

contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}' | grep -v '/$' | sort)
wanted="./usr/bin/railway
./usr/share/doc/railway/README.md
./usr/share/doc/railway/changelog.gz
./usr/share/doc/railway/copyright
./usr/share/man/man1/railway.1.gz"
[ "$contents" = "$wanted" ] || fail "files in the package:
$contents"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = railway ] || fail "package name $(field Package)"
field Version | grep -q '^[0-9]' || fail "no version"
field Maintainer | grep -q 'KARVENDOLIMASTRE counter developers <' || fail "maintainer $(field Maintainer)"
field Depends | grep -q 'libc6' || fail "dependencies: $(field Depends)"
[ "$(field Description | wc -l)" -gt 1 ] || fail "no long description"

report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "$report" | grep '^E:' && fail "lintian reports errors"
[ -z "$report" ] || echo "$report"
# Reproducible: two clones of the last commit, in folders of different names, make the same
# package.
clones=$(mktemp -d)
trap 'rm -rf "$clones"' EXIT
for clone in one two-of-them; do
  git clone -q . "$clones/$clone"
  (cd "$clones/$clone" && make --no-print-directory package >/dev/null 2>&1) ||
    fail "make package failed in a fresh clone"
done
cmp -s "$clones"/one/build-package/railway_*.deb "$clones"/two-of-them/build-package/railway_*.deb ||
  fail "two fresh clones of one commit made different packages"
echo "package test: passed ($deb, the same from two fresh clones)"

#!/bin/sh
# make install into a staging folder installs exactly the program, its manual page and the
# README; the installed program runs a scripted session in a folder of its own; the manual page
# passes the lints of groff and mandoc; make uninstall removes exactly what was installed.
set -eu
cd "$(dirname "$0")/../.."
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

lint=$(groff -man -ww -z doc/railway.1 2>&1)
[ -z "$lint" ] || fail "the manual page does not pass groff's lint: $lint"
lint=$(mandoc -T lint -W warning doc/railway.1 2>&1)
[ -z "$lint" ] || fail "the manual page does not pass mandoc's lint: $lint"

make --no-print-directory install DESTDIR="$stage/root" PREFIX=/usr/local >/dev/null
installed=$(cd "$stage/root" && find . -type f | sort)
wanted="./usr/local/bin/railway
./usr/local/share/doc/railway/README.md
./usr/local/share/man/man1/railway.1"
[ "$installed" = "$wanted" ] || fail "installed files:
$installed"

mkdir "$stage/counter"
screen=$(cd "$stage/counter" && printf '2 2021\n1\nRAVI\n30\nm\n1\nky\n1' | "$stage/root/usr/local/bin/railway")
echo "$screen" | grep -q 'SOLVEGA EXPRESS' || fail "the installed program showed no train list"
[ "$(wc -c < "$stage/counter/TICKET.DAT")" -eq 76 ] || fail "the installed program saved no ticket"
"$stage/root/usr/local/bin/railway" --version | grep -q '^railway [0-9]' || fail "no version"

make --no-print-directory uninstall DESTDIR="$stage/root" >/dev/null
left=$(cd "$stage/root" && find . -type f)
[ -z "$left" ] || fail "left after make uninstall: $left"
[ ! -e "$stage/root/usr/local/share/doc/railway" ] || fail "the doc folder was left behind"
echo "install test: passed"

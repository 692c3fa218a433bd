#!/bin/sh
# A PostgreSQL server of the tests' own: made with initdb in a fresh folder, reached through a
# socket in that folder alone (no TCP), and removed whole at the end. initdb refuses to run as
# root, so a root run makes and runs it as the postgres user.
#
#   sh tests/support/pg_server.sh start STATE   makes and starts it; STATE gets the folder's path
#   sh tests/support/pg_server.sh ctl STATE ...  pg_ctl of that server with these arguments
#   sh tests/support/pg_server.sh stop STATE    stops it and removes the folder
#
# PG_SERVER_CONF, when set, holds lines added to postgresql.conf, and PG_SERVER_HBA lines put
# before those of pg_hba.conf (a server on TCP, with TLS and passwords).
set -eu
bindir=$(pg_config --bindir)
# The server's user may not enter the folder the tests run in.
cd /
as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "${1:-}" in
start)
  state=$2
  [ ! -f "$state" ] || sh "$0" stop "$state"
  dir=$(mktemp -d /tmp/railway-pg.XXXXXX)
  chmod 755 "$dir"
  [ "$(id -u)" -ne 0 ] || chown postgres: "$dir"
  if ! as_server "$bindir/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C \
    --no-sync >"$dir/initdb.log" 2>&1; then
    echo "pg_server: initdb failed:" >&2
    cat "$dir/initdb.log" >&2
    rm -rf "$dir"
    exit 1
  fi
  # A server for tests: no TCP, room for many counters at once. Commits still reach the
  # system before they are answered, so a server killed and restarted keeps them.
  cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$dir'
max_connections = 300
fsync = off
full_page_writes = off
${PG_SERVER_CONF:-}
CONF
  if [ -n "${PG_SERVER_HBA:-}" ]; then
    { echo "$PG_SERVER_HBA"; cat "$dir/data/pg_hba.conf"; } >"$dir/hba.new"
    mv "$dir/hba.new" "$dir/data/pg_hba.conf"
    [ "$(id -u)" -ne 0 ] || chown postgres: "$dir/data/pg_hba.conf"
  fi
  if ! as_server "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
    >/dev/null; then
    echo "pg_server: the server did not start:" >&2
    cat "$dir/server.log" >&2
    rm -rf "$dir"
    exit 1
  fi
  echo "$dir" >"$state"
  echo "pg_server: running, its socket in $dir"
  ;;
ctl)
  dir=$(cat "$2")
  shift 2
  as_server "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" "$@" >/dev/null
  ;;
stop)
  dir=$(cat "$2" 2>/dev/null || true)
  rm -f "$2"
  [ -n "$dir" ] && [ -d "$dir" ] || exit 0
  as_server "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
  ;;
*)
  echo "usage: $0 start|ctl|stop STATE" >&2
  exit 2
  ;;
esac

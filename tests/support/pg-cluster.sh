#!/bin/bash
# A throw-away PostgreSQL cluster for the history's tests.
#
#   pg-cluster.sh start DIR   a new cluster in DIR/data, listening only on the
#                             Unix socket in DIR (no TCP), superuser "valve",
#                             trust authentication; prints DIR (the address's
#                             host) once the server answers
#   pg-cluster.sh stop DIR    stops it and removes DIR
#   pg-cluster.sh fixture-start|fixture-stop DIR
#                             the same for ctest's fixture, doing nothing when
#                             the tests were given a server (VALVE_TEST_PG)
#
# initdb and postgres refuse to run as root: as root they run as Debian's
# postgres account (DIR is given to it), otherwise as the user itself. DIR is
# left reachable by everyone (0755, the socket 0777) so that a test run as
# another uid reaches the server; what it may do there is the server's
# business (trust: the tests' own server only). The tests' server does not
# wait for the disk (fsync off: a crash of the computer is not what they
# test); PG_DURABLE=1 makes one that does, as a site's server (benchmarks).
set -euo pipefail

bin=${PG_BIN:-}
if [ -z "$bin" ]; then
  for d in /usr/lib/postgresql/*/bin; do [ -x "$d/initdb" ] && bin=$d; done
fi
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "pg-cluster.sh: no PostgreSQL server found (install postgresql; or set PG_BIN)" >&2
  exit 2
fi

as_server() {  # runs a command as the account the server runs as
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

cmd=${1:-}
dir=${2:-}
case $cmd in
fixture-start|fixture-stop)
  if [ -n "${VALVE_TEST_PG:-}" ]; then
    echo "the tests use the server given: $VALVE_TEST_PG"
    exit 0
  fi
  cmd=${cmd#fixture-}
  ;;
esac
if [ -z "$dir" ] || { [ "$cmd" != start ] && [ "$cmd" != stop ]; }; then
  echo "usage: pg-cluster.sh start|stop|fixture-start|fixture-stop DIR" >&2
  exit 2
fi

case $cmd in
start)
  if [ -e "$dir/data/postmaster.pid" ]; then
    # Left by a run that was stopped hard: stopped and made again.
    as_server "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  chmod 0755 "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
  as_server "$bin/initdb" -D "$dir/data" --locale=C.UTF-8 -E UTF8 -U valve --auth=trust \
    >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
  cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$dir'
unix_socket_permissions = 0777
max_connections = 200
CONF
  if [ "${PG_DURABLE:-0}" != 1 ]; then
    printf 'fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n' >>"$dir/data/postgresql.conf"
  fi
  as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 120 start >/dev/null ||
    { cat "$dir/server.log" >&2; exit 1; }
  echo "$dir"
  ;;
stop)
  if [ -e "$dir/data/postmaster.pid" ]; then
    as_server "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 120 stop >/dev/null || true
  fi
  rm -rf "$dir"
  ;;
esac

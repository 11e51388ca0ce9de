#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   1. the normal build (warnings are errors) and all tests;
#   2. the same tests under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. bounded fuzzing runs of every reader of line bytes;
#   4. the line, serial, ui and diagnostics tests under ThreadSanitizer (clang;
#      not the manual-page checks, whose programs this stage does not build);
#   5. the Debian package, built and checked without installing it;
#   6. when run as root: the line, serial, ui, simulator, monitor, diagnostics,
#      history and end-to-end tests once more as an ordinary user (a
#      throw-away uid without any group).
# Before them, a throw-away PostgreSQL cluster (tests/support/pg-cluster.sh)
# that every stage's history tests use (VALVE_TEST_PG); it is stopped and
# removed at the end, also when a stage fails.
# Each stage prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
top=$PWD
lsan_supp=$top/tests/sanitizer/lsan.supp
tsan_supp=$top/tests/sanitizer/tsan.supp
# Tests that cross the serial line or drive the forms.
line_and_ui='^(line|serial|ui|e2e|sim_|monitor_|diagnostics_|history_)'

stage_name=""
stage_start=$SECONDS
stage() {  # ends the running stage with its time and starts the next one
  if [ -n "$stage_name" ]; then echo "-- $stage_name: $((SECONDS - stage_start)) s"; fi
  stage_name=$*
  stage_start=$SECONDS
  if [ -n "$stage_name" ]; then echo "== $stage_name"; fi
}
configure() {  # build dir, cmake options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DVALVE_WERROR=ON "$@" >/dev/null
}

stage "a throw-away PostgreSQL cluster for the history's tests"
pg_dir=$(mktemp -d /tmp/valve-test-pg.XXXXXX)
trap 'tests/support/pg-cluster.sh stop "$pg_dir"' EXIT
tests/support/pg-cluster.sh start "$pg_dir" >/dev/null
export VALVE_TEST_PG=$pg_dir PGUSER=valve

stage "build and test"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

stage "the same tests under ASan and UBSan"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DVALVE_SANITIZE=ON
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$lsan_supp \
   UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")

stage "bounded fuzzing runs of every reader of line bytes"
configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVALVE_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-fuzz -j"$jobs" --target engine_fuzz monitor_fuzz masterlink_fuzz rtuslave_fuzz liveline_fuzz
(cd build-fuzz && ctest --output-on-failure -R '^(engine|monitor|masterlink|rtuslave|liveline)_fuzz$')

stage "serial and ui tests under TSan"
# clang here, so that the line, serial and ui code also builds warning-free
# with the second compiler.
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVALVE_TSAN=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
mapfile -t tsan_targets < <(cmake --build build-tsan --target help | sed -nE 's/^\.\.\. ((line|serial|ui|diagnostics)_[A-Za-z0-9_]+)$/\1/p' | grep -v '_autogen$')
cmake --build build-tsan -j"$jobs" --target "${tsan_targets[@]}"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$tsan_supp" \
   ctest --output-on-failure -j"$jobs" -R '^(line|serial|ui|diagnostics)' -E '_man_page_options$')

stage "Debian package and install test"
scripts/package.sh
tests/install/PackageInstallTest.sh \
  "out/valve-console_$(dpkg-parsechangelog -S Version)_$(dpkg-architecture -qDEB_HOST_ARCH).deb"

if [ "$(id -u)" -eq 0 ]; then
  stage "serial, ui and end-to-end tests as an ordinary user"
  # A uid that no account has, in no group: no root, no dialout. It reads the
  # build tree and writes only CTest's records and its own temporary files.
  uid=$(( 40000 + RANDOM % 20000 ))
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
  home=$(mktemp -d)
  chown "$uid:$uid" "$home"
  mkdir -p build/Testing
  chown -R "$uid:$uid" build/Testing
  # GoogleTest's discovery runs at ctest time (DISCOVERY_MODE PRE_TEST) and
  # writes its lists into the build tree; a tree configured again meanwhile
  # (scripts/demo.sh) would have the ordinary user rewrite them, which it
  # may not. Root discovers everything now, so the user only reads.
  (cd build && ctest -N >/dev/null)
  # The cluster's socket folder is open to everyone; the uid has no name
  # for libpq to take as the user's: PGUSER says it.
  # Parent directories closed to others (a clone under /root) are opened for
  # traversal meanwhile and closed again afterwards.
  reopened=()
  d=$top
  while [ "$d" != / ]; do
    if [ $(( 0$(stat -c %a "$d") & 1 )) -eq 0 ]; then chmod o+x "$d"; reopened+=("$d"); fi
    d=$(dirname "$d")
  done
  rc=0
  setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home" LANG=C.UTF-8 \
      VALVE_TEST_PG="$VALVE_TEST_PG" PGUSER="$PGUSER" \
    bash -c 'cd build && ctest --output-on-failure -j"$1" -R "$2"' _ "$jobs" "$line_and_ui" || rc=$?
  for d in "${reopened[@]}"; do chmod o-x "$d"; done
  chown -R 0:0 build/Testing
  rm -rf "$home"
  [ "$rc" -eq 0 ] || exit "$rc"
fi
stage ""
echo "== all tests passed in $((SECONDS / 60)) min $((SECONDS % 60)) s"

#!/usr/bin/env bash
# Checks the Debian package without installing it:
#
#   tests/install/PackageInstallTest.sh out/valve-console_<version>_<arch>.deb
#
# It lists the package (programs in /usr/bin, each with its manual page; the
# desktop entry, menu icons and AppStream data; no test or benchmark program,
# nothing but /usr/bin and /usr/share; the README and the manuals with their
# pictures), unpacks it into a temporary root, checks that the
# programs load nothing from the source or build trees, runs the unpacked
# positioner-sim --help, both programs' --version and bash completion, and
# the unpacked console on a virtual X display until its main window is up,
# and validates the desktop entry, the AppStream data, the manual pages and
# the links of the installed manuals from the unpacked tree. The machine is left as it was.
set -euo pipefail

deb=$(realpath "$1")
top=$(cd "$(dirname "$0")/../.." && pwd)
id=example.zhikong_yibiao.ValveConsole
main_title="更多内容请访问www.zhikong-yibiao.example"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

tmp=$(mktemp -d)
console_pid=""
cleanup() {
  [ -n "$console_pid" ] && kill "$console_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# --- what the package holds ------------------------------------------------
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$tmp/list"
has() { grep -qxF "$1" "$tmp/list"; }

programs=(valve-console valve-console-demo positioner-sim positioner-steptest positioner-monitor valve-diagnostics positioner-history)
for p in "${programs[@]}"; do
  has "/usr/bin/$p" && pass "/usr/bin/$p" || fail "/usr/bin/$p is missing"
done
while read -r f; do
  case " ${programs[*]} " in
    *" $(basename "$f") "*) ;;
    *) fail "unexpected program $f (a test or benchmark?)" ;;
  esac
  has "/usr/share/man/man1/$(basename "$f").1.gz" || fail "no manual page for $f"
done < <(grep -E '^/usr/bin/[^/]+$' "$tmp/list")
# Programs go to /usr/bin (checked above), everything else is data in
# /usr/share: no libraries, no /usr/local, no test or benchmark elsewhere.
grep -vE '^/(usr/?|usr/bin/.*|usr/share/.*)?$' "$tmp/list" && fail "files outside /usr/bin and /usr/share"
for f in /usr/share/applications/$id.desktop /usr/share/metainfo/$id.metainfo.xml \
         /usr/share/icons/hicolor/{48x48,128x128,256x256}/apps/$id.png \
         /usr/share/doc/valve-console/copyright; do
  has "$f" && pass "$f" || fail "$f is missing"
done
# The README and every program's manual with the pictures they show, laid out
# as in the source tree and uncompressed, so that their links hold.
doc=/usr/share/doc/valve-console
for f in README.md docs/valve-console.md docs/positioner-sim.md docs/positioner-steptest.md \
         docs/positioner-monitor.md docs/main-window.png docs/steptest-response.png docs/report-page.png \
         docs/positioner-history.md docs/history-dead-band.png; do
  has "$doc/$f" && pass "$doc/$f" || fail "$doc/$f is missing"
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libqt6sql6-sqlite libjpeg62-turbo fonts-arphic-uming fonts-arphic-ukai fonts-urw-base35 fonts-wine; do
  [[ "$depends" == *"$d"* ]] || fail "Depends lacks $d: $depends"
done

# --- unpacked ----------------------------------------------------------------
root=$tmp/root
dpkg-deb -x "$deb" "$root"

for p in "${programs[@]}"; do
  exe=$root/usr/bin/$p
  [ -x "$exe" ] || continue
  if readelf -d "$exe" | grep -qE 'R(UN)?PATH'; then
    fail "$p carries a library search path: $(readelf -d "$exe" | grep -E 'R(UN)?PATH')"
  fi
  libs=$(ldd "$exe")
  grep -q 'not found' <<<"$libs" && fail "$p: a library is not found: $libs"
  grep -qF "$top" <<<"$libs" && fail "$p loads a library from $top"
  grep -qaF "$top" "$exe" && fail "$p names the source or build tree ($top)"
done
pass "programs load only system libraries"

help=$("$root/usr/bin/positioner-sim" --help 2>&1) && [[ "$help" == *--pty* ]] \
  && pass "positioner-sim --help" || fail "positioner-sim --help: $help"
for p in positioner-sim positioner-steptest positioner-monitor; do
  version=$("$root/usr/bin/$p" --version 2>&1) \
    && [ "$version" = "$p (valve-console) $(dpkg-deb -f "$deb" Version)" ] \
    && pass "$p --version" || fail "$p --version: $version"
  completion=/usr/share/bash-completion/completions/$p
  if has "$completion"; then
    "$top/tests/cli/CompletionTest.sh" "$root$completion" "$root/usr/bin" >"$tmp/completion.log" 2>&1 \
      && pass "$completion loads and completes" || fail "$completion: $(cat "$tmp/completion.log")"
  else
    fail "$completion is missing"
  fi
done
help=$("$root/usr/bin/positioner-monitor" --help 2>&1) && [[ "$help" == *--replay* ]] \
  && pass "positioner-monitor --help" || fail "positioner-monitor --help: $help"
printf '# line 19200 8N1\n1000 01 03 00 00 00 04 44 09\n' >"$tmp/one.capture"
replay=$("$root/usr/bin/positioner-monitor" --replay "$tmp/one.capture" 2>&1) \
  && [[ "$replay" == *"read status → station 0x01"* ]] \
  && pass "positioner-monitor --replay" || fail "positioner-monitor --replay: $replay"

# positioner-history loads the SQLite driver as a plugin: it stores a run and lists it.
version=$("$root/usr/bin/positioner-history" --version 2>&1) \
  && [ "$version" = "positioner-history (valve-console) $(dpkg-deb -f "$deb" Version)" ] \
  && pass "positioner-history --version" || fail "positioner-history --version: $version"
has /usr/share/bash-completion/completions/valve-diagnostics && pass "valve-diagnostics completion" \
  || fail "/usr/share/bash-completion/completions/valve-diagnostics is missing"
has /usr/share/bash-completion/completions/positioner-history && pass "positioner-history completion" \
  || fail "/usr/share/bash-completion/completions/positioner-history is missing"
mkdir "$tmp/run"
# A real summary of a recorded run (with its dead-band search).
cp "$top/tests/steptest/replay/deadband/summary.json" "$tmp/run/summary.json"
stored=$("$root/usr/bin/positioner-history" --db "$tmp/history.sqlite" import "$tmp/run" --tag FV-101 2>&1) \
  && listed=$("$root/usr/bin/positioner-history" --db "$tmp/history.sqlite" runs FV-101 2>&1) \
  && [[ "$listed" == *"completed"*"0.30 %"* ]] \
  && pass "positioner-history stores and lists a run" || fail "positioner-history: $stored ${listed:-}"

desktop-file-validate "$root/usr/share/applications/$id.desktop" && pass "desktop-file-validate" \
  || fail "desktop-file-validate"
grep -qxF "Exec=valve-console" "$root/usr/share/applications/$id.desktop" || fail "Exec is not plain valve-console"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" >"$tmp/as.log" 2>&1 \
  && pass "appstreamcli validate" || { cat "$tmp/as.log"; fail "appstreamcli validate"; }
if [ -d "$root$doc/docs" ]; then
  "$top/tests/docs/LinkCheck.sh" --documents-only "$root$doc" >"$tmp/links.log" 2>&1 \
    && pass "the installed manuals' links to pages and pictures hold" \
    || fail "the installed manuals' links: $(cat "$tmp/links.log")"
fi
for m in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$m" 2>&1 >/dev/null)
  [ -z "$warnings" ] && pass "man $(basename "$m")" || fail "man --warnings $(basename "$m"): $warnings"
done

# The console from the unpacked tree, on a virtual X display: its main window
# appears (after the splash), and it maps nothing from the source tree.
export LC_ALL=C.UTF-8
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
# shellcheck disable=SC2016
if timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    set -u
    "$1" >"$2/console.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 60); do
      if xwininfo -root -tree | grep -F "\"$3\": (\"valve-console\" \"valve-console\")" | grep -q " 704x655+"; then
        grep -F "$4" /proc/$pid/maps | grep -q . && { echo "maps from the source tree:"; grep -F "$4" /proc/$pid/maps; exit 3; }
        readlink /proc/$pid/exe | grep -qF "$2/root/" || exit 4
        kill $pid; wait $pid
        exit 0
      fi
      kill -0 $pid 2>/dev/null || { echo "the console ended"; exit 5; }
      sleep 0.5
    done
    echo "no main window within 30 s:"; xwininfo -root -tree
    exit 2' _ "$root/usr/bin/valve-console" "$tmp" "$main_title" "$top"; then
  pass "the unpacked valve-console shows its main window"
else
  fail "the unpacked valve-console did not show its main window (exit $?)"
  cat "$tmp/console.log" >&2
fi

# valve-diagnostics: its entry, icons and AppStream data, its --version, and
# its window on a virtual X display.
diag=example.zhikong_yibiao.ValveDiagnostics
for f in /usr/share/applications/$diag.desktop /usr/share/metainfo/$diag.metainfo.xml \
         /usr/share/icons/hicolor/{48x48,128x128,256x256}/apps/$diag.png; do
  has "$f" && pass "$f" || fail "$f is missing"
done
desktop-file-validate "$root/usr/share/applications/$diag.desktop" && pass "desktop-file-validate $diag" \
  || fail "desktop-file-validate $diag"
grep -qxF "Exec=valve-diagnostics" "$root/usr/share/applications/$diag.desktop" || fail "Exec is not plain valve-diagnostics"
appstreamcli validate --no-net "$root/usr/share/metainfo/$diag.metainfo.xml" >"$tmp/as-diag.log" 2>&1 \
  && pass "appstreamcli validate $diag" || { cat "$tmp/as-diag.log"; fail "appstreamcli validate $diag"; }
version=$("$root/usr/bin/valve-diagnostics" --version 2>&1) \
  && [ "$version" = "valve-diagnostics (valve-console) $(dpkg-deb -f "$deb" Version)" ] \
  && pass "valve-diagnostics --version" || fail "valve-diagnostics --version: $version"
# shellcheck disable=SC2016
if HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    set -u
    "$1" >"$2/diagnostics.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 60); do
      if xwininfo -root -tree | grep -qF "\"Valve diagnostics\": (\"valve-diagnostics\" \"valve-diagnostics\")"; then
        readlink /proc/$pid/exe | grep -qF "$2/root/" || exit 4
        kill $pid; wait $pid
        exit 0
      fi
      kill -0 $pid 2>/dev/null || { echo "valve-diagnostics ended"; exit 5; }
      sleep 0.5
    done
    echo "no window within 30 s:"; xwininfo -root -tree
    exit 2' _ "$root/usr/bin/valve-diagnostics" "$tmp"; then
  pass "the unpacked valve-diagnostics shows its window"
else
  fail "the unpacked valve-diagnostics did not show its window (exit $?)"
  cat "$tmp/diagnostics.log" >&2
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all package checks passed"

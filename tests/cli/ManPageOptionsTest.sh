#!/usr/bin/env bash
# The options a program lists in --help are the options its manual page
# describes, no more and no fewer:
#
#   tests/cli/ManPageOptionsTest.sh PROGRAM MANPAGE
#
# --help: the lines "  --name ..." (or "  -h,--help"); the manual page: the
# tag line after each .TP of its OPTIONS section (.B \-\-name or .BI ...).
set -euo pipefail
program=$1
manpage=$2

from_help=$("$program" --help | sed -nE 's/^  (-h,)?(--[a-z][a-z-]*).*/\2/p' | sort)
from_man=$(awk '/^\.SH OPTIONS/ { inside = 1; next }
                /^\.SH/ { inside = 0 }
                inside && tag && /^\.B[IR]? \\-\\-/ { print $2 }
                { tag = inside && /^\.TP/ }' "$manpage" | sed 's/\\-/-/g' | sort)

if [ -z "$from_help" ]; then
  echo "FAIL: $program --help lists no options" >&2
  exit 1
fi
if [ "$from_help" != "$from_man" ]; then
  echo "FAIL: $program --help and $manpage differ (< --help, > manual page):" >&2
  diff <(echo "$from_help") <(echo "$from_man") >&2 || true
  exit 1
fi
echo "ok: $(echo "$from_help" | wc -l) options in both"

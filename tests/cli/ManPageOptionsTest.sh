#!/usr/bin/env bash
# The options a program lists in --help are the options its manual page, and
# its manual in docs/, describe, no more and no fewer:
#
#   tests/cli/ManPageOptionsTest.sh PROGRAM MANPAGE|MANUAL.md
#
# --help: the lines "  --name ..." (or "  -h,--help"); the manual page: the
# tag line after each .TP of its OPTIONS section (.B \-\-name or .BI ...);
# the Markdown manual: every --name in the first cell of the table rows of
# its "## Options" section (a cell may name several, "`--baud N`, `--parity P`").
set -euo pipefail
program=$1
page=$2

from_help=$("$program" --help | sed -nE 's/^  (-h,)?(--[a-z][a-z-]*).*/\2/p' | sort)
case $page in
  *.md)
    kind="manual"
    # An escaped \| inside a cell is no cell border.
    from_page=$(awk '/^## Options[[:space:]]*$/ { inside = 1; next }
                     /^#{1,2} / { inside = 0 }
                     inside && /^\|/ { line = $0; gsub(/\\\|/, "/", line); split(line, cells, "|"); print cells[2] }' "$page" \
                | grep -oE -- '--[a-z][a-z-]*' | sort -u || true) ;;
  *)
    kind="manual page"
    from_page=$(awk '/^\.SH OPTIONS/ { inside = 1; next }
                     /^\.SH/ { inside = 0 }
                     inside && tag && /^\.B[IR]? \\-\\-/ { print $2 }
                     { tag = inside && /^\.TP/ }' "$page" | sed 's/\\-/-/g' | sort) ;;
esac

if [ -z "$from_help" ]; then
  echo "FAIL: $program --help lists no options" >&2
  exit 1
fi
if [ "$from_help" != "$from_page" ]; then
  echo "FAIL: $program --help and $page differ (< --help, > $kind):" >&2
  diff <(echo "$from_help") <(echo "$from_page") >&2 || true
  exit 1
fi
echo "ok: $(echo "$from_help" | wc -l) options in both"

#!/usr/bin/env bash
# Every relative link in the README and the manuals points at something in
# the tree:
#
#   tests/docs/LinkCheck.sh SOURCE_DIR
#   tests/docs/LinkCheck.sh --documents-only DOC_DIR
#
# Checks README.md and docs/*.md: Markdown links and images ](target) and
# HTML src="target" / href="target", outside fenced code blocks and code
# spans. A target is taken relative to the page; it must exist (a file or a
# folder) inside the source tree. A #fragment must name a heading of the
# target page (GitHub's anchors: lower case, punctuation dropped, spaces as
# hyphens). Links with a scheme (https:, mailto:) are not followed.
# --documents-only checks an installed copy (/usr/share/doc/valve-console):
# there only links to pages, pictures and text files (.md, .png, .txt) must
# hold; links into the source tree (folders, sources, manual pages) are
# skipped (so the manuals name CMakeLists.txt and other .txt sources in code
# spans, not as links).
set -euo pipefail
documents_only=false
if [ "$1" = --documents-only ]; then
  documents_only=true
  shift
fi
top=$(cd "$1" && pwd)
cd "$top"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The anchors of a page, one a line.
anchors() {
  awk '/^```/ { code = !code; next }
       !code && /^#+ / { sub(/^#+ +/, ""); print }' "$1" |
    LC_ALL=C.UTF-8 sed -E 's/[A-Z]/\L&/g; s/[][`!"#$%&'\''()*+,./:;<=>?@\\^{|}~—–→←·“”‘’…×±]//g; s/ /-/g'
}

# The link targets of a page, one a line.
targets() {
  awk '/^```/ { code = !code; next } !code { gsub(/`[^`]*`/, ""); print }' "$1" |
    grep -oE '\]\([^) ]+\)|(src|href)="[^"]+"' |
    sed -E 's/^\]\((.*)\)$/\1/; s/^(src|href)="(.*)"$/\2/' || true
}

pages=(README.md docs/*.md)
checked=0
declare -A known_anchors  # page -> its anchors, one a line
for page in "${pages[@]}"; do
  dir=$(dirname "$page")
  while read -r target; do
    [ -n "$target" ] || continue
    case $target in
      *://* | mailto:*) continue ;;
    esac
    if $documents_only; then
      case ${target%%#*} in
        '' | *.md | *.png | *.txt) ;;
        *) continue ;;
      esac
    fi
    checked=$((checked + 1))
    path=${target%%#*}
    fragment=""
    [[ $target == *"#"* ]] && fragment=${target#*#}
    if [ -z "$path" ]; then
      file=$page
    else
      file=$dir/$path
      if [ ! -e "$file" ]; then
        fail "$page: link to $target: $file does not exist"
        continue
      fi
      resolved=$(realpath -m "$file")
      if [[ $resolved != "$top" && $resolved != "$top"/* ]]; then
        fail "$page: link to $target leaves the tree"
        continue
      fi
    fi
    if [ -n "$fragment" ]; then
      if [[ $file != *.md ]]; then
        fail "$page: link to $target: a fragment on a page that is not Markdown"
      elif [ -z "${known_anchors[$file]+set}" ]; then
        known_anchors[$file]=$'\n'$(anchors "$file")$'\n'
      fi
      if [[ $file == *.md && ${known_anchors[$file]} != *$'\n'"$fragment"$'\n'* ]]; then
        fail "$page: link to $target: no heading #$fragment in $file"
      fi
    fi
  done < <(targets "$page")
done

if [ "$failures" -ne 0 ]; then
  echo "$failures broken link(s)" >&2
  exit 1
fi
echo "ok: $checked relative links in ${#pages[@]} pages"

#!/usr/bin/env bash
# The manual pages: no groff warning at the strictest level, man renders
# every page in doc/ (those that only source another too, from a man1
# folder as installed) with its NAME and no request or escape left raw in
# the text (a request in the middle of a line is printed, not obeyed), and,
# given the folder of the built programs, every option a program's --help
# names is in its manual page.
#   tests/man_page_test.sh [PROGRAM_DIR]
set -euo pipefail
programs=${1:-}
cd "$(dirname "$0")/../doc"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/man1"
cp -- *.1 "$work/man1/"
# The man(7) macros and the roff requests a page uses, as they would show.
raw='(^|[[:space:](["])\.(B|I|BR|BI|IB|IR|RB|RI|SM|SB|SH|SS|TP|TQ|PP|LP|P|IP|HP|RS|RE|EX|EE|TH|UR|UE|MT|ME|SY|YS|OP|br|sp|in|ti|nf|fi|ft|ce|so|ad|na|ne|de|ds|nr|if|ie|el|ig|hy|nh)([[:space:]"]|$)'
escapes='\\(f[BIRP]|[-(*e&])'
pages=0
for page in *.1; do
  pages=$((pages + 1))
  warnings=$(cd "$work" && groff -man -ww -z "man1/$page" 2>&1)
  [[ -z $warnings ]] || { echo "$page: $warnings"; exit 1; }
  for width in 80 200; do
    rendered=$(cd "$work" && MANWIDTH=$width man -l "man1/$page" 2>&1)
    grep -q '^NAME' <<<"$rendered" || { echo "$page: man -l shows no NAME"; exit 1; }
    if left=$(grep -nE -- "$raw|$escapes" <<<"$rendered"); then
      echo "$page: raw roff in the rendered page (MANWIDTH=$width):"
      echo "$left"
      exit 1
    fi
  done
  program=$programs/${page%.1}
  [[ -n $programs && -x $program ]] || continue
  rendered=$(cd "$work" && MANWIDTH=200 man -l "man1/$page" 2>/dev/null)
  for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$rendered" ||
      { echo "$page: no $option, which ${page%.1} --help names"; exit 1; }
  done
done
((pages >= 6)) || { echo "only $pages manual pages in doc/"; exit 1; }
echo "$pages manual pages ok"

#!/bin/sh
# man_page_test.sh PAGE PROGRAM: the manual page renders without a warning,
# is the page of the program's version and names every option that the
# program's --help lists.
set -u
page=$1 program=$2
failed=0
version=$("$program" --version)
grep -q "^\.TH RINGBAK 1 [0-9-]* \"$version\"" "$page" ||
  { echo "FAIL: the page's title line is not for $version: $(grep '^\.TH' "$page")"; failed=1; }
err=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$err" ] || { echo "FAIL: warnings from man:"; echo "$err"; failed=1; }
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
[ -n "$text" ] || { echo "FAIL: the page renders empty"; failed=1; }
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "SYSOP KEYS" "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
  printf '%s\n' "$text" | grep -qx "$section" || { echo "FAIL: no section $section"; failed=1; }
done
for opt in $("$program" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
  printf '%s\n' "$text" | grep -q -- "$opt" || { echo "FAIL: $opt is not in the page"; failed=1; }
done
exit $failed

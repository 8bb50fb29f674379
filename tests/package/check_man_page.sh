#!/bin/sh
# Checks the built manual page: groff and man render it without a single warning, it shows the
# project's version, and it documents every message the tool can print (each text literal of
# the given source files must appear in the page).
# Usage: check_man_page.sh PAGE VERSION SOURCE...
set -eu
page=$1 version=$2
shift 2

. "$(dirname "$0")/prologue.sh"
require_tools "apt-get install man-db" groff man

# A locale that always exists, so man has nothing to complain about but the page.
export LC_ALL=C.UTF-8 MANWIDTH=80

groff -ww -z -man "$page" 2>"$work/groff.err" || fail "groff exited with status $?"
[ -s "$work/groff.err" ] && fail "groff -ww warned:" && cat "$work/groff.err"

man --warnings -l "$page" >"$work/man.out" 2>"$work/man.err" || fail "man -l exited with status $?"
[ -s "$work/man.err" ] && fail "man -l warned:" && cat "$work/man.err"
grep -q "^NAME" "$work/man.out" || fail "man -l rendered no NAME section"
grep -q "mapcomp $version" "$work/man.out" || fail "the rendered page does not show mapcomp $version"
grep -q "@[A-Z_]*@" "$page" && fail "unsubstituted placeholder in $page"

# The page's text with the roff escapes used in messages turned back into plain characters.
sed -e "s/\\\\(aq/'/g" -e 's/\\-/-/g' "$page" >"$work/page.txt"
sh "$(dirname "$0")/check_messages_documented.sh" "$work/page.txt" "$@" || failed=1

[ "$failed" -eq 0 ] && echo "man page: clean, version $version"
exit "$failed"

#!/bin/sh
# Checks that a document quotes every message the tool can print: each text literal of the given
# source files (the messages file) must appear in it.
# Usage: check_messages_documented.sh DOCUMENT SOURCE...
set -eu
document=$1
shift

literals=$(grep -hv '^#include' "$@" | grep -o '"\([^"\\]\|\\.\)*"' |
    sed -e 's/^"//' -e 's/"$//' -e 's/\\n$//' | grep '[A-Za-z]' | sort -u)
if [ -z "$literals" ]; then
    echo "FAIL: no message texts found in $*"
    exit 1
fi
failed=0
count=0
while IFS= read -r text; do
    count=$((count + 1))
    if ! grep -qF -- "$text" "$document"; then
        echo "FAIL: message text not in $document: \"$text\""
        failed=1
    fi
done <<LIST
$literals
LIST
[ "$failed" -eq 0 ] && echo "$document: all $count message texts found"
exit "$failed"

# What every package check starts with, sourced right after `set -eu`: a scratch directory
# removed on exit, `fail` to note a failure and go on, and `require_tools` to skip (exit 77)
# when the host lacks a tool the check drives.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# require_tools HINT TOOL...
require_tools() {
    hint=$1
    shift
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is not installed ($hint)"
            exit 77
        fi
    done
}

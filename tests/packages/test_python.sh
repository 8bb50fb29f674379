#!/bin/sh
# The Python package's tests as a user meets the package: its wheel installed with pip into a
# fresh virtual environment, offline, then pytest (tests/packages/test_python.py) run from a
# scratch folder against it and the command-line tool.
#
#   sh tests/packages/test_python.sh <mapcomp-<version>-py3-none-<platform>.whl> <mapcomp program>
#       [pytest arguments...]
#
# MAPCOMP_PYTHON names the interpreter (default: /usr/bin/python3, which has Debian's pytest).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
wheel=$(realpath "$1")
cli=$(realpath "$2")
shift 2
python="${MAPCOMP_PYTHON:-/usr/bin/python3}"
work=$(mktemp -d "${TMPDIR:-/tmp}/mapcomp-python-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$python" "$here/cases.py" --cli "$cli" --out "$work/cases"
# The system's site packages give pytest; the wheel goes into the environment's own.
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --no-index --no-deps --disable-pip-version-check \
    --no-cache-dir --quiet "$wheel"
cp "$here/test_python.py" "$work/"
cd "$work"
MAPCOMP_CASES="$work/cases" MAPCOMP_CLI="$cli" \
    "$work/venv/bin/python" -m pytest -p no:cacheprovider -q test_python.py "$@"

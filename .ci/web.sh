#!/bin/bash
# CI stage: builds the web page and drives it in headless Chromium against the command-line tool.
# Runs after the README's test command, whose native build (build/) provides the tool and the
# verified zstd source; builds that first if it is absent.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)

sh scripts/install-build-deps.sh chromium chromium-driver python3-selenium
[ -x build/mapcomp ] || sh scripts/build.sh
sh scripts/build-web.sh
# Debian's python, which Debian's selenium is installed for; --require: a missing piece fails.
/usr/bin/python3 tests/web/test_page.py --page build-web/mapcomp.html --cli build/mapcomp --require \
    --screenshots build-web/screenshots
echo "web stage took $(($(date +%s) - started)) s"

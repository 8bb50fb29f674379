#!/bin/sh
# The npm package's tests as a user meets the package: its tarball installed with npm into an
# empty folder, without the network, then node --test (tests/packages/npm.test.mjs) against it
# and the command-line tool.
#
#   sh tests/packages/test_npm.sh <mapcomp-<version>.tgz> <path to the mapcomp program>
#
# With MAPCOMP_BROWSER_MODULES naming the browser test's node_modules (puppeteer-core, installed
# by tests/web/install-modules.sh), the installed package is also loaded in headless Chromium and
# Firefox ESR (npm_browser.mjs).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tarball=$(realpath "$1")
cli=$(realpath "$2")
browser_modules=""
[ -z "${MAPCOMP_BROWSER_MODULES:-}" ] || browser_modules=$(realpath "$MAPCOMP_BROWSER_MODULES")
work=$(mktemp -d "${TMPDIR:-/tmp}/mapcomp-npm-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$here/cases.py" --cli "$cli" --out "$work/cases"
mkdir "$work/app"
cp "$tarball" "$here/npm.test.mjs" "$work/app/"
cd "$work/app"
printf '{ "name": "mapcomp-package-test", "private": true }\n' >package.json
# --offline: the package has no dependencies, so nothing may need the registry.
npm install --offline --no-audit --no-fund --ignore-scripts "./$(basename "$tarball")"
MAPCOMP_CASES="$work/cases" MAPCOMP_CLI="$cli" node --test npm.test.mjs
if [ -n "$browser_modules" ]; then
    node "$here/npm_browser.mjs" "$work/app/node_modules/mapcomp" "$work/cases" "$browser_modules"
fi

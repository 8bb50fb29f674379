#!/bin/sh
# Installs the browser test's node modules (puppeteer-core, axe-core) into build-web/test-npm/,
# exactly as tests/web/package-lock.json pins them; npm ci runs again only when the lock file
# changed. No browser is downloaded: the test drives Debian's chromium and firefox-esr.
set -eu
cd "$(dirname "$0")/../.."
into=build-web/test-npm
command -v npm >/dev/null || sh scripts/install-build-deps.sh npm
if ! cmp -s tests/web/package-lock.json "$into/installed-package-lock.json"; then
    mkdir -p "$into"
    cp tests/web/package.json tests/web/package-lock.json "$into/"
    PUPPETEER_SKIP_DOWNLOAD=1 npm ci --prefix "$into" --ignore-scripts --no-audit --no-fund
    cp tests/web/package-lock.json "$into/installed-package-lock.json"
fi

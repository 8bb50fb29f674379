#!/bin/sh
# Builds every release artifact of this commit into dist/, with SHA256SUMS over them. What dist/
# holds is MAPCOMP_DIST_FILES (cmake/ShippedFiles.cmake), read from the amd64 tree's release.env:
#
#   mapcomp_<version>_amd64.deb, mapcomp_<version>_arm64.deb            the program
#   libmapcomp1_<version>_<arch>.deb, libmapcomp-dev_<version>_<arch>.deb  the C library, both
#   mapcomp-<version>-linux-x86_64.tar.gz, mapcomp-<version>-linux-aarch64.tar.gz
#   mapcomp-<version>-windows-x86_64.zip, mapcomp-<version>-windows-x86_64.msi
#   mapcomp-<version>-windows-x86_64-dev.zip   the C library's DLL, import library and header
#   mapcomp.html
#   mapcomp-<version>.tgz (the npm package, packed by the page's build)
#   mapcomp-<version>-py3-none-<platform>.whl (the Python package: Linux x86_64 and aarch64,
#     Windows amd64, each written by its tree's wheel target)
#
# Installs what the machine lacks first, as the other scripts do. The same commit gives the same
# bytes in any folder at any time: every time recorded is the commit's (SOURCE_DATE_EPOCH), no
# build path is recorded, archives have fixed owners, modes and order (doc/DEVELOPING.md).
#
# Environment:
#   MAPCOMP_ZSTD_TARBALL  zstd's source tarball from an earlier build, used instead of
#                         downloading it again (its SHA-256 is still checked)
#   MAPCOMP_JOBS          parallel jobs (default: the number of processors)
set -eu
cd "$(dirname "$0")/.."

sh scripts/install-build-deps.sh git g++-aarch64-linux-gnu binutils-aarch64-linux-gnu \
    g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 emscripten node-acorn python3 \
    wixl msitools faketime
# As scripts/build-web.sh: a node that brings its own npm conflicts with Debian's.
command -v npm >/dev/null || sh scripts/install-build-deps.sh npm

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
# Tools that print dates, sort names or write files behave the same on every machine.
export TZ=UTC LC_ALL=C.UTF-8
umask 022
jobs="${MAPCOMP_JOBS:-$(nproc)}"
build=build-release
dist=dist
started=$(date +%s)
step_started=$started
step() {
    now=$(date +%s)
    echo "== $1 (after $((now - step_started)) s on the step before)"
    step_started=$now
}

rm -rf "$build" "$dist"
mkdir -p "$build" "$dist"

step "amd64: configure (zstd's source is fetched and checked here, once)"
cmake -S . -B "$build/amd64" -DCMAKE_BUILD_TYPE=Release -DMAPCOMP_BUILD_TESTS=OFF \
    "-DMAPCOMP_ZSTD_TARBALL=${MAPCOMP_ZSTD_TARBALL:-}"
# What CMake wrote down for the scripts: the zstd tree it checked, and what dist/ holds.
release_env="$build/amd64/release.env"
zstd_tree=$(sed -n 's/^zstd_tree=//p' "$release_env")
dist_files=$(sed -n 's/^dist_files=//p' "$release_env")

step "the page, built once for every package"
cmake "-DMAPCOMP_WEB_BINARY_DIR=$PWD/$build/page" "-DMAPCOMP_ZSTD_SOURCE_DIR=$zstd_tree" \
    "-DMAPCOMP_JOBS=$jobs" -P cmake/BuildWebPage.cmake
page="$PWD/$build/page/mapcomp.html"
cp "$page" "$build"/page/mapcomp-*.tgz "$dist/"

step "amd64: .deb and static archive"
cmake -S . -B "$build/amd64" "-DMAPCOMP_PREBUILT_PAGE=$page"
cmake --build "$build/amd64" -j "$jobs" --target package tarball wheel

step "arm64: .deb and static archive (cross-compiled)"
cmake -S . -B "$build/arm64" -DCMAKE_BUILD_TYPE=Release -DMAPCOMP_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-cross.cmake \
    -DMAPCOMP_CROSS_TRIPLE=aarch64-linux-gnu \
    "-DMAPCOMP_ZSTD_SOURCE_DIR=$zstd_tree" "-DMAPCOMP_PREBUILT_PAGE=$page"
cmake --build "$build/arm64" -j "$jobs" --target package tarball wheel

step "Windows: zip and installer (cross-compiled)"
cmake -S . -B "$build/windows" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake \
    "-DMAPCOMP_ZSTD_SOURCE_DIR=$zstd_tree" "-DMAPCOMP_PREBUILT_PAGE=$page"
cmake --build "$build/windows" -j "$jobs" --target package windows_dev_zip wheel

step "dist/"
# Each file named for dist/ is taken from the one tree that made it (a wheel from its wheel/).
for name in $dist_files; do
    # shellcheck disable=SC2086 # a wheel's name is a pattern
    [ -f "$dist/"$name ] && continue  # the page and the npm package, copied above
    found=$(find "$build"/amd64 "$build"/arm64 "$build"/windows -maxdepth 2 -name "$name" \
        -not -path '*/_CPack_Packages/*')
    if [ "$(printf '%s\n' "$found" | grep -c .)" != 1 ]; then
        echo "release.sh: $name is not made by exactly one tree: ${found:-none}" >&2
        exit 1
    fi
    cp "$found" "$dist/"
done
# shellcheck disable=SC2086 # the names hold no spaces
(cd "$dist" && sha256sum -- $dist_files >SHA256SUMS)
cat "$dist/SHA256SUMS"
echo "release of $(git rev-parse --short HEAD) in $PWD/$dist, made in $(($(date +%s) - started)) s"

#!/bin/bash
# CI stage: the release. scripts/release.sh in this clone, its artifacts checked
# (tests/release/check_dist.sh), then the release again in a second clone in another folder:
# both SHA256SUMS must be equal. Then the unit and black-box suites under qemu-user, for arm64
# (the release's own tree, with its tests added) and for big-endian s390x, once each.
#
# The second run takes only zstd's source tarball from the first (its SHA-256 is checked again)
# and rebuilds everything else, the page included. Each part prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
seconds() { echo $(($(date +%s) - $1)); }

sh scripts/install-build-deps.sh qemu-user g++-s390x-linux-gnu binutils-s390x-linux-gnu \
    googletest msitools unzip

part=$(date +%s)
sh scripts/release.sh
echo "release, first run: $(seconds "$part") s"

part=$(date +%s)
sh tests/release/check_dist.sh dist build-release/amd64/release.env
echo "release checks: $(seconds "$part") s"

part=$(date +%s)
# Another folder at another depth and, by now, another time.
second=$(mktemp -d /tmp/mapcomp-release-again.XXXXXX)
trap 'rm -rf "$second"' EXIT
git clone -q --no-hardlinks "$PWD" "$second/src"
git -C "$second/src" checkout -q --detach "$(git rev-parse HEAD)"
# The tarball and the tree the first release verified, as its CMake wrote them down.
zstd_tarball=$(sed -n 's/^zstd_tarball=//p' build-release/amd64/release.env)
zstd_tree=$(sed -n 's/^zstd_tree=//p' build-release/amd64/release.env)
MAPCOMP_ZSTD_TARBALL="$zstd_tarball" sh "$second/src/scripts/release.sh"
if ! cmp -s dist/SHA256SUMS "$second/src/dist/SHA256SUMS"; then
    echo "The two releases differ:" >&2
    diff dist/SHA256SUMS "$second/src/dist/SHA256SUMS" >&2 || true
    exit 1
fi
echo "the second release in $second/src gave the same SHA256SUMS:"
cat dist/SHA256SUMS
echo "release, second run and comparison: $(seconds "$part") s"
rm -rf "$second"

part=$(date +%s)
# The suites under emulation: the arm64 release tree gains its tests (the program is not
# rebuilt), the s390x tree is built for them alone.
cmake -S . -B build-release/arm64 -DMAPCOMP_BUILD_TESTS=ON
cmake --build build-release/arm64 -j "$(nproc)"
ctest --test-dir build-release/arm64 --output-on-failure -j "$(nproc)"
echo "arm64 suites under qemu-aarch64: $(seconds "$part") s"

part=$(date +%s)
cmake -S . -B build-s390x -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-cross.cmake -DMAPCOMP_CROSS_TRIPLE=s390x-linux-gnu \
    -DMAPCOMP_BUILD_TESTS=ON "-DMAPCOMP_ZSTD_SOURCE_DIR=$zstd_tree"
cmake --build build-s390x -j "$(nproc)"
ctest --test-dir build-s390x --output-on-failure -j "$(nproc)"
echo "s390x build and suites under qemu-s390x: $(seconds "$part") s"
echo "release stage took $(seconds "$started") s"

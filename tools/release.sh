#!/usr/bin/env bash
# Makes a release for a tag: the browser page and the Windows zip (which holds
# the page too), built with emscripten and MinGW-w64 exactly as tools/test.sh
# builds them, SHA256SUMS for both, and notes.md, the changelog's section for
# the version, all in build/release. Fails, before building anything, unless
# the tag is "v" + the version in CMakeLists.txt.
#   tools/release.sh TAG           (the release workflow runs this)
#   tools/release.sh TAG --check   (only the tag and the changelog)
set -euo pipefail
cd "$(dirname "$0")/.."
tag=$1
version=$(sed -n 's/^project(ima_adpcm_decoder VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ "$tag" != "v$version" ]; then
    echo "the tag $tag is not the version in CMakeLists.txt, v$version" >&2
    exit 1
fi
# The changelog's section for the version: from its heading to the next.
notes=$(awk -v heading="## [$version]" '
    index($0, heading) == 1 { on = 1; next }
    on && /^## \[/ { exit }
    on { print }' CHANGELOG.md)
if [ -z "$(tr -d '[:space:]' <<<"$notes")" ]; then
    echo "CHANGELOG.md has no section for $version" >&2
    exit 1
fi
[ "${2:-}" = "--check" ] && exit 0

bash tools/need.sh cmake ninja-build googletest emscripten node-acorn \
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
cmake --preset web >/dev/null
cmake --build --preset web
cmake --preset windows -DIMA_ADPCM_TESTS=OFF >/dev/null
cmake --build --preset windows --target package
zip=ima_adpcm_decoder-$version-win64.zip
page=ima_adpcm_decoder.html
rm -rf build/release
mkdir -p build/release
cp "build/windows/$zip" "build/web/$page" build/release/
(cd build/release && sha256sum "$zip" "$page" >SHA256SUMS)
printf '%s\n' "$notes" >build/release/notes.md
cat build/release/SHA256SUMS

#!/usr/bin/env bash
# Installs what the tests need (Debian packages) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages this needs; those missing are installed.
packages=(cmake ninja-build g++ libgtest-dev googletest)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)

echo "== Linux build and tests"
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/linux -j "$jobs"
ctest --test-dir build/linux --output-on-failure --no-tests=error

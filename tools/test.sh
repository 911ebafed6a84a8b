#!/usr/bin/env bash
# Installs what the tests need (Debian packages) and runs every test:
#   1. the Linux build's test suite, with sox as the independent decoder;
#   2. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the libFuzzer targets, for a bounded time each;
#   4. a 32-bit build of the program, run through the chunk-layout tests, and
#      the code built without GCC's byte-order macros, as other compilers see it;
#   5. the Windows program: its test suites under wine, then the release zip,
#      unpacked and run end to end.
# FUZZ_SECONDS sets the time of each fuzz target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    cmake ninja-build g++ libgtest-dev googletest   # the build and the tests
    sox                                              # the independent decoder
    clang-14 libclang-rt-14-dev                      # sanitizers and libFuzzer, one version
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64                                      # runs the Windows build
    icoutils                                         # reads the .exe's resources
    g++-multilib file                                # the 32-bit build, and telling it is one
)
bash tools/need.sh "${packages[@]}"

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}

echo "== Linux build and tests"
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/linux -j "$jobs"
ctest --test-dir build/linux --output-on-failure --no-tests=error

echo "== sanitizer build (address, undefined) and tests"
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CXX=clang++-14 cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DIMA_ADPCM_FUZZ=ON "-DCMAKE_CXX_FLAGS=$sanitizers" >/dev/null
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure --no-tests=error

echo "== fuzzing, ${fuzz_seconds} s a target"
for target in block_decoder conversion; do
    corpus=build/sanitize/corpus/$target
    mkdir -p "$corpus"
    log=build/sanitize/$target.log
    if ! build/sanitize/fuzz/${target}_fuzz -max_total_time="$fuzz_seconds" -max_len=4200 \
        -print_final_stats=1 -artifact_prefix=build/sanitize/ "$corpus" fuzz/corpus/$target >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "$target fuzzing failed: add the input it saved in build/sanitize/ to fuzz/corpus/$target"
        exit 1
    fi
    echo "$target: $(grep -E '^Done' "$log")"
done

echo "== a 32-bit build: the chunk layouts, long chunks and piped input through it"
cmake -S . -B build/m32 -G Ninja -DCMAKE_BUILD_TYPE=Release -DIMA_ADPCM_TESTS=OFF -DCMAKE_CXX_FLAGS=-m32 >/dev/null
cmake --build build/m32 -j "$jobs"
file build/m32/ima_adpcm_decoder | grep -q 'ELF 32-bit' || { echo "not a 32-bit program"; exit 1; }
IMA_ADPCM_DECODER=$PWD/build/m32/ima_adpcm_decoder build/linux/tests/converter_test \
    --gtest_filter='Chunks/*:Layouts/*:*Piped*:Names/LongNames*:Conversion.StopsAnOutputAtTheLengthTheSizesCanDescribe' \
    --gtest_brief=1

echo "== the code without GCC's byte-order macros"
nomacros=(-std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -U__BYTE_ORDER__ -U__ORDER_LITTLE_ENDIAN__ -Icode)
for source in code/*.cpp; do
    case $source in
    *_windows.cpp) x86_64-w64-mingw32-g++-posix "${nomacros[@]}" -DNOMINMAX -DWIN32_LEAN_AND_MEAN "$source" ;;
    *_posix.cpp) g++ "${nomacros[@]}" "$source" ;;
    *) g++ "${nomacros[@]}" "$source" &&
        x86_64-w64-mingw32-g++-posix "${nomacros[@]}" -DNOMINMAX -DWIN32_LEAN_AND_MEAN "$source" ;;
    esac
done
echo "compiled"

echo "== Windows build, its tests under wine, the release zip end to end"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1 || true   # the first start sets wine up
wineserver -w || true                    # and lets it settle
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows --no-tests=error
cmake --build --preset windows --target package
version=$(sed -n 's/^project(ima_adpcm_decoder VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
bash tools/windows_e2e.sh "build/windows/ima_adpcm_decoder-$version-win64.zip" build/linux/ima_adpcm_decoder

#!/usr/bin/env bash
# End-to-end runs of the Windows program as users get it: the release zip is
# unpacked into an empty folder more than 400 characters deep, and the
# unpacked program is run under wine, started the way the Windows shell
# starts a drop target: the dropped file's full path as the only argument.
# Each output must match the Linux build's byte for byte.
#   tools/windows_e2e.sh RELEASE_ZIP LINUX_PROGRAM HOLD_PARTIAL_EXE PAGE PATH_LIMIT_EXE
# HOLD_PARTIAL_EXE is the tests' helper that opens the program's files the
# way an indexer, a virus scanner or an editor might; PAGE is the browser
# page that the zip must hold; PATH_LIMIT_EXE is the program built to refuse,
# as a default Windows does and wine does not, any path of 260 characters or
# more that it hands over in the ordinary form: the long paths run through it.
set -euo pipefail
zip=$(realpath "$1")
linux=$(realpath "$2")
holder=$(realpath "$3")
page=$(realpath "$4")
path_limit=$(realpath "$5")
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEDEBUG=-all
failures=0
passes=0

check() {  # check WHAT CONDITION...
    local what=$1
    shift
    if "$@"; then
        passes=$((passes + 1))
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}

# The Windows path of a file, through the Z: drive that wine maps to /.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Runs the program under wine in folder $1 with the remaining arguments;
# sets $status and $said (the console text, without carriage returns).
# $program, where set, is run instead of the unpacked program.
run() {
    local folder=$1
    shift
    set +e
    (cd "$folder" && printf '\n' | wine "${program:-$exe}" "$@" >"$work/said" 2>/dev/null)
    status=$?
    set -e
    said=$(tr -d '\r' <"$work/said")
}

# What the Linux build makes of an input: its output's path.
linux_output() {
    mkdir -p "$work/linux"
    cp "$1" "$work/linux/in.wav"
    "$linux" "$work/linux/in.wav" </dev/null
    mv "$work/linux/Dec_in.wav" "$work/linux/$2"
    printf '%s' "$work/linux/$2"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "-- the release zip, unpacked more than 400 characters deep"
deep=$work
for part in one two three four five six seven; do deep=$deep/$(printf "$part%.0s" {1..18}); done
mkdir -p "$deep"
check "the unpacking folder is over 400 characters" test "${#deep}" -gt 400
(cd "$deep" && cmake -E tar xf "$zip")
contents=$(cd "$deep" && find . -type f | sed 's|^\./[^/]*/||' | sort | tr '\n' ' ')
check "the zip holds the program, the page, README and LICENSE: $contents" \
    test "$contents" = "LICENSE.txt README.txt ima_adpcm_decoder.exe ima_adpcm_decoder.html "
check "the zip's page is the one built" cmp -s "$(find "$deep" -name ima_adpcm_decoder.html)" "$page"
exe=$(find "$deep" -name ima_adpcm_decoder.exe)
check "the program is stripped" bash -c "x86_64-w64-mingw32-nm '$exe' 2>&1 | grep -q 'no symbols'"

echo "-- resources"
resources=$(wrestool -l "$exe")
check "an icon" grep -q 'type=group_icon' <<<"$resources"
check "version information" grep -q 'type=version' <<<"$resources"
check "a manifest" grep -q -- '--type=24 ' <<<"$resources"
version=$(wrestool -x --raw --type=version "$exe" | tr -d '\0')
check "the version is the project's" grep -q "ProductVersion$(sed -n 's/^project(ima_adpcm_decoder VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")" <<<"$version"
manifest=$(wrestool -x --raw --type=24 "$exe")
check "the manifest asks for no elevation" grep -q 'level="asInvoker"' <<<"$manifest"
check "the manifest is long-path aware" grep -q '<longPathAware[^>]*>true</longPathAware>' <<<"$manifest"

echo "-- imported DLLs: KERNEL32, msvcrt and SHELL32, as the README says"
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
check "imports: $dlls" test "$dlls" = "kernel32.dll msvcrt.dll shell32.dll "

echo "-- conversions, compared with the Linux build"
for input in "$here"/examples/sweep.wav "$here"/tests/data/*.wav; do
    name=$(basename "$input")
    mkdir -p "$work/x.y"
    cp "$input" "$work/x.y/song.ima.wav"
    expected=$(linux_output "$input" "$name")
    run "$work" "$(windows_path "$work/x.y/song.ima.wav")"
    check "$name: status 0, silent" test "$status:$said" = "0:"
    check "$name: Dec_song.ima.wav beside the input" test -f "$work/x.y/Dec_song.ima.wav"
    check "$name: same bytes as the Linux build" cmp -s "$work/x.y/Dec_song.ima.wav" "$expected"
    rm -rf "$work/x.y"
done

echo "-- names"
sweep=$(linux_output "$here/examples/sweep.wav" sweep.wav)
cp "$here/examples/sweep.wav" "$work/song.wav"
run "$work" song.wav
check "a bare name writes into the current folder" cmp -s "$work/Dec_song.wav" "$sweep"
mkdir -p "$work/sub" "$work/Dec_sub"
cp "$here/examples/sweep.wav" "$work/sub/x.wav"
run "$work" sub/x.wav
check "sub/x.wav gives Dec_sub/x.wav" cmp -s "$work/Dec_sub/x.wav" "$sweep"
unicode='Ωmega 音 ünï'
cp "$here/examples/sweep.wav" "$work/$unicode.wav"
run "$work" "$(windows_path "$work/$unicode.wav")"
check "a Unicode name" cmp -s "$work/Dec_$unicode.wav" "$sweep"
cp "$here/examples/sweep.wav" "$work/first.wav"
cp "$here/examples/sweep.wav" "$work/second.wav"
run "$work" "$(windows_path "$work/first.wav")" "$(windows_path "$work/second.wav")"
check "two files dropped: the first is converted" cmp -s "$work/Dec_first.wav" "$sweep"
check "two files dropped: the second is left alone" test ! -e "$work/Dec_second.wav"
mkdir -p "$deep/sounds"
cp "$here/examples/sweep.wav" "$deep/sounds/intro.wav"
run "$work" "$(windows_path "$deep/sounds/intro.wav")"
check "a path of over 400 characters" cmp -s "$deep/sounds/Dec_intro.wav" "$sweep"

echo "-- long paths where Windows holds to 260 characters (the path-limited build)"
limited=$deep/$(basename "$path_limit")
cp "$path_limit" "$limited"
program=$limited
rm "$deep/sounds/Dec_intro.wav"
run "$work" "$(windows_path "$deep/sounds/intro.wav")"
check "limited: a path of over 400 characters" test "$status:$said" = "0:"
check "limited: its output" cmp -s "$deep/sounds/Dec_intro.wav" "$sweep"
printf 'an earlier output' >"$deep/sounds/Dec_intro.wav"
run "$work" "$(windows_path "$deep/sounds/intro.wav")"
check "limited: an earlier output there, replaced" cmp -s "$deep/sounds/Dec_intro.wav" "$sweep"
printf 'a read-only output' >"$deep/sounds/Dec_intro.wav"
chmod 444 "$deep/sounds/Dec_intro.wav"
run "$work" "$(windows_path "$deep/sounds/intro.wav")"
check "limited: a read-only earlier output there: the write message, status 1" \
    test "$status:$said" = "1:Decoded wave could not be written. Press [Enter] to exit "
check "limited: a read-only earlier output there: it stays" \
    test "$(cat "$deep/sounds/Dec_intro.wav")" = "a read-only output"
rm -f "$deep/sounds/Dec_intro.wav"
ln "$deep/sounds/intro.wav" "$deep/sounds/Dec_intro.wav"
run "$work" "$(windows_path "$deep/sounds/intro.wav")"
check "limited: an output name there that is the input: the write message, status 1" \
    test "$status:$said" = "1:Decoded wave could not be written. Press [Enter] to exit "
check "limited: the input there is left as it was" cmp -s "$deep/sounds/intro.wav" "$here/examples/sweep.wav"
rm -f "$deep/sounds/Dec_intro.wav"
unset program

echo "-- the output name: replaced as a whole when complete, else left as it was"
mkdir -p "$work/out"
cp "$here/tests/data/stereo_1024.wav" "$work/out/take.wav"
expected=$(linux_output "$work/out/take.wav" take.wav)
no_partial() { ! ls "$work/out" | grep -q '\.partial$'; }

printf 'an earlier output' >"$work/out/Dec_take.wav"
run "$work" "$(windows_path "$work/out/take.wav")"
check "an earlier output: replaced" cmp -s "$work/out/Dec_take.wav" "$expected"

printf 'another file' >"$work/out/other.wav"
rm "$work/out/Dec_take.wav"
ln "$work/out/other.wav" "$work/out/Dec_take.wav"
run "$work" "$(windows_path "$work/out/take.wav")"
check "a hard link: the output replaces it" cmp -s "$work/out/Dec_take.wav" "$expected"
check "a hard link: its other name keeps its file" test "$(cat "$work/out/other.wav")" = "another file"

printf 'a read-only output' >"$work/out/Dec_take.wav"
chmod 444 "$work/out/Dec_take.wav"  # wine shows it as a read-only file
run "$work" "$(windows_path "$work/out/take.wav")"
check "a read-only earlier output: the write message, status 1" \
    test "$status:$said" = "1:Decoded wave could not be written. Press [Enter] to exit "
check "a read-only earlier output: it stays" test "$(cat "$work/out/Dec_take.wav")" = "a read-only output"
rm -f "$work/out/Dec_take.wav"

# The disk fills while the last stream buffer is flushed: a file-size limit
# just past the last whole 64 KiB buffer, with SIGXFSZ ignored so that the
# write fails rather than ending the program.
disk_fills() {  # disk_fills PROGRAM FOLDER (which holds take.wav) WHERE
    local length
    printf 'an earlier output' >"$2/Dec_take.wav"
    length=$(stat -c %s "$expected")
    set +e
    (
        ulimit -f $((length / 65536 * 64 + 1))
        trap '' XFSZ
        cd "$work" && printf '\n' | wine "$1" "$(windows_path "$2/take.wav")" >"$work/said" 2>/dev/null
    )
    status=$?
    set -e
    said=$(tr -d '\r' <"$work/said")
    check "the disk fills in the last buffer$3: the write message, status 1" \
        test "$status:$said" = "1:Decoded wave could not be written. Press [Enter] to exit "
    check "the disk fills in the last buffer$3: the earlier output stays" \
        test "$(cat "$2/Dec_take.wav")" = "an earlier output"
    check "no temporary file left$3" test -z "$(ls "$2" | grep '\.partial$')"
}
disk_fills "$exe" "$work/out" ""
mkdir -p "$deep/out"
cp "$work/out/take.wav" "$deep/out/take.wav"
disk_fills "$limited" "$deep/out" " (limited, over 400 characters deep)"

echo "-- a rename that Windows refuses past the retries"
# Another program holds the earlier output open without sharing delete for
# longer than the program retries the rename (about two and a half seconds).
printf 'an earlier output' >"$work/out/Dec_take.wav"
wine "$holder" hold "$(windows_path "$work/out/Dec_take.wav")" 6000 >"$work/holding" 2>/dev/null &
holding=$!
for _ in $(seq 1 300); do
    grep -q holding "$work/holding" 2>/dev/null && break
    sleep 0.1
done
check "the earlier output is held" grep -q holding "$work/holding"
run "$work" "$(windows_path "$work/out/take.wav")"
wait "$holding" || true
check "a rename refused for good: the write message, status 1" \
    test "$status:$said" = "1:Decoded wave could not be written. Press [Enter] to exit "
check "a rename refused for good: the earlier output stays" \
    test "$(cat "$work/out/Dec_take.wav")" = "an earlier output"
check "a rename refused for good: no temporary file left" no_partial

echo "-- Ctrl-C midway: the temporary file goes, the earlier output stays"
# Wine turns SIGINT into the console's Ctrl-C event. The input is a sparse
# 300 MiB of silent blocks, read to the end of the file (data length 0).
printf '\n' >"$work/enter"
ctrl_c() {  # ctrl_c PROGRAM FOLDER WHERE
    local ctrl=$2 runner
    mkdir -p "$ctrl"
    head -c 56 "$here/tests/data/mono_512.wav" >"$ctrl/long.wav"
    printf '\0\0\0\0' >>"$ctrl/long.wav"
    truncate -s 300M "$ctrl/long.wav"
    printf 'an earlier output' >"$ctrl/Dec_long.wav"
    partial_size() { stat -c %s "$ctrl"/*.partial 2>/dev/null | head -n 1; }
    # Now and then wine fails to start a program at all (it says why on its
    # standard error; the program prints nothing and makes no file): then it
    # is started again, at most three times in all. A program that ends by
    # itself before it is well under way, once started, is a failure.
    local attempt
    for attempt in 1 2 3; do
        # exec: the program keeps the id that $! gives, and only it is signalled.
        (cd "$work" && exec wine "$1" "$(windows_path "$ctrl/long.wav")" <"$work/enter" \
            >"$work/ctrl_said" 2>"$work/ctrl_wine") &
        runner=$!
        for _ in $(seq 1 300); do
            [ "$(partial_size)" -gt 10000000 ] 2>/dev/null && break
            kill -0 "$runner" 2>/dev/null || break
            sleep 0.1
        done
        [ "$(partial_size)" -gt 10000000 ] 2>/dev/null && break
        kill -0 "$runner" 2>/dev/null && break
        wait "$runner" || true
        echo "Ctrl-C$3: the program ended before it was under way (try $attempt);" \
            "it said: '$(tr -d '\r' <"$work/ctrl_said")'; wine said: '$(head -c 500 "$work/ctrl_wine")'"
        # It printed something, or made its temporary file: it had started.
        [ -s "$work/ctrl_said" ] || compgen -G "$ctrl/*.partial" >/dev/null && break
    done
    check "Ctrl-C$3: the conversion was under way" test "$(partial_size)" -gt 10000000
    kill -INT "$runner" || true
    for _ in $(seq 1 100); do
        kill -0 "$runner" 2>/dev/null || break
        sleep 0.1
    done
    check "Ctrl-C$3: the program ended" bash -c "! kill -0 $runner 2>/dev/null"
    kill -KILL "$runner" 2>/dev/null || true
    wait "$runner" || true
    check "Ctrl-C$3: no temporary file left" test -z "$(ls "$ctrl" | grep '\.partial$')"
    check "Ctrl-C$3: the earlier output stays" test "$(cat "$ctrl/Dec_long.wav")" = "an earlier output"
    rm -rf "$ctrl"
}
ctrl_c "$exe" "$work/ctrl" ""
ctrl_c "$limited" "$deep/ctrl" " (limited, over 400 characters deep)"

# Another program opens the temporary file midway (the helper's MODE: read,
# not sharing delete; write, sharing all): it is refused, and the conversion
# goes on to its end, the output complete, no temporary file left.
opened_midway() {  # opened_midway MODE WHAT
    local runner held
    (cd "$work" && exec wine "$exe" "$(windows_path "$work/held/long.wav")" <"$work/enter" >"$work/said" 2>&1) &
    runner=$!
    held=$(wine "$holder" "$1" "$(windows_path "$work/held")" | tr -d '\r')
    set +e
    wait "$runner"
    status=$?
    set -e
    check "$2: refused ($held)" test "$held" = "refused"
    check "$2: the conversion ends well (status $status)" test "$status:$(tr -d '\r' <"$work/said")" = "0:"
    check "$2: the output is complete" cmp -s "$work/held/Dec_long.wav" "$expected"
    check "$2: no temporary file left" test -z "$(ls "$work/held" | grep '\.partial$')"
    rm -f "$work/held/Dec_long.wav"
}
echo "-- another program opens the temporary file midway"
mkdir -p "$work/held"
head -c 56 "$here/tests/data/mono_512.wav" >"$work/held/long.wav"
printf '\0\0\0\0' >>"$work/held/long.wav"
truncate -s 200M "$work/held/long.wav"
expected=$(linux_output "$work/held/long.wav" long.wav)
opened_midway read "opened midway, not sharing delete"
opened_midway write "opened midway for writing, sharing all"
rm -rf "$work/held" "$expected"

echo "-- the same file dropped twice at once: both runs convert"
# Whichever renames second replaces the first one's output, which a moment
# before was a fresh file that someone may still hold.
mkdir -p "$work/twice"
head -c 56 "$here/tests/data/mono_512.wav" >"$work/twice/long.wav"
printf '\0\0\0\0' >>"$work/twice/long.wav"
truncate -s 64M "$work/twice/long.wav"
expected=$(linux_output "$work/twice/long.wav" twice.wav)
for round in 1 2 3 4 5; do
    (cd "$work" && exec wine "$exe" "$(windows_path "$work/twice/long.wav")" <"$work/enter" >"$work/said1" 2>&1) &
    first=$!
    (cd "$work" && exec wine "$exe" "$(windows_path "$work/twice/long.wav")" <"$work/enter" >"$work/said2" 2>&1) &
    second=$!
    set +e
    wait "$first"
    first_status=$?
    wait "$second"
    second_status=$?
    set -e
    check "twice at once, round $round: both end well ($first_status, $second_status)" \
        test "$first_status:$(tr -d '\r' <"$work/said1"):$second_status:$(tr -d '\r' <"$work/said2")" = "0::0:"
    check "twice at once, round $round: the output is complete" cmp -s "$work/twice/Dec_long.wav" "$expected"
    check "twice at once, round $round: no temporary file left" test -z "$(ls "$work/twice" | grep '\.partial$')"
done
rm -rf "$work/twice" "$expected"

echo "-- messages"
run "$work"
check "no argument" test "$status:$said" = "0:Drop ima/dvi adpcm, 22050 mono or 44100 stereo
wave file onto window. Press [Enter] to exit "
head -c 40 "$here/examples/sweep.wav" >"$work/short.wav"
run "$work" "$(windows_path "$work/short.wav")"
check "a cut-off header" test "$status:$said" = "0:Wav format could not be indentified as an ima/dvi
adpcm wave. Press [Enter] to exit "
run "$work" "$(windows_path "$work/missing.wav")"
check "a missing file" test "$status:$said" = "1:Wave file could not be read. Press [Enter] to exit "
check "nothing written for them" test ! -e "$work/Dec_short.wav" -a ! -e "$work/Dec_missing.wav"

echo "windows_e2e: $passes passed, $failures failed"
[ "$failures" -eq 0 ]

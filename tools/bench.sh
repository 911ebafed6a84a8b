#!/usr/bin/env bash
# Whole-file benchmark: CPU time (user + system), wall time and peak memory
# of our program, ffmpeg and sox decoding the same files to 16-bit PCM wave
# files, of our program with its flushes to the disk (fsync) turned into
# nothing by eatmydata, and of an I/O floor that reads the input and writes
# as many bytes as our output has, decoding nothing. The commands run
# interleaved, ROUNDS rounds (default 9); medians and ratios are printed. Then
# the block decoders' speed (Google Benchmark), and the browser page in
# Chromium, Firefox ESR and WebKit against the native program on the
# 15-minute stereo file (bench/web_bench.cjs). Installs what it needs (Debian
# packages, and playwright-core and puppeteer-core from npm).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-9}

packages=(cmake ninja-build g++ libbenchmark-dev sox ffmpeg eatmydata emscripten node-acorn
    chromium firefox-esr webkit2gtk-driver xvfb)
bash tools/need.sh "${packages[@]}"

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DIMA_ADPCM_TESTS=OFF \
    -DIMA_ADPCM_BENCH=ON >/dev/null
cmake --build build/bench >/dev/null
bin=build/bench
data=build/bench/data
mkdir -p "$data"

# 15 minutes of a sweep, a tone and pink noise; the encoder is ffmpeg's.
make_input() {  # make_input NAME RATE CHANNELS SECONDS BLOCK_SIZE
    local name=$1 rate=$2 channels=$3 seconds=$4 block=$5
    [ -f "$data/$name.wav" ] && return
    sox -n -r "$rate" -c "$channels" -b 16 "$data/signal.wav" \
        synth "$seconds" sine 50-8000 sine 300 pinknoise remix - norm -1 channels "$channels"
    ffmpeg -nostdin -loglevel error -y -i "$data/signal.wav" -c:a adpcm_ima_wav -block_size "$block" \
        -fflags +bitexact -map_metadata -1 "$data/$name.wav"
    rm "$data/signal.wav"
}
make_input mono_15min 22050 1 900 512
make_input stereo_15min 44100 2 900 1024
make_input mono_1min 22050 1 60 512

# The outputs are flushed to the disk they are on: a real one, not memory.
echo "== the outputs go to $data, on a file system of type $(stat -f -c %T "$data")"
for name in mono_15min stereo_15min; do
    input=$data/$name.wav
    "$bin/ima_adpcm_decoder" "$input" </dev/null
    bytes=$(stat -c %s "$data/Dec_$name.wav")
    echo "== $name: $(stat -c %s "$input") bytes in, $bytes bytes out"
    "$bin/bench/measure" "$rounds" \
        ours "$bin/ima_adpcm_decoder" "$input" -- \
        ours_no_sync eatmydata "$bin/ima_adpcm_decoder" "$input" -- \
        ffmpeg ffmpeg -nostdin -loglevel error -y -i "$input" -c:a pcm_s16le "$data/ffmpeg.wav" -- \
        sox sox "$input" -e signed-integer -b 16 "$data/sox.wav" -- \
        floor "$bin/bench/io_floor" "$input" "$data/floor.wav" "$bytes"
done

echo "== peak memory, 1 minute against 15 minutes"
"$bin/bench/measure" "$rounds" \
    ours_1min "$bin/ima_adpcm_decoder" "$data/mono_1min.wav" -- \
    ours_15min "$bin/ima_adpcm_decoder" "$data/mono_15min.wav"

echo "== block decoders"
"$bin/bench/block_decoder_bench" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 2>/dev/null | grep -E '^Blocks.*median' |
    sed -E 's/^Blocks\/([a-z0-9_]+)_median.*items_per_second=([0-9.]+[kMG]?)\/s.*/\1: \2 samples\/s (median)/'

echo "== the browser page in three engines against the native program, 15-minute stereo"
cmake --preset web >/dev/null
cmake --build --preset web >/dev/null
npm install --silent --no-audit --no-fund --prefix build/web-test playwright-core@1.61.1 puppeteer-core@24.10.2 >/dev/null
node bench/web_bench.cjs build/web/ima_adpcm_decoder.html "$bin/ima_adpcm_decoder" \
    build/web-test/node_modules "$data/stereo_15min.wav" "$rounds"

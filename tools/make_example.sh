#!/usr/bin/env bash
# Makes examples/sweep.wav, the bundled sample: three seconds of a synthesized
# rising tone over a low chord, 22050 Hz mono, encoded as IMA ADPCM with
# 512-byte blocks by ffmpeg. Needs sox and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 22050 -c 1 -b 16 "$work/signal.wav" synth 3 sine 220-1760 sine 110 sine 165 \
    remix - fade t 0.05 3 0.3 norm -3
ffmpeg -loglevel error -y -i "$work/signal.wav" -c:a adpcm_ima_wav -block_size 512 \
    -fflags +bitexact -map_metadata -1 examples/sweep.wav
echo "wrote examples/sweep.wav"

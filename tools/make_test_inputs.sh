#!/usr/bin/env bash
# Makes the inputs in tests/data that our output is compared against an
# independent decoder (sox) with:
#   mono_512.wav     22050 Hz mono, 512-byte blocks, encoded by ffmpeg
#   stereo_1024.wav  44100 Hz stereo, 1024-byte blocks, encoded by ffmpeg
#   mono_1028.wav    random codes and block headers, 1028-byte blocks
#   stereo_2056.wav  random codes and block headers, 2056-byte blocks
# and files as real encoders write them in their default settings, with the
# chunks they add:
#   ffmpeg_mono_512.wav     22050 Hz mono: fact, LIST (ffmpeg's name), data
#   ffmpeg_stereo_1024.wav  44100 Hz stereo: the same
#   ffmpeg_tagged_512.wav  22050 Hz mono, with -metadata tags in its LIST
#   ffmpeg_pipe_1024.wav    44100 Hz stereo written to a pipe: no fact chunk,
#                           and 0xFFFFFFFF for the RIFF and data sizes
#   sndfile_tagged_512.wav  sndfile-convert -ima-adpcm of a tagged 22050 Hz
#                           mono file: fact, LIST (the tags), data
# and files whose format chunk is not the first chunk:
#   ffmpeg_rf64_auto_512.wav   22050 Hz mono, -rf64 auto: a 28-byte JUNK chunk
#   ffmpeg_rf64_auto_1024.wav  44100 Hz stereo, the same   first, room for ds64
#   ffmpeg_rf64_512.wav        22050 Hz mono, -rf64 always: RF64, a ds64 chunk
#   ffmpeg_rf64_1024.wav       44100 Hz stereo, the same    first holding the
#                                                           data length
#   ffmpeg_rf64_pipe_512.wav   ffmpeg_rf64_512.wav's blocks, written to a
#                              pipe: the ds64 chunk's sizes are 0
# The signals are synthesized by sox; the random files by python3, seeded.
#
# The first two are made with -fflags +bitexact -map_metadata -1: ffmpeg then
# writes no LIST chunk, so they have the layout this program has always
# assumed (the data chunk at byte 52) and test the decoding alone. The real
# encoders' files are made the way users make theirs, without those flags.
# Needs sox, ffmpeg, sndfile-programs and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
encode() {  # encode SIGNAL BLOCK_SIZE OUTPUT
    ffmpeg -loglevel error -y -i "$1" -c:a adpcm_ima_wav -block_size "$2" \
        -fflags +bitexact -map_metadata -1 "$3"
}
# Loud enough to reach the clamps: a sweep, a chord, noise and a square wave.
sox -n -r 22050 -c 1 -b 16 "$work/mono.wav" \
    synth 4 sine 50-8000 sine 300 square 97 whitenoise remix - norm -0.1
encode "$work/mono.wav" 512 tests/data/mono_512.wav
sox -n -r 44100 -c 2 -b 16 "$work/stereo.wav" \
    synth 3 sine 100-12000 square 440 synth 3 pinknoise mix norm -0.1
encode "$work/stereo.wav" 1024 tests/data/stereo_1024.wav

# Short files, as real encoders write them by default.
sox -R -n -r 22050 -c 1 -b 16 "$work/short_mono.wav" synth 1.5 sine 60-6000 square 211 remix - norm -0.5
sox -R -n -r 44100 -c 2 -b 16 "$work/short_stereo.wav" \
    synth 1.5 sine 200-9000 square 330 synth 1.5 pinknoise mix norm -0.5
ffmpeg -nostdin -loglevel error -y -i "$work/short_mono.wav" -c:a adpcm_ima_wav -block_size 512 \
    tests/data/ffmpeg_mono_512.wav
ffmpeg -nostdin -loglevel error -y -i "$work/short_stereo.wav" -c:a adpcm_ima_wav -block_size 1024 \
    tests/data/ffmpeg_stereo_1024.wav
ffmpeg -nostdin -loglevel error -y -i "$work/short_mono.wav" -c:a adpcm_ima_wav -block_size 512 \
    -metadata title="A sweep and a square" -metadata artist="ima_adpcm_decoder tests" \
    tests/data/ffmpeg_tagged_512.wav
ffmpeg -nostdin -loglevel error -y -i "$work/short_stereo.wav" -c:a adpcm_ima_wav -block_size 1024 \
    -f wav - >tests/data/ffmpeg_pipe_1024.wav
for rf64 in auto always; do
    name=ffmpeg_rf64; [ "$rf64" = auto ] && name=ffmpeg_rf64_auto
    ffmpeg -nostdin -loglevel error -y -i "$work/short_mono.wav" -c:a adpcm_ima_wav -block_size 512 \
        -rf64 "$rf64" "tests/data/${name}_512.wav"
    ffmpeg -nostdin -loglevel error -y -i "$work/short_stereo.wav" -c:a adpcm_ima_wav -block_size 1024 \
        -rf64 "$rf64" "tests/data/${name}_1024.wav"
done
ffmpeg -nostdin -loglevel error -y -i "$work/short_mono.wav" -c:a adpcm_ima_wav -block_size 512 \
    -rf64 always -f wav - >tests/data/ffmpeg_rf64_pipe_512.wav
cp "$work/short_mono.wav" "$work/tagged_mono.wav"
sndfile-metadata-set --str-title "A sweep and a square" --str-artist "ima_adpcm_decoder tests" \
    "$work/tagged_mono.wav"
sndfile-convert -ima-adpcm "$work/tagged_mono.wav" tests/data/sndfile_tagged_512.wav

python3 - <<'PY'
import random, struct

def wave(path, channels, block_align, blocks, seed):
    rng = random.Random(seed)
    rate = 22050 * channels
    samples_per_block = (block_align - 4 * channels) * 2 // channels + 1
    data = bytearray()
    for _ in range(blocks):
        for _ in range(channels):  # a header per channel: sample, step index, 0
            data += struct.pack('<hBB', rng.randint(-32768, 32767), rng.randint(0, 88), 0)
        data += bytes(rng.getrandbits(8) for _ in range(block_align - 4 * channels))
    fmt = struct.pack('<HHIIHHHH', 0x11, channels, rate,
                      rate * block_align // samples_per_block, block_align, 4, 2, samples_per_block)
    body = (b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt +
            b'fact' + struct.pack('<II', 4, blocks * samples_per_block) +
            b'data' + struct.pack('<I', len(data)) + data)
    with open(path, 'wb') as out:
        out.write(b'RIFF' + struct.pack('<I', len(body)) + body)

wave('tests/data/mono_1028.wav', 1, 1028, 40, 1028)
wave('tests/data/stereo_2056.wav', 2, 2056, 40, 2056)
PY
ls -l tests/data

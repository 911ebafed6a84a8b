#!/usr/bin/env python3
"""Draws the program's icon, resources/ima_adpcm_decoder.ico: a waveform that
starts as coarse steps (the ADPCM codes) and turns into a smooth curve (the
decoded samples), on a rounded dark-blue tile. Each size (16, 32, 48 and 256
pixels) is drawn at its own size with 4x4 supersampling, so that the small
ones stay crisp. The 256-pixel image is stored as PNG, the others as 32-bit
bitmaps, as Windows icons usually hold them. Beside it, the same icon as PNG
files of 32, 48 and 256 pixels, ima_adpcm_decoder-<size>.png: for Linux
desktops and the browser page; and of 192 and 512 pixels, the sizes that
browsers ask of a web app's icons. Needs only python3.

    python3 tools/make_icon.py [OUTPUT.ico] [--png PREVIEW.png]
"""
import os
import math
import struct
import sys
import zlib

BACKGROUND_TOP = (24, 54, 110)
BACKGROUND_BOTTOM = (12, 28, 64)
STEPS = (255, 170, 40)     # the coded steps
CURVE = (120, 230, 255)    # the decoded curve
AXIS = (70, 100, 160)


def wave(x):
    """The signal, for x from 0 to 1: a sine of one and a quarter periods."""
    return 0.3 * math.sin(2 * math.pi * 1.25 * x + 0.3)


def coverage(size):
    """An RGBA image (rows of (r, g, b, a) tuples) of the icon at `size` pixels."""
    sub = 4
    # Strokes a little heavier at small sizes, in pixels of the icon.
    stroke = max(1.6, size * 0.055) / size
    steps = 7
    split = 0.5  # where the steps turn into the curve
    corner = 0.18
    pixels = []
    for row in range(size):
        line = []
        for column in range(size):
            totals = [0.0, 0.0, 0.0, 0.0]
            for sy in range(sub):
                for sx in range(sub):
                    x = (column + (sx + 0.5) / sub) / size
                    y = (row + (sy + 0.5) / sub) / size
                    # The rounded tile.
                    cx = min(max(x, corner), 1 - corner)
                    cy = min(max(y, corner), 1 - corner)
                    if (x - cx) ** 2 + (y - cy) ** 2 > corner ** 2:
                        continue
                    colour = tuple(BACKGROUND_TOP[i] + (BACKGROUND_BOTTOM[i] - BACKGROUND_TOP[i]) * y
                                   for i in range(3))
                    u = (x - 0.1) / 0.8  # the drawing spans 10% to 90% across
                    if 0 <= u <= 1 and abs(y - 0.5) < stroke * 0.35:
                        colour = AXIS
                    if 0 <= u <= split:
                        # Steps: the signal held at the start of each step.
                        width = split / steps
                        k = min(int(u / width), steps - 1)
                        level = 0.5 - wave(k * width)
                        on = abs(y - level) < stroke / 2
                        # The riser at the step's left edge, from the level before.
                        if k > 0 and abs(u - k * width) * 0.8 < stroke / 2:
                            before = 0.5 - wave((k - 1) * width)
                            on = on or min(level, before) - stroke / 2 <= y <= max(level, before) + stroke / 2
                        if on:
                            colour = STEPS
                    if split - 0.02 <= u <= 1:
                        # The curve: distance to the graph, through its slope.
                        level = 0.5 - wave(u)
                        slope = -(wave(u + 1e-4) - wave(u - 1e-4)) / 2e-4 / 0.8
                        if abs(y - level) / math.sqrt(1 + slope * slope) < stroke * 0.6:
                            colour = CURVE
                    for i in range(3):
                        totals[i] += colour[i]
                    totals[3] += 255
            n = sub * sub
            alpha = totals[3] / n
            if alpha == 0:
                line.append((0, 0, 0, 0))
            else:
                weight = totals[3] / 255
                line.append(tuple(int(round(totals[i] / weight)) for i in range(3)) + (int(round(alpha)),))
        pixels.append(line)
    return pixels


def png(pixels):
    size = len(pixels)
    raw = b"".join(b"\0" + bytes(value for pixel in line for value in pixel) for line in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bitmap(pixels):
    """A 32-bit icon bitmap: the header, the BGRA rows bottom up, the AND mask."""
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colours = b"".join(bytes((b, g, r, a)) for line in reversed(pixels) for (r, g, b, a) in line)
    mask_row = ((size + 31) // 32) * 4
    mask = b"".join(
        bytes(
            sum((0x80 >> bit) for bit in range(8) if 8 * byte + bit < size and line[8 * byte + bit][3] == 0)
            for byte in range(mask_row))
        for line in reversed(pixels))
    return header + colours + mask


def main():
    arguments = sys.argv[1:]
    preview = None
    if "--png" in arguments:
        at = arguments.index("--png")
        preview = arguments[at + 1]
        del arguments[at:at + 2]
    output = arguments[0] if arguments else "resources/ima_adpcm_decoder.ico"
    images = []
    for size in (16, 32, 48, 256):
        pixels = coverage(size)
        images.append((size, png(pixels) if size == 256 else bitmap(pixels)))
        if size == 256 and preview:
            with open(preview, "wb") as file:
                file.write(png(pixels))
        if size >= 32:
            with open(os.path.splitext(output)[0] + "-%d.png" % size, "wb") as file:
                file.write(png(pixels))
    for size in (192, 512):
        with open(os.path.splitext(output)[0] + "-%d.png" % size, "wb") as file:
            file.write(png(coverage(size)))
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, data in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(output, "wb") as file:
        file.write(directory + b"".join(data for _, data in images))


if __name__ == "__main__":
    main()

"""Counts the pixels of the report page's red, green and grey in a PNG.

Reads 8-bit RGB or RGBA PNGs as Chromium writes them, with the standard
library only, and prints the three counts on one line; colours given after
the file as RRGGBB are counted instead.
"""
import struct
import sys
import zlib

COLOURS = [(0xD9, 0x3A, 0x2F), (0x2E, 0x9D, 0x57), (0xC9, 0xD0, 0xD6)]


def rows(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), "only 8-bit RGB(A)"
            step = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * step
    previous = bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, line = line[0], bytearray(line[1:])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 255
        previous = line
        yield [tuple(line[x:x + 3]) for x in range(0, stride, step)]


if len(sys.argv) > 2:
    COLOURS = [tuple(int(c[i:i + 2], 16) for i in (0, 2, 4)) for c in sys.argv[2:]]
counts = [0] * len(COLOURS)
for row in rows(sys.argv[1]):
    for pixel in row:
        for n, colour in enumerate(COLOURS):
            if all(abs(a - b) <= 6 for a, b in zip(pixel, colour)):
                counts[n] += 1
print(*counts)

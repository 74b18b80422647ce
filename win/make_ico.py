#!/usr/bin/env python3
"""Writes win/halvor.ico from app/resources/halvor.png: the same 96 x 96
picture as one 24-bit colour image, the form the window's icon resource
takes. The .ico is committed, so this runs only when the icon changes."""
import pathlib
import struct
import zlib

root = pathlib.Path(__file__).resolve().parent.parent
png = (root / "app/resources/halvor.png").read_bytes()
assert png[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"

chunks, pos = {}, 8
idat = b""
while pos < len(png):
    length, kind = struct.unpack(">I4s", png[pos:pos + 8])
    data = png[pos + 8:pos + 8 + length]
    if kind == b"IDAT":
        idat += data
    else:
        chunks[kind] = data
    pos += 12 + length
width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
assert (depth, colour, interlace) == (8, 2, 0), "expects 8-bit RGB, not interlaced"

raw = zlib.decompress(idat)
stride = width * 3
rows, prev, pos = [], bytearray(stride), 0
for _ in range(height):
    kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
    pos += 1 + stride
    for i in range(stride):
        left = line[i - 3] if i >= 3 else 0
        up = prev[i]
        corner = prev[i - 3] if i >= 3 else 0
        if kind == 1:
            line[i] = (line[i] + left) & 0xFF
        elif kind == 2:
            line[i] = (line[i] + up) & 0xFF
        elif kind == 3:
            line[i] = (line[i] + (left + up) // 2) & 0xFF
        elif kind == 4:
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
            line[i] = (line[i] + pred) & 0xFF
    rows.append(bytes(line))
    prev = line

# The image: a DIB of twice the height (colours, then the transparency mask),
# rows bottom-up, BGR, each row padded to four bytes; the mask is all opaque.
xor_stride = (stride + 3) & ~3
and_stride = ((width + 31) // 32) * 4
pixels = b"".join(
    bytes(b for px in range(width) for b in row[px * 3:px * 3 + 3][::-1]).ljust(xor_stride, b"\0")
    for row in reversed(rows))
mask = b"\0" * (and_stride * height)
header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 24, 0, len(pixels) + len(mask),
                     0, 0, 0, 0)
image = header + pixels + mask
ico = struct.pack("<HHH", 0, 1, 1)
ico += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 24, len(image), 6 + 16)
(pathlib.Path(__file__).resolve().parent / "halvor.ico").write_bytes(ico + image)

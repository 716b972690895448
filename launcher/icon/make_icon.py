#!/usr/bin/env python3
"""Draws the launcher's application icon and writes launcher.ico.

The icon holds four images: 16, 32 and 48 pixels as 32-bit BGRA bitmaps (with their AND mask)
and 256 pixels as a PNG, the layout Windows expects for a modern application icon. Everything
is drawn from shapes with 4x4 supersampling; only the standard library is used.

Usage: make_icon.py [OUTPUT]       (default: launcher.ico next to this script)
       make_icon.py --check ICO    exit 1 unless ICO holds the images this script draws
"""
import math
import os
import struct
import sys
import zlib

SUPERSAMPLE = 4

# Colours as (r, g, b).
NIGHT = (22, 28, 48)
NIGHT_EDGE = (48, 60, 96)
GOLD = (232, 184, 72)
GOLD_DARK = (160, 112, 32)
STEEL = (214, 222, 232)


def inside_rounded_square(x, y, radius):
    """x, y in [0, 1]; a square with rounded corners filling the canvas."""
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def shade(x, y):
    """The colour (r, g, b, a) of the point x, y in [0, 1], or None when transparent."""
    if not inside_rounded_square(x, y, 0.18):
        return None
    colour = NIGHT
    if not inside_rounded_square((x - 0.04) / 0.92, (y - 0.04) / 0.92, 0.16):
        colour = NIGHT_EDGE
    dx, dy = x - 0.5, y - 0.5
    distance = math.hypot(dx, dy)
    # A gold ring: the gate of the vault.
    if 0.30 <= distance <= 0.40:
        colour = GOLD if dy < 0.12 else GOLD_DARK
    # A blade standing in the ring, with its cross guard.
    if abs(dx) <= 0.045 and -0.36 <= dy <= 0.30:
        colour = STEEL
    if abs(dy - 0.12) <= 0.035 and abs(dx) <= 0.17:
        colour = GOLD
    if abs(dx) <= 0.06 and 0.30 < dy <= 0.38:
        colour = GOLD_DARK
    return colour + (255,)


def render(size):
    """Rows of (r, g, b, a), top row first."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    c = shade((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c is not None:
                        acc[0] += c[0] * c[3]
                        acc[1] += c[1] * c[3]
                        acc[2] += c[2] * c[3]
                        acc[3] += c[3]
            alpha = acc[3] / (n * n)
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(v / acc[3]) for v in acc[:3]) + (round(alpha),))
        rows.append(row)
    return rows


def bmp_image(size):
    """A BITMAPINFOHEADER with a 32-bit bottom-up colour plane and a 1-bit AND mask."""
    rows = render(size)
    mask_stride = ((size + 31) // 32) * 4
    colour = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(row):
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_image(size):
    rows = render(size)
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter type None
        for pixel in row:
            raw += bytes(pixel)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr)
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))


def icon_file(images):
    """images: list of (size, bytes)."""
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return bytes(out)


def draw():
    images = [(s, bmp_image(s)) for s in (16, 32, 48)] + [(256, png_image(256))]
    return icon_file(images)


def canonical(ico):
    """The icon's directory and images with PNG data decompressed, so that two files compare
    equal whenever they hold the same pixels, whatever zlib build compressed them."""
    count = struct.unpack_from("<H", ico, 4)[0]
    entries = []
    for i in range(count):
        entry = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        data = ico[entry[7]:entry[7] + entry[6]]
        if data.startswith(b"\x89PNG"):
            pos, chunks, idat = 8, [], b""
            while pos < len(data):
                length, kind = struct.unpack_from(">I4s", data, pos)
                body = data[pos + 8:pos + 8 + length]
                if kind == b"IDAT":
                    idat += body
                else:
                    chunks.append((kind, body))
                pos += 12 + length
            data = (tuple(chunks), zlib.decompress(idat))
        entries.append(entry[:6] + (data,))
    return entries


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2], "rb") as f:
            committed = f.read()
        if canonical(committed) != canonical(draw()):
            sys.exit(sys.argv[2] + " is not what make_icon.py draws; run the script and commit")
        return
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "launcher.ico")
    with open(target, "wb") as f:
        f.write(draw())


if __name__ == "__main__":
    main()

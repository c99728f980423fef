#!/usr/bin/env python3
"""Turns an X screen dump (xwd) into a PNG of one rectangle and says whether it shows a picture.

  screenshot.py DUMP.xwd X Y WIDTH HEIGHT OUT.png

Exit 0 when the rectangle holds a drawn window: at least 16 colours, none of them covering more
than 90 % of it; 1 when it is blank (one colour, or nearly); 2 when the dump cannot be read.
Standard library only (the test command runs it on a fresh machine).
"""
import struct
import sys
import zlib


def read_xwd(data):
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, depth, width, height, _xoffset, byte_order, _unit,
     _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask,
     _bits_per_rgb, _entries, ncolors) = fields[:20]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32) or depth < 24:
        raise ValueError(f"unsupported dump: version {version}, format {pixmap_format}, "
                         f"{bits_per_pixel} bits per pixel, depth {depth}")
    start = header_size + ncolors * 12
    pixels = data[start:start + height * bytes_per_line]
    if len(pixels) < height * bytes_per_line:
        raise ValueError("the dump ends early")
    step = bits_per_pixel // 8
    order = "<" if byte_order == 0 else ">"
    shifts = [(mask, (mask & -mask).bit_length() - 1) for mask in (red_mask, green_mask, blue_mask)]

    def pixel(x, y):
        offset = y * bytes_per_line + x * step
        chunk = pixels[offset:offset + step]
        value = int.from_bytes(chunk, "little" if order == "<" else "big")
        return tuple((value & mask) >> shift for mask, shift in shifts)

    return width, height, pixel


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + bytes(value for rgb in row for value in rgb) for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        out.write(chunk(b"IEND", b""))


def main(argv):
    if len(argv) != 7:
        print(__doc__, file=sys.stderr)
        return 2
    dump, x, y, w, h, out = argv[1], *map(int, argv[2:6]), argv[6]
    try:
        with open(dump, "rb") as f:
            width, height, pixel = read_xwd(f.read())
    except (OSError, ValueError, struct.error) as error:
        print(f"screenshot: {dump}: {error}", file=sys.stderr)
        return 2
    x0, y0 = max(0, x), max(0, y)
    x1, y1 = min(width, x + w), min(height, y + h)
    if x1 <= x0 or y1 <= y0:
        print(f"screenshot: the rectangle {x},{y} {w}x{h} is off the {width}x{height} screen",
              file=sys.stderr)
        return 2
    rows = [[pixel(px, py) for px in range(x0, x1)] for py in range(y0, y1)]
    write_png(out, x1 - x0, y1 - y0, rows)
    counts = {}
    for row in rows:
        for rgb in row:
            counts[rgb] = counts.get(rgb, 0) + 1
    total = (x1 - x0) * (y1 - y0)
    commonest = max(counts.values())
    print(f"screenshot: {out}: {x1 - x0}x{y1 - y0}, {len(counts)} colours, the commonest "
          f"covers {100 * commonest / total:.1f} %")
    return 0 if len(counts) >= 16 and commonest <= 0.9 * total else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

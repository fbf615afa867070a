#!/usr/bin/env python3
"""Converts an X window dump (xwd -root, 24 or 32 bits per pixel, TrueColor) read from stdin
into a PNG file, with only the standard library: xwd-to-png.py OUT.png [WIDTHxHEIGHT]
With a size, only that much of the top left corner is kept (where a window was put)."""
import struct
import sys
import zlib


def main():
    data = sys.stdin.buffer.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = fields[0:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    colour_count = fields[19]
    pixels = data[header_size + colour_count * 12:]

    if len(sys.argv) > 2:
        crop_width, crop_height = (int(n) for n in sys.argv[2].lower().split("x"))
        if crop_width > width or crop_height > height:
            sys.exit(f"xwd-to-png: {sys.argv[2]} is larger than the dump ({width}x{height})")
        width, height = crop_width, crop_height

    if bits_per_pixel not in (24, 32):
        sys.exit(f"xwd-to-png: {bits_per_pixel} bits per pixel is not supported")

    step = bits_per_pixel // 8
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        row = bytearray(b"\x00")
        for x in range(width):
            p = line[x * step:x * step + 3]
            # Least significant byte first: blue, green, red.
            row += bytes((p[2], p[1], p[0])) if byte_order == 0 else bytes((p[0], p[1], p[2]))
        rows.append(bytes(row))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")

    with open(sys.argv[1], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()

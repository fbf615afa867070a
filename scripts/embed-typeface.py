#!/usr/bin/env python3
"""Copies a TrueType/OpenType font for embedding, with one vertical extent on every platform.

Usage: embed-typeface.py SOURCE TARGET

The framework scales a typeface to its whole vertical extent, which FreeType (Linux) takes from
the horizontal header (hhea ascender and descender) and GDI (Windows) from the OS/2 table's
usWinAscent and usWinDescent. Where a font states different values in the two tables, the same
font height gives a different ascent, descent and glyph size on each platform. The copy gets
OS/2 Windows values equal to hhea's, and its table and file checksums are made right again;
nothing else changes. FreeType reads hhea, so on Linux the copy draws as the original does.
"""

import struct
import sys


def checksum(data):
    data = data + b"\0" * (-len(data) % 4)
    return sum(struct.unpack(f">{len(data) // 4}I", data)) & 0xFFFFFFFF


def main():
    source, target = sys.argv[1], sys.argv[2]
    font = bytearray(open(source, "rb").read())
    count = struct.unpack_from(">H", font, 4)[0]
    tables = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack_from(">4sIII", font, 12 + 16 * i)
        tables[tag] = (12 + 16 * i, offset, length)
    for tag in (b"head", b"hhea", b"OS/2"):
        if tag not in tables:
            sys.exit(f"{source}: no {tag.decode()} table")

    hhea = tables[b"hhea"][1]
    ascent, descent = struct.unpack_from(">hh", font, hhea + 4)
    os2 = tables[b"OS/2"][1]
    struct.pack_into(">HH", font, os2 + 74, max(ascent, 0), max(-descent, 0))

    # The table's checksum, then the whole file's through head.checkSumAdjustment (counted as 0).
    entry, offset, length = tables[b"OS/2"]
    struct.pack_into(">I", font, entry + 4, checksum(bytes(font[offset:offset + length])))
    head = tables[b"head"][1]
    struct.pack_into(">I", font, head + 8, 0)
    struct.pack_into(">I", font, head + 8, (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF)

    with open(target, "wb") as out:
        out.write(font)


if __name__ == "__main__":
    main()

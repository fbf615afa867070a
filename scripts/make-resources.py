#!/usr/bin/env python3
"""Draws the editor's pictures into resources/: eight SVG files and background.png; and the
application icon that the Linux desktop shows for the Standalone, linux/pellar.svg.

The output is deterministic, so running the script again reproduces the committed files
byte for byte; edit the shapes here, run it, and review the pictures before committing.
Python 3 standard library only.

    python3 scripts/make-resources.py [output folder, default: resources/; the icon goes beside it
                                       into linux/ only with the default]
"""

import math
import struct
import sys
import zlib
from pathlib import Path

LIGHTER_GREY = "#C6C6C6"
LIGHT_GREY = "#B2B2B2"
MID_GREY = "#575756"


def num(value):
    """Shortest fixed-point text with at most three decimals."""
    text = f"{value:.3f}".rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


def polygon(points):
    return "M" + " L".join(f"{num(x)} {num(y)}" for x, y in points) + " Z"


def rect(x, y, w, h):
    return polygon([(x, y), (x + w, y), (x + w, y + h), (x, y + h)])


def rounded_rect(x, y, w, h, r):
    return (f"M{num(x + r)} {num(y)} H{num(x + w - r)} Q{num(x + w)} {num(y)} {num(x + w)} {num(y + r)} "
            f"V{num(y + h - r)} Q{num(x + w)} {num(y + h)} {num(x + w - r)} {num(y + h)} "
            f"H{num(x + r)} Q{num(x)} {num(y + h)} {num(x)} {num(y + h - r)} "
            f"V{num(y + r)} Q{num(x)} {num(y)} {num(x + r)} {num(y)} Z")


def svg(width, height, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{num(width)}" height="{num(height)}" '
            f'viewBox="0 0 {num(width)} {num(height)}">\n{body}</svg>\n')


# ---------------------------------------------------------------------------------------
# Block letters built from filled outlines; (x, top) is the top-left corner of the cell,
# w and h the cell size and s the stroke weight. Each returns a list of path data strings.

def letter_k(x, t, w, h, s):
    mid = t + h * 0.56
    return [rect(x, t, s, h),
            polygon([(x + s, mid - s * 0.9), (x + w - s * 1.25, t), (x + w, t), (x + s, mid + s * 0.45)]),
            polygon([(x + s + w * 0.16, mid - s * 0.55), (x + w, t + h), (x + w - s * 1.3, t + h),
                     (x + s + w * 0.02, mid + s * 0.55)])]


def letter_o(x, t, w, h, s):
    return [rounded_rect(x, t, w, h, s * 2) + " " + rounded_rect(x + s, t + s, w - 2 * s, h - 2 * s, s)]


def letter_r(x, t, w, h, s):
    bowl = h * 0.58
    leg = x + w * 0.42
    return [rect(x, t, s, h),
            rounded_rect(x, t, w, bowl, s * 1.5) + " " + rounded_rect(x + s, t + s, w - 2 * s, bowl - 2 * s, s * 0.5),
            polygon([(leg, t + bowl - s * 0.2), (leg + s * 1.2, t + bowl - s * 0.2), (x + w, t + h), (x + w - s * 1.2, t + h)])]


def letter_v(x, t, w, h, s):
    c = x + w / 2
    return [polygon([(x, t), (x + s * 1.15, t), (c + s * 0.6, t + h), (c - s * 0.6, t + h)]),
            polygon([(x + w - s * 1.15, t), (x + w, t), (c + s * 0.6, t + h), (c - s * 0.6, t + h)])]


def letter_e(x, t, w, h, s):
    return [rect(x, t, s, h), rect(x + s, t, w - s, s),
            rect(x + s, t + (h - s) / 2, w * 0.78 - s, s), rect(x + s, t + h - s, w - s, s)]


def letter_l(x, t, w, h, s):
    return [rect(x, t, s, h), rect(x + s, t + h - s, w - s, s)]


def letter_t(x, t, w, h, s):
    return [rect(x, t, w, s), rect(x + (w - s) / 2, t + s, s, h - s)]


def letter_a(x, t, w, h, s):
    c = x + w / 2
    bar = t + h * 0.62
    return [polygon([(c - s * 0.6, t), (c + s * 0.6, t), (x + s * 1.15, t + h), (x, t + h)]),
            polygon([(c - s * 0.6, t), (c + s * 0.6, t), (x + w, t + h), (x + w - s * 1.15, t + h)]),
            rect(x + w * 0.25, bar, w * 0.5, s * 0.9)]


def letter_m(x, t, w, h, s):
    c = x + w / 2
    return [rect(x, t, s, h), rect(x + w - s, t, s, h),
            polygon([(x + s, t), (x + s * 1.9, t), (c + s * 0.45, t + h * 0.62), (c - s * 0.45, t + h * 0.62)]),
            polygon([(x + w - s * 1.9, t), (x + w - s, t), (c + s * 0.45, t + h * 0.62), (c - s * 0.45, t + h * 0.62)])]


def letter_s(x, t, w, h, s):
    """One outline, its outer corners cut at 45 degrees where the stroke turns."""
    m = t + (h - s) / 2
    k = s
    return [polygon([(x + k, t), (x + w, t), (x + w, t + s), (x + s, t + s), (x + s, m), (x + w - k, m),
                     (x + w, m + k), (x + w, t + h - k), (x + w - k, t + h), (x, t + h), (x, t + h - s),
                     (x + w - s, t + h - s), (x + w - s, m + s), (x + k, m + s), (x, m + s - k), (x, t + k)])]


def word(letters, x, t, w, h, s, gap):
    paths = []
    for letter in letters:
        paths += letter(x, t, w, h, s)
        x += w + gap
    return paths


def filled(paths, colour, indent="  "):
    return "".join(f'{indent}<path fill="{colour}" fill-rule="evenodd" d="{d}"/>\n' for d in paths)


# ---------------------------------------------------------------------------------------

def headphone_emblem():
    """The headphones of the word mark: 14.6 wide and 13.7 high, from (0.2, 2.3)."""
    return [
        # headband: a half ring
        "M0.6 9.2 A6.9 6.9 0 0 1 14.4 9.2 L13.1 9.2 A5.6 5.6 0 0 0 1.9 9.2 Z",
        rounded_rect(0.2, 8.6, 3.1, 7.4, 1.2),    # left cup
        rounded_rect(11.7, 8.6, 3.1, 7.4, 1.2),   # right cup
        rounded_rect(3.7, 9.8, 1.1, 5.0, 0.5),    # left cushion
        rounded_rect(10.2, 9.8, 1.1, 5.0, 0.5),   # right cushion
        "M7.5 11.1 A1.2 1.2 0 1 1 7.5 13.5 A1.2 1.2 0 1 1 7.5 11.1 Z",
    ]


def logos():
    """The maker's word mark: a headphone emblem and KORVEL, 21 outlines in a 100 x 16.71 clip."""
    emblem = headphone_emblem()
    letters = word([letter_k, letter_o, letter_r, letter_v, letter_e, letter_l],
                   x=20.0, t=2.35, w=10.8, h=12.0, s=2.0, gap=3.0)
    paths = emblem + letters
    assert len(paths) == 21
    body = ('  <defs><clipPath id="canvas"><rect width="100" height="16.71"/></clipPath></defs>\n'
            '  <g clip-path="url(#canvas)">\n' + filled(paths, LIGHTER_GREY, "    ") + "  </g>\n")
    return svg(100, 17, body)


def tamsel_logo():
    """The developer's logo: three stacked coloured layers, then TAMSEL."""
    layers = [(18.5, "#B8432F"), (13.5, "#2E8C8C"), (8.5, "#C89E0E")]
    body = ""
    for cy, colour in layers:
        d = polygon([(12.0, cy - 4.6), (23.0, cy), (12.0, cy + 4.6), (1.0, cy)])
        body += f'  <path fill="{colour}" fill-opacity="0.92" d="{d}"/>\n'
    body += filled(word([letter_t, letter_a, letter_m, letter_s, letter_e, letter_l],
                        x=28.0, t=9.5, w=7.0, h=8.0, s=1.3, gap=1.8), LIGHTER_GREY)
    return svg(81, 27, body)


def cross():
    return svg(12, 11,
               f'  <g fill="none" stroke="{LIGHTER_GREY}" stroke-width="0.5" stroke-linecap="round">\n'
               '    <line x1="0" y1="0" x2="12" y2="11"/>\n'
               '    <line x1="12" y1="0" x2="0" y2="11"/>\n'
               '  </g>\n')


def dividers():
    """Two full-width hairlines, and two mirrored lines that run level, bend through a rounded
    corner and fall at 45 degrees towards the centre (mirror axis x = 150.25)."""
    level_y, level_end_x = 201.25, 85.48
    end_x, end_y = 120.59, 223.94
    # A 45-degree turn of radius r advances r sin 45 and drops r (1 - cos 45); the straight
    # 45-degree run after it advances as much as it drops, which fixes r.
    r = ((end_x - level_end_x) - (end_y - level_y)) / (math.sqrt(2.0) - 1.0)
    bend_x = level_end_x + r * math.sin(math.pi / 4)
    bend_y = level_y + r * (1.0 - math.cos(math.pi / 4))

    def mirrored(x):
        return 300.5 - x

    left = f"M10.25 {num(level_y)} H{num(level_end_x)} A{num(r)} {num(r)} 0 0 1 {num(bend_x)} {num(bend_y)} L{num(end_x)} {num(end_y)}"
    right = (f"M{num(mirrored(10.25))} {num(level_y)} H{num(mirrored(level_end_x))} "
             f"A{num(r)} {num(r)} 0 0 0 {num(mirrored(bend_x))} {num(bend_y)} L{num(mirrored(end_x))} {num(end_y)}")
    return svg(300, 225,
               '  <defs><clipPath id="band"><rect x="10" y="201" width="280.5" height="23.19"/></clipPath></defs>\n'
               f'  <g fill="none" stroke="{LIGHT_GREY}" stroke-width="0.5">\n'
               '    <line x1="-0.0033" y1="0.75" x2="300" y2="0.75"/>\n'
               '    <line x1="-0.0033" y1="76.75" x2="300" y2="76.75"/>\n'
               '    <g clip-path="url(#band)">\n'
               f'      <path d="{left}"/>\n'
               f'      <path d="{right}"/>\n'
               '    </g>\n'
               '  </g>\n')


FRAME = (1.0, 1.0, 36.9768, 36.5565)
FRAME_CENTRE = ((FRAME[0] + FRAME[2]) / 2, (FRAME[1] + FRAME[3]) / 2)


def button(glyph, colour):
    x0, y0, x1, y1 = FRAME
    return svg(38, 38,
               f'  <rect x="{num(x0)}" y="{num(y0)}" width="{num(x1 - x0)}" height="{num(y1 - y0)}" rx="4" ry="4" '
               f'fill="none" stroke="{LIGHT_GREY}" stroke-width="1"/>\n'
               f'  <path fill="{colour}" fill-rule="evenodd" d="{glyph}"/>\n')


def gear():
    """Eight teeth around a hub with a round hole."""
    cx, cy = FRAME_CENTRE
    outer, root, hole = 9.0, 6.8, 2.9
    points = []
    for k in range(8):
        base = math.radians(k * 45.0 - 90.0)
        for angle, radius in ((-14.0, root), (-8.0, outer), (8.0, outer), (14.0, root)):
            a = base + math.radians(angle)
            points.append((cx + radius * math.cos(a), cy + radius * math.sin(a)))
    d = ""
    for i in range(0, len(points), 4):
        root_in, top_in, top_out, root_out = points[i:i + 4]
        if i == 0:
            d += f"M{num(root_in[0])} {num(root_in[1])} "
        d += f"L{num(top_in[0])} {num(top_in[1])} L{num(top_out[0])} {num(top_out[1])} L{num(root_out[0])} {num(root_out[1])} "
        following = points[(i + 4) % len(points)]
        d += f"A{num(root)} {num(root)} 0 0 1 {num(following[0])} {num(following[1])} "
    d += "Z "
    d += f"M{num(cx)} {num(cy - hole)} A{num(hole)} {num(hole)} 0 1 1 {num(cx)} {num(cy + hole)} "
    d += f"A{num(hole)} {num(hole)} 0 1 1 {num(cx)} {num(cy - hole)} Z"
    return d


def capital_x():
    """A capital X: two crossing bars of thickness t within a square of half-size a."""
    cx, cy = FRAME_CENTRE
    a, t = 6.5, 2.2
    d = t / math.sqrt(2.0)
    return polygon([(cx - a, cy - a + d), (cx - a + d, cy - a), (cx, cy - d), (cx + a - d, cy - a),
                    (cx + a, cy - a + d), (cx + d, cy), (cx + a, cy + a - d), (cx + a - d, cy + a),
                    (cx, cy + d), (cx - a + d, cy + a), (cx - a, cy + a - d), (cx - d, cy)])


def app_icon():
    """64 x 64: the word mark's headphones, scaled three times, on a rounded square with the
    editor background's gradient, so that the desktop shows the Standalone as the editor looks."""
    scale = 3.0
    left = (64 - 14.6 * scale) / 2 - 0.2 * scale
    top = (64 - 13.7 * scale) / 2 - 2.3 * scale
    body = ('  <defs><linearGradient id="ground" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#2B2B2B"/><stop offset="0.5" stop-color="#1D1D1D"/>'
            '<stop offset="1" stop-color="#121212"/></linearGradient></defs>\n'
            f'  <path fill="url(#ground)" d="{rounded_rect(2, 2, 60, 60, 10)}"/>\n'
            f'  <g transform="translate({num(left)} {num(top)}) scale({num(scale)})">\n'
            + filled(headphone_emblem(), LIGHTER_GREY, "    ") + "  </g>\n")
    return svg(64, 64, body)


# ---------------------------------------------------------------------------------------

def background_png():
    """600 x 600 RGBA: a dark vertical gradient (#2B2B2B at the top, #1D1D1D at mid height,
    #121212 at the bottom) with a fine monochrome grain of zero mean."""
    size = 600
    top, middle, bottom = 0x2B, 0x1D, 0x12
    seed = 0x2545F491

    def next_random():
        nonlocal seed
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        return seed

    rows = bytearray()
    for y in range(size):
        position = y / (size - 1)
        if position <= 0.5:
            level = top + (middle - top) * position / 0.5
        else:
            level = middle + (bottom - middle) * (position - 0.5) / 0.5
        rows.append(0)  # filter type: none
        for _ in range(size):
            grain = (next_random() >> 8) % 3 - 1  # -1, 0 or +1
            value = max(0, min(255, int(round(level)) + grain))
            rows += bytes((value, value, value, 255))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "resources"
    out.mkdir(parents=True, exist_ok=True)
    pictures = {
        "Logos.svg": logos(),
        "Tamsel Logo.svg": tamsel_logo(),
        "X.svg": cross(),
        "Dividers.svg": dividers(),
        "Close Button Over.svg": button(capital_x(), LIGHTER_GREY),
        "Close Button.svg": button(capital_x(), MID_GREY),
        "Open Button Over.svg": button(gear(), LIGHT_GREY),
        "Open Button.svg": button(gear(), MID_GREY),
    }
    for name, text in pictures.items():
        (out / name).write_text(text, encoding="ascii", newline="\n")
    (out / "background.png").write_bytes(background_png())
    if len(sys.argv) <= 1:
        icon_folder = out.parent / "linux"
        icon_folder.mkdir(exist_ok=True)
        (icon_folder / "pellar.svg").write_text(app_icon(), encoding="ascii", newline="\n")


if __name__ == "__main__":
    main()

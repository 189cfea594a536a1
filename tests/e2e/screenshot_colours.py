#!/usr/bin/env python3
"""Checks that window screenshots show the installer's page and not what lay behind it: each PNG
must be mostly the page's dark background colours and must show the fill of its primary button,
both read from the page's style sheet. On macOS, `screencapture -l` exits 0 and saves a picture of
the desktop wallpaper alone when the process lacks the Screen Recording grant; this tells the two
apart. Only Python's standard library: the PNG is decoded here (8 or 16 bits a sample, grey or
RGB, with or without alpha, or a palette; not interlaced). The picture's colour profile is not applied: the
tolerances below allow for a display profile near sRGB.

usage: screenshot_colours.py [--style ui/style.css] PNG...
"""

import os
import re
import struct
import sys
import zlib

STYLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "style.css")
# The page's background and its panels; a picture of the page is at least this share of them.
BACKGROUND = ("--bg", "--panel", "--panel-2")
MIN_BACKGROUND_SHARE = 0.20
# The primary button's gradient (the logo's too), from one end to the other.
FILL = ("--fill", "--fill-2")
MIN_FILL_SHARE = 0.002
# Per channel. Tight for the dark colours, so that a black picture (a window not yet drawn) is
# not taken for the page; wider for the saturated fill, which a display profile moves more.
BACKGROUND_TOLERANCE = 8
FILL_TOLERANCE = 24


def style_colours(style):
    with open(style) as f:
        text = f.read()
    colours = {}
    for name, value in re.findall(r"(--[a-z0-9-]+):\s*#([0-9a-fA-F]{6})\s*;", text):
        colours[name] = tuple(int(value[i:i + 2], 16) for i in (0, 2, 4))
    missing = [n for n in BACKGROUND + FILL if n not in colours]
    if missing:
        raise ValueError("%s defines no %s" % (style, ", ".join(missing)))
    return colours


def read_png(path):
    """(width, height, pixels): pixels a list of (r, g, b) rows, 8 bits a channel."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header, palette = 8, [], None, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body) - 2, 3)]
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if not header:
        raise ValueError("no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if channels is None or depth not in ((1, 2, 4, 8) if colour == 3 else (8, 16)) or interlace:
        raise ValueError("colour type %d, depth %d, interlace %d not read here" % (colour, depth, interlace))
    if colour == 3 and not palette:
        raise ValueError("a palette picture without a palette")
    size = max(depth // 8, 1)
    stride = (width * depth + 7) // 8 if colour == 3 else width * channels * size
    raw = zlib.decompress(b"".join(idat))
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        step = channels * size
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            elif kind != 0:
                raise ValueError("unknown filter %d" % kind)
        previous = line
        if colour == 3:
            per_byte = 8 // depth
            indices = [(line[i // per_byte] >> (8 - depth * (i % per_byte + 1))) & ((1 << depth) - 1)
                       for i in range(width)]
            rows.append([palette[i] if i < len(palette) else (0, 0, 0) for i in indices])
            continue
        samples = line[::size]  # the high byte of a 16-bit sample
        if channels in (1, 2):
            rows.append([(v, v, v) for v in samples[::channels]])
        else:
            rows.append(list(zip(samples[0::channels], samples[1::channels], samples[2::channels])))
    return width, height, rows


def near(pixel, colour):
    return all(abs(p - c) <= BACKGROUND_TOLERANCE for p, c in zip(pixel, colour))


def on_segment(pixel, one, other):
    """Within the tolerance of the box spanned by the gradient's two ends."""
    return all(min(a, b) - FILL_TOLERANCE <= p <= max(a, b) + FILL_TOLERANCE
               for p, a, b in zip(pixel, one, other))


def problem(path, colours):
    width, height, rows = read_png(path)
    if width * height == 0:
        return "the picture is empty"
    background = [colours[n] for n in BACKGROUND]
    one, other = (colours[n] for n in FILL)
    dark = fill = 0
    for row in rows:
        for pixel in row:
            if any(near(pixel, c) for c in background):
                dark += 1
            elif on_segment(pixel, one, other):
                fill += 1
    total = width * height
    if dark / total < MIN_BACKGROUND_SHARE:
        return ("%.1f%% of its %dx%d pixels are the page's background colours (at least %d%% expected): "
                "not the page, perhaps the desktop behind the window (no Screen Recording grant?)"
                % (100 * dark / total, width, height, MIN_BACKGROUND_SHARE * 100))
    if fill / total < MIN_FILL_SHARE:
        return ("%.2f%% of its pixels are the primary button's fill (at least %.1f%% expected): "
                "the page is not drawn in full" % (100 * fill / total, MIN_FILL_SHARE * 100))
    return None


def main():
    args = sys.argv[1:]
    style = STYLE
    if args[:1] == ["--style"]:
        style, args = args[1], args[2:]
    if not args:
        sys.exit(__doc__)
    colours = style_colours(style)
    failed = False
    for path in args:
        try:
            why = problem(path, colours)
        except (OSError, ValueError, zlib.error) as e:
            why = "cannot be read: %s" % e
        print("%s: %s" % (path, "FAILED: " + why if why else "shows the page"))
        failed = failed or bool(why)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

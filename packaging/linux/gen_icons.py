#!/usr/bin/env python3
"""Draws the application icon of the Linux packages: the brand mark of the Windows icon as a
48 x 48 PNG (drawn by firmware/gen_picture.py, so both are the same pixels) and as a scalable SVG
with the same geometry and colours.

Usage: gen_icons.py OUT.png OUT.svg
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "firmware"))

import gen_picture  # noqa: E402  (found through the path above)

SVG_SIZE = 128


def colour(rgb):
    return "#%02x%02x%02x" % rgb


def svg_icon():
    n = SVG_SIZE
    c = n / 2
    circles = [
        (gen_picture.ICON_RING_OUTER, colour(gen_picture.ACCENT)),
        (gen_picture.ICON_RING_INNER, colour(gen_picture.INK)),
        (gen_picture.ICON_CORE, "#ffffff"),
    ]
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
        % (n, n, n, n),
        '  <rect x="0" y="0" width="%d" height="%d" rx="%g" fill="%s"/>'
        % (n, n, n * gen_picture.ICON_CORNER, colour(gen_picture.INK)),
    ]
    for radius, fill in circles:
        lines.append('  <circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (c, c, n * radius, fill))
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: gen_icons.py OUT.png OUT.svg\n")
        return 2
    gen_picture.draw_icon(48).save(sys.argv[1], "PNG", optimize=False)
    with open(sys.argv[2], "w", encoding="utf-8") as svg:
        svg.write(svg_icon())
    return 0


if __name__ == "__main__":
    sys.exit(main())

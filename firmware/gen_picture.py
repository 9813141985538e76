#!/usr/bin/env python3
"""Draws the MADI-QX product picture shown in the updater's window, and the application icon.

Usage: gen_picture.py OUT.jpg [OUT.ico]

The picture is 566 x 263 pixels: the ORVO logo with the product name, the 1U rack unit's front
panel, and the slogan. Everything is drawn from shapes, letters included (a small stroke font
below), at four times the size and then scaled down, so the result needs no font files and is
the same on every run. The window shows it shrunk to about 260 x 120, so lettering and the main
panel parts are kept large enough to read there.
"""
import math
import sys

from PIL import Image, ImageDraw, ImageFilter

from xorshift import Rng

WIDTH, HEIGHT = 566, 263
SS = 4  # supersampling factor

INK = (34, 37, 42)
ACCENT = (236, 104, 28)
SLOGAN_INK = (78, 84, 92)


def arc(cx, cy, rx, ry, a0, a1, steps=None):
    """Points of an elliptic arc in glyph units; angles in degrees, counter-clockwise, y down."""
    steps = steps or max(6, int(abs(a1 - a0) / 10))
    pts = []
    for i in range(steps + 1):
        a = math.radians(a0 + (a1 - a0) * i / steps)
        pts.append((cx + rx * math.cos(a), cy - ry * math.sin(a)))
    return pts


def seg(*pts):
    return list(pts)


# Glyphs on a grid 6 units high: (advance width, [polylines]). A polyline of one point is a dot.
GLYPHS = {
    " ": (2.2, []),
    ".": (0.0, [[(0, 6)]]),
    "-": (3.0, [seg((0.2, 3.4), (2.8, 3.4))]),
    "A": (4.4, [seg((0, 6), (2.2, 0), (4.4, 6)), seg((0.75, 4.1), (3.65, 4.1))]),
    "B": (3.9, [seg((0, 0), (0, 6)),
                [(0, 0), (2.5, 0)] + arc(2.5, 1.5, 1.3, 1.5, 90, -90) + [(0, 3)],
                [(0, 3), (2.6, 3)] + arc(2.6, 4.5, 1.3, 1.5, 90, -90) + [(0, 6)]]),
    "C": (4.0, [arc(2.2, 3, 2.2, 3, 42, 318)]),
    "D": (4.2, [[(0, 0), (0, 6), (1.6, 6)] + arc(1.6, 3, 2.6, 3, -90, 90) + [(0, 0)]]),
    "E": (3.6, [seg((3.6, 0), (0, 0), (0, 6), (3.6, 6)), seg((0, 3), (3.0, 3))]),
    "F": (3.5, [seg((3.5, 0), (0, 0), (0, 6)), seg((0, 3), (3.0, 3))]),
    "G": (4.4, [arc(2.2, 3, 2.2, 3, 42, 360) + [(2.4, 3)]]),
    "H": (4.0, [seg((0, 0), (0, 6)), seg((4, 0), (4, 6)), seg((0, 3), (4, 3))]),
    "I": (0.0, [seg((0, 0), (0, 6))]),
    "K": (3.9, [seg((0, 0), (0, 6)), seg((3.9, 0), (0.2, 3.6)), seg((1.3, 2.6), (3.9, 6))]),
    "L": (3.4, [seg((0, 0), (0, 6), (3.4, 6))]),
    "M": (5.2, [seg((0, 6), (0, 0), (2.6, 4.2), (5.2, 0), (5.2, 6))]),
    "N": (4.2, [seg((0, 6), (0, 0), (4.2, 6), (4.2, 0))]),
    "O": (4.6, [arc(2.3, 3, 2.3, 3, 0, 360, 48)]),
    "P": (3.9, [[(0, 6), (0, 0), (2.3, 0)] + arc(2.3, 1.6, 1.6, 1.6, 90, -90) + [(0, 3.2)]]),
    "Q": (4.6, [arc(2.3, 3, 2.3, 3, 0, 360, 48), seg((2.7, 4.3), (4.6, 6.3))]),
    "R": (4.0, [[(0, 6), (0, 0), (2.3, 0)] + arc(2.3, 1.6, 1.6, 1.6, 90, -90) + [(0, 3.2)],
                seg((2.1, 3.2), (4.0, 6))]),
    "S": (3.8, [arc(1.9, 1.55, 1.9, 1.55, 28, 270) + arc(1.9, 4.45, 1.9, 1.55, 90, -152)]),
    "T": (4.0, [seg((0, 0), (4, 0)), seg((2, 0), (2, 6))]),
    "U": (4.0, [seg((0, 0), (0, 4)) + arc(2, 4, 2, 2, 180, 360) + [(4, 0)]]),
    "V": (4.4, [seg((0, 0), (2.2, 6), (4.4, 0))]),
    "W": (5.6, [seg((0, 0), (1.4, 6), (2.8, 1.6), (4.2, 6), (5.6, 0))]),
    "X": (4.2, [seg((0, 0), (4.2, 6)), seg((4.2, 0), (0, 6))]),
    "Z": (3.8, [seg((0, 0), (3.8, 0), (0, 6), (3.8, 6))]),
    "0": (3.8, [arc(1.9, 3, 1.9, 3, 0, 360, 40)]),
    "1": (2.0, [seg((0, 1.2), (2.0, 0), (2.0, 6))]),
    "2": (3.8, [arc(1.9, 1.8, 1.9, 1.8, 160, -30) + [(0, 6), (3.8, 6)]]),
    "4": (4.0, [seg((3.0, 6), (3.0, 0), (0, 4.2), (4.0, 4.2))]),
    "6": (3.9, [arc(2.1, 3.2, 1.9, 3.2, 62, 180) + [(0.2, 4.2)],
                arc(1.95, 4.25, 1.95, 1.75, 0, 360, 36)]),
    "8": (3.8, [arc(1.9, 1.5, 1.65, 1.5, 0, 360, 32), arc(1.9, 4.4, 1.9, 1.6, 0, 360, 32)]),
}


class Pen:
    """Draws stroke-font text on a supersampled canvas."""

    def __init__(self, draw):
        self.draw = draw

    def text_width(self, text, cap, gap=1.5):
        u = cap / 6.0
        w = 0.0
        for i, ch in enumerate(text):
            w += GLYPHS[ch][0] * u
            if i < len(text) - 1:
                w += gap * u
        return w

    def centered(self, cx, y, text, cap, color, weight=0.9, gap=1.5):
        return self.text(cx - self.text_width(text, cap, gap) / 2, y, text, cap, color, weight, gap)

    def text(self, x, y, text, cap, color, weight=0.9, gap=1.5):
        """Writes text with its cap top-left at (x, y), in final-image pixels."""
        u = cap / 6.0
        width = max(1, int(round(weight * u * SS)))
        for ch in text:
            adv, strokes = GLYPHS[ch]
            for line in strokes:
                pts = [((x + px * u) * SS, (y + py * u) * SS) for px, py in line]
                if len(pts) > 1:
                    self.draw.line(pts, fill=color, width=width, joint="curve")
                r = width / 2.0
                for px, py in (pts[0], pts[-1]):
                    self.draw.ellipse((px - r, py - r, px + r, py + r), fill=color)
            x += (adv + gap) * u
        return x


def S(*v):
    """Final-image coordinates to the supersampled canvas."""
    return [c * SS for c in v]


def rounded(draw, box, radius, **kw):
    draw.rounded_rectangle(S(*box), radius=radius * SS, **kw)


def vertical_gradient(size, top, bottom):
    w, h = size
    grad = Image.new("RGB", (1, h))
    for y in range(h):
        t = y / max(1, h - 1)
        grad.putpixel((0, y), tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))
    return grad.resize((w, h))


def brushed_plate(size, base, rng):
    """A dark anodised plate with fine horizontal brushing."""
    w, h = size
    plate = vertical_gradient((w, h), tuple(c + 14 for c in base), tuple(c - 10 for c in base))
    d = ImageDraw.Draw(plate)
    for y in range(h):
        for _ in range(3):
            x0 = rng.uniform(0, w)
            length = rng.uniform(w * 0.05, w * 0.4)
            shade = int(rng.uniform(-9, 9))
            row = plate.getpixel((min(w - 1, int(x0)), y))
            d.line((x0, y, x0 + length, y), fill=tuple(max(0, min(255, c + shade)) for c in row))
    return plate


def draw_logo(img, pen, draw):
    orvo_cap, name_cap = 40, 24
    orvo_w = pen.text_width("ORVO", orvo_cap, gap=1.1)
    name_w = pen.text_width("MADI-QX", name_cap, gap=1.4)
    sep = 26
    x0 = (WIDTH - (orvo_w + sep + name_w)) / 2
    top = 14
    end = pen.text(x0, top, "ORV", orvo_cap, INK, weight=1.25, gap=1.1)
    # The last O of the wordmark is the brand's mark: an orange ring with a lit fibre core.
    u = orvo_cap / 6.0
    cx, cy = end + 2.3 * u, top + 3 * u
    ro, ri = 3 * u + 0.62 * u, 3 * u - 0.62 * u
    draw.ellipse(S(cx - 2.3 * u - 0.62 * u, cy - ro, cx + 2.3 * u + 0.62 * u, cy + ro), fill=ACCENT)
    draw.ellipse(S(cx - 2.3 * u + 0.62 * u, cy - ri, cx + 2.3 * u - 0.62 * u, cy + ri),
                 fill=(255, 255, 255))
    draw.ellipse(S(cx - 0.75 * u, cy - 0.75 * u, cx + 0.75 * u, cy + 0.75 * u), fill=ACCENT)
    bar_x = x0 + orvo_w + sep / 2
    draw.rectangle(S(bar_x - 1, top + 2, bar_x + 1, top + orvo_cap - 2), fill=(190, 194, 200))
    pen.text(x0 + orvo_w + sep, top + (orvo_cap - name_cap) / 2, "MADI-QX", name_cap,
             (92, 98, 108), weight=1.0, gap=1.4)


def draw_connector_sc(draw, x, y):
    """A duplex SC optical port: black housing with two keyed sockets."""
    rounded(draw, (x, y, x + 34, y + 20), 2, fill=(18, 19, 21), outline=(95, 98, 104), width=SS)
    for dx, cap in ((4, (36, 96, 200)), (19, (36, 96, 200))):
        rounded(draw, (x + dx, y + 4, x + dx + 11, y + 16), 1, fill=cap)
        draw.rectangle(S(x + dx + 4, y + 8, x + dx + 7, y + 12), fill=(225, 232, 240))


def draw_connector_bnc(draw, cx, cy):
    """A BNC coax jack: nut, barrel with bayonet pins, insulator and centre pin."""
    for r, col in ((9.5, (120, 124, 130)), (8, (205, 208, 212)), (5.5, (150, 154, 160)),
                   (4, (235, 232, 220)), (1.3, (200, 170, 60))):
        draw.ellipse(S(cx - r, cy - r, cx + r, cy + r), fill=col)
    draw.rectangle(S(cx - 10.5, cy - 1, cx - 8, cy + 1), fill=(205, 208, 212))
    draw.rectangle(S(cx + 8, cy - 1, cx + 10.5, cy + 1), fill=(205, 208, 212))


def draw_led(draw, cx, cy, color, lit):
    r = 2.6
    if lit:
        glow = tuple(min(255, c + 60) for c in color)
        draw.ellipse(S(cx - r - 1.6, cy - r - 1.6, cx + r + 1.6, cy + r + 1.6),
                     fill=tuple(c // 2 for c in color))
        draw.ellipse(S(cx - r, cy - r, cx + r, cy + r), fill=color)
        draw.ellipse(S(cx - 1.1, cy - 1.4, cx + 0.6, cy - 0.1), fill=glow)
    else:
        draw.ellipse(S(cx - r, cy - r, cx + r, cy + r), fill=tuple(c // 4 + 20 for c in color))


def draw_unit(img, pen, rng):
    left, right = 12, WIDTH - 12
    top, bottom = 98, 152  # front plate: 1U is about 10.7 times wider than high
    ear = 24
    # Soft floor shadow under the unit.
    shadow = Image.new("L", (WIDTH * SS, HEIGHT * SS), 0)
    ImageDraw.Draw(shadow).ellipse(S(left + 30, bottom - 2, right - 30, bottom + 16), fill=120)
    shadow = shadow.filter(ImageFilter.GaussianBlur(7 * SS))
    img.paste((120, 124, 130), (0, 0), shadow)

    draw = ImageDraw.Draw(img)
    # Chassis top seen slightly from above, narrower towards the back.
    body_l, body_r = left + ear + 2, right - ear - 2
    draw.polygon(S(body_l, top, body_r, top, body_r - 10, top - 9, body_l + 10, top - 9),
                 fill=(150, 154, 160))
    draw.line(S(body_l + 10, top - 9, body_r - 10, top - 9), fill=(185, 188, 193), width=SS)

    plate = brushed_plate(((right - left) * SS, (bottom - top) * SS), (58, 61, 66), rng)
    mask = Image.new("L", plate.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, plate.size[0] - 1, plate.size[1] - 1),
                                           radius=3 * SS, fill=255)
    img.paste(plate, (left * SS, top * SS), mask)
    draw = ImageDraw.Draw(img)
    draw.line(S(left + 3, top + 0.5, right - 3, top + 0.5), fill=(128, 132, 138), width=SS)
    draw.line(S(left + 3, bottom - 0.5, right - 3, bottom - 0.5), fill=(28, 30, 33), width=SS)

    # Rack ears: a seam to the body and two mounting slots each.
    for ex0, ex1 in ((left, left + ear), (right - ear, right)):
        seam = ex1 if ex0 == left else ex0
        draw.line(S(seam, top + 2, seam, bottom - 2), fill=(30, 32, 35), width=SS)
        cx = (ex0 + ex1) / 2
        for hy in (top + 9, bottom - 9):
            rounded(draw, (cx - 6, hy - 3, cx + 6, hy + 3), 3, fill=(236, 238, 241),
                    outline=(20, 21, 23), width=SS)

    mid = (top + bottom) / 2
    # Front-panel lettering.
    x = left + ear + 10
    pen.text(x, top + 10, "ORVO", 10, (236, 238, 241), weight=1.2, gap=1.1)
    pen.text(x, top + 26, "MADI-QX", 7, ACCENT, weight=1.1, gap=1.3)
    pen.text(x, top + 39, "64 CH", 5, (170, 174, 180), weight=1.0)

    # Status display.
    dx0, dx1 = 106, 196
    rounded(draw, (dx0 - 2, top + 8, dx1 + 2, bottom - 8), 2, fill=(22, 23, 26))
    draw.rectangle(S(dx0, top + 10, dx1, bottom - 10), fill=(8, 20, 30))
    pen.text(dx0 + 6, top + 15, "48.0 KHZ", 8, (120, 220, 255), weight=1.0, gap=1.3)
    pen.text(dx0 + 6, top + 29, "LOCK 64CH", 6, (80, 170, 210), weight=1.0, gap=1.3)

    # A column of status LEDs for each direction.
    label = (170, 174, 180)
    for lx, states in ((214, (True, True, False, False)), (228, (True, False, True, False))):
        for row, lit in enumerate(states):
            color = ((60, 220, 90), (60, 220, 90), (250, 180, 40), (235, 50, 40))[row]
            draw_led(draw, lx, top + 10 + row * 9, color, lit)
    pen.centered(214, bottom - 7.5, "IN", 4, label)
    pen.centered(228, bottom - 7.5, "OUT", 4, label)

    # MADI ports: optical in and out, then coax in and out.
    for px, name in ((262, "IN"), (304, "OUT")):
        draw_connector_sc(draw, px, mid - 10)
        pen.centered(px + 17, bottom - 7, name, 4, label)
    for bx, name in ((372, "IN"), (404, "OUT")):
        draw_connector_bnc(draw, bx, mid - 2)
        pen.centered(bx, bottom - 7, name, 4, label)
    pen.centered(300, top + 4, "OPTICAL", 4, label)
    pen.centered(388, top + 4, "COAX", 4, label)

    # Word clock out as a small plain jack, then the power rocker with its lit mark.
    draw.ellipse(S(440, mid - 6, 452, mid + 6), fill=(30, 31, 34), outline=(160, 164, 170),
                 width=SS)
    draw.ellipse(S(444, mid - 2, 448, mid + 2), fill=(200, 203, 208))
    pen.centered(446, bottom - 7, "WCK", 4, label)
    sx0, sx1 = 470, 500
    rounded(draw, (sx0 - 2, top + 8, sx1 + 2, bottom - 8), 2, fill=(15, 16, 18),
            outline=(90, 94, 100), width=SS)
    rounded(draw, (sx0 + 1, top + 11, sx1 - 1, mid), 1, fill=(44, 46, 50))
    draw.line(S((sx0 + sx1) / 2, top + 14, (sx0 + sx1) / 2, top + 22), fill=(236, 238, 241),
              width=SS + 2)
    draw.ellipse(S((sx0 + sx1) / 2 - 3, mid + 4, (sx0 + sx1) / 2 + 3, mid + 10),
                 outline=(120, 124, 130), width=SS)
    draw_led(draw, sx0 - 7, top + 11, (60, 220, 90), True)


def draw_picture():
    rng = Rng(0x51584D41)
    img = vertical_gradient((WIDTH * SS, HEIGHT * SS), (252, 252, 253), (226, 229, 233))
    draw = ImageDraw.Draw(img)
    pen = Pen(draw)
    draw_logo(img, pen, draw)
    draw_unit(img, pen, rng)
    draw = ImageDraw.Draw(img)
    pen = Pen(draw)
    slogan = "64 CHANNELS. ONE FIBRE. NO COMPROMISE."
    cap = 16
    w = pen.text_width(slogan, cap, gap=1.3)
    pen.text((WIDTH - w) / 2, 206, slogan, cap, SLOGAN_INK, weight=1.05, gap=1.3)
    draw.rectangle(S(WIDTH / 2 - 40, 236, WIDTH / 2 + 40, 237), fill=ACCENT)
    return img.resize((WIDTH, HEIGHT), Image.Resampling.LANCZOS)


# The icon's geometry as fractions of its size, shared with the scalable icon of the Linux
# packages (packaging/linux/gen_icons.py): corner radius of the tile, then the radii of the
# ring's outside, the ring's inside and the core.
ICON_CORNER = 0.2
ICON_RING_OUTER, ICON_RING_INNER, ICON_CORE = 0.36, 0.22, 0.09


def draw_icon(size):
    """The brand mark on a dark rounded tile, drawn for one icon size."""
    n = size * 8
    tile = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    d = ImageDraw.Draw(tile)
    d.rounded_rectangle((0, 0, n - 1, n - 1), radius=n * ICON_CORNER, fill=INK + (255,))
    c = n / 2
    ro, ri, rc = n * ICON_RING_OUTER, n * ICON_RING_INNER, n * ICON_CORE
    d.ellipse((c - ro, c - ro, c + ro, c + ro), fill=ACCENT + (255,))
    d.ellipse((c - ri, c - ri, c + ri, c + ri), fill=INK + (255,))
    d.ellipse((c - rc, c - rc, c + rc, c + rc), fill=(255, 255, 255, 255))
    return tile.resize((size, size), Image.Resampling.LANCZOS)


def main():
    if len(sys.argv) not in (2, 3):
        sys.stderr.write("usage: gen_picture.py OUT.jpg [OUT.ico]\n")
        return 2
    draw_picture().save(sys.argv[1], "JPEG", quality=90, optimize=False, progressive=False,
                        subsampling=0)
    if len(sys.argv) == 3:
        icons = [draw_icon(s) for s in (256, 48, 32, 16)]
        icons[0].save(sys.argv[2], format="ICO", sizes=[(s, s) for s in (16, 32, 48, 256)],
                      append_images=icons[1:], bitmap_format="bmp")
    return 0


if __name__ == "__main__":
    sys.exit(main())

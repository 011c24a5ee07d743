#!/usr/bin/env python3
"""Draws the program's bitmaps, icon and cursor and writes them as Windows files.

Run once from anywhere; the output (resources/bitmaps/*.bmp, ICONA.ico, ZOOM.cur) is committed.
Only the standard library is used: the BMP, ICO and CUR bytes are written here.

Tool-bar and form bitmaps are 24 x 24 (the cell editor's OK and CANCEL 16 x 16), 24-bit, bottom-up, and their top-left pixel is the
transparent colour (magenta), because the buttons draw them with that colour keyed out.
"""

import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "bitmaps")

# Colours (R, G, B).
MAGENTA = (255, 0, 255)
BLACK = (0, 0, 0)
DARK = (64, 64, 64)
GREY = (128, 128, 128)
SILVER = (192, 192, 192)
LIGHT = (224, 224, 224)
WHITE = (255, 255, 255)
RED = (200, 30, 30)
DARKRED = (130, 10, 10)
GREEN = (40, 150, 40)
DARKGREEN = (0, 95, 0)
LIGHTGREEN = (120, 200, 70)
BLUE = (40, 90, 200)
DARKBLUE = (20, 45, 120)
SKY = (150, 200, 245)
YELLOW = (255, 215, 0)
GOLD = (215, 165, 20)
DARKGOLD = (150, 105, 10)
BROWN = (140, 90, 45)
DARKBROWN = (95, 60, 30)
TAN = (215, 180, 125)
SKIN = (240, 195, 150)
ORANGE = (240, 130, 20)


class Canvas:
    """A picture of RGB pixels with an optional alpha plane (for the icon and the cursor)."""

    def __init__(self, w, h, bg=MAGENTA, alpha=False):
        self.w, self.h = w, h
        self.px = [[bg] * w for _ in range(h)]
        self.a = [[0 if alpha else 255] * w for _ in range(h)] if alpha else None

    def set(self, x, y, c):
        x, y = int(round(x)), int(round(y))
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c
            if self.a is not None:
                self.a[y][x] = 255

    def rect(self, x0, y0, x1, y1, c):
        """Filled, both corners included."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        self.hline(x0, x1, y0, c)
        self.hline(x0, x1, y1, c)
        self.vline(x0, y0, y1, c)
        self.vline(x1, y0, y1, c)

    def hline(self, x0, x1, y, c):
        for x in range(min(x0, x1), max(x0, x1) + 1):
            self.set(x, y, c)

    def vline(self, x, y0, y1, c):
        for y in range(min(y0, y1), max(y0, y1) + 1):
            self.set(x, y, c)

    def line(self, x0, y0, x1, y1, c, width=1):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        r = (width - 1) / 2.0
        for i in range(steps + 1):
            t = i / steps
            x = x0 + (x1 - x0) * t
            y = y0 + (y1 - y0) * t
            if width == 1:
                self.set(x, y, c)
            else:
                self.disc(x, y, r, c)

    def disc(self, cx, cy, r, c):
        for y in range(int(math.floor(cy - r)), int(math.ceil(cy + r)) + 1):
            for x in range(int(math.floor(cx - r)), int(math.ceil(cx + r)) + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r + 0.25:
                    self.set(x, y, c)

    def ring(self, cx, cy, r, c, width=1.0):
        for y in range(int(math.floor(cy - r - 1)), int(math.ceil(cy + r + 1)) + 1):
            for x in range(int(math.floor(cx - r - 1)), int(math.ceil(cx + r + 1)) + 1):
                d = math.hypot(x - cx, y - cy)
                if r - width + 0.5 <= d + 0.0 <= r + 0.5:
                    self.set(x, y, c)

    def ellipse(self, cx, cy, rx, ry, c):
        for y in range(int(math.floor(cy - ry)), int(math.ceil(cy + ry)) + 1):
            for x in range(int(math.floor(cx - rx)), int(math.ceil(cx + rx)) + 1):
                if ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0:
                    self.set(x, y, c)

    def poly(self, pts, c):
        """Scan-line fill of a polygon given by pixel-centre coordinates."""
        ys = [p[1] for p in pts]
        for y in range(int(math.floor(min(ys))), int(math.ceil(max(ys))) + 1):
            xs = []
            n = len(pts)
            for i in range(n):
                (xa, ya), (xb, yb) = pts[i], pts[(i + 1) % n]
                if (ya <= y < yb) or (yb <= y < ya):
                    xs.append(xa + (y - ya) * (xb - xa) / (yb - ya))
            xs.sort()
            for k in range(0, len(xs) - 1, 2):
                for x in range(int(math.ceil(xs[k] - 0.01)), int(math.floor(xs[k + 1] + 0.01)) + 1):
                    self.set(x, y, c)
        for i in range(len(pts)):
            (xa, ya), (xb, yb) = pts[i], pts[(i + 1) % len(pts)]
            self.line(xa, ya, xb, yb, c)

    def outline_poly(self, pts, c):
        for i in range(len(pts)):
            (xa, ya), (xb, yb) = pts[i], pts[(i + 1) % len(pts)]
            self.line(xa, ya, xb, yb, c)

    def text(self, x, y, s, c, scale=1):
        for ch in s:
            rows = FONT[ch]
            for j, row in enumerate(rows):
                for i, bit in enumerate(row):
                    if bit == "#":
                        self.rect(x + i * scale, y + j * scale,
                                  x + i * scale + scale - 1, y + j * scale + scale - 1, c)
            x += (len(rows[0]) + 1) * scale


# A small 5 x 7 pixel font for the letters the pictures use.
FONT = {
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "€": ["..###", ".#...", "####.", ".#...", "####.", ".#...", "..###"],
}


# ---------------------------------------------------------------- file writers

def bmp24(cv):
    row = (cv.w * 3 + 3) & ~3
    data = bytearray()
    for y in range(cv.h - 1, -1, -1):
        line = bytearray()
        for r, g, b in cv.px[y]:
            line += bytes((b, g, r))
        line += b"\0" * (row - len(line))
        data += line
    info = struct.pack("<IiiHHIIiiII", 40, cv.w, cv.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    return head + info + bytes(data)


def dib32_with_mask(cv):
    """The image part of an ICO or CUR entry: 32-bit BGRA rows plus the 1-bit AND mask."""
    xor = bytearray()
    for y in range(cv.h - 1, -1, -1):
        for x in range(cv.w):
            r, g, b = cv.px[y][x]
            a = cv.a[y][x]
            xor += bytes((b, g, r, a))
    mrow = ((cv.w + 31) // 32) * 4
    mask = bytearray()
    for y in range(cv.h - 1, -1, -1):
        bits = bytearray(mrow)
        for x in range(cv.w):
            if cv.a[y][x] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, cv.w, cv.h * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return info + bytes(xor) + bytes(mask)


def icon_file(images, kind, hotspots=None):
    """kind 1 = icon, 2 = cursor (the two planes/bit-count words then hold the hot spot)."""
    head = struct.pack("<HHH", 0, kind, len(images))
    blobs = [dib32_with_mask(cv) for cv in images]
    offset = 6 + 16 * len(images)
    dirs = b""
    for i, (cv, blob) in enumerate(zip(images, blobs)):
        if kind == 1:
            w1, w2 = 1, 32
        else:
            w1, w2 = hotspots[i]
        dirs += struct.pack("<BBBBHHII", cv.w % 256, cv.h % 256, 0, 0, w1, w2, len(blob), offset)
        offset += len(blob)
    return head + dirs + b"".join(blobs)


# ---------------------------------------------------------------- the pictures

def produzioni():
    """A wheat ear and a green sprout on ploughed soil: productions."""
    c = Canvas(24, 24)
    c.rect(1, 19, 22, 22, BROWN)
    c.hline(1, 22, 19, DARKBROWN)
    for x in (3, 8, 13, 18):
        c.hline(x, x + 2, 21, DARKBROWN)
    # wheat ear
    c.vline(15, 6, 18, DARKGOLD)
    for y in range(3, 15, 3):
        c.ellipse(13.5, y + 1.5, 1.3, 1.8, GOLD)
        c.ellipse(16.5, y + 2.5, 1.3, 1.8, GOLD)
        c.set(13, y + 2, DARKGOLD)
        c.set(17, y + 3, DARKGOLD)
    c.line(15, 2, 15, 0, DARKGOLD)
    # sprout
    c.vline(6, 11, 18, DARKGREEN)
    c.poly([(6, 12), (2, 9), (1, 6), (4, 7), (6, 10)], GREEN)
    c.poly([(6, 14), (10, 10), (11, 7), (8, 8), (6, 11)], LIGHTGREEN)
    c.line(6, 12, 3, 8, DARKGREEN)
    c.line(6, 14, 9, 9, DARKGREEN)
    return c


def euro(c, x, y, col):
    c.text(x, y, "€", col)


def contributi():
    """A stack of gold coins with a coin showing the euro sign: state contributions."""
    c = Canvas(24, 24)
    for i in range(5):
        y = 20 - i * 2
        c.ellipse(8, y, 6.5, 2.2, DARKGOLD)
        c.ellipse(8, y - 1, 6.5, 2.2, GOLD)
    c.ellipse(8, 11, 6.5, 2.2, YELLOW)
    c.disc(16, 9, 7, DARKGOLD)
    c.disc(16, 9, 6, GOLD)
    c.ring(16, 9, 4.6, DARKGOLD)
    euro(c, 14, 6, DARKBROWN)
    return c


def gear(c, cx, cy, r_out, r_in, teeth, col, dark, hole):
    pts = []
    for i in range(teeth * 4):
        ang = 2 * math.pi * i / (teeth * 4) - math.pi / 2
        r = r_out if (i % 4) in (0, 1) else r_in
        pts.append((cx + r * math.cos(ang), cy + r * math.sin(ang)))
    c.poly(pts, col)
    c.outline_poly(pts, dark)
    c.disc(cx, cy, hole, MAGENTA)
    c.ring(cx, cy, hole + 1, dark)


def officina():
    """A large and a small gear: workshop machinery."""
    c = Canvas(24, 24)
    gear(c, 9, 10, 8.5, 6.5, 8, SILVER, DARK, 2.2)
    gear(c, 18, 18, 5.3, 3.8, 6, GREY, DARK, 1.2)
    return c


def wrench(c, x0, y0, x1, y1, col, dark):
    c.line(x0, y0, x1, y1, dark, width=4)
    c.line(x0, y0, x1, y1, col, width=2)
    # open jaw at (x0, y0)
    c.disc(x0, y0, 3.5, dark)
    c.disc(x0, y0, 2.5, col)
    dx, dy = x0 - x1, y0 - y1
    n = math.hypot(dx, dy)
    dx, dy = dx / n, dy / n
    c.line(x0, y0, x0 + dx * 3.5, y0 + dy * 3.5, MAGENTA, width=2)


def guasti():
    """A wrench crossed with a screwdriver: repairs of breakdowns."""
    c = Canvas(24, 24)
    # screwdriver: handle bottom-left, blade to top-right
    c.line(20, 3, 11, 12, DARK, width=2)
    c.line(20, 3, 11, 12, SILVER)
    c.line(11, 12, 5, 18, DARKRED, width=5)
    c.line(11, 12, 5, 18, RED, width=3)
    c.line(10, 12, 6, 16, (240, 110, 110))
    # wrench: jaw top-left, handle to bottom-right
    wrench(c, 5, 5, 19, 19, SILVER, DARK)
    c.set(19, 19, DARK)
    return c


def magmacc():
    """A tractor: the machines warehouse."""
    c = Canvas(24, 24)
    # body and bonnet
    c.rect(9, 11, 21, 16, RED)
    c.frame(9, 11, 21, 16, DARKRED)
    c.hline(14, 21, 13, DARKRED)
    # exhaust
    c.rect(17, 5, 18, 10, DARK)
    # cab
    c.frame(3, 3, 11, 12, DARK)
    c.rect(4, 4, 10, 11, SKY)
    c.hline(2, 12, 2, DARK)
    c.vline(7, 4, 11, DARK)
    # wheels
    c.disc(7, 17, 6, BLACK)
    c.disc(7, 17, 3, SILVER)
    c.disc(7, 17, 1, DARK)
    c.disc(19, 19, 3.6, BLACK)
    c.disc(19, 19, 1.6, SILVER)
    return c


def magcons():
    """A fuel can and an oil drop: consumable materials."""
    c = Canvas(24, 24)
    body = [(4, 8), (9, 4), (17, 4), (17, 21), (4, 21)]
    c.poly(body, RED)
    c.outline_poly(body, DARKRED)
    # handle
    c.rect(11, 6, 15, 8, MAGENTA)
    c.frame(10, 5, 16, 9, DARKRED)
    c.rect(11, 6, 15, 8, RED)
    c.rect(12, 7, 14, 7, MAGENTA)
    # spout
    c.line(6, 6, 3, 2, DARK, width=2)
    # embossed cross
    c.line(7, 12, 15, 19, DARKRED)
    c.line(15, 12, 7, 19, DARKRED)
    # oil drop
    c.poly([(20, 11), (22.5, 16), (17.5, 16)], BLUE)
    c.disc(20, 17, 2.6, BLUE)
    c.set(19, 17, SKY)
    return c


def magprim():
    """A tied sack of seed with grains spilt before it: raw materials."""
    c = Canvas(24, 24)
    sack = [(8, 7), (5, 12), (4, 18), (6, 21), (18, 21), (20, 18), (19, 12), (16, 7)]
    c.poly(sack, TAN)
    c.outline_poly(sack, DARKBROWN)
    c.poly([(9, 2), (15, 2), (13, 6), (11, 6)], TAN)
    c.outline_poly([(9, 2), (15, 2), (13, 6), (11, 6)], DARKBROWN)
    c.hline(9, 15, 6, DARKBROWN)
    c.hline(9, 15, 7, BROWN)
    # a green leaf mark on the sack
    c.poly([(12, 17), (9, 13), (12, 11), (15, 13)], GREEN)
    c.line(12, 17, 12, 12, DARKGREEN)
    for x, y in ((3, 22), (6, 23), (9, 22), (15, 22), (18, 23), (21, 22)):
        c.set(x, y, GOLD)
        c.set(x + 1, y, DARKGOLD)
    return c


def valoreaz():
    """A bar chart with a rising arrow: the company-value report."""
    c = Canvas(24, 24)
    c.vline(2, 2, 21, DARK)
    c.hline(2, 22, 21, DARK)
    for x, top, col, dark in ((5, 15, BLUE, DARKBLUE), (10, 11, GREEN, DARKGREEN),
                              (15, 7, GOLD, DARKGOLD)):
        c.rect(x, top, x + 3, 20, col)
        c.frame(x, top, x + 3, 20, dark)
    c.line(4, 12, 18, 3, RED, width=2)
    c.poly([(21, 1), (14, 2), (19, 7)], RED)
    return c


def manodopera():
    """A worker with a yellow helmet: labour."""
    c = Canvas(24, 24)
    # body
    c.poly([(4, 22), (5, 16), (8, 13), (16, 13), (19, 16), (20, 22)], BLUE)
    c.outline_poly([(4, 22), (5, 16), (8, 13), (16, 13), (19, 16), (20, 22)], DARKBLUE)
    c.vline(9, 15, 22, DARKBLUE)
    c.vline(15, 15, 22, DARKBLUE)
    c.rect(10, 13, 14, 16, WHITE)
    # head
    c.disc(12, 8, 4, SKIN)
    c.set(10, 8, DARK)
    c.set(14, 8, DARK)
    c.hline(11, 13, 10, DARKBROWN)
    # helmet
    c.ellipse(12, 5, 5, 3, YELLOW)
    c.rect(7, 5, 17, 6, MAGENTA)
    c.hline(6, 18, 6, GOLD)
    c.hline(7, 17, 5, YELLOW)
    c.vline(12, 2, 5, GOLD)
    return c


def printer_body(c, paper_out):
    c.rect(2, 9, 21, 17, SILVER)
    c.frame(2, 9, 21, 17, DARK)
    c.hline(3, 20, 10, WHITE)
    c.rect(16, 11, 18, 12, GREEN)
    c.rect(5, 14, 18, 17, DARK)
    if paper_out:
        c.rect(6, 15, 17, 22, WHITE)
        c.frame(6, 15, 17, 22, DARK)
        for y in (17, 19, 21):
            c.hline(8, 15, y, GREY)
    c.rect(6, 2, 17, 8, WHITE)
    c.frame(6, 2, 17, 9, DARK)
    if not paper_out:
        for y in (4, 6):
            c.hline(8, 15, y, GREY)


def print_():
    """A printer with a written page coming out: printing."""
    c = Canvas(24, 24)
    printer_body(c, True)
    return c


def printer():
    """A printer with its paper tray: print the document."""
    c = Canvas(24, 24)
    printer_body(c, False)
    c.rect(4, 18, 19, 20, GREY)
    c.frame(4, 18, 19, 20, DARK)
    return c


def ok():
    """A green tick: confirm (16 x 16, for the small buttons of the grid's cell editor)."""
    c = Canvas(16, 16)
    c.line(2, 8, 6, 12, DARKGREEN, width=3.5)
    c.line(6, 12, 13, 3, DARKGREEN, width=3.5)
    c.line(2, 8, 6, 12, GREEN, width=1.5)
    c.line(6, 12, 13, 3, GREEN, width=1.5)
    return c


def cancel():
    """A red cross: cancel (16 x 16, as the tick)."""
    c = Canvas(16, 16)
    c.line(3, 3, 12, 12, DARKRED, width=3.5)
    c.line(12, 3, 3, 12, DARKRED, width=3.5)
    c.line(3, 3, 12, 12, RED, width=1.5)
    c.line(12, 3, 3, 12, RED, width=1.5)
    return c


def arrow(c, tip_x, direction, col=BLUE, dark=DARKBLUE):
    """A solid triangle 14 high pointing left (-1) or right (+1) with its tip at tip_x."""
    base = tip_x - direction * 8
    pts = [(tip_x, 11.5), (base, 4.5), (base, 18.5)]
    c.poly(pts, col)
    c.outline_poly(pts, dark)


def top():
    """|< : first page."""
    c = Canvas(24, 24)
    c.rect(4, 4, 6, 19, DARKBLUE)
    arrow(c, 8, -1)
    arrow(c, 14, -1)
    return c


def previous():
    c = Canvas(24, 24)
    arrow(c, 7, -1)
    c.rect(14, 9, 19, 14, BLUE)
    c.frame(14, 9, 19, 14, DARKBLUE)
    c.rect(13, 10, 14, 13, BLUE)
    return c


def next_():
    c = Canvas(24, 24)
    arrow(c, 16, 1)
    c.rect(4, 9, 9, 14, BLUE)
    c.frame(4, 9, 9, 14, DARKBLUE)
    c.rect(9, 10, 10, 13, BLUE)
    return c


def bottom():
    """>| : last page."""
    c = Canvas(24, 24)
    arrow(c, 9, 1)
    arrow(c, 15, 1)
    c.rect(17, 4, 19, 19, DARKBLUE)
    return c


def zoom():
    """A magnifying glass."""
    c = Canvas(24, 24)
    c.line(14, 14, 21, 21, DARKBROWN, width=4)
    c.line(14, 14, 21, 21, BROWN, width=2)
    c.disc(9, 9, 7, DARK)
    c.disc(9, 9, 5.4, SKY)
    c.line(6, 7, 7, 5, WHITE)
    c.set(6, 8, WHITE)
    c.hline(6, 12, 9, DARKBLUE)
    c.vline(9, 6, 12, DARKBLUE)
    return c


def exit_():
    """An open door with an arrow leaving: leave the preview."""
    c = Canvas(24, 24)
    c.rect(3, 2, 13, 22, DARK)
    c.rect(4, 3, 12, 22, (60, 40, 20))
    # the door swung open towards the viewer
    c.poly([(4, 3), (10, 5), (10, 23), (4, 22)], BROWN)
    c.outline_poly([(4, 3), (10, 5), (10, 23), (4, 22)], DARKBROWN)
    c.set(8, 13, YELLOW)
    # the arrow
    c.rect(12, 11, 17, 13, GREEN)
    c.poly([(22, 12), (17, 7), (17, 17)], GREEN)
    c.outline_poly([(22, 12), (17, 7), (17, 17)], DARKGREEN)
    c.hline(12, 17, 10, DARKGREEN)
    c.hline(12, 17, 14, DARKGREEN)
    return c


def landscape(c, size, bg):
    """The farm scene of the logo and the icon: sun, hills and furrowed field, in a round badge."""
    s = size / 64.0
    cx = cy = (size - 1) / 2.0
    r = size / 2.0 - 0.5
    for y in range(size):
        for x in range(size):
            if math.hypot(x - cx, y - cy) <= r:
                c.set(x, y, SKY)
    c.disc(43 * s, 18 * s, 8 * s, YELLOW)
    for y in range(size):
        for x in range(size):
            if math.hypot(x - cx, y - cy) > r:
                continue
            hill = 34 * s + 5 * s * math.sin(x / size * 2 * math.pi + 0.6)
            if y >= hill:
                # furrows converging towards the horizon
                u = (x - cx) / max(1.0, (y - 30 * s + 8 * s))
                stripe = int(math.floor(u * 3.0)) % 2
                c.set(x, y, GREEN if stripe else LIGHTGREEN)
    c.ring(cx, cy, r, DARKGREEN, width=max(1.0, 2 * s))
    return c


def taso():
    """The logo: the farm badge with the library's name under it."""
    c = Canvas(64, 64, bg=WHITE)
    badge = Canvas(46, 46, bg=WHITE)
    landscape(badge, 46, WHITE)
    for y in range(46):
        for x in range(46):
            c.px[y + 1][x + 9] = badge.px[y][x]
    c.text(9, 49, "TASO", DARKGREEN, scale=2)
    return c


def icona(size):
    big = Canvas(size * 4, size * 4, bg=BLACK, alpha=True)
    landscape(big, size * 4, None)
    out = Canvas(size, size, bg=BLACK, alpha=True)
    for y in range(size):
        for x in range(size):
            rs = gs = bs = a = 0
            for j in range(4):
                for i in range(4):
                    if big.a[y * 4 + j][x * 4 + i]:
                        r, g, b = big.px[y * 4 + j][x * 4 + i]
                        rs += r
                        gs += g
                        bs += b
                        a += 1
            if a:
                out.px[y][x] = (rs // a, gs // a, bs // a)
            out.a[y][x] = a * 255 // 16
    return out


def zoom_cursor():
    """32 x 32 magnifier cursor with a plus in the lens; hot spot at the lens' centre."""
    c = Canvas(32, 32, bg=BLACK, alpha=True)
    c.line(17, 17, 27, 27, WHITE, width=6)
    c.line(17, 17, 27, 27, BLACK, width=4)
    c.disc(11, 11, 9.5, WHITE)
    c.disc(11, 11, 8.5, BLACK)
    c.disc(11, 11, 6.5, WHITE)
    c.hline(7, 15, 11, BLACK)
    c.vline(11, 7, 15, BLACK)
    return c, (11, 11)


BITMAPS = {
    "PRODUZIONI": produzioni, "CONTRIBUTI": contributi, "OFFICINA": officina,
    "GUASTI": guasti, "MAGMACC": magmacc, "MAGCONS": magcons, "MAGPRIM": magprim,
    "VALOREAZ": valoreaz, "MANODOPERA": manodopera, "PRINT": print_, "OK": ok,
    "CANCEL": cancel, "TOP": top, "PREVIOUS": previous, "NEXT": next_, "BOTTOM": bottom,
    "ZOOM": zoom, "PRINTER": printer, "EXIT": exit_, "TASO": taso,
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, draw in BITMAPS.items():
        cv = draw()
        if name != "TASO":
            assert cv.px[0][0] == MAGENTA, name
        with open(os.path.join(OUT, name + ".bmp"), "wb") as f:
            f.write(bmp24(cv))
    with open(os.path.join(OUT, "ICONA.ico"), "wb") as f:
        f.write(icon_file([icona(32), icona(16), icona(48)], 1))
    cur, hot = zoom_cursor()
    with open(os.path.join(OUT, "ZOOM.cur"), "wb") as f:
        f.write(icon_file([cur], 2, [hot]))


if __name__ == "__main__":
    main()

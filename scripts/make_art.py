#!/usr/bin/env python3
"""Draws the application's art: the splash logo and the application icons.

The word-mark "QUORVEL" is blocky pixel lettering: each letter is a grid of square blocks,
coloured in bands from yellow at the top to red at the bottom, with a dark red extrusion below,
a black outline, on a fully transparent background. The icons show its "Q" alone.

Writes (relative to the repository root):
  splash/logo.png             814 x 418
  config/icons/32x32.png, 128x128.png, 128x128@2x.png (256 px)
  config/icons/icon.ico       16, 24, 32, 48, 64, 128 and 256 px, each a PNG image

Only the Python standard library is used (zlib and struct write the PNG files). The output is
the same on every run.
usage: make_art.py [REPO_ROOT]
"""
import os
import random
import struct
import sys
import zlib

LOGO_SIZE = (814, 418)
ICO_SIDES = (16, 24, 32, 48, 64, 128, 256)

# Block letters, 2 blocks per stroke, 10 rows high. '#' is a block.
GLYPHS = {
    "Q": [
        ".####..",
        "######.",
        "##..##.",
        "##..##.",
        "##..##.",
        "##..##.",
        "##.###.",
        "##..###",
        "######.",
        ".######",
    ],
    "U": [
        "##..##",
        "##..##",
        "##..##",
        "##..##",
        "##..##",
        "##..##",
        "##..##",
        "##..##",
        "######",
        ".####.",
    ],
    "O": [
        ".####.",
        "######",
        "##..##",
        "##..##",
        "##..##",
        "##..##",
        "##..##",
        "##..##",
        "######",
        ".####.",
    ],
    "R": [
        "#####.",
        "######",
        "##..##",
        "##..##",
        "######",
        "#####.",
        "##.##.",
        "##.###",
        "##..##",
        "##..##",
    ],
    "V": [
        "##..##",
        "##..##",
        "##..##",
        "##..##",
        "##..##",
        "##..##",
        "###.##",
        ".####.",
        ".####.",
        "..##..",
    ],
    "E": [
        "######",
        "######",
        "##....",
        "##....",
        "#####.",
        "#####.",
        "##....",
        "##....",
        "######",
        "######",
    ],
    "L": [
        "##....",
        "##....",
        "##....",
        "##....",
        "##....",
        "##....",
        "##....",
        "##....",
        "######",
        "######",
    ],
}
GLYPH_ROWS = 10

# Face colours by block row, top to bottom: yellow through orange to red.
FACE_STOPS = [(0.0, (255, 236, 92)), (0.45, (255, 170, 32)), (1.0, (232, 52, 28))]
# The extrusion, from the face backwards.
SIDE_NEAR = (150, 30, 18)
SIDE_FAR = (84, 10, 14)


def lerp(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def gradient(stops, t):
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            return lerp(c0, c1, (t - t0) / (t1 - t0))
    return stops[-1][1]


def shade(c, f):
    return tuple(max(0, min(255, round(v * f))) for v in c)


class Canvas:
    """RGBA pixels, rows top first."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = bytearray(w * h * 4)

    def set(self, x, y, rgb, a=255):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = (y * self.w + x) * 4
            self.px[i:i + 4] = bytes((rgb[0], rgb[1], rgb[2], a))


def bits(mask):
    """The set bit positions of an int, lowest first."""
    x = 0
    while mask:
        if mask & 1:
            yield x
        mask >>= 1
        x += 1


def dilate(rows, r):
    """Rows of bit masks grown by r pixels in every direction (a rounded square)."""
    h = len(rows)
    out = [0] * h
    for y, m in enumerate(rows):
        if not m:
            continue
        for dy in range(-r, r + 1):
            reach = r if abs(dy) < r else max(0, r - 1)  # round the corners a little
            grown = m
            for _ in range(reach):
                grown |= (grown << 1) | (grown >> 1)
            yy = y + dy
            if 0 <= yy < h:
                out[yy] |= grown
    return out


def draw_word(canvas, text, cell, x0, y0, seed):
    """Draws `text` with blocks of `cell` pixels; (x0, y0) is the top-left corner of the box
    that its blocks fill."""
    rng = random.Random(seed)
    w, h = canvas.w, canvas.h
    outline = max(1, round(cell * 0.3))
    seam = max(1, round(cell * 0.12))
    depth = max(1, round(cell * 0.7))
    bevel = max(1, round(cell * 0.14)) if cell >= 4 else 0

    # Blocks of the whole word: (letter, column, row) -> top-left pixel. The letters sit on a
    # gentle arch, the middle ones highest.
    blocks = {}
    x = x0
    n = len(text)
    for i, ch in enumerate(text):
        g = GLYPHS[ch]
        t = (2 * i - (n - 1)) / (n - 1) if n > 1 else 0.0
        lift = round(arch(cell) * (1 - t * t))
        for r, line in enumerate(g):
            for c, v in enumerate(line):
                if v == "#":
                    blocks[(i, c, r)] = (x + c * cell, y0 + arch(cell) - lift + r * cell)
        x += (len(g[0]) + 1) * cell

    face = [0] * h
    for left, top in blocks.values():
        for y in range(top, top + cell):
            if 0 <= y < h:
                face[y] |= ((1 << cell) - 1) << left

    # The extrusion: the face pushed down and a little right, remembered by its depth.
    side_depth = {}
    side = [0] * h
    for t in range(1, depth + 1):
        dx = t // 2
        for y in range(h - t):
            new = (face[y] << dx) & ~face[y + t] & ~side[y + t]
            if new:
                side[y + t] |= new
                for x in bits(new):
                    side_depth[(x, y + t)] = t

    solid = [f | s for f, s in zip(face, side)]
    ring = dilate(solid, outline)
    seam_rows = dilate(face, seam)
    mask_full = (1 << w) - 1

    # Black outline around everything, and a black seam between face and extrusion.
    for y in range(h):
        black = (ring[y] & ~face[y]) | (seam_rows[y] & side[y] & ~face[y])
        for x in bits(black & mask_full):
            canvas.set(x, y, (0, 0, 0))
    for (x, y), t in side_depth.items():
        if (seam_rows[y] >> x) & 1:
            continue
        c = lerp(SIDE_NEAR, SIDE_FAR, (t - 1) / max(1, depth - 1))
        canvas.set(x, y, shade(c, 1.0 + rng.uniform(-0.05, 0.05)))

    # Faces: one colour band per block row, a grain of small squares, and bevelled edges.
    grain = max(1, cell // 3)
    for (i, c, r), (left, top) in blocks.items():
        base = gradient(FACE_STOPS, r / (GLYPH_ROWS - 1))
        up = (i, c, r - 1) in blocks
        down = (i, c, r + 1) in blocks
        lft = (i, c - 1, r) in blocks
        rgt = (i, c + 1, r) in blocks
        tone = {}
        for yy in range(cell):
            for xx in range(cell):
                key = (xx // grain, yy // grain)
                if key not in tone:
                    tone[key] = 1.0 + rng.uniform(-0.06, 0.06)
                f = tone[key] * (1.0 + rng.uniform(-0.03, 0.03))
                if bevel:
                    if not up and yy < bevel or not lft and xx < bevel:
                        f *= 1.18
                    elif not down and yy >= cell - bevel or not rgt and xx >= cell - bevel:
                        f *= 0.80
                canvas.set(left + xx, top + yy, shade(base, f))


def word_size(text, cell):
    """Pixels covered by the word's blocks, extrusion and outline: (width, height, pad)."""
    cols = sum(len(GLYPHS[ch][0]) + 1 for ch in text) - 1
    rows = max(len(GLYPHS[ch]) for ch in text)
    outline = max(1, round(cell * 0.3))
    depth = max(1, round(cell * 0.7))
    lifted = arch(cell) if len(text) > 1 else 0
    return (cols * cell + depth // 2 + 2 * outline, rows * cell + lifted + depth + 2 * outline,
            outline)


def arch(cell):
    """How much higher the middle of a word stands than its ends."""
    return 2 * cell


def render_centered(text, cell, w, h, seed):
    canvas = Canvas(w, h)
    ww, wh, pad = word_size(text, cell)
    draw_word(canvas, text, cell, (w - ww) // 2 + pad, (h - wh) // 2 + pad, seed)
    return canvas


def png_bytes(canvas):
    """An 8-bit RGBA, non-interlaced PNG with only the IHDR, IDAT and IEND chunks."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    stride = canvas.w * 4
    raw = bytearray()
    for y in range(canvas.h):
        raw.append(0)  # filter: none
        raw += canvas.px[y * stride:(y + 1) * stride]
    ihdr = struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def ico_bytes(pngs):
    """An icon file of PNG-compressed 32-bit images; `pngs` maps side -> PNG bytes."""
    sides = sorted(pngs)
    head = struct.pack("<HHH", 0, 1, len(sides))
    offset = len(head) + 16 * len(sides)
    entries, data = b"", b""
    for side in sides:
        png = pngs[side]
        dim = 0 if side >= 256 else side
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    return head + entries + data


def icon(side):
    """The "Q" mark on a transparent square of `side` pixels."""
    # The largest blocks with which the Q, its extrusion and outline fit into the square.
    cell = max(c for c in range(1, side) if max(word_size("Q", c)[:2]) <= side - 1)
    return render_centered("Q", cell, side, side, seed=side)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    logo = render_centered("QUORVEL", 15, LOGO_SIZE[0], LOGO_SIZE[1], seed=1)
    write(os.path.join(root, "splash", "logo.png"), png_bytes(logo))

    pngs = {side: png_bytes(icon(side)) for side in ICO_SIDES}
    icons = os.path.join(root, "config", "icons")
    write(os.path.join(icons, "32x32.png"), pngs[32])
    write(os.path.join(icons, "128x128.png"), pngs[128])
    write(os.path.join(icons, "128x128@2x.png"), pngs[256])
    write(os.path.join(icons, "icon.ico"), ico_bytes(pngs))


if __name__ == "__main__":
    main()

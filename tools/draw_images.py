#!/usr/bin/env python3
"""Draws the window's 16 x 16 state images and its icon as PNG files (app/images),
and the icon at the desktop's hicolor sizes (packaging/icons/NxN/twinsweep.png).

Each picture is a character grid; the legend maps characters to RGBA colours.
Run it again after changing a grid: python3 tools/draw_images.py
"""
import os
import struct
import zlib

LEGEND = {
    '.': (0, 0, 0, 0),
    'k': (0, 0, 0, 255),
    'w': (255, 255, 255, 255),
    'r': (210, 20, 20, 255),
    'g': (110, 110, 110, 255),
    'y': (240, 200, 20, 255),
    'o': (150, 110, 0, 255),
    'b': (40, 90, 170, 255),
    'l': (225, 235, 250, 255),
}

BOX = [
    "................",
    "................",
    "..kkkkkkkkkkkk..",
    "..kwwwwwwwwwwk..",
    "..kwwwwwwwwwwk..",
    "..kwwwwwwwwwwk..",
    "..kwwwwwwwwwwk..",
    "..kwwwwwwwwwwk..",
    "..kwwwwwwwwwwk..",
    "..kwwwwwwwwwwk..",
    "..kwwwwwwwwwwk..",
    "..kwwwwwwwwwwk..",
    "..kwwwwwwwwwwk..",
    "..kkkkkkkkkkkk..",
    "................",
    "................",
]

TICK = [
    "................",
    "...............r",
    "..kkkkkkkkkkkrr.",
    "..kwwwwwwwwwrrk.",
    "..kwwwwwwwwrrwk.",
    "..kwwwwwwwrrwwk.",
    "..kwrwwwwrrwwwk.",
    "..kwrrwwrrwwwwk.",
    "..kwwrrrrwwwwwk.",
    "..kwwwrrwwwwwwk.",
    "..kwwwwwwwwwwwk.",
    "..kwwwwwwwwwwwk.",
    "..kwwwwwwwwwwwk.",
    "..kkkkkkkkkkkkk.",
    "................",
    "................",
]

BIN = [
    "................",
    "......kkkk......",
    "..kkkkkkkkkkkk..",
    "..k..........k..",
    "..kkkkkkkkkkkk..",
    "...k........k...",
    "...k.k..k.k.k...",
    "...k.k..k.k.k...",
    "...k.k..k.k.k...",
    "...k.k..k.k.k...",
    "...k.k..k.k.k...",
    "...k.k..k.k.k...",
    "...k........k...",
    "....kkkkkkkk....",
    "................",
    "................",
]

LINES = [
    "................",
    "................",
    "................",
    "..kkkkkkkkkkkk..",
    "..kkkkkkkkkkkk..",
    "................",
    "................",
    "..kkkkkkkkkkkk..",
    "..kkkkkkkkkkkk..",
    "................",
    "................",
    "..kkkkkkkkkkkk..",
    "..kkkkkkkkkkkk..",
    "................",
    "................",
    "................",
]

DOCS = [
    "kkkkkkkk........",
    "kwwwwwwk........",
    "kwggggwk........",
    "kwwwwwwk........",
    "kwggkkkkkkkk....",
    "kwwwkwwwwwwk....",
    "kwggkwggggwk....",
    "kwwwkwwwwwwk....",
    "kkkkkwggggwk....",
    "....kwwwwwwk....",
    "....kwggggwk....",
    "....kwwwwwwk....",
    "....kkkkkkkk....",
    "................",
    "................",
    "................",
]

BRANCH = [
    "................",
    "..kkkkkkkkkkkk..",
    "..kkkkkkkkkkkk..",
    "...k...k....k...",
    "...k...k....k...",
    "...k...k....k...",
    "..kkk.kkk..kkk..",
    "..kkk.kkk..kkk..",
    "......k.........",
    "......k.........",
    "......k.........",
    ".....kkk........",
    ".....kkk........",
    "................",
    "................",
    "................",
]

SKULL = [
    "................",
    ".....kkkkkk.....",
    "....k......k....",
    "...k........k...",
    "...k.kk..kk.k...",
    "...k.kk..kk.k...",
    "...k........k...",
    "....k..kk..k....",
    ".....k....k.....",
    ".....kkkkkk.....",
    ".k...k.k.k.k..k.",
    "..kk.kkkkkk.kk..",
    "....kk....kk....",
    "..kk........kk..",
    ".k............k.",
    "................",
]

YELLOW_SKULL = [
    "................",
    ".....oooooo.....",
    "....oyyyyyyo....",
    "...oyyyyyyyyo...",
    "...oykkyykkyo...",
    "...oykkyykkyo...",
    "...oyyyyyyyyo...",
    "....oyykkyyo....",
    ".....oyyyyo.....",
    ".....oyoyoo.....",
    "......oooo......",
    "................",
    "................",
    "................",
    "................",
    "................",
]

ICON = [
    "bbbbbbbbbb......",
    "blllllllllb.....",
    "blkkkkkklllb....",
    "bllllllllllb....",
    "blkkkkbbbbbbbbbb",
    "blllllblllllllllb",
    "blkkkkblkkkkkklb",
    "bllllllbllllllllb",
    "bbbbbbblkkkkkklb",
    "......bllllllllb",
    "......blkkkkkklb",
    "......bllllllllb",
    "......blkkkkkklb",
    "......bllllllllb",
    "......bbbbbbbbbb",
    "................",
]

IMAGES = [("state0", BOX), ("state1", TICK), ("state2", BIN), ("state3", LINES),
          ("state4", DOCS), ("state5", BRANCH), ("state6", SKULL), ("state7", YELLOW_SKULL)]


def png(grid, scale=1):
    rows = []
    for line in grid:
        line = (line + "................")[:16]
        row = b"".join(bytes(LEGEND.get(c, (0, 0, 0, 0))) * scale for c in line)
        rows.extend([row] * scale)
    size = 16 * scale
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "images")
    os.makedirs(out, exist_ok=True)
    for name, grid in IMAGES:
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(png(grid))
    with open(os.path.join(out, "twinsweep.png"), "wb") as f:
        f.write(png(ICON, 4))
    icons = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "icons")
    for scale in (1, 2, 3, 4, 8, 16):
        size = 16 * scale
        folder = os.path.join(icons, "%dx%d" % (size, size))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "twinsweep.png"), "wb") as f:
            f.write(png(ICON, scale))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Where colours stand in a PNG picture: for the tests that look at a
screenshot (the gig sheet's, rendered by headless Chromium).

png-boxes.py [--below Y] PICTURE [RRGGBB...]

With --below, only the pixels of rows Y and below are counted. Prints "size W H", "other N" (the pixels that are not white) and "colours N"
(how many different colours there are), then for each colour asked
"RRGGBB COUNT LEFT TOP RIGHT BOTTOM": how many pixels have exactly that
colour and the box of the rows and columns that hold at least 10 of them
(RIGHT and BOTTOM inclusive; all -1 when there is none): a filled area, not
the odd pixel that the smoothing of text happens to give that colour. 8-bit RGB or RGBA, not interlaced, as Chromium writes them.
Python's standard library alone. Exit status 2 for a file it cannot read.
"""
import struct
import sys
import zlib


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(f"not 8-bit RGB or RGBA without interlace ({depth}, {colour}, {interlace})")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(line)
        previous = line
    return width, height, channels, rows


def main(argv):
    below = 0
    if len(argv) > 2 and argv[1] == "--below":
        below = int(argv[2])
        argv = argv[:1] + argv[3:]
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        width, height, channels, rows = read_png(argv[1])
    except (OSError, ValueError, zlib.error, TypeError, struct.error) as e:
        print(f"png-boxes.py: {argv[1]}: {e}", file=sys.stderr)
        return 2
    wanted = {bytes.fromhex(c.lower()): [0, [0] * width, [0] * height] for c in argv[2:]}
    other, seen = 0, set()
    for y, line in enumerate(rows):
        if y < below:
            continue
        for x in range(width):
            pixel = bytes(line[x * channels:x * channels + 3])
            seen.add(pixel)
            if pixel != b"\xff\xff\xff":
                other += 1
            counts = wanted.get(pixel)
            if counts is not None:
                counts[0] += 1
                counts[1][x] += 1
                counts[2][y] += 1
    print(f"size {width} {height}")
    print(f"other {other}")
    print(f"colours {len(seen)}")
    for colour, (count, columns, lines) in wanted.items():
        xs = [x for x, n in enumerate(columns) if n >= 10]
        ys = [y for y, n in enumerate(lines) if n >= 10]
        left, right = (xs[0], xs[-1]) if xs else (-1, -1)
        top, bottom = (ys[0], ys[-1]) if ys else (-1, -1)
        print(f"{colour.hex()} {count} {left} {top} {right} {bottom}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

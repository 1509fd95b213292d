#!/usr/bin/env python3
"""Normalised cross-correlation of two pictures of the same size.

Usage: panel_match.py REFERENCE.pnm PICTURE.pnm

Both are binary netpbm pictures (P5 grey or P6 colour, any maxval). Prints
the correlation of all their samples, from -1 to 1 (1: the same picture up
to brightness and contrast), and exits 0; exits 2 when they can't be
compared (different sizes, unreadable).
"""
import array
import math
import operator
import sys


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while pos < len(data) and data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while pos < len(data) and data[pos:pos + 1] not in (b"\n", b"\r"):
                pos += 1
            continue
        start = pos
        while pos < len(data) and not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic not in (b"P5", b"P6") or not 0 < maxval < 65536:
        raise ValueError(f"{path}: not a binary netpbm picture")
    channels = 3 if magic == b"P6" else 1
    size = 1 if maxval < 256 else 2
    count = width * height * channels
    raw = data[pos + 1:pos + 1 + count * size]
    if len(raw) != count * size:
        raise ValueError(f"{path}: truncated")
    # The correlation does not depend on the samples' scale: maxval is left out.
    if size == 1:
        samples = raw
    else:
        samples = array.array("H", raw)
        if sys.byteorder == "little":
            samples.byteswap()
    return width, height, channels, samples


def ncc(a, b):
    n = len(a)
    sa, sb = sum(a), sum(b)
    saa = sum(map(operator.mul, a, a))
    sbb = sum(map(operator.mul, b, b))
    sab = sum(map(operator.mul, a, b))
    cov = sab - sa * sb / n
    va = saa - sa * sa / n
    vb = sbb - sb * sb / n
    if va <= 0 or vb <= 0:
        return 1.0 if a == b else 0.0
    return cov / math.sqrt(va * vb)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        ref = read_pnm(argv[1])
        pic = read_pnm(argv[2])
    except (OSError, ValueError, IndexError) as e:
        print(f"panel_match: {e}", file=sys.stderr)
        return 2
    if ref[:3] != pic[:3]:
        print(f"panel_match: sizes differ: {ref[0]}x{ref[1]}x{ref[2]} and {pic[0]}x{pic[1]}x{pic[2]}",
              file=sys.stderr)
        return 2
    print(f"{ncc(ref[3], pic[3]):.6f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

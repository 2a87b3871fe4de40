#!/usr/bin/python3
"""The program's icon, drawn from its own scene: the colour-blended triangle
(red top, green bottom left, blue bottom right) and square (blue, green, red,
yellow from the top left, clockwise) side by side on black.

    tools/icon.py                 # (re)writes app/marrowlight.ico, which the exe carries
    tools/icon.py --check         # exit 1 when app/marrowlight.ico is not what this draws
    tools/icon.py --hicolor DIR   # DIR/icons/hicolor/NxN/apps/marrowlight.png from the .ico
    tools/icon.py --hicolor-paths DIR   # only the paths that would write, one a line

Each size is drawn on its own (SUPERSAMPLE times larger, then reduced), so the
small ones stay sharp rather than being shrunk from the 256 px one. The
pictures are compared, not the bytes: Pillow's PNG compression differs between
Debian's releases. python3-pil (the run part) only."""

import argparse
import pathlib
import sys

from PIL import Image

REPO = pathlib.Path(__file__).resolve().parents[1]
ICO = REPO / "app" / "marrowlight.ico"
SIZES = (16, 24, 32, 48, 64, 128, 256)
NAME = "marrowlight"
SUPERSAMPLE = 4
RED, GREEN, BLUE, YELLOW = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)
# Where the shapes sit, in fractions of the icon's side (x, y).
TRIANGLE = ((0.25, 0.27), (0.03, 0.73), (0.47, 0.73))  # top, bottom left, bottom right
SQUARE = (0.53, 0.29, 0.97, 0.73)  # left, top, right, bottom


def _blend(weights, colours):
    return tuple(round(sum(w * c[i] for w, c in zip(weights, colours))) for i in range(3))


def draw(size):
    """The scene as an RGBA picture of size x size pixels (opaque black ground)."""
    big = size * SUPERSAMPLE
    img = Image.new("RGB", (big, big), (0, 0, 0))
    px = img.load()
    (ax, ay), (bx, by), (cx, cy) = [(x * big, y * big) for x, y in TRIANGLE]
    area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay)
    left, top, right, bottom = [v * big for v in SQUARE]
    for y in range(big):
        fy = y + 0.5
        for x in range(big):
            fx = x + 0.5
            # barycentric weights of the triangle's corners
            wa = ((bx - fx) * (cy - fy) - (cx - fx) * (by - fy)) / area
            wb = ((cx - fx) * (ay - fy) - (ax - fx) * (cy - fy)) / area
            wc = 1.0 - wa - wb
            if wa >= 0 and wb >= 0 and wc >= 0:
                px[x, y] = _blend((wa, wb, wc), (RED, GREEN, BLUE))
            elif left <= fx < right and top <= fy < bottom:
                u, v = (fx - left) / (right - left), (fy - top) / (bottom - top)
                px[x, y] = _blend(((1 - u) * (1 - v), u * (1 - v), u * v, (1 - u) * v),
                                  (BLUE, GREEN, RED, YELLOW))
    return img.resize((size, size), Image.Resampling.BOX).convert("RGBA")


def pictures():
    return {size: draw(size) for size in SIZES}


def write(path=ICO):
    drawn = pictures()
    largest = drawn[max(SIZES)]
    largest.save(path, format="ICO", sizes=[(s, s) for s in SIZES],
                 append_images=[drawn[s] for s in SIZES if s != max(SIZES)])


def read(path=ICO):
    """{size: RGBA picture} of each entry of an .ico file."""
    with Image.open(path) as ico:
        return {w: ico.ico.getimage((w, h)).convert("RGBA") for w, h in ico.ico.sizes()}


def differences(path=ICO):
    """What differs between the .ico at path and what draw() makes, as lines."""
    try:
        present = read(path)
    except OSError as e:
        return ["%s: %s" % (path, e)]
    drawn = pictures()
    lines = []
    if sorted(present) != sorted(drawn):
        lines.append("sizes %s, drawn %s" % (sorted(present), sorted(drawn)))
    for size in sorted(set(present) & set(drawn)):
        if present[size].tobytes() != drawn[size].tobytes():
            lines.append("%d px: the picture differs" % size)
    return lines


def hicolor_path(data_dir, size):
    """Where the hicolor theme under a data folder keeps the icon of one size."""
    return pathlib.Path(data_dir) / "icons" / "hicolor" / ("%dx%d" % (size, size)) / "apps" / (
        NAME + ".png")


def write_hicolor(data_dir, path=ICO):
    """The .ico's pictures as the hicolor theme's PNGs under data_dir; their paths."""
    written = []
    for size, picture in sorted(read(path).items()):
        dest = hicolor_path(data_dir, size)
        dest.parent.mkdir(parents=True, exist_ok=True)
        picture.save(dest)
        written.append(dest)
    return written


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true",
                        help="say whether app/marrowlight.ico is what this draws (exit 1 if not)")
    parser.add_argument("--hicolor", metavar="DIR",
                        help="write DIR/icons/hicolor/NxN/apps/marrowlight.png from the .ico")
    parser.add_argument("--hicolor-paths", metavar="DIR",
                        help="print the paths --hicolor DIR writes, writing nothing")
    args = parser.parse_args(argv)
    if args.hicolor_paths:
        for size in sorted(read()):
            print(hicolor_path(args.hicolor_paths, size))
        return 0
    if args.check:
        lines = differences()
        for line in lines:
            print("icon.py: %s" % line, file=sys.stderr)
        if lines:
            print("icon.py: run tools/icon.py to draw it again", file=sys.stderr)
        return 1 if lines else 0
    if args.hicolor:
        for path in write_hicolor(args.hicolor):
            print(path)
        return 0
    write()
    print("icon.py: wrote %s (%s px)" % (ICO, ", ".join(map(str, SIZES))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The page's icons from the desktop icons our baker draws: favicon.ico (16 and 32 pixels, PNG inside)
and icon-192.png and icon-512.png for the web app manifest, scaled from the 256-pixel icon.

usage: webicons.py ICON_DIR OUTDIR   (ICON_DIR holds SIZExSIZE/apps/marbolo.png)
"""
import os
import struct
import sys
import zlib


def read_png(path):
    """Width, height and RGBA rows of an 8-bit RGB or RGBA PNG without interlacing."""
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise SystemExit('%s: not a PNG' % path)
    i, idat = 8, b''
    width = height = colour = 0
    while i < len(data):
        n, = struct.unpack('>I', data[i:i + 4])
        kind, chunk = data[i + 4:i + 8], data[i + 8:i + 8 + n]
        i += 12 + n
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', chunk)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise SystemExit('%s: an 8-bit RGB or RGBA PNG is expected' % path)
        elif kind == b'IDAT':
            idat += chunk
    raw = zlib.decompress(idat)
    bpp = 3 if colour == 2 else 4
    stride = width * bpp
    previous = bytearray(stride)
    rows = []
    o = 0
    for _ in range(height):
        kind = raw[o]
        line = bytearray(raw[o + 1:o + 1 + stride])
        o += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = previous[x]
            c = previous[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        if bpp == 3:
            line = bytearray(b for x in range(width) for b in (line[3 * x], line[3 * x + 1], line[3 * x + 2], 255))
        rows.append(bytes(line))
    return width, height, rows


def filtered(row, previous):
    """The row with the PNG filter (none, sub, up, average, Paeth) that leaves the smallest bytes."""
    best = None
    for kind in range(5):
        out = bytearray(len(row))
        for x in range(len(row)):
            a = row[x - 4] if x >= 4 else 0
            b = previous[x]
            c = previous[x - 4] if x >= 4 else 0
            if kind == 0:
                p = 0
            elif kind == 1:
                p = a
            elif kind == 2:
                p = b
            elif kind == 3:
                p = (a + b) // 2
            else:
                q = a + b - c
                pa, pb, pc = abs(q - a), abs(q - b), abs(q - c)
                p = a if pa <= pb and pa <= pc else b if pb <= pc else c
            out[x] = (row[x] - p) & 255
        cost = sum(v if v < 128 else 256 - v for v in out)
        if best is None or cost < best[0]:
            best = (cost, bytes([kind]) + bytes(out))
    return best[1]


def write_png(width, height, rows):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
    previous = bytes(width * 4)
    raw = b''
    for row in rows:
        raw += filtered(row, previous)
        previous = row
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def scale(width, height, rows, size):
    """The picture at size x size: each target pixel averages the source area it covers (weighted by
    alpha), so both shrinking and enlarging stay clean."""
    out = []
    for ty in range(size):
        y0, y1 = ty * height / size, (ty + 1) * height / size
        line = bytearray()
        for tx in range(size):
            x0, x1 = tx * width / size, (tx + 1) * width / size
            sums = [0.0, 0.0, 0.0, 0.0]
            area = 0.0
            for sy in range(int(y0), min(height, int(y1 + 0.999999))):
                wy = min(y1, sy + 1) - max(y0, sy)
                if wy <= 0:
                    continue
                row = rows[sy]
                for sx in range(int(x0), min(width, int(x1 + 0.999999))):
                    wx = min(x1, sx + 1) - max(x0, sx)
                    if wx <= 0:
                        continue
                    w = wx * wy
                    alpha = row[4 * sx + 3]
                    for k in range(3):
                        sums[k] += row[4 * sx + k] * alpha * w
                    sums[3] += alpha * w
                    area += w
            alpha = sums[3] / area if area else 0
            colour = [int(round(sums[k] / sums[3])) if sums[3] else 0 for k in range(3)]
            line += bytes(colour + [int(round(alpha))])
        out.append(bytes(line))
    return out


def posterise(rows):
    """Colours to 5 bits and partial alpha to 4 bits a channel: the large icons are fetched with the page
    (the browser reads the manifest) and so shrink to half; on a shaded ball the steps do not show."""
    return [bytes((v & 0xF8) if i % 4 != 3 else (v if v in (0, 255) else v & 0xF0) for i, v in enumerate(row))
            for row in rows]


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    icons, out = sys.argv[1], sys.argv[2]
    path = lambda size: os.path.join(icons, '%dx%d' % (size, size), 'apps', 'marbolo.png')
    entries = []
    for size in (16, 32):
        entries.append((size, open(path(size), 'rb').read()))
    # An icon file: its header, one directory entry per picture, then the pictures (PNG) one after another.
    ico = struct.pack('<HHH', 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for size, png in entries:
        ico += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    ico += b''.join(png for _, png in entries)
    with open(os.path.join(out, 'favicon.ico'), 'wb') as f:
        f.write(ico)
    width, height, rows = read_png(path(256))
    for size in (192, 512):
        with open(os.path.join(out, 'icon-%d.png' % size), 'wb') as f:
            f.write(write_png(size, size, posterise(scale(width, height, rows, size))))


if __name__ == '__main__':
    main()

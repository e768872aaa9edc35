#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Cuts a TrueType font down to what the browser build's text renderer draws: every text the game draws in
the system font is ASCII, so only the outlines of the ASCII characters stay, without their hinting
instructions (the renderer does not hint). Glyph numbers stay as they are and the glyphs after the last one
kept are cut off. The pair kerning the renderer (stb_truetype) reads from the GPOS table is worked out here
the way it reads it, for every pair of the kept glyphs, and written as a small kern table instead (the
renderer reads kern when a font has no GPOS). Only the tables it reads are kept (cmap, head, hhea, maxp,
hmtx, loca, glyf, kern, OS/2). Those glyphs then render exactly as from the full font, at a fraction of
the download.

usage: fontsubset.py IN.ttf OUT.ttf
"""
import struct
import sys

KEEP_TABLES = [b'cmap', b'head', b'hhea', b'maxp', b'hmtx', b'loca', b'glyf', b'kern', b'OS/2']
CODEPOINTS = list(range(0x00, 0x7F))


def tables_of(font):
    count, = struct.unpack('>H', font[4:6])
    tables = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack('>4sIII', font[12 + 16 * i:28 + 16 * i])
        tables[tag] = font[offset:offset + length]
    return tables


def glyphs_of_codepoints(cmap, codepoints):
    """Glyph numbers of the codepoints through the Windows Unicode BMP subtable (format 4)."""
    count, = struct.unpack('>H', cmap[2:4])
    for i in range(count):
        platform, encoding, offset = struct.unpack('>HHI', cmap[4 + 8 * i:12 + 8 * i])
        if platform == 3 and encoding == 1:
            break
    else:
        raise SystemExit('fontsubset: no Unicode BMP cmap')
    table = cmap[offset:]
    assert struct.unpack('>H', table[:2])[0] == 4, 'cmap subtable is not format 4'
    segments = struct.unpack('>H', table[6:8])[0] // 2
    ends = struct.unpack('>%dH' % segments, table[14:14 + 2 * segments])
    base = 16 + 2 * segments
    starts = struct.unpack('>%dH' % segments, table[base:base + 2 * segments])
    deltas = struct.unpack('>%dh' % segments, table[base + 2 * segments:base + 4 * segments])
    range_base = base + 4 * segments
    ranges = struct.unpack('>%dH' % segments, table[range_base:range_base + 2 * segments])
    found = {}
    for c in codepoints:
        for s in range(segments):
            if starts[s] <= c <= ends[s]:
                if ranges[s] == 0:
                    glyph = (c + deltas[s]) & 0xFFFF
                else:
                    at = range_base + 2 * s + ranges[s] + 2 * (c - starts[s])
                    glyph = struct.unpack('>H', table[at:at + 2])[0]
                    if glyph:
                        glyph = (glyph + deltas[s]) & 0xFFFF
                if glyph:
                    found[c] = glyph
                break
    return found


def search_fields(count, unit):
    """The binary search fields that go before a table of count entries of unit bytes each: the search
    range (unit times the largest power of two not above count), its log2 and the range shift."""
    if count == 0:
        return 0, 0, 0
    power = 1
    while power * 2 <= count:
        power *= 2
    return unit * power, power.bit_length() - 1, unit * (count - power)


def cmap_for(mapping):
    """A cmap with one Windows Unicode BMP subtable (format 4): one segment per run of codepoints, each
    mapped through the glyph array, then the closing segment."""
    runs = []
    for c in sorted(mapping):
        if runs and runs[-1][1] == c - 1:
            runs[-1][1] = c
        else:
            runs.append([c, c])
    runs.append([0xFFFF, 0xFFFF])
    segments = len(runs)
    glyph_array = []
    range_offsets = []
    for i, (start, end) in enumerate(runs[:-1]):
        # The offset counts from this segment's idRangeOffset entry to its first glyph array entry.
        range_offsets.append(2 * (segments - i) + 2 * len(glyph_array))
        glyph_array += [mapping[c] for c in range(start, end + 1)]
    range_offsets.append(0)
    body = struct.pack('>HHHH', 2 * segments, *search_fields(segments, 2))
    body += struct.pack('>%dH' % segments, *[e for _, e in runs]) + b'\0\0'
    body += struct.pack('>%dH' % segments, *[s for s, _ in runs])
    body += struct.pack('>%dh' % segments, *([0] * (segments - 1) + [1]))
    body += struct.pack('>%dH' % segments, *range_offsets)
    body += struct.pack('>%dH' % len(glyph_array), *glyph_array)
    subtable = struct.pack('>HHH', 4, 6 + len(body), 0) + body
    return struct.pack('>HHHHI', 0, 1, 3, 1, 12) + subtable


def component_records(outline):
    """The (offset, size, flags, glyph) of each component record of a composite outline, in order."""
    at = 10
    while True:
        flags, glyph = struct.unpack('>HH', outline[at:at + 4])
        size = 4 + (4 if flags & 0x0001 else 2)
        if flags & 0x0008:
            size += 2
        elif flags & 0x0040:
            size += 4
        elif flags & 0x0080:
            size += 8
        yield at, size, flags, glyph
        at += size
        if not flags & 0x0020:
            return


def without_instructions(outline):
    """The outline without its hinting instructions."""
    if len(outline) < 10:
        return outline
    contours = struct.unpack('>h', outline[:2])[0]
    if contours >= 0:
        at = 10 + 2 * contours
        length = struct.unpack('>H', outline[at:at + 2])[0]
        return outline[:at] + b'\0\0' + outline[at + 2 + length:]
    out = bytearray(outline[:10])
    for at, size, flags, _ in component_records(outline):
        out += struct.pack('>H', flags & ~0x0100) + outline[at + 2:at + size]
    return bytes(out)


def components_of(outline):
    """Glyph numbers a composite outline is built from."""
    if len(outline) < 10 or struct.unpack('>h', outline[:2])[0] >= 0:
        return []
    return [glyph for _, _, _, glyph in component_records(outline)]


def u16(data, at):
    return struct.unpack('>H', data[at:at + 2])[0]


def s16(data, at):
    return struct.unpack('>h', data[at:at + 2])[0]


def search_records(data, at, count, stride, glyph, ranged):
    """Binary search over count records of stride bytes from data[at], sorted by the glyph number each
    starts with (ranged: a first and a last glyph number). The index of the record that holds glyph, -1
    when none does."""
    low, high = 0, count - 1
    while low <= high:
        middle = (low + high) >> 1
        record = at + stride * middle
        start = u16(data, record)
        end = u16(data, record + 2) if ranged else start
        if glyph < start:
            high = middle - 1
        elif glyph > end:
            low = middle + 1
        else:
            return middle
    return -1


def coverage_index(table, glyph):
    """The glyph's index in a coverage table, -1 when it is not covered."""
    kind = u16(table, 0)
    if kind == 1:
        return search_records(table, 4, u16(table, 2), 2, glyph, False)
    if kind == 2:
        found = search_records(table, 4, u16(table, 2), 6, glyph, True)
        if found != -1:
            return u16(table, 8 + 6 * found) + glyph - u16(table, 4 + 6 * found)
    return -1


def glyph_class(table, glyph):
    kind = u16(table, 0)
    if kind == 1:
        start, count = u16(table, 2), u16(table, 4)
        if start <= glyph < start + count:
            return u16(table, 6 + 2 * (glyph - start))
        return 0
    if kind == 2:
        found = search_records(table, 4, u16(table, 2), 6, glyph, True)
        return 0 if found == -1 else u16(table, 8 + 6 * found)
    return -1


def gpos_kerning(gpos, first, second):
    """The horizontal pair adjustment as stb_truetype reads it from GPOS (pair adjustment lookups with an
    x advance for the first glyph only; the first subtable that covers the first glyph decides)."""
    if u16(gpos, 0) != 1 or u16(gpos, 2) != 0:
        return 0
    lookups = gpos[u16(gpos, 8):]
    for i in range(u16(lookups, 0)):
        lookup = lookups[u16(lookups, 2 + 2 * i):]
        if u16(lookup, 0) != 2:
            continue
        for k in range(u16(lookup, 4)):
            table = lookup[u16(lookup, 6 + 2 * k):]
            covered = coverage_index(table[u16(table, 2):], first)
            if covered == -1:
                continue
            if u16(table, 4) != 4 or u16(table, 6) != 0:
                return 0
            kind = u16(table, 0)
            if kind == 1:
                if covered >= u16(table, 8):
                    return 0
                pairs = table[u16(table, 10 + 2 * covered):]
                found = search_records(pairs, 2, u16(pairs, 0), 4, second, False)
                if found != -1:
                    return s16(pairs, 4 + 4 * found)
            elif kind == 2:
                class1 = glyph_class(table[u16(table, 8):], first)
                class2 = glyph_class(table[u16(table, 10):], second)
                if not 0 <= class1 < u16(table, 12) or not 0 <= class2 < u16(table, 14):
                    return 0
                return s16(table, 16 + 2 * (class1 * u16(table, 14) + class2))
            else:
                return 0
    return 0


def kern_table(pairs):
    """A kern table of one horizontal format 0 subtable: (first, second, value) sorted by glyph pair."""
    pairs = sorted(pairs)
    body = struct.pack('>HHHH', len(pairs), *search_fields(len(pairs), 6))
    body += b''.join(struct.pack('>HHh', a, b, v) for a, b, v in pairs)
    return struct.pack('>HH', 0, 1) + struct.pack('>HHH', 0, 6 + len(body), 1) + body


def checksum(data):
    data = data + b'\0' * (-len(data) % 4)
    return sum(struct.unpack('>%dI' % (len(data) // 4), data)) & 0xFFFFFFFF


def main():
    source, target = sys.argv[1], sys.argv[2]
    font = open(source, 'rb').read()
    tables = tables_of(font)
    long_offsets = struct.unpack('>h', tables[b'head'][50:52])[0] == 1
    glyph_count = struct.unpack('>H', tables[b'maxp'][4:6])[0]
    loca = tables[b'loca']
    if long_offsets:
        offsets = struct.unpack('>%dI' % (glyph_count + 1), loca[:4 * (glyph_count + 1)])
    else:
        offsets = [2 * o for o in struct.unpack('>%dH' % (glyph_count + 1), loca[:2 * (glyph_count + 1)])]
    glyf = tables[b'glyf']

    mapping = glyphs_of_codepoints(tables[b'cmap'], CODEPOINTS)
    wanted = {0} | set(mapping.values())
    todo = list(wanted)
    while todo:
        g = todo.pop()
        for part in components_of(glyf[offsets[g]:offsets[g + 1]]):
            if part not in wanted:
                wanted.add(part)
                todo.append(part)

    kept_count = max(wanted) + 1
    new_glyf, new_offsets = bytearray(), []
    for g in range(kept_count):
        new_offsets.append(len(new_glyf))
        if g in wanted:
            new_glyf += without_instructions(glyf[offsets[g]:offsets[g + 1]])
            new_glyf += b'\0' * (-len(new_glyf) % 4)
    new_offsets.append(len(new_glyf))
    tables[b'glyf'] = bytes(new_glyf)
    tables[b'loca'] = struct.pack('>%dI' % len(new_offsets), *new_offsets)
    tables[b'cmap'] = cmap_for(mapping)
    kerning = [(a, b, gpos_kerning(tables[b'GPOS'], a, b)) for a in sorted(wanted) for b in sorted(wanted)]
    tables[b'kern'] = kern_table([k for k in kerning if k[2] != 0])
    maxp = bytearray(tables[b'maxp'])
    maxp[4:6] = struct.pack('>H', kept_count)
    tables[b'maxp'] = bytes(maxp)
    hhea = bytearray(tables[b'hhea'])
    long_metrics = struct.unpack('>H', hhea[34:36])[0]
    hmtx = tables[b'hmtx']
    if long_metrics >= kept_count:
        tables[b'hmtx'] = hmtx[:4 * kept_count]
        hhea[34:36] = struct.pack('>H', kept_count)
    else:
        tables[b'hmtx'] = hmtx[:4 * long_metrics + 2 * (kept_count - long_metrics)]
    tables[b'hhea'] = bytes(hhea)
    head = bytearray(tables[b'head'])
    head[8:12] = b'\0\0\0\0'          # checksum adjustment, recomputed below
    head[50:52] = struct.pack('>h', 1)
    tables[b'head'] = bytes(head)

    kept = [t for t in sorted(tables) if t in KEEP_TABLES]
    count = len(kept)
    header = struct.pack('>IHHHH', 0x00010000, count, *search_fields(count, 16))
    directory, body = bytearray(), bytearray()
    offset = 12 + 16 * count
    for tag in kept:
        data = tables[tag]
        directory += struct.pack('>4sIII', tag, checksum(data), offset + len(body), len(data))
        body += data + b'\0' * (-len(data) % 4)
    result = bytearray(header + directory + body)
    head_at = 12 + 16 * count + sum(len(tables[t]) + (-len(tables[t]) % 4) for t in kept[:kept.index(b'head')])
    adjustment = (0xB1B0AFBA - checksum(bytes(result))) & 0xFFFFFFFF
    result[head_at + 8:head_at + 12] = struct.pack('>I', adjustment)
    open(target, 'wb').write(result)


if __name__ == '__main__':
    main()

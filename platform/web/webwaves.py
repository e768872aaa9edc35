#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the browser build's copy of the baked resource table with its sound cues as 8-bit WAVE recordings:
half the download of the 16-bit ones, for a handset's 8 kHz sounds. Pictures and everything else stay as
they are.

usage: webwaves.py IN_TABLE.cpp OUT_TABLE.cpp
"""
import re
import struct
import sys

ARRAY = re.compile(r'const uint8_t (wave\w+)\[(\d+)\] = \{([^}]*)\};')


def eight_bit(wave):
    """A 16-bit PCM WAVE as unsigned 8-bit PCM (anything else is returned unchanged)."""
    if wave[:4] != b'RIFF' or wave[8:12] != b'WAVE':
        return wave
    at, fmt, data = 12, None, None
    while at + 8 <= len(wave):
        kind, size = struct.unpack('<4sI', wave[at:at + 8])
        if kind == b'fmt ':
            fmt = wave[at + 8:at + 8 + size]
        elif kind == b'data':
            data = wave[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    if fmt is None or data is None or len(fmt) < 16:
        return wave
    tag, channels, rate, _, _, bits = struct.unpack('<HHIIHH', fmt[:16])
    if tag != 1 or bits != 16:
        return wave
    samples = struct.unpack('<%dh' % (len(data) // 2), data[:len(data) // 2 * 2])
    out = bytes(min(255, (s + 32768 + 128) >> 8) for s in samples)
    fmt8 = struct.pack('<HHIIHH', 1, channels, rate, rate * channels, channels, 8)
    body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt8)) + fmt8 + b'data' + struct.pack('<I', len(out)) + out
    if len(out) & 1:
        body += b'\0'
    return b'RIFF' + struct.pack('<I', len(body)) + body


def main():
    source, target = sys.argv[1], sys.argv[2]
    text = open(source).read()
    sizes = {}

    def convert(match):
        name = match.group(1)
        values = [int(v) for v in match.group(3).replace('\n', ' ').split(',') if v.strip()]
        wave = eight_bit(bytes(values))
        sizes[name] = len(wave)
        rows = [', '.join(str(b) for b in wave[i:i + 24]) for i in range(0, len(wave), 24)]
        return 'const uint8_t %s[%d] = {\n    %s\n};' % (name, len(wave), ',\n    '.join(rows))

    text = ARRAY.sub(convert, text)
    for name, size in sizes.items():
        text, count = re.subn(r'(\{ResourceTypeWave, [^{}]*\b%s, )\d+\}' % name, r'\g<1>%d}' % size, text)
        if count != 1:
            raise SystemExit('webwaves: no table entry for %s' % name)
    open(target, 'w').write(text)


if __name__ == '__main__':
    main()

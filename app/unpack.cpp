// SPDX-License-Identifier: GPL-3.0-or-later
// The picture decompressor: an LZ77 stream in the aPLib format, decoded with every read and write checked.
#include "app/assets.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace {

struct UnpackState {
    const uint8_t* in;
    const uint8_t* inEnd;
    uint8_t* out;
    uint8_t* outStart;
    uint8_t* outEnd;
    // The tag's unread bits from bit 31 down, then one marker bit: the tag is used up when only the
    // marker is left.
    uint32_t tag;
    bool failed;
};

constexpr uint32_t TagEmpty = 0x80000000u;

inline int readByte(UnpackState& s) {
    if (s.in >= s.inEnd) {
        s.failed = true;
        return 0;
    }
    return *s.in++;
}

inline int readBit(UnpackState& s) {
    if (s.tag == TagEmpty) s.tag = static_cast<uint32_t>(readByte(s)) << 24 | 0x00800000u;
    int bit = static_cast<int>(s.tag >> 31);
    s.tag <<= 1;
    return bit;
}

// v = 1; v = 2v + bit while the following bit is 1. A value that could not describe anything inside
// the output (more than 2^30) marks the stream as malformed instead of overflowing.
inline uint32_t readGamma(UnpackState& s) {
    uint32_t v = 1;
    do {
        if (v >= 0x40000000u) {
            s.failed = true;
            return 2;
        }
        v = 2 * v + static_cast<uint32_t>(readBit(s));
    } while (readBit(s) && !s.failed);
    return v;
}

inline void copy8(uint8_t* to, const uint8_t* from) {
    uint64_t v;
    std::memcpy(&v, from, sizeof v);
    std::memcpy(to, &v, sizeof v);
}

// Copies length bytes from offset back, so that an offset shorter than the length repeats a pattern.
// Both ends are checked first; no byte outside [out, out + length) is written.
inline bool copyMatch(UnpackState& s, uint32_t offset, uint32_t length) {
    if (offset == 0 || offset > static_cast<size_t>(s.out - s.outStart)) return false;
    if (length > static_cast<size_t>(s.outEnd - s.out)) return false;
    const uint8_t* from = s.out - offset;
    uint8_t* to = s.out;
    uint8_t* end = s.out + length;
    if (offset >= length && length >= 32) {
        std::memcpy(to, from, length);
    } else if (offset >= 8) {
        // Eight bytes at a time: with the source at least eight bytes back, every chunk reads only
        // bytes that are already final, overlapping or not.
        while (end - to >= 8) {
            copy8(to, from);
            to += 8;
            from += 8;
        }
        while (to < end) *to++ = *from++;
    } else if (offset == 1) {
        std::memset(to, *from, length);
    } else {
        while (to < end) *to++ = *from++;
    }
    s.out = end;
    return true;
}

// The fast loop runs while both ends are far away: no token reads more than InputMargin bytes (two gamma
// numbers of at most 30 bit pairs each, their tag bytes, one offset byte), so input reads need no checks,
// and a match that ends OutputSlack bytes before the end may be copied in whole 8- or 16-byte chunks
// whose surplus lands in room that later bytes overwrite. Near either end the careful loop takes over.
constexpr ptrdiff_t InputMargin = 40;
constexpr ptrdiff_t OutputSlack = 16;

inline void copy16(uint8_t* to, const uint8_t* from) {
    uint64_t a, b;
    std::memcpy(&a, from, sizeof a);
    std::memcpy(&b, from + 8, sizeof b);
    std::memcpy(to, &a, sizeof a);
    std::memcpy(to + 8, &b, sizeof b);
}

// A match of the fast loop, checked like copyMatch, copied in chunks when its end leaves the slack free.
inline bool copyMatchWide(UnpackState& s, uint32_t offset, uint32_t length) {
    if (offset == 0 || offset > static_cast<size_t>(s.out - s.outStart)) return false;
    if (length > static_cast<size_t>(s.outEnd - s.out)) return false;
    if (static_cast<ptrdiff_t>(length) > (s.outEnd - s.out) - OutputSlack) return copyMatch(s, offset, length);
    const uint8_t* from = s.out - offset;
    uint8_t* to = s.out;
    uint8_t* const end = s.out + length;
    if (offset >= 16) {
        // Each chunk reads bytes at least sixteen back: all of them already final.
        do {
            copy16(to, from);
            to += 16;
            from += 16;
        } while (to < end);
    } else if (offset >= 8) {
        do {
            copy8(to, from);
            to += 8;
            from += 8;
        } while (to < end);
    } else {
        // A pattern of period `offset` (1 to 7): its first eight bytes one by one, then chunks of eight
        // from the nearest multiple of the period at least eight bytes back, whose bytes are all final.
        static const uint8_t periodAtLeast8[8] = {0, 8, 8, 9, 8, 10, 12, 14};
        for (int i = 0; i < 8; ++i) to[i] = from[i];
        const uint32_t back = periodAtLeast8[offset];
        for (to += 8; to < end; to += 8) copy8(to, to - back);
    }
    s.out = end;
    return true;
}

// Decodes tokens while neither end is near. 1: the end marker was read; 0: an end is near, the careful
// loop carries on from s; -1: the stream is malformed.
int unpackFast(UnpackState& s, uint32_t& lastOffset, bool& lastWasMatch, size_t capacity) {
    if (s.inEnd - s.in < InputMargin) return 0;
    const uint8_t* const inSafe = s.inEnd - InputMargin;
    const uint8_t* in = s.in;
    uint32_t tag = s.tag;
    auto bit = [&]() -> uint32_t {
        if (tag == TagEmpty) tag = static_cast<uint32_t>(*in++) << 24 | 0x00800000u;
        const uint32_t b = tag >> 31;
        tag <<= 1;
        return b;
    };
    // 0 for a number too large to describe anything (a real one is at least 2).
    auto gamma = [&]() -> uint32_t {
        uint32_t v = 1;
        do {
            if (v >= 0x40000000u) return 0;
            v = 2 * v + bit();
        } while (bit());
        return v;
    };
    int result = 0;
    while (in < inSafe && s.outEnd - s.out > OutputSlack) {
        if (tag == TagEmpty) tag = static_cast<uint32_t>(*in++) << 24 | 0x00800000u;
        // The tag's leading zero bits are literals, one byte each and in a row: all of them at once (at
        // most eight; the marker bit stops the count).
        const int literals = std::countl_zero(tag);
        if (literals != 0) {
            copy8(s.out, in);
            s.out += literals;
            in += literals;
            tag <<= literals;
            lastWasMatch = false;
            continue;
        }
        tag <<= 1;
        if (!bit()) {
            const uint32_t v = gamma();
            if (v == 0) {
                result = -1;
                break;
            }
            uint32_t offset;
            uint32_t length;
            if (!lastWasMatch && v == 2) {
                offset = lastOffset;
                length = gamma();
                if (offset == 0) length = 0;
            } else {
                const uint32_t high = lastWasMatch ? v - 2 : v - 3;
                if (high > (capacity >> 8)) {
                    result = -1;
                    break;
                }
                offset = (high << 8) + static_cast<uint32_t>(*in++);
                length = gamma();
                if (length == 0) {
                    result = -1;
                    break;
                }
                if (offset >= 32000) ++length;
                if (offset >= 1280) ++length;
                if (offset < 128) length += 2;
                lastOffset = offset;
            }
            if (length == 0 || !copyMatchWide(s, offset, length)) {
                result = -1;
                break;
            }
            lastWasMatch = true;
            continue;
        }
        if (!bit()) {
            const uint32_t b = *in++;
            const uint32_t offset = b >> 1;
            if (offset == 0) {
                result = 1;   // end of stream
                break;
            }
            if (!copyMatchWide(s, offset, 2 + (b & 1))) {
                result = -1;
                break;
            }
            lastOffset = offset;
            lastWasMatch = true;
            continue;
        }
        uint32_t n = bit() << 3;
        n |= bit() << 2;
        n |= bit() << 1;
        n |= bit();
        if (n > static_cast<size_t>(s.out - s.outStart)) {
            result = -1;
            break;
        }
        *s.out = n != 0 ? *(s.out - n) : 0;
        ++s.out;
        lastWasMatch = false;
    }
    s.in = in;
    s.tag = tag;
    return result;
}

}   // namespace

long unpack(const uint8_t* source, size_t sourceSize, uint8_t* destination, size_t capacity) {
    if (!source || sourceSize < 5) return -1;
    if (!destination && capacity > 0) return -1;
    UnpackState s{source + 4, source + sourceSize, destination, destination, destination + capacity, TagEmpty, false};

    // The first byte is always a plain literal.
    int first = readByte(s);
    if (s.out >= s.outEnd) return -1;
    *s.out++ = static_cast<uint8_t>(first);

    uint32_t lastOffset = 0;   // 0: no offset seen yet
    bool lastWasMatch = false;
    const int fast = unpackFast(s, lastOffset, lastWasMatch, capacity);
    if (fast < 0) return -1;
    if (fast > 0) return static_cast<long>(s.out - s.outStart);
    for (;;) {
        if (s.failed) return -1;
        if (!readBit(s)) {
            int b = readByte(s);
            if (s.failed || s.out >= s.outEnd) return -1;
            *s.out++ = static_cast<uint8_t>(b);
            lastWasMatch = false;
            continue;
        }
        if (!readBit(s)) {
            uint32_t v = readGamma(s);
            if (s.failed) return -1;
            uint32_t offset;
            uint32_t length;
            if (!lastWasMatch && v == 2) {
                if (lastOffset == 0) return -1;
                offset = lastOffset;
                length = readGamma(s);
            } else {
                uint32_t high = lastWasMatch ? v - 2 : v - 3;
                if (high > (capacity >> 8)) return -1;   // reaches further back than any output
                offset = (high << 8) + static_cast<uint32_t>(readByte(s));
                length = readGamma(s);
                if (offset >= 32000) ++length;
                if (offset >= 1280) ++length;
                if (offset < 128) length += 2;
                lastOffset = offset;
            }
            if (s.failed || !copyMatch(s, offset, length)) return -1;
            lastWasMatch = true;
            continue;
        }
        if (!readBit(s)) {
            uint32_t b = static_cast<uint32_t>(readByte(s));
            if (s.failed) return -1;
            uint32_t offset = b >> 1;
            if (offset == 0) break;   // end of stream
            if (!copyMatch(s, offset, 2 + (b & 1))) return -1;
            lastOffset = offset;
            lastWasMatch = true;
            continue;
        }
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n = (n << 1) | static_cast<uint32_t>(readBit(s));
        if (s.failed || s.out >= s.outEnd) return -1;
        if (n != 0) {
            if (n > static_cast<size_t>(s.out - s.outStart)) return -1;
            *s.out = *(s.out - n);
            ++s.out;
        } else {
            *s.out++ = 0;
        }
        lastWasMatch = false;
    }
    return static_cast<long>(s.out - s.outStart);
}

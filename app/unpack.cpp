// SPDX-License-Identifier: GPL-3.0-or-later
// The picture decompressor: an LZ77 stream in the aPLib format, decoded with every read and write checked.
#include "app/assets.h"

#include <array>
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

// The fast loop runs while both ends are far away: no token reads more than InputMargin bytes (a refill, an
// offset byte and the two eight-byte windows its numbers are read from), so input reads need no checks, and a
// match that ends OutputSlack bytes before the end may be copied in whole 8- or 16-byte chunks whose surplus
// lands in room that later bytes overwrite. Near either end the careful loop takes over.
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
    if (offset >= 8) {
        // Chunks of eight in order, each reading bytes at least eight back, all of them already final. The
        // first sixteen bytes always, whatever the length (most matches are that short): no branch on it.
        copy8(to, from);
        copy8(to + 8, from + 8);
        if (length > 16) {
            to += 16;
            from += 16;
            if (offset >= 16) {
                do {
                    copy16(to, from);
                    to += 16;
                    from += 16;
                } while (to < end);
            } else {
                do {
                    copy8(to, from);
                    to += 8;
                    from += 8;
                } while (to < end);
            }
        }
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

// The fast loop's tag: its unread bits from bit 63 down, then the marker bit.
constexpr uint64_t Tag64Empty = 1ull << 63;

inline uint64_t loadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// Until the next byte is taken from the input, the bits to come are the tag's unread ones followed by the
// bytes at `in`, which become tag bytes in turn: 64 of them in one word, the window.
struct Window {
    uint64_t bits;
    uint32_t tagBits;   // how many of them are the tag's (0 to 8)
};

inline Window windowAt(uint64_t tag, const uint8_t* in) {
    const uint32_t tagBits = 63 - static_cast<uint32_t>(__builtin_ctzll(tag));   // the marker: never zero
    return {(tag & (tag - 1)) | (loadBigEndian64(in) >> tagBits), tagBits};
}

// The tag and input position once the first `used` bits of the window are read (1 to 34: two bits and a
// number of at most WindowPairs pairs; the window then also holds the whole of the last byte reached, as long
// as used stays below 57): the bytes whose bits were reached are taken as tag bytes, the last one's unread
// bits stay in the tag. When the next read is a bit (`bitFollows`), a used-up tag takes the next byte at
// once, as that bit's read would.
inline void consume(const Window& w, uint32_t used, bool bitFollows, uint64_t& tag, const uint8_t*& in) {
    const uint32_t bytes = (used + 7 + static_cast<uint32_t>(bitFollows) - w.tagBits) >> 3;
    in += bytes;
    const uint32_t left = w.tagBits + 8 * bytes - used;   // 0 to 8, and not 0 when a bit follows
    tag = ((w.bits << used) & ~(~0ull >> left)) | (Tag64Empty >> left);
}

// The bits 7, 5, 3, 1 of a byte, packed into four: the value bits of four gamma pairs.
constexpr auto valueBitsTable = [] {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b] = static_cast<uint8_t>((b >> 4 & 8) | (b >> 3 & 4) | (b >> 2 & 2) | (b >> 1 & 1));
    return t;
}();

// The odd bits of x (63, 61, ..., 1) packed into the low half, bit 63 becoming bit 31.
inline uint64_t oddBits(uint64_t x) {
    x = (x >> 1) & 0x5555555555555555ull;
    x = (x | x >> 1) & 0x3333333333333333ull;
    x = (x | x >> 2) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | x >> 4) & 0x00FF00FF00FF00FFull;
    x = (x | x >> 8) & 0x0000FFFF0000FFFFull;
    return (x | x >> 16) & 0x00000000FFFFFFFFull;
}

// A gamma number whose bit pairs start at bit 63 of g: its value and how many bits it takes. The pairs end
// at the first clear second bit. Value 0: more than WindowPairs pairs (a number of 2^17 or more), which the
// window does not decode; the careful reader takes such a token.
struct Gamma {
    uint32_t value;
    uint32_t bits;
};

constexpr uint32_t WindowPairs = 16;

inline Gamma gammaAt(uint64_t g) {
    const uint64_t stops = (~g & 0x5555555555555555ull) | 1;
    const uint32_t pairs = (static_cast<uint32_t>(__builtin_clzll(stops)) + 1) >> 1;
    if (pairs <= 8) {
        const uint32_t value = static_cast<uint32_t>(valueBitsTable[g >> 56]) << 4 | valueBitsTable[g >> 48 & 0xFF];
        return {(1u << pairs) | (value >> (8 - pairs)), 2 * pairs};
    }
    if (pairs > WindowPairs) return {0, 0};
    return {(1u << pairs) | static_cast<uint32_t>(oddBits(g) >> (32 - pairs)), 2 * pairs};
}

// Decodes tokens while neither end is near. 1: the end marker was read; 0: an end is near, or the next token
// holds a number too long for the window; the careful reader carries on from s; -1: the stream is malformed.
int unpackFast(UnpackState& s, uint32_t& lastOffset, bool& lastWasMatch, size_t capacity) {
    if (s.inEnd - s.in < InputMargin) return 0;
    const uint8_t* const inSafe = s.inEnd - InputMargin;
    const uint8_t* in = s.in;
    uint64_t tag = static_cast<uint64_t>(s.tag) << 32;
    int result = 0;
    while (in < inSafe && s.outEnd - s.out > OutputSlack) {
        if (tag == Tag64Empty) tag = static_cast<uint64_t>(*in++) << 56 | 1ull << 55;
        // The tag's leading zero bits are literals, one byte each and in a row: all of them at once (at
        // most eight; the marker bit stops the count, so the tag is never zero), copied whether there are
        // any or not, as what comes next is not foreseeable. Unless the run used up the tag it ended at a
        // set bit, and the next token is decoded right here (the margins hold it too: the run took at most
        // nine input bytes and eight output bytes, and the copies check their end).
        const int literals = __builtin_clzll(tag);
        copy8(s.out, in);
        s.out += literals;
        in += literals;
        tag <<= literals;
        lastWasMatch = lastWasMatch && literals == 0;
        if (tag == Tag64Empty) continue;
        const Window w = windowAt(tag, in);
        if (!(w.bits >> 62 & 1)) {
            // 10: a match with a gamma-coded offset, or the repeat of the last offset. A number too long for
            // the window leaves the whole token to the careful reader.
            const uint64_t tokenTag = tag;
            const uint8_t* const tokenIn = in;
            const Gamma v = gammaAt(w.bits << 2);
            if (v.value == 0) break;
            consume(w, 2 + v.bits, false, tag, in);
            const bool repeat = !lastWasMatch && v.value == 2;
            uint32_t offset = lastOffset;
            if (repeat) {
                if (offset == 0) {
                    result = -1;
                    break;
                }
            } else {
                const uint32_t high = lastWasMatch ? v.value - 2 : v.value - 3;
                if (high > (capacity >> 8)) {
                    result = -1;
                    break;
                }
                offset = (high << 8) + static_cast<uint32_t>(*in++);
            }
            const Window lw = windowAt(tag, in);
            const Gamma l = gammaAt(lw.bits);
            if (l.value == 0) {
                tag = tokenTag;
                in = tokenIn;
                break;
            }
            consume(lw, l.bits, true, tag, in);
            uint32_t length = l.value;
            if (!repeat) {
                // By the offset's class, summed rather than branched on: offsets vary too much to foresee.
                length += static_cast<uint32_t>(offset >= 32000) + static_cast<uint32_t>(offset >= 1280) +
                          2 * static_cast<uint32_t>(offset < 128);
                lastOffset = offset;
            }
            if (!copyMatchWide(s, offset, length)) {
                result = -1;
                break;
            }
            lastWasMatch = true;
            continue;
        }
        if (!(w.bits >> 61 & 1)) {
            // 110: a short match, its offset and length in the next byte.
            consume(w, 3, false, tag, in);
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
        // 111: one byte from up to 15 back, or a zero.
        const uint32_t n = static_cast<uint32_t>(w.bits >> 57) & 15;
        consume(w, 7, true, tag, in);
        if (n > static_cast<size_t>(s.out - s.outStart)) {
            result = -1;
            break;
        }
        // A zero is the byte one back masked off, so that neither case needs a branch.
        const uint32_t back = n + static_cast<uint32_t>(n == 0);
        *s.out = static_cast<uint8_t>(*(s.out - back) & (0u - static_cast<uint32_t>(n != 0)));
        ++s.out;
        lastWasMatch = false;
    }
    s.in = in;
    s.tag = static_cast<uint32_t>(tag >> 32);
    return result;
}

// Decodes one token with every read checked. 1: the end marker was read; 0: carry on; -1: the stream is
// malformed.
int unpackToken(UnpackState& s, uint32_t& lastOffset, bool& lastWasMatch, size_t capacity) {
    if (!readBit(s)) {
        int b = readByte(s);
        if (s.failed || s.out >= s.outEnd) return -1;
        *s.out++ = static_cast<uint8_t>(b);
        lastWasMatch = false;
        return 0;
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
        return 0;
    }
    if (!readBit(s)) {
        uint32_t b = static_cast<uint32_t>(readByte(s));
        if (s.failed) return -1;
        uint32_t offset = b >> 1;
        if (offset == 0) return 1;   // end of stream
        if (!copyMatch(s, offset, 2 + (b & 1))) return -1;
        lastOffset = offset;
        lastWasMatch = true;
        return 0;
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
    return 0;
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
    // The fast loop as long as it can go on; each time it stops, one token read with every check.
    for (;;) {
        int result = unpackFast(s, lastOffset, lastWasMatch, capacity);
        if (result == 0) result = unpackToken(s, lastOffset, lastWasMatch, capacity);
        if (result < 0) return -1;
        if (result > 0) return static_cast<long>(s.out - s.outStart);
    }
}

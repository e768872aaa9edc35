// The picture decompressor: an LZ77 stream in the aPLib format, decoded with every read and write checked.
#include "app/assets.h"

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

}  // namespace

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

// SPDX-License-Identifier: GPL-3.0-or-later
// The asset store and its decoder: hand-built streams, malformed input, loose files, the built-in catalogue and cues.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/cues.h"
#include "platform/headless/headless.h"
#include "resources/resources.h"
#include "support/test_support.h"

namespace {

// Builds a stream bit by bit the way the decoder reads it: tag bytes are placed in the byte stream at the
// moment their first bit is needed.
struct StreamBuilder {
    // Holds the whole stream so far, with the size header first. When byte() writes the first
    // output byte and bits follow, the first tag byte lands at index 5.
    std::vector<uint8_t> bytes;
    // Index of the tag byte now being filled; an index stays right when the vector grows and moves
    // its storage.
    size_t tagPos = 0;
    // Bits still free in that tag byte; at 0 the next bit() has to reserve a new one.
    int bitsLeft = 0;

    explicit StreamBuilder(uint32_t unpackedSize) {
        // The header is the size plus PackedSizeBias, low byte first. The unsigned sum wraps at
        // 2^32, so a test can declare whatever size it likes, including one the loader must
        // refuse.
        uint32_t word = unpackedSize + PackedSizeBias;
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    }
    // Fills a tag byte from its highest bit down: the first bit lands on 0x80, the eighth on 0x01.
    // Data bytes pushed in between go behind the reserved tag byte, which is why bits and bytes
    // must be added in the order the decoder reads them.
    StreamBuilder& bit(int b) {
        if (bitsLeft == 0) {
            tagPos = bytes.size();
            bytes.push_back(0);
            bitsLeft = 8;
        }
        --bitsLeft;
        if (b) bytes[tagPos] |= static_cast<uint8_t>(1 << bitsLeft);
        return *this;
    }
    StreamBuilder& bits(const char* pattern) {
        for (const char* p = pattern; *p; ++p) bit(*p == '1');
        return *this;
    }
    StreamBuilder& byte(uint8_t b) {
        bytes.push_back(b);
        return *this;
    }
    // Writes the binary digits of v below its top one, each followed by 1 if another digit comes
    // and 0 after the last: 2 gives 00, 3 gives 10, 5 (binary 101) gives 0110. v must be at least
    // 2, since 1 would write nothing and 0 has no top digit for the loop to find.
    StreamBuilder& gamma(uint32_t v) {
        int top = 31;
        while (!(v >> top)) --top;
        for (int i = top - 1; i >= 0; --i) bit((v >> i) & 1).bit(i > 0);
        return *this;
    }
    // The 0 bit goes first, so that a tag byte it may have to reserve stands before the character.
    StreamBuilder& literal(char c) { return bit(0).byte(static_cast<uint8_t>(c)); }
    // The byte carries the offset in its upper seven bits and the length minus 2 in the lowest:
    // 0x05 is offset 2, length 3.
    StreamBuilder& shortMatch(uint8_t b) { return bits("110").byte(b); }
    // A short match with offset 0 can't copy anything, so the byte 0 serves as the end marker.
    StreamBuilder& end() { return shortMatch(0); }
};

// Runs the decoder with room for capacity bytes; the result as text, or "<refused>".
std::string decode(const std::vector<uint8_t>& stream, size_t capacity = 4096) {
    // One guard byte lies behind the room that unpack is told about, so a write just past the
    // capacity shows up as a changed 0xEE.
    std::vector<uint8_t> out(capacity + 1, 0xEE);
    long n = unpack(stream.data(), stream.size(), out.data(), capacity);
    if (n < 0) return "<refused>";
    EXPECT_EQ(out[capacity], 0xEE) << "wrote past the capacity";
    return std::string(out.begin(), out.begin() + n);
}

// The format read plainly, one bit at a time, in 64-bit arithmetic: the decoder must agree with it on every
// stream, valid or not (the same bytes, or a refusal from both). A number is refused past 30 bit pairs.
long plainUnpack(const std::vector<uint8_t>& source, size_t capacity, std::vector<uint8_t>* out) {
    out->clear();
    if (source.size() < 5) return -1;
    size_t at = 4;
    bool bad = false;
    uint32_t tag = 0;
    int tagLeft = 0;
    auto byte = [&]() -> uint32_t {
        if (at >= source.size()) {
            bad = true;
            return 0;
        }
        return source[at++];
    };
    auto bit = [&]() -> uint32_t {
        if (tagLeft == 0) {
            tag = byte();
            tagLeft = 8;
        }
        return tag >> --tagLeft & 1;
    };
    auto number = [&]() -> uint64_t {
        uint64_t v = 1;
        for (int pairs = 0; !bad; ++pairs) {
            if (pairs == 30) {
                bad = true;
                break;
            }
            v = 2 * v + bit();
            if (!bit()) break;
        }
        return v;
    };
    auto copy = [&](uint64_t offset, uint64_t length) {
        if (bad || offset == 0 || offset > out->size() || length > capacity - out->size()) return false;
        for (uint64_t i = 0; i < length; ++i) out->push_back((*out)[out->size() - offset]);
        return true;
    };
    const uint32_t first = byte();
    if (bad || capacity == 0) return -1;
    out->push_back(static_cast<uint8_t>(first));
    uint64_t lastOffset = 0;
    bool lastWasMatch = false;
    for (;;) {
        if (!bit()) {
            const uint32_t b = byte();
            if (bad || out->size() >= capacity) return -1;
            out->push_back(static_cast<uint8_t>(b));
            lastWasMatch = false;
        } else if (!bit()) {
            const uint64_t v = number();
            if (bad) return -1;
            if (!lastWasMatch && v == 2) {
                if (lastOffset == 0) return -1;
                if (!copy(lastOffset, number())) return -1;
            } else {
                const uint64_t offset = (v - (lastWasMatch ? 2 : 3)) * 256 + byte();
                const uint64_t length = number() + (offset >= 32000) + (offset >= 1280) + 2 * (offset < 128);
                if (!copy(offset, length)) return -1;
                lastOffset = offset;
            }
            lastWasMatch = true;
        } else if (!bit()) {
            const uint32_t b = byte();
            if (bad) return -1;
            if (b >> 1 == 0) return static_cast<long>(out->size());
            if (!copy(b >> 1, 2 + (b & 1))) return -1;
            lastOffset = b >> 1;
            lastWasMatch = true;
        } else {
            uint32_t n = 0;
            for (int i = 0; i < 4; ++i) n = n << 1 | bit();
            if (bad || out->size() >= capacity || n > out->size()) return -1;
            out->push_back(n != 0 ? (*out)[out->size() - n] : 0);
            lastWasMatch = false;
        }
    }
}

// A valid stream of random tokens of every kind and its unpacked bytes: literals, matches from every offset
// class (the repeat form included), short matches, single bytes, and now and then a run long enough that
// its length number has 17 bit pairs.
struct RandomStream {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> expected;
};

RandomStream randomStream(uint32_t seed, size_t size) {
    uint32_t state = seed;
    auto next = [&state](uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    StreamBuilder s(0);
    std::vector<uint8_t> out;
    auto copy = [&out](uint32_t offset, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i) out.push_back(out[out.size() - offset]);
    };
    out.push_back(static_cast<uint8_t>(next(256)));
    s.byte(out.back());
    bool lastWasMatch = false;
    uint32_t lastOffset = 0;
    while (out.size() < size) {
        const uint32_t kind = next(10);
        // Mostly short; now and then of any size from 1 to 17 bit pairs.
        const uint32_t pairs = 1 + next(17);
        const uint32_t length = next(30) == 0 ? (1u << pairs) + next(1u << pairs) : 2 + next(14);
        if (kind < 4) {
            out.push_back(static_cast<uint8_t>(next(3) == 0 ? next(256) : 'a' + next(4)));
            s.literal(static_cast<char>(out.back()));
            lastWasMatch = false;
        } else if (kind < 7) {
            static const uint32_t limits[] = {8, 16, 128, 1280, 32000, 70000};
            const uint32_t limit = std::min<uint32_t>(limits[next(6)], static_cast<uint32_t>(out.size()));
            const uint32_t offset = 1 + next(limit);
            s.bits("10").gamma((offset >> 8) + (lastWasMatch ? 2 : 3)).byte(static_cast<uint8_t>(offset)).gamma(length);
            copy(offset, length + (offset >= 32000) + (offset >= 1280) + 2 * (offset < 128));
            lastOffset = offset;
            lastWasMatch = true;
        } else if (kind == 7 && !lastWasMatch && lastOffset != 0) {
            s.bits("10").gamma(2).gamma(length);
            copy(lastOffset, length);
            lastWasMatch = true;
        } else if (kind == 8) {
            const uint32_t offset = 1 + next(std::min<uint32_t>(127, static_cast<uint32_t>(out.size())));
            const uint32_t extra = next(2);
            s.shortMatch(static_cast<uint8_t>(offset << 1 | extra));
            copy(offset, 2 + extra);
            lastOffset = offset;
            lastWasMatch = true;
        } else {
            const uint32_t n = next(std::min<uint32_t>(16, static_cast<uint32_t>(out.size()) + 1));
            s.bits("111").bit(n >> 3 & 1).bit(n >> 2 & 1).bit(n >> 1 & 1).bit(n & 1);
            out.push_back(n != 0 ? out[out.size() - n] : 0);
            lastWasMatch = false;
        }
    }
    s.end();
    const uint32_t word = static_cast<uint32_t>(out.size()) + PackedSizeBias;
    for (int i = 0; i < 4; ++i) s.bytes[i] = static_cast<uint8_t>(word >> (8 * i));
    return {s.bytes, out};
}

// The decoder's answer with exactly sized buffers (a step outside either is a fault the sanitizers see),
// compared with the plain reading's.
void expectAgreement(const std::vector<uint8_t>& stream, size_t capacity, const std::string& what) {
    std::vector<uint8_t> plain;
    const long expected = plainUnpack(stream, capacity, &plain);
    const std::vector<uint8_t> exact(stream);
    std::vector<uint8_t> out(capacity);
    const long n = unpack(exact.data(), exact.size(), out.data(), capacity);
    ASSERT_EQ(n, expected) << what;
    if (n > 0) {
        ASSERT_TRUE(std::equal(plain.begin(), plain.end(), out.begin())) << what;
    }
}

// Creates the missing folders on the way, since a fresh data folder is empty, and replaces a file
// that is already there.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Walks the global list to its null end, so a node left behind by a failed or finished open is
// counted too.
int countNodes() {
    int n = 0;
    for (AssetNode* node = assetList; node; node = node->next) ++n;
    return n;
}

bool bakerPresent() { return std::filesystem::exists(std::string(MARBOLO_SOURCE_DIR) + "/tools/bake/CMakeLists.txt"); }

// Type and number must both match, because the table holds other resource types too; nullptr when
// the picture isn't built in.
const ResourceEntry* findPicture(int number) {
    for (int i = 0; i < resourceCount; ++i) {
        if (resourceTable[i].type == ResourceTypeKart && resourceTable[i].number == number) return &resourceTable[i];
    }
    return nullptr;
}

uint32_t word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}   // namespace

// ---- Decoder ----

TEST(Unpack, HandBuiltStreams) {
    // One stream and the exact text it must unpack to; what names the case in a failure message.
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        std::string expected;
    };
    // In "1110010" the prefix 111 is followed by a four-bit offset, here 2, so "abc" gains the
    // byte 2 back, 'b'. Offset 0 writes a zero byte instead, which is why that expected string is
    // given with its length.
    const Case cases[] = {
        {"first byte then the end marker", StreamBuilder(1).byte('a').end().bytes, "a"},
        {"literals", StreamBuilder(3).byte('a').literal('b').literal('c').end().bytes, "abc"},
        {"short match 0x05: 3 bytes from 2 back", StreamBuilder(5).byte('a').literal('b').shortMatch(0x05).end().bytes,
         "ababa"},
        {"short match 0x04: 2 bytes from 2 back", StreamBuilder(4).byte('a').literal('b').shortMatch(0x04).end().bytes,
         "abab"},
        {"single byte: zero", StreamBuilder(2).byte('a').bits("1110000").end().bytes, std::string("a\0", 2)},
        {"single byte: 2 back", StreamBuilder(4).byte('a').literal('b').literal('c').bits("1110010").end().bytes,
         "abcb"},
        // After a literal, v = 2 repeats the last offset (2): "bc" again.
        {"repeat after a literal",
         StreamBuilder(7).byte('a').literal('b').shortMatch(0x04).literal('c').bits("10").gamma(2).gamma(2).end().bytes,
         "ababcbc"},
        // Right after a match, v = 2 is high byte 0: offset 3, length 2 + 2 (offset below 128).
        {"v = 2 after a match is high byte 0",
         StreamBuilder(8).byte('a').literal('b').shortMatch(0x04).bits("10").gamma(2).byte(3).gamma(2).end().bytes,
         "ababbabb"},
        // After a literal, v = 3 is high byte 0: offset 1 repeats the last byte, length 5 + 2.
        {"gamma match, overlapping run", StreamBuilder(8).byte('z').bits("10").gamma(3).byte(1).gamma(5).end().bytes,
         "zzzzzzzz"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.stream), c.expected) << c.what;
}

// The match length grows by one at offset 1280, by one more at 32000, and by two below 128.
TEST(Unpack, LengthAdjustmentByOffset) {
    const struct {
        uint32_t offset;
        uint32_t extra;
    } cases[] = {{127, 2}, {128, 0}, {1279, 0}, {1280, 1}, {31999, 1}, {32000, 2}, {40000, 2}};
    for (const auto& c : cases) {
        const uint32_t fill = 40001;   // bytes written before the match under test
        StreamBuilder s(fill + 2 + c.extra);
        s.byte(7).bits("10").gamma(3).byte(1).gamma(fill - 1 - 2);   // a run of fill bytes
        s.bits("10").gamma((c.offset >> 8) + 2).byte(static_cast<uint8_t>(c.offset & 0xFF)).gamma(2).end();
        std::vector<uint8_t> out(fill + 8);
        long n = unpack(s.bytes.data(), s.bytes.size(), out.data(), out.size());
        EXPECT_EQ(n, static_cast<long>(fill + 2 + c.extra)) << "offset " << c.offset;
        // The same match far from both ends: bytes after the end marker and room to spare.
        for (int i = 0; i < 64; ++i) s.byte(0xFF);
        out.assign(fill + 64, 0);
        n = unpack(s.bytes.data(), s.bytes.size(), out.data(), out.size());
        EXPECT_EQ(n, static_cast<long>(fill + 2 + c.extra)) << "offset " << c.offset << ", far from the ends";
    }
}

TEST(Unpack, MalformedStreamsAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        size_t capacity;
    };
    const Case cases[] = {
        {"no end marker", StreamBuilder(2).byte('a').literal('b').bytes, 16},
        {"header only", StreamBuilder(1).bytes, 16},
        {"short match before the start", StreamBuilder(3).byte('a').shortMatch(0x05 << 1).end().bytes, 16},
        {"gamma match before the start", StreamBuilder(9).byte('a').bits("10").gamma(3).byte(2).gamma(2).end().bytes,
         16},
        {"offset beyond any output", StreamBuilder(9).byte('a').bits("10").gamma(200).byte(2).gamma(2).end().bytes, 16},
        {"repeat before any offset", StreamBuilder(4).byte('a').literal('b').bits("10").gamma(2).gamma(2).end().bytes,
         16},
        {"single byte before the start", StreamBuilder(2).byte('a').bits("1110101").end().bytes, 16},
        {"writes past the capacity", StreamBuilder(5).byte('a').literal('b').shortMatch(0x05).end().bytes, 4},
        {"literal past the capacity", StreamBuilder(2).byte('a').literal('b').end().bytes, 1},
        {"first byte past a zero capacity", StreamBuilder(1).byte('a').end().bytes, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.stream, c.capacity), "<refused>") << c.what;

    // A gamma number that never ends must be refused, not overflow.
    StreamBuilder endless(16);
    endless.byte('a').bits("10");
    for (int i = 0; i < 80; ++i) endless.bits("11");
    endless.byte(0).byte(0);
    EXPECT_EQ(decode(endless.bytes, 16), "<refused>");
    // Too short to hold a header and a first byte.
    for (size_t n = 0; n < 5; ++n) {
        std::vector<uint8_t> tiny(n, 0);
        EXPECT_EQ(decode(tiny), "<refused>") << n << " bytes";
    }
}

// The same faults inside a long stream, where the decoder is far from both ends of its input and output
// and takes its quicker steps: each is refused there too, and the intact stream decodes in full.
TEST(Unpack, MalformedTokensFarFromTheEndsAreRefused) {
    // Four literals, the token under test, then 80 literals and the end marker.
    auto around = [](const std::function<void(StreamBuilder&)>& token) {
        StreamBuilder s(4096);
        s.byte('a').literal('b').literal('c').literal('d');
        token(s);
        for (int i = 0; i < 80; ++i) s.literal(static_cast<char>('e' + i % 20));
        s.end();
        return s.bytes;
    };
    auto endless = [](StreamBuilder& s) {
        for (int i = 0; i < 40; ++i) s.bits("11");
        s.bits("10");
    };
    const struct {
        const char* what;
        std::function<void(StreamBuilder&)> token;
    } cases[] = {
        {"endless offset number",
         [&](StreamBuilder& s) {
             s.bits("10");
             endless(s);
         }},
        {"endless length after a short offset",
         [&](StreamBuilder& s) {
             s.bits("10").gamma(3).byte(2);
             endless(s);
         }},
        {"endless length after a long offset",
         [&](StreamBuilder& s) {
             s.bits("10").gamma(8).byte(0);
             endless(s);
         }},
        {"endless repeat length",
         [&](StreamBuilder& s) {
             s.shortMatch(0x04).literal('x').bits("10").gamma(2);
             endless(s);
         }},
        {"offset zero", [](StreamBuilder& s) { s.bits("10").gamma(3).byte(0).gamma(2); }},
        {"offset before the start", [](StreamBuilder& s) { s.bits("10").gamma(3).byte(9).gamma(2); }},
        {"offset beyond any output", [](StreamBuilder& s) { s.bits("10").gamma(200).byte(2).gamma(2); }},
        {"repeat before any offset", [](StreamBuilder& s) { s.bits("10").gamma(2).gamma(2); }},
        {"short match before the start", [](StreamBuilder& s) { s.shortMatch(0x05 << 1); }},
        {"single byte before the start", [](StreamBuilder& s) { s.bits("1110101"); }},
        {"match past the capacity", [](StreamBuilder& s) { s.bits("10").gamma(3).byte(1).gamma(5000); }},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(around(c.token)), "<refused>") << c.what;
    const std::string good = decode(around([](StreamBuilder& s) { s.bits("10").gamma(3).byte(3).gamma(2); }));
    ASSERT_EQ(good.size(), 4u + 4u + 80u);
    EXPECT_EQ(good.substr(0, 9), "abcdbcdbe");
}

// Every proper prefix of a valid stream lacks its end marker and must be refused; flipped bits and random
// bytes may decode to anything but never past the capacity or outside the source.
TEST(Unpack, TruncatedAndCorruptedStreams) {
    StreamBuilder s(9);
    // Each token kind takes part: "ab", three bytes from 2 back give "ababa", a literal 'c', the
    // repeated offset 2 adds "ac", and the single byte 3 back adds the last 'c'.
    s.byte('a').literal('b').shortMatch(0x05).literal('c').bits("10").gamma(2).gamma(2).bits("1110011").end();
    ASSERT_EQ(decode(s.bytes), "ababacacc");
    for (size_t n = 0; n < s.bytes.size(); ++n) {
        std::vector<uint8_t> prefix(s.bytes.begin(), s.bytes.begin() + n);
        EXPECT_EQ(decode(prefix), "<refused>") << n << " bytes";
    }
    // The fixed seed gives the same streams on each run, so a failing round can be repeated.
    uint32_t seed = 12345;
    // Stores the new state, then returns its upper 16 bits, because the low bits of such a
    // generator repeat after very few steps.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> stream = s.bytes;
        if (round % 2) {
            // Odd rounds flip a single bit from index 4 on, so the header stays as it was and the
            // damage falls on the tokens.
            stream[4 + next() % (stream.size() - 4)] ^= static_cast<uint8_t>(1 << (next() % 8));
        } else {
            // Even rounds keep the four header bytes and fill the rest with random ones, for a
            // total of 5 to 44 bytes, so there is at least a first byte to decode.
            stream.resize(5 + next() % 40);
            for (size_t i = 4; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(next());
        }
        // Exact-size copies so that reads past the end are caught by sanitizers and page guards alike.
        std::vector<uint8_t> exact(stream);
        std::vector<uint8_t> out(24);
        long n = unpack(exact.data(), exact.size(), out.data(), out.size());
        EXPECT_LE(n, 24);
        // A refusal is exactly -1; other negative results are not part of the contract.
        EXPECT_GE(n, -1);
    }
}

// Random valid streams of every token kind, large enough that most tokens are far from both ends: each
// decodes to its bytes in exactly its room, is refused with one byte less, and ignores bytes after its end
// marker (which keep the input's end far away up to the last token).
TEST(Unpack, RandomStreamsOfEveryTokenKind) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const RandomStream r = randomStream(seed, seed % 4 == 0 ? 300000 : 2000 + 500 * seed);
        const std::string what = "seed " + std::to_string(seed);
        std::vector<uint8_t> out(r.expected.size());
        ASSERT_EQ(unpack(r.bytes.data(), r.bytes.size(), out.data(), out.size()), static_cast<long>(out.size()))
            << what;
        EXPECT_TRUE(out == r.expected) << what;
        EXPECT_EQ(unpack(r.bytes.data(), r.bytes.size(), out.data(), out.size() - 1), -1) << what;
        std::vector<uint8_t> padded(r.bytes);
        padded.insert(padded.end(), 64, 0xFF);
        std::fill(out.begin(), out.end(), 0);
        ASSERT_EQ(unpack(padded.data(), padded.size(), out.data(), out.size()), static_cast<long>(out.size())) << what;
        EXPECT_TRUE(out == r.expected) << what;
    }
}

// Damaged streams, as a hostile file would bring them: the decoder and the plain reading give the same
// answer, bytes or refusal, at every room from too little to plenty.
TEST(Unpack, DamagedStreamsAgreeWithAPlainReading) {
    uint32_t state = 777;
    auto next = [&state](uint32_t below) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % below;
    };
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        const RandomStream r = randomStream(100 + seed, 3000 + 700 * seed);
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> stream = r.bytes;
            const uint32_t body = static_cast<uint32_t>(stream.size() - 4);
            switch (round % 5) {
                case 0:
                    stream[4 + next(body)] ^= static_cast<uint8_t>(1 << next(8));
                    break;
                case 1:
                    stream.resize(5 + next(body));
                    break;
                case 2:
                    for (int i = 0; i < 4; ++i) stream[4 + next(body)] = static_cast<uint8_t>(next(256));
                    break;
                case 3: {
                    // A stretch of set bits: numbers that never end, tokens of 111 in a row.
                    const uint32_t at = 4 + next(body);
                    for (uint32_t i = at; i < std::min<size_t>(stream.size(), at + 1 + next(40)); ++i) stream[i] = 0xFF;
                    break;
                }
                default:
                    stream[4 + next(body)] ^= static_cast<uint8_t>(1 << next(8));
                    stream.resize(stream.size() - next(std::min<uint32_t>(body, 60)));
                    break;
            }
            const size_t rooms[] = {r.expected.size(), r.expected.size() - 1 - next(40), r.expected.size() + 100};
            for (size_t room : rooms) {
                expectAgreement(stream, room, "seed " + std::to_string(seed) + " round " + std::to_string(round));
            }
        }
    }
}

// Every match from 1 to 40 back with every length up to 40, far from both ends: the short periods repeat
// their pattern and the wide copies take exactly their bytes.
TEST(Unpack, MatchesOfEveryShortOffsetAndLength) {
    for (uint32_t offset = 1; offset <= 40; ++offset) {
        for (uint32_t length = 2; length <= 40; ++length) {
            StreamBuilder s(0);
            std::vector<uint8_t> expected;
            s.byte('A');
            expected.push_back('A');
            for (int i = 1; i < 48; ++i) {
                expected.push_back(static_cast<uint8_t>('A' + i % 23));
                s.literal(static_cast<char>(expected.back()));
            }
            // Offsets below 128 add two to the coded length.
            if (length >= 4) {
                s.bits("10").gamma(3).byte(static_cast<uint8_t>(offset)).gamma(length - 2);
            } else {
                s.shortMatch(static_cast<uint8_t>(offset << 1 | (length - 2)));
            }
            for (uint32_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - offset]);
            for (int i = 0; i < 30; ++i) {
                expected.push_back(static_cast<uint8_t>('a' + i % 26));
                s.literal(static_cast<char>(expected.back()));
            }
            s.end();
            for (int i = 0; i < 64; ++i) s.byte(0);
            const std::string got = decode(s.bytes, expected.size());
            ASSERT_EQ(got, std::string(expected.begin(), expected.end())) << offset << " back, " << length << " long";
        }
    }
}

// A token that ends exactly at the room or a few bytes before it (literals follow), at many distances of
// the input's end (bytes after the end marker move it) and for every alignment of the tag bits (literals in
// front): literal runs, matches of each copy kind with lengths whose wide chunks would overshoot, single
// bytes, and a length number that spans tag bytes. With one byte less of room each stream is refused, and
// so it is when cut short by a byte; nothing is written past the room.
TEST(Unpack, TokensEndingAtTheRoomsEndAndTheInputsEnd) {
    const struct {
        const char* what;
        uint32_t bytes;   // written by the token
        std::function<void(StreamBuilder&)> token;
    } tokens[] = {
        {"nine literals", 9,
         [](StreamBuilder& s) {
             for (int i = 0; i < 9; ++i) s.literal(static_cast<char>('p' + i));
         }},
        {"match from 3 back", 25, [](StreamBuilder& s) { s.bits("10").gamma(3).byte(3).gamma(23); }},
        {"match from 9 back", 33, [](StreamBuilder& s) { s.bits("10").gamma(3).byte(9).gamma(31); }},
        {"match from 20 back", 33, [](StreamBuilder& s) { s.bits("10").gamma(3).byte(20).gamma(31); }},
        {"short match", 3, [](StreamBuilder& s) { s.shortMatch(17 << 1 | 1); }},
        {"length of seven pairs", 200, [](StreamBuilder& s) { s.bits("10").gamma(3).byte(17).gamma(198); }},
        {"single byte", 1, [](StreamBuilder& s) { s.bits("1110101"); }},
    };
    for (const auto& t : tokens) {
        for (int lead = 0; lead < 8; ++lead) {
            for (int after : {0, 1, 4, 9, 15, 16, 17}) {
                for (int tail = 0; tail <= 48; tail += 4) {
                    StreamBuilder s(0);
                    s.byte('a');
                    for (int i = 0; i < 40 + lead; ++i) s.literal(static_cast<char>('b' + i % 20));
                    t.token(s);
                    for (int i = 0; i < after; ++i) s.literal(static_cast<char>('A' + i));
                    s.end();
                    const std::string what = std::string(t.what) + ", lead " + std::to_string(lead) + ", after " +
                                             std::to_string(after) + ", tail " + std::to_string(tail);
                    const size_t room = 41 + lead + t.bytes + after;
                    const std::vector<uint8_t> cut(s.bytes.begin(), s.bytes.end() - 1);
                    for (int i = 0; i < tail; ++i) s.byte(0xFF);
                    std::vector<uint8_t> plain;
                    ASSERT_EQ(plainUnpack(s.bytes, room, &plain), static_cast<long>(room)) << what;
                    EXPECT_EQ(decode(s.bytes, room), std::string(plain.begin(), plain.end())) << what;
                    EXPECT_EQ(decode(s.bytes, room - 1), "<refused>") << what;
                    EXPECT_EQ(decode(cut, room), "<refused>") << what;
                }
            }
        }
    }
}

// ---- Asset store ----

TEST(AssetStore, HeaderDeclaresTheUnpackedSize) {
    freshStart();
    // 7488 bytes: one byte and a run of 7487 (offset 1 adds 2 to the coded length).
    StreamBuilder s(7488);
    s.byte(0x5A).bits("10").gamma(3).byte(1).gamma(7487 - 2).end();
    // The bias is spelled out here because StreamBuilder uses PackedSizeBias itself and would
    // silently follow a change to that constant.
    ASSERT_EQ(word(s.bytes.data()), 0x949A7D5Du + 7488);
    // The number appears in the file name as four lower-case hex digits, padded with zeros: 0xF00
    // becomes kart0f00.bin.
    writeBytes(testDataDir() + "Sprites/kart0f00.bin", s.bytes);
    AssetNode* node = openAsset(AssetTypeKart, 0xF00, AssetCompressed);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->size, 7488u);
    // Handle 0 marks data that came from a loose file; a built-in resource gives a non-zero one.
    EXPECT_EQ(node->resourceHandle, 0u);
    EXPECT_EQ(node->flags, AssetCompressed);
    EXPECT_EQ(node->data[0], 0x5A);
    EXPECT_EQ(node->data[7487], 0x5A);
    EXPECT_EQ(assetList, node);
    EXPECT_EQ(countNodes(), 1) << "the raw node used for unpacking must be gone";
    releaseAllAssets();
    EXPECT_EQ(assetList, nullptr);
}

TEST(AssetStore, LooseFilesAreFoundInTheSubFoldersInOrder) {
    freshStart();
    const std::string dir = testDataDir();
    // 300 is 0x12C, hence kart012c.bin. With flags 0 the bytes must arrive as stored, with no
    // header taken off.
    writeBytes(dir + "Levels/kart012c.bin", {1, 2, 3});
    AssetNode* levels = openAsset(AssetTypeKart, 300, 0);
    ASSERT_NE(levels, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(levels->data, levels->data + levels->size), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(levels->flags, 0);

    writeBytes(dir + "Sprites/kart012c.bin", {4, 5});
    writeBytes(dir + "Extra/kart012c.bin", {6});
    // All three folders now hold this number and Extra wins. The asset is still open from Levels,
    // yet the call searches again and does not hand back the old node.
    AssetNode* extra = openAsset(AssetTypeKart, 300, 0);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->size, 1u);
    EXPECT_EQ(extra->data[0], 6);
    // New nodes go to the head of the list, so the older one follows.
    EXPECT_EQ(assetList, extra);
    EXPECT_EQ(extra->next, levels);

    // The folder itself is never searched, and a directory by the file's name is not a file.
    writeBytes(dir + "kart0abc.bin", {9});
    std::filesystem::create_directories(dir + "Extra/kart0abc.bin");
    EXPECT_EQ(openAsset(AssetTypeKart, 0xABC, 0), nullptr);
    // Releases the node at the tail, which means the node before it must have its next pointer
    // cleared.
    releaseAsset(levels);
    EXPECT_EQ(assetList, extra);
    EXPECT_EQ(extra->next, nullptr);
    // Releasing null is allowed and leaves the list as it was.
    releaseAsset(nullptr);
    EXPECT_EQ(countNodes(), 1);
    releaseAllAssets();
}

TEST(AssetStore, MissingAssetShowsTwoNotices) {
    freshStart();
    // The count is taken before the call, so notices already on record don't disturb the check.
    size_t before = headlessNotices().size();
    EXPECT_EQ(openAsset(AssetTypeKart, 0x3A, AssetCompressed), nullptr);
    const std::vector<std::string>& notices = headlessNotices();
    ASSERT_EQ(notices.size(), before + 2);
    EXPECT_EQ(notices[before], "warning: cannot open file");
    EXPECT_EQ(notices[before + 1], "kart003a.bin");
    EXPECT_EQ(assetList, nullptr);
}

TEST(AssetStore, UntrustedLooseFilesAreRefused) {
    freshStart();
    StreamBuilder good(3);
    good.byte('a').literal('b').literal('c').end();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Dropping one byte removes the end marker, while all three letters can still be decoded.
    std::vector<uint8_t> truncated(good.bytes.begin(), good.bytes.end() - 1);
    std::vector<uint8_t> tooLarge = good.bytes;
    // Declares 64 MiB; only the four header bytes are replaced, so the stream behind them stays
    // valid.
    uint32_t huge = (64u << 20) + PackedSizeBias;
    for (int i = 0; i < 4; ++i) tooLarge[i] = static_cast<uint8_t>(huge >> (8 * i));
    std::vector<uint8_t> tooSmall = good.bytes;
    // Lowers the size by one in the low byte alone, from 0x60 to 0x5F; the upper three bytes are
    // the same for sizes 2 and 3.
    tooSmall[0] = static_cast<uint8_t>(PackedSizeBias + 2);   // declares 2 bytes, writes 3
    const Case cases[] = {
        {"truncated stream", truncated},
        {"declared size beyond the bound", tooLarge},
        {"declared size too small for the stream", tooSmall},
        {"shorter than the header", {0x5D, 0x7D}},
        {"empty file", {}},
        {"declared size zero", StreamBuilder(0).byte('a').end().bytes},
    };
    for (const Case& c : cases) {
        writeBytes(testDataDir() + "Music/kart0100.bin", c.bytes);
        EXPECT_EQ(openAsset(AssetTypeKart, 0x100, AssetCompressed), nullptr) << c.what;
        // A refusal must also clean up: neither the raw node nor a half-filled one may stay
        // listed.
        EXPECT_EQ(assetList, nullptr) << c.what;
    }
    // The same name now opens, which shows that the refusals came from the contents and not from
    // the path.
    writeBytes(testDataDir() + "Music/kart0100.bin", good.bytes);
    AssetNode* node = openAsset(AssetTypeKart, 0x100, AssetCompressed);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(std::string(node->data, node->data + node->size), "abc");
    releaseAllAssets();
}

TEST(AssetStore, ResourcesComeBeforeLooseFilesAndAreUsedInPlace) {
    freshStart();
    const ResourceEntry* r = findPicture(48);
    if (!r) {
        ASSERT_FALSE(bakerPresent()) << "the built-in pictures are missing";
        GTEST_SKIP() << "no built-in pictures in this build";
    }
    // A loose file with the same number (48 is 0x30) but other bytes, so the checks below tell
    // which source was used.
    writeBytes(testDataDir() + "Sprites/kart0030.bin", {1, 2, 3, 4, 5, 6});
    AssetNode* raw = openAsset(AssetTypeKart, 48, 0);
    ASSERT_NE(raw, nullptr);
    // Compares addresses, not contents: the node must point into the resource table and not at a
    // copy.
    EXPECT_EQ(raw->data, r->bytes);
    EXPECT_EQ(raw->size, r->size);
    EXPECT_NE(raw->resourceHandle, 0u);
    releaseAsset(raw);   // frees only the node: the resource bytes stay readable
    // An 8-byte header plus 3 bytes per pixel, two of colour and one of alpha: 8 + 3 * 192 * 24 =
    // 13832.
    EXPECT_EQ(word(r->bytes) - PackedSizeBias, 8u + 3u * 192u * 24u);
    EXPECT_EQ(assetList, nullptr);
}

TEST(AssetStore, ProgramFolderIsTheDataFolder) {
    freshStart();
    EXPECT_EQ(programFolder(), testDataDir());
    EXPECT_EQ(programFilePath("sstate.dat"), testDataDir() + "sstate.dat");
}

// ---- Built-in catalogue and cues ----

TEST(Catalogue, EveryPictureHasItsGeometry) {
    freshStart();
    if (!findPicture(2)) {
        ASSERT_FALSE(bakerPresent()) << "the built-in pictures are missing";
        GTEST_SKIP() << "no built-in pictures in this build";
    }
    for (const CataloguePicture& c : pictureCatalogue) {
        const ResourceEntry* r = findPicture(c.number);
        ASSERT_NE(r, nullptr) << "picture " << c.number;
        // Our packer ends every stream with the end marker as its very last byte.
        EXPECT_EQ(r->bytes[r->size - 1], 0) << "picture " << c.number;
        AssetNode* node = openAsset(AssetTypeKart, c.number, AssetCompressed);
        ASSERT_NE(node, nullptr) << "picture " << c.number;
        size_t count = static_cast<size_t>(c.width) * c.height;
        ASSERT_EQ(node->size, 8 + 2 * count + (c.alpha ? count : 0)) << "picture " << c.number;
        EXPECT_EQ(word(node->data), static_cast<uint32_t>(c.width) | (c.alpha ? 1u << 16 : 0))
            << "picture " << c.number;
        EXPECT_EQ(word(node->data + 4), static_cast<uint32_t>(c.height)) << "picture " << c.number;
        // Unpacking yields exactly the declared size.
        std::vector<uint8_t> out(node->size + 16);
        EXPECT_EQ(unpack(r->bytes, r->size, out.data(), out.size()), static_cast<long>(node->size));
        releaseAsset(node);
    }
    int pictures = 0;
    for (int i = 0; i < resourceCount; ++i) pictures += resourceTable[i].type == ResourceTypeKart;
    EXPECT_EQ(pictures, static_cast<int>(std::size(pictureCatalogue)));
}

TEST(Cues, RecordingsAreShortPcmOfTheirLength) {
    freshStart();
    const struct {
        const char16_t* name;
        int milliseconds;
    } cues[] = {
        {u"BallSelect", 127}, {u"Error", 374}, {u"BallMove", 1012}, {u"PlaceBall", 445}, {u"BallDrop", 478},
        {u"GameOver", 866},   {u"Line", 621},  {u"Granade", 1044},  {u"Paint", 317},     {u"MULTI", 414},
    };
    uint32_t probe = 0;
    // One lookup decides between skipping and testing. The name is in capitals on purpose of no
    // consequence, since the lookup ignores case.
    if (!findNamedResource(ResourceTypeWave, u"LINE", &probe)) {
        ASSERT_FALSE(bakerPresent()) << "the built-in cues are missing";
        GTEST_SKIP() << "no built-in cues in this build";
    }
    for (const auto& c : cues) {
        std::string label(c.name, c.name + std::char_traits<char16_t>::length(c.name));
        uint32_t size = 0;
        const uint8_t* wave = findNamedResource(ResourceTypeWave, c.name, &size);
        ASSERT_NE(wave, nullptr) << label;
        // 44 bytes are the least a PCM file needs: 12 for the RIFF header, 24 for the format
        // chunk, 8 for the data chunk's header.
        ASSERT_GE(size, 44u) << label;
        ASSERT_EQ(std::memcmp(wave, "RIFF", 4), 0) << label;
        ASSERT_EQ(std::memcmp(wave + 8, "WAVE", 4), 0) << label;
        // Walk the chunks for "fmt " and "data".
        bool sawFormat = false;
        uint32_t dataSize = 0;
        // Chunks start after the 12-byte RIFF header. The condition asks for a whole 8-byte chunk
        // header, so its name and length can be read inside the recording.
        for (uint32_t at = 12; at + 8 <= size;) {
            uint32_t chunk = word(wave + at + 4);
            if (std::memcmp(wave + at, "fmt ", 4) == 0 && chunk >= 16) {
                // Offsets within the format chunk: 0 coding, 2 channels, 4 sample rate, 14 bits
                // per sample. The size test of 16 covers the last of them.
                const uint8_t* f = wave + at + 8;
                EXPECT_EQ(f[0] | f[1] << 8, 1) << label << ": PCM";
                EXPECT_EQ(f[2] | f[3] << 8, 1) << label << ": mono";
                EXPECT_EQ(word(f + 4), 8000u) << label << ": rate";
                EXPECT_EQ(f[14] | f[15] << 8, 16) << label << ": bits";
                sawFormat = true;
            } else if (std::memcmp(wave + at, "data", 4) == 0) {
                dataSize = chunk;
                EXPECT_LE(at + 8 + chunk, size) << label;
            }
            // RIFF pads a chunk of odd length with one byte that its length field doesn't count.
            at += 8 + chunk + (chunk & 1);
        }
        EXPECT_TRUE(sawFormat) << label;
        // 8000 samples of 2 bytes are 16000 bytes a second. Without a data chunk the result is 0
        // and the length check fails.
        int ms = static_cast<int>(dataSize / 16);   // 16 bytes per millisecond
        // The division drops a part of a millisecond, hence the tolerance of 1.
        EXPECT_NEAR(ms, c.milliseconds, 1) << label;
    }
}

TEST(Cues, LookupIgnoresLetterCaseAndNullDoesNothing) {
    freshStart();
    playCue(nullptr);
    EXPECT_TRUE(cueHistory.empty());
    playCue(u"NoSuchCue");   // skipped silently
    playCue(u"ballselect");
    // The history keeps names as they were passed, not as stored, and also those with no
    // recording; the null call left no entry.
    EXPECT_EQ(cueHistory, (std::vector<std::string>{"NoSuchCue", "ballselect"}));
    EXPECT_EQ(findNamedResource(ResourceTypeWave, u"NoSuchCue", nullptr), nullptr);
    // One letter short and one letter too many: the whole name must match, not just its beginning.
    EXPECT_EQ(findNamedResource(ResourceTypeWave, u"BALLSELEC", nullptr), nullptr);
    EXPECT_EQ(findNamedResource(ResourceTypeWave, u"BALLSELECTT", nullptr), nullptr);
    EXPECT_EQ(findNamedResource(ResourceTypeWave, nullptr, nullptr), nullptr);
    const uint8_t* upper = findNamedResource(ResourceTypeWave, u"BALLSELECT", nullptr);
    if (!upper) {
        ASSERT_FALSE(bakerPresent()) << "the built-in cues are missing";
        GTEST_SKIP() << "no built-in cues in this build";
    }
    for (const char16_t* name : {u"ballselect", u"BallSelect", u"bAlLsElEcT"}) {
        // The same address must come back, so letter case picks no other copy.
        EXPECT_EQ(findNamedResource(ResourceTypeWave, name, nullptr), upper);
    }
    EXPECT_EQ(findNamedResource(ResourceTypeKart, u"BALLSELECT", nullptr), nullptr) << "another type";
}

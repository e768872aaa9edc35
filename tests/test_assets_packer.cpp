// SPDX-License-Identifier: GPL-3.0-or-later
// The picture packer: round trips through the game's decoder over varied inputs, and sizes that show it parses well.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/assets.h"
#include "tools/kart/packer.h"

// The packer is a build-tool library outside the game library; its one source is compiled in here.
#include "tools/kart/packer.cpp"

namespace {

struct Random {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    Random r{seed};
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(r.next());
    return out;
}

// A picture-like payload: an 8-byte header, RGB565 gradients with flat areas and an alpha plane.
std::vector<uint8_t> pictureLike(int w, int h) {
    std::vector<uint8_t> out;
    auto put32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(static_cast<uint32_t>(w) | 1u << 16);
    put32(static_cast<uint32_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int dx = x - w / 2, dy = y - h / 2;
            bool inside = dx * dx + dy * dy < w * w / 5;
            uint16_t v = inside ? static_cast<uint16_t>((31 - y * 31 / h) << 11 | (x * 63 / w) << 5 | 8) : 0xF81F;
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int dx = x - w / 2, dy = y - h / 2;
            out.push_back(dx * dx + dy * dy < w * w / 5 ? 255 : 0);
        }
    }
    return out;
}

std::vector<uint8_t> roundTrip(const std::vector<uint8_t>& input, size_t* packedSize = nullptr) {
    std::vector<uint8_t> packed;
    EXPECT_TRUE(packAsset(input.data(), input.size(), &packed));
    if (packedSize) *packedSize = packed.size();
    if (packed.size() < 5) return {};
    uint32_t word = packed[0] | packed[1] << 8 | packed[2] << 16 | static_cast<uint32_t>(packed[3]) << 24;
    EXPECT_EQ(word - PackedSizeBias, input.size());
    EXPECT_EQ(packed.back(), 0) << "the stream ends with the end marker";
    // Exactly the declared room: a stream that wrote one byte more would be refused.
    std::vector<uint8_t> out(input.size());
    long n = unpack(packed.data(), packed.size(), out.data(), out.size());
    EXPECT_EQ(n, static_cast<long>(input.size()));
    return out;
}

}   // namespace

TEST(Packer, RoundTripsVariedInputs) {
    std::vector<uint8_t> longDistance = randomBytes(45000, 7);
    longDistance.insert(longDistance.end(), longDistance.begin() + 100, longDistance.begin() + 3000);   // 44900 back
    std::vector<uint8_t> mid = randomBytes(3000, 8);
    mid.insert(mid.end(), mid.begin() + 10, mid.begin() + 20);   // about 2990 back: between 1280 and 32000
    std::vector<uint8_t> near = randomBytes(400, 9);
    for (int i = 0; i < 30; ++i) near.insert(near.end(), near.begin() + 200 - i, near.begin() + 203 - i);
    std::vector<uint8_t> interrupted;   // the same offset again after single different bytes: repeat matches
    for (int i = 0; i < 500; ++i) {
        for (int j = 0; j < 7; ++j) interrupted.push_back(static_cast<uint8_t>("ABCDEFG"[j]));
        interrupted.push_back(static_cast<uint8_t>(i * 37));
    }
    std::vector<uint8_t> zeros(100000, 0);
    std::vector<uint8_t> text;
    for (int i = 0; i < 200; ++i) {
        std::string line = "Line " + std::to_string(i * i) + ": the quick brown fox jumps over the lazy dog\r\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    const struct {
        const char* what;
        std::vector<uint8_t> input;
    } cases[] = {
        {"one byte", {0x42}},
        {"one zero byte", {0}},
        {"two bytes", {1, 2}},
        {"two equal bytes", {9, 9}},
        {"three bytes", bytesOf("abc")},
        {"short text", bytesOf("abracadabra, abracadabra!")},
        {"run of zeros", zeros},
        {"two-byte period",
         [] {
             std::vector<uint8_t> v;
             for (int i = 0; i < 9000; ++i) v.push_back(i & 1 ? 0x1F : 0xF8);
             return v;
         }()},
        {"text", text},
        {"picture", pictureLike(96, 72)},
        {"random", randomBytes(20000, 1)},
        {"random small", randomBytes(37, 2)},
        {"long distance", longDistance},
        {"middle distance", mid},
        {"near copies", near},
        {"interrupted pattern", interrupted},
        {"all byte values",
         [] {
             std::vector<uint8_t> v;
             for (int i = 0; i < 4096; ++i) v.push_back(static_cast<uint8_t>(i * 7 + i / 256));
             return v;
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(roundTrip(c.input), c.input) << c.what;
    }
}

TEST(Packer, EmptyInputCannotBePacked) {
    std::vector<uint8_t> packed{1, 2, 3};
    uint8_t byte = 0;
    EXPECT_FALSE(packAsset(&byte, 0, &packed));
    EXPECT_TRUE(packed.empty());
}

// Sizes that only come out of a parse that uses the format well: runs cost a few bytes, a far copy costs
// a few bytes, random data grows by at most the literal flags, an interrupted pattern uses repeat matches.
TEST(Packer, SizesShowAGoodParse) {
    size_t size = 0;
    roundTrip(std::vector<uint8_t>(100000, 0), &size);
    EXPECT_LE(size, 4u + 16u);

    std::vector<uint8_t> random = randomBytes(20000, 3);
    roundTrip(random, &size);
    EXPECT_LE(size, 4u + 20000u + 20000u / 8u + 4u);

    std::vector<uint8_t> twice = randomBytes(40000, 4);
    twice.insert(twice.end(), twice.begin(), twice.end());
    size_t once = 0;
    roundTrip(std::vector<uint8_t>(twice.begin(), twice.begin() + 40000), &once);
    roundTrip(twice, &size);
    EXPECT_LE(size, once + 8u);

    // Seven bytes at the same offset, then one new byte, 500 times: after the first period each period is
    // a literal and a repeat match (9 + 8 bits); a fresh gamma match instead would cost 25 bits.
    std::vector<uint8_t> interrupted;
    for (int i = 0; i < 500; ++i) {
        for (int j = 0; j < 7; ++j) interrupted.push_back(static_cast<uint8_t>("ABCDEFG"[j]));
        interrupted.push_back(static_cast<uint8_t>(i * 37 + 1));
    }
    roundTrip(interrupted, &size);
    EXPECT_LE(size, 500u * 18u / 8u + 24u);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the picture loader through a loose picture file. First input byte 0: the rest is a packed
// asset as stored; otherwise the rest is the unpacked payload, wrapped here in a stream of literals.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/assets.h"
#include "fuzz/fuzz_support.h"
#include "gfx/image.h"
#include "platform/headless/headless.h"

namespace {

constexpr int FuzzPicture = 0xFFFE;   // no built-in picture has this number

// An aPLib stream that spells out payload byte by byte, then the end marker.
std::vector<uint8_t> literalStream(const uint8_t* payload, size_t size) {
    std::vector<uint8_t> out;
    const uint32_t word = static_cast<uint32_t>(size) + PackedSizeBias;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
    if (size == 0) return out;
    out.push_back(payload[0]);
    size_t tagAt = 0;
    int bitsUsed = 8;
    auto putBit = [&](int bit) {
        if (bitsUsed == 8) {
            tagAt = out.size();
            out.push_back(0);
            bitsUsed = 0;
        }
        if (bit) out[tagAt] |= static_cast<uint8_t>(0x80 >> bitsUsed);
        ++bitsUsed;
    };
    for (size_t i = 1; i < size; ++i) {
        putBit(0);
        out.push_back(payload[i]);
    }
    putBit(1);
    putBit(1);
    putBit(0);
    out.push_back(0);
    return out;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    fuzzStartProcess();
    static const std::string folder = [] {
        const std::string f = fuzzDataDir() + "Sprites/";
        std::filesystem::create_directories(f);
        return f;
    }();
    std::vector<uint8_t> file =
        data[0] == 0 ? std::vector<uint8_t>(data + 1, data + size) : literalStream(data + 1, size - 1);
    char name[32];
    std::snprintf(name, sizeof name, "kart%.4x.bin", FuzzPicture);
    if (!fuzzWriteFile(folder + name, file.data(), file.size())) return 0;
    Image* image = loadImage(FuzzPicture);
    if (image) {
        // Every pixel and coverage byte the image claims must lie in its bytes.
        uint32_t sum = 0;
        const size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
        for (size_t i = 0; i < count; ++i) sum += image->pixels[i];
        if (image->alpha) {
            for (size_t i = 0; i < count; ++i) sum += image->alpha[i];
        }
        if (sum == 0xFFFFFFFFu) headlessReset(HeadlessConfig{});
        freeImage(image);
    }
    if (headlessNotices().size() > 1000) headlessReset(HeadlessConfig{});
    return 0;
}

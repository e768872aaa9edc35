// SPDX-License-Identifier: GPL-3.0-or-later
// Blitters on every area width from 1 to 70 pixels (the pictures of the game are 17 to 28 wide): each
// pixel follows its rule exactly, and nothing beside the area changes, whatever the width's remainder.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "support/test_support.h"

namespace {

constexpr int BufW = 100;
constexpr int BufH = 100;   // the smallest buffer there is
constexpr int ImgW = 72;
constexpr int ImgH = 8;

struct Picture {
    std::vector<uint16_t> pixels;
    std::vector<uint8_t> alpha;
    Image image;
};

// Random pixels with colour-key pixels, alpha bytes including 0 and 255, and a fully transparent row.
Picture randomPicture(bool withAlpha, uint32_t seed) {
    Picture p;
    std::mt19937 rng(seed);
    p.pixels.resize(size_t(ImgW) * ImgH);
    for (uint16_t& v : p.pixels) v = rng() % 6 == 0 ? colourKey : uint16_t(rng());
    if (withAlpha) {
        p.alpha.resize(p.pixels.size());
        for (uint8_t& a : p.alpha) {
            uint32_t r = rng() % 5;
            a = r == 0 ? 0 : r == 1 ? 255 : uint8_t(rng());
        }
        for (int x = 0; x < ImgW; ++x) p.alpha[size_t(3) * ImgW + x] = 0;
    }
    p.image.width = ImgW;
    p.image.height = ImgH;
    p.image.pixels = p.pixels.data();
    p.image.alpha = withAlpha ? p.alpha.data() : nullptr;
    return p;
}

enum Kind { WithAlpha, Faded, Trail, Keyed, FadedKeyed, TrailPlain, Half, Additive };

// The expected pixel after drawing source pixel s (alpha byte a) over d.
uint16_t rule(Kind kind, uint16_t d, uint16_t s, int a, int level) {
    switch (kind) {
        case WithAlpha:
            return blend565(d, s, a);
        case Faded:
        case Trail:
            return blend565(d, s, a * level / 256);
        case Keyed:
            return s == colourKey ? d : s;
        case FadedKeyed:
            return s == colourKey ? d : blend565(d, s, level);
        case TrailPlain:
            return blend565(d, s, level);
        case Half:
            return s == colourKey ? d : uint16_t(((s & 0xF7DE) + (d & 0xF7DE)) >> 1);
        case Additive: {
            int r = (d >> 11) + (((s >> 11) * level) >> 5);
            int g = ((d >> 5) & 63) + ((((s >> 5) & 63) * level) >> 5);
            int b = (d & 31) + (((s & 31) * level) >> 5);
            return uint16_t((r > 31 ? 31 : r) << 11 | (g > 63 ? 63 : g) << 5 | (b > 31 ? 31 : b));
        }
    }
    return d;
}

// Every row path: whole rows and 16-pixel steps (where the processor has them) and 8-pixel steps, which
// every other processor takes.
class BlitWidths : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (useBlitRowPath(GetParam()) != GetParam()) GTEST_SKIP() << "this processor lacks this row path";
    }
    void TearDown() override { useWideBlitRows(true); }
};

std::string rowPathName(const ::testing::TestParamInfo<int>& param) {
    static const char* const names[3] = {"EightPixelSteps", "SixteenPixelSteps", "WholeRows"};
    return names[param.param];
}

INSTANTIATE_TEST_SUITE_P(RowPaths, BlitWidths, ::testing::Values(BlitRowsWhole, BlitRowsEight, BlitRowsSixteen),
                         rowPathName);

TEST_P(BlitWidths, EveryWidthFollowsThePixelRuleAndStaysInsideItsArea) {
    freshStart(240, 320);
    resizeFrameBufferTo(BufW, BufH, -1);
    resetViewport();
    const Kind kinds[] = {WithAlpha, Faded, Trail, Keyed, FadedKeyed, TrailPlain, Half, Additive};
    const int x = 5, y = 2, h = ImgH, sx = 0;
    for (Kind kind : kinds) {
        bool alpha = kind == WithAlpha || kind == Faded || kind == Trail;
        Picture pic = randomPicture(alpha, 40 + kind);
        for (int w = 1; w <= 70; ++w) {
            const int level =
                kind == Additive ? 1 + w % 32 : 20 + (w * 37) % 235;   // 20 .. 254: 255 and more is drawImage
            std::mt19937 rng(uint32_t(w * 100 + kind));
            for (int i = 0; i < BufW * BufH; ++i) frameBuffer.pixels[i] = uint16_t(rng());
            std::vector<uint16_t> expected(frameBuffer.pixels, frameBuffer.pixels + BufW * BufH);
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) {
                    size_t s = size_t(j) * ImgW + sx + i;
                    uint16_t& d = expected[size_t(y + j) * BufW + x + i];
                    d = rule(kind, d, pic.pixels[s], alpha ? pic.alpha[s] : 0, level);
                }
            switch (kind) {
                case WithAlpha:
                case Keyed:
                    drawImage(x, y, w, h, sx, 0, &pic.image);
                    break;
                case Faded:
                case FadedKeyed:
                    drawFaded(x, y, w, h, sx, 0, &pic.image, level);
                    break;
                // A trail of one step: one copy at the start level, without the colour key.
                case Trail:
                case TrailPlain:
                    drawTrail(x, y, w, h, sx, 0, &pic.image, x + 1, y, level, 1);
                    break;
                case Half:
                    drawHalfBlend(x, y, w, h, sx, 0, &pic.image);
                    break;
                case Additive:
                    drawAdditive(x, y, w, h, sx, 0, &pic.image, level);
                    break;
            }
            for (int i = 0; i < BufW * BufH; ++i)
                ASSERT_EQ(frameBuffer.pixels[i], expected[i])
                    << "kind " << kind << ", width " << w << ", at " << i % BufW << "," << i / BufW;
        }
    }
}

}   // namespace

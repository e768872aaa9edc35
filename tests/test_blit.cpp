// SPDX-License-Identifier: GPL-3.0-or-later
// Images and blitters: loading, blending, the clipping rule, each blitter's per-pixel rule, tiles, trails, panels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/assets.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "support/test_support.h"

namespace {

constexpr int BufW = 120;
constexpr int BufH = 100;

// A frame buffer of BufW x BufH filled with `background`, whole-buffer viewport.
void setUpBuffer(uint16_t background = 0) {
    freshStart(240, 320);
    resizeFrameBufferTo(BufW, BufH, -1);
    resetViewport();
    for (int i = 0; i < BufW * BufH; ++i) frameBuffer.pixels[i] = background;
}

uint16_t& at(int x, int y) { return frameBuffer.pixels[y * frameBuffer.width + x]; }

std::vector<uint16_t> snapshot() { return {frameBuffer.pixels, frameBuffer.pixels + BufW * BufH}; }

// "" when the buffer equals `expected`, else the first differing pixel.
std::string difference(const std::vector<uint16_t>& expected) {
    for (int i = 0; i < BufW * BufH; ++i)
        if (frameBuffer.pixels[i] != expected[i]) {
            char text[80];
            std::snprintf(text, sizeof text, "at %d,%d: %04x, expected %04x", i % BufW, i / BufW, frameBuffer.pixels[i],
                          expected[i]);
            return text;
        }
    return "";
}

// A hand-made picture that owns its planes (no asset behind it).
struct TestImage {
    std::vector<uint16_t> pixels;
    std::vector<uint8_t> alpha;
    Image image;
    TestImage(int w, int h, bool withAlpha) : pixels(size_t(w) * h), alpha(withAlpha ? size_t(w) * h : 0) {
        image.width = w;
        image.height = h;
        image.pixels = pixels.data();
        image.alpha = withAlpha ? alpha.data() : nullptr;
    }
    uint16_t& px(int x, int y) { return pixels[size_t(y) * image.width + x]; }
    uint8_t& a(int x, int y) { return alpha[size_t(y) * image.width + x]; }
};

// Every pixel names its own source position (never the colour key): (sy << 8 | sx) + 1.
TestImage coordinateImage(int w, int h) {
    TestImage t(w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) t.px(x, y) = uint16_t((y << 8 | x) + 1);
    return t;
}

// Random pixels with some colour-key pixels and alpha bytes that include 0 and 255.
TestImage randomImage(int w, int h, bool withAlpha, uint32_t seed) {
    TestImage t(w, h, withAlpha);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            t.px(x, y) = (rng() % 7 == 0) ? colourKey : uint16_t(rng());
            if (withAlpha) {
                uint32_t r = rng() % 5;
                t.a(x, y) = r == 0 ? 0 : r == 1 ? 255 : uint8_t(rng());
            }
        }
    return t;
}

void fillRandom(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < BufW * BufH; ++i) frameBuffer.pixels[i] = uint16_t(rng());
}

}   // namespace

TEST(Blend565, MatchesTheChannelFormula) {
    struct Case {
        uint16_t d, s;
        int a;
        uint16_t expected;
    } cases[] = {
        {0x0000, 0xFFFF, 128, 0x7BEF},                                // half-way, rounding toward the destination
        {0xFFFF, 0x0000, 128, 0x8410}, {0x07FF, 0xF800, 1, 0x0FFF},   // the lower channels of D carry into red
        {0x001F, 0x07E0, 255, 0x07E1}, {0xF81F, 0x07E0, 200, 0x3647},
        {0x1234, 0xABCD, 77, 0x3AB2},  {0xFFFF, 0x0000, 255, 0x0821},   // weight 255 is not full
        {0x0000, 0xFFFF, 255, 0xF7DE}, {0x8410, 0x8410, 99, 0x8410},
    };
    for (const Case& c : cases)
        EXPECT_EQ(blend565(c.d, c.s, c.a), c.expected) << std::hex << c.d << " " << c.s << " " << std::dec << c.a;
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
        uint16_t d = uint16_t(rng()), s = uint16_t(rng());
        EXPECT_EQ(blend565(d, s, 0), d);
        EXPECT_EQ(blend565(d, s, 256), s);
    }
}

TEST(Blit, SourceClipTable) {
    // Image 24 x 20; the expected outcome is the destination rectangle and its source corner.
    struct Case {
        const char* name;
        int vx, vy, vw, vh;   // viewport pushed first (vx < 0: whole buffer)
        int x, y, w, h, sx, sy;
        int ex, ey, ew, eh, esx, esy;   // ew == 0: nothing drawn
    } cases[] = {
        {"plain", -1, 0, 0, 0, 10, 12, 24, 20, 0, 0, 10, 12, 24, 20, 0, 0},
        {"left of buffer", -1, 0, 0, 0, -5, 0, 24, 20, 0, 0, 0, 0, 19, 20, 5, 0},
        {"negative source x", -1, 0, 0, 0, 30, 5, 24, 20, -4, 0, 30, 5, 20, 20, 0, 0},
        {"negative source y", -1, 0, 0, 0, 30, 5, 24, 20, 0, -7, 30, 5, 24, 13, 0, 0},
        {"area past image", -1, 0, 0, 0, 3, 4, 50, 50, 10, 15, 3, 4, 14, 5, 10, 15},
        {"right and bottom edges", -1, 0, 0, 0, 110, 90, 24, 20, 0, 0, 110, 90, 10, 10, 0, 0},
        {"inner viewport", 20, 30, 50, 40, -3, -2, 24, 20, 0, 0, 20, 30, 21, 18, 3, 2},
        {"inner viewport far edge", 20, 30, 50, 40, 40, 30, 24, 20, 1, 1, 60, 60, 10, 10, 1, 1},
        {"source column past image", -1, 0, 0, 0, 0, 0, 10, 10, 24, 0, 0, 0, 0, 0, 0, 0},
        {"zero width", -1, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0},
        {"negative height", -1, 0, 0, 0, 0, 0, 10, -3, 0, 0, 0, 0, 0, 0, 0, 0},
        {"right of viewport", 20, 30, 50, 40, 50, 0, 24, 20, 0, 0, 0, 0, 0, 0, 0, 0},
        {"above viewport", 20, 30, 50, 40, 0, -20, 24, 20, 0, 0, 0, 0, 0, 0, 0, 0},
        {"huge coordinates", -1, 0, 0, 0, 2147483600, 2147483600, 2147483647, 24, 0, 0, 0, 0, 0, 0, 0, 0},
        {"most negative coordinates", -1, 0, 0, 0, -2147483647 - 1, 0, 2147483647, 20, 0, 0, 0, 0, 0, 0, 0, 0},
        {"empty viewport", 20, 30, 0, 0, 0, 0, 24, 20, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    TestImage img = coordinateImage(24, 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUpBuffer();
        if (c.vx >= 0) pushViewport(c.vx, c.vy, c.vw, c.vh);
        drawImage(c.x, c.y, c.w, c.h, c.sx, c.sy, &img.image);
        for (int y = 0; y < BufH; ++y)
            for (int x = 0; x < BufW; ++x) {
                bool inside = x >= c.ex && x < c.ex + c.ew && y >= c.ey && y < c.ey + c.eh;
                uint16_t expected = inside ? img.px(c.esx + x - c.ex, c.esy + y - c.ey) : 0;
                ASSERT_EQ(at(x, y), expected) << "at " << x << "," << y;
            }
    }
}

// Each blitter against its per-pixel rule on random pixels, on widths that are not a multiple of 8.
TEST(Blit, PerPixelRules) {
    enum Op { Image_, Faded, Half, Additive, Copy };
    struct Case {
        const char* name;
        Op op;
        bool withAlpha;
        int param;
    } cases[] = {
        {"image with alpha", Image_, true, 0},
        {"image with key", Image_, false, 0},
        {"faded alpha 128", Faded, true, 128},
        {"faded alpha 1", Faded, true, 1},
        {"faded alpha 254", Faded, true, 254},
        {"faded alpha 255 is drawImage", Faded, true, 255},
        {"faded alpha 999 is drawImage", Faded, true, 999},
        {"faded key 77", Faded, false, 77},
        {"faded key 255 is drawImage", Faded, false, 255},
        {"faded 0 draws nothing", Faded, false, 0},
        {"faded -5 draws nothing", Faded, true, -5},
        {"half blend", Half, false, 0},
        {"half blend ignores alpha", Half, true, 0},
        {"additive 7", Additive, false, 7},
        {"additive 32", Additive, true, 32},
        {"additive 40 is 32", Additive, false, 40},
        {"additive -1 is 0", Additive, false, -1},
        {"copy", Copy, true, 0},
    };
    const int w = 37, h = 9, x = 13, y = 21;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage img = randomImage(45, 12, c.withAlpha, 11);
        setUpBuffer();
        fillRandom(3);
        std::vector<uint16_t> expected = snapshot();
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                uint16_t& d = expected[size_t(y + j) * BufW + x + i];
                uint16_t s = img.px(2 + i, 1 + j);
                int a = c.withAlpha ? img.a(2 + i, 1 + j) : 0;
                bool key = s == colourKey;
                int op = c.op == Faded && c.param >= 255 ? Image_ : c.op;
                switch (op) {
                    case Image_:
                        if (c.withAlpha) d = blend565(d, s, a);
                        else if (!key) d = s;
                        break;
                    case Faded:
                        if (c.param <= 0) break;
                        if (c.withAlpha) d = blend565(d, s, a * c.param / 256);
                        else if (!key) d = blend565(d, s, c.param);
                        break;
                    case Half:
                        if (!key) d = uint16_t(((s & 0xF7DE) + (d & 0xF7DE)) >> 1);
                        break;
                    case Additive: {
                        int k = c.param < 0 ? 0 : c.param > 32 ? 32 : c.param;
                        int r = (d >> 11) + (((s >> 11) * k) >> 5);
                        int g = ((d >> 5) & 63) + ((((s >> 5) & 63) * k) >> 5);
                        int b = (d & 31) + (((s & 31) * k) >> 5);
                        d = uint16_t((r > 31 ? 31 : r) << 11 | (g > 63 ? 63 : g) << 5 | (b > 31 ? 31 : b));
                        break;
                    }
                    case Copy:
                        d = s;
                        break;
                }
            }
        switch (c.op) {
            case Image_:
                drawImage(x, y, w, h, 2, 1, &img.image);
                break;
            case Faded:
                drawFaded(x, y, w, h, 2, 1, &img.image, c.param);
                break;
            case Half:
                drawHalfBlend(x, y, w, h, 2, 1, &img.image);
                break;
            case Additive:
                drawAdditive(x, y, w, h, 2, 1, &img.image, c.param);
                break;
            case Copy:
                copyImage(x, y, w, h, 2, 1, &img.image);
                break;
        }
        ASSERT_EQ(difference(expected), "");
    }
}

// Every weight 1..256 over a whole buffer of random pixel pairs: the eight-pixel blending must agree with
// blend565 bit for bit. A trail of one step draws exactly one copy at the given level, without the key;
// below level 20 a trail draws nothing, so the lowest weights go through drawFaded, which keys.
TEST(Blit, EveryWeightMatchesBlend565) {
    TestImage withAlpha = randomImage(BufW, BufH, true, 77);
    TestImage plain(BufW, BufH, false);
    plain.pixels = withAlpha.pixels;
    setUpBuffer();
    for (int weight = 1; weight <= 256; ++weight) {
        for (TestImage* img : {&plain, &withAlpha}) {
            fillRandom(uint32_t(weight) * 2 + (img == &plain));
            std::vector<uint16_t> expected = snapshot();
            for (int i = 0; i < BufW * BufH; ++i) {
                int a = img->image.alpha ? img->alpha[i] * weight / 256 : weight;
                bool keyed = weight < 20 && !img->image.alpha && img->pixels[i] == colourKey;
                if (!keyed) expected[i] = blend565(expected[i], img->pixels[i], a);
            }
            if (weight < 20) drawFaded(0, 0, BufW, BufH, 0, 0, &img->image, weight);
            else drawTrail(0, 0, BufW, BufH, 0, 0, &img->image, 1, 0, weight, 1);
            ASSERT_EQ(difference(expected), "") << "weight " << weight << (img == &plain ? "" : " x alpha");
        }
    }
}

TEST(Blit, NullImageDrawsNothing) {
    setUpBuffer(0x1234);
    std::vector<uint16_t> before = snapshot();
    drawImage(0, 0, 10, 10, 0, 0, nullptr);
    drawFaded(0, 0, 10, 10, 0, 0, nullptr, 128);
    drawHalfBlend(0, 0, 10, 10, 0, 0, nullptr);
    drawAdditive(0, 0, 10, 10, 0, 0, nullptr, 16);
    copyImage(0, 0, 10, 10, 0, 0, nullptr);
    exchangeImage(0, 0, 10, 10, 0, 0, nullptr, 0);
    exchangeImage(0, 0, 10, 10, 0, 0, nullptr, 1);
    drawTiled(0, 0, 10, 10, 0, 0, 5, 5, nullptr, 0, 0);
    drawTrail(0, 0, 10, 10, 0, 0, nullptr, 30, 30, 256, 20);
    drawPanel(0, 0, 50, 50, nullptr);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(viewportDepth(), 0);
}

// Between a resize to a smaller buffer and the next viewport reset the viewport still has the old size;
// drawing then stays inside the new buffer.
TEST(Blit, StaleViewportIsKeptInsideTheBuffer) {
    freshStart(240, 320);
    resizeFrameBufferTo(240, 320, -1);
    resetViewport();
    resizeFrameBufferTo(BufW, BufH, -1);
    ASSERT_EQ(viewport.right, 240);
    TestImage img = randomImage(200, 200, true, 6);
    fillRect(0, 0, 240, 320, 0x4321);
    drawImage(0, 0, 200, 200, 0, 0, &img.image);
    drawTiled(0, 0, 240, 320, 0, 0, 50, 50, &img.image, 0, 0);
    drawTrail(0, 0, 200, 200, 0, 0, &img.image, 60, 60, 256, 20);
    drawAdditive(0, 0, 200, 200, 0, 0, &img.image, 32);
    copyImage(0, 0, 200, 200, 0, 0, &img.image);
    for (int j = 0; j < BufH; ++j)
        for (int i = 0; i < BufW; ++i) ASSERT_EQ(at(i, j), img.px(i, j)) << i << "," << j;
}

TEST(Blit, ExchangeSavesAndRestoresAnArea) {
    setUpBuffer();
    fillRandom(9);
    std::vector<uint16_t> original = snapshot();
    Image* saved = createImage(30, 20);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->alpha, nullptr);
    EXPECT_EQ(saved->node, nullptr);
    // Partly off the left edge: the image's columns 4.. receive buffer columns 0..
    exchangeImage(-4, 50, 30, 20, 0, 0, saved, 0);
    for (int j = 0; j < 20; ++j)
        for (int i = 4; i < 30; ++i) ASSERT_EQ(saved->pixels[j * 30 + i], original[(50 + j) * BufW + i - 4]);
    fillRect(0, 0, BufW, BufH, 0x0F0F);
    exchangeImage(-4, 50, 30, 20, 0, 0, saved, 1);
    for (int y = 0; y < BufH; ++y)
        for (int x = 0; x < BufW; ++x) {
            bool restored = x < 26 && y >= 50 && y < 70;
            ASSERT_EQ(at(x, y), restored ? original[y * BufW + x] : 0x0F0F) << x << "," << y;
        }
    freeImage(saved);
    EXPECT_EQ(createImage(0, 5), nullptr);
    EXPECT_EQ(createImage(5, -1), nullptr);
}

TEST(Blit, FillRectTable) {
    struct Case {
        int vx, vy, vw, vh;   // pushed viewport (vx < 0: whole buffer)
        int x, y, w, h;
        int ex, ey, ex2, ey2;   // expected filled block (empty when ex2 <= ex)
    } cases[] = {
        {-1, 0, 0, 0, 5, 6, 7, 8, 5, 6, 12, 14},
        {-1, 0, 0, 0, -10, -10, 30, 15, 0, 0, 20, 5},
        {-1, 0, 0, 0, 100, 90, 50, 50, 100, 90, 120, 100},
        {-1, 0, 0, 0, 0, 0, BufW, BufH, 0, 0, BufW, BufH},
        {-1, 0, 0, 0, 3, 50, 71, 9, 3, 50, 74, 59},
        {-1, 0, 0, 0, 5, 5, 0, 10, 0, 0, 0, 0},
        {-1, 0, 0, 0, 5, 5, 10, -1, 0, 0, 0, 0},
        {-1, 0, 0, 0, 2147483600, 0, 2147483647, 10, 0, 0, 0, 0},
        {10, 20, 30, 40, -5, -5, 100, 100, 10, 20, 40, 60},
        {10, 20, 30, 40, 30, 0, 5, 5, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        setUpBuffer();
        if (c.vx >= 0) pushViewport(c.vx, c.vy, c.vw, c.vh);
        fillRect(c.x, c.y, c.w, c.h, 0xABCD);
        for (int y = 0; y < BufH; ++y)
            for (int x = 0; x < BufW; ++x) {
                bool inside = x >= c.ex && x < c.ex2 && y >= c.ey && y < c.ey2;
                ASSERT_EQ(at(x, y), inside ? 0xABCD : 0) << "case " << (&c - cases) << " at " << x << "," << y;
            }
    }
}

TEST(Blit, TiledTable) {
    // Tile (3, 2, 10, 6) of a 16 x 10 image; pixel (i, j) of the area shows tile pixel
    // ((phase + offset from the unclipped corner) mod size).
    struct Case {
        const char* name;
        int vx, vy, vw, vh;
        int x, y, w, h, phaseX, phaseY;
        bool withAlpha;
    } cases[] = {
        {"phase zero", -1, 0, 0, 0, 4, 5, 33, 14, 0, 0, false},
        {"negative phase starts at column 7", -1, 0, 0, 0, 4, 5, 33, 14, -3, 0, false},
        {"large phases", -1, 0, 0, 0, 0, 0, 25, 25, 123, -17, false},
        {"clipped left and top keeps the anchor", -1, 0, 0, 0, -7, -4, 40, 20, 2, 1, false},
        {"inner viewport", 10, 10, 30, 30, -5, -3, 60, 60, 0, 0, false},
        {"alpha tile blends", -1, 0, 0, 0, 1, 1, 29, 13, 4, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage img = randomImage(16, 10, c.withAlpha, 21);
        setUpBuffer();
        fillRandom(4);
        std::vector<uint16_t> expected = snapshot();
        int ox = c.vx >= 0 ? c.vx : 0, oy = c.vx >= 0 ? c.vy : 0;
        int left = c.vx >= 0 ? c.vx : 0, top = c.vx >= 0 ? c.vy : 0;
        int right = c.vx >= 0 ? c.vx + c.vw : BufW, bottom = c.vx >= 0 ? c.vy + c.vh : BufH;
        for (int j = 0; j < c.h; ++j)
            for (int i = 0; i < c.w; ++i) {
                int X = ox + c.x + i, Y = oy + c.y + j;
                if (X < left || X >= right || Y < top || Y >= bottom) continue;
                int tc = ((c.phaseX + i) % 10 + 10) % 10, tr = ((c.phaseY + j) % 6 + 6) % 6;
                uint16_t s = img.px(3 + tc, 2 + tr);
                uint16_t& d = expected[size_t(Y) * BufW + X];
                d = c.withAlpha ? blend565(d, s, img.a(3 + tc, 2 + tr)) : s;
            }
        if (c.vx >= 0) pushViewport(c.vx, c.vy, c.vw, c.vh);
        drawTiled(c.x, c.y, c.w, c.h, 3, 2, 10, 6, &img.image, c.phaseX, c.phaseY);
        ASSERT_EQ(difference(expected), "");
    }
}

TEST(Blit, TiledRefusesTilesOutsideTheImage) {
    struct Tile {
        int tx, ty, tw, th;
    } tiles[] = {{-1, 0, 5, 5}, {0, -1, 5, 5}, {12, 0, 5, 5}, {0, 6, 5, 5}, {0, 0, 0, 5}, {0, 0, 5, 0}, {0, 0, -3, 5}};
    TestImage img = randomImage(16, 10, false, 1);
    for (const Tile& t : tiles) {
        setUpBuffer(0x5555);
        drawTiled(0, 0, 50, 50, t.tx, t.ty, t.tw, t.th, &img.image, 1, 1);
        EXPECT_EQ(snapshot(), std::vector<uint16_t>(BufW * BufH, 0x5555)) << t.tx << "," << t.ty << "," << t.tw;
    }
}

TEST(Blit, TrailStepsBackWithFadingCopies) {
    TestImage white(1, 1, false);
    white.px(0, 0) = 0xFFFF;
    // From (0, 0) to (40, 0), opacity 256, 20 steps: copies every 2 pixels from x = 40 down, each
    // 3276/256 fainter, the last at x = 4 (level 28); the next one (level 12) is not drawn.
    for (int origin : {0, 15}) {
        setUpBuffer();
        if (origin) pushViewport(origin, origin, BufW, BufH);
        drawTrail(40, 0, 1, 1, 0, 0, &white.image, 0, 0, 256, 20);
        for (int x = 0; x < BufW; ++x) {
            int k = (40 - x) / 2;
            bool copy = x <= 40 && x >= 4 && x % 2 == 0;
            uint16_t expected = copy ? blend565(0, 0xFFFF, (65536 - k * 3276) / 256) : 0;
            ASSERT_EQ(at(origin + x, origin), expected) << "x " << x;
        }
    }
    // Alpha pictures weigh each copy by alpha x level / 256; maxSteps limits the copies.
    TestImage dot(1, 1, true);
    dot.px(0, 0) = 0xFFFF;
    dot.a(0, 0) = 200;
    setUpBuffer();
    drawTrail(10, 3, 1, 1, 0, 0, &dot.image, 10, 13, 200, 4);
    // n = min(11, 4) = 4; y steps 640/256 = 2.5 rows: rows 3, 5, 8, 10, 13; levels 200, 150, 100, 50, 0.
    int rows[] = {3, 5, 8, 10};
    int levels[] = {200, 150, 100, 50};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(at(10, rows[i]), blend565(0, 0xFFFF, 200 * levels[i] / 256)) << i;
    EXPECT_EQ(at(10, 13), 0);
}

TEST(Blit, TrailAtRestDrawsTheFadedImageAndOneCopy) {
    TestImage img = randomImage(6, 5, false, 8);
    setUpBuffer();
    fillRandom(2);
    std::vector<uint16_t> expected = snapshot();
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 6; ++i) {
            uint16_t& d = expected[size_t(20 + j) * BufW + 30 + i];
            uint16_t s = img.px(i, j);
            if (s != colourKey) d = blend565(d, s, 100);   // drawFaded keys
            d = blend565(d, s, 100);                       // the copy does not
        }
    drawTrail(30, 20, 6, 5, 0, 0, &img.image, 30, 20, 100, 20);
    EXPECT_EQ(difference(expected), "");
}

TEST(Blit, TrailRefusesBadSourceAreasAndStepCounts) {
    TestImage img = randomImage(6, 5, false, 8);
    struct Bad {
        int w, h, sx, sy, maxSteps;
    } bad[] = {{6, 5, 0, 0, 0},   {6, 5, 0, 0, -3}, {7, 5, 0, 0, 20}, {6, 5, 1, 0, 20},
               {6, 5, -1, 0, 20}, {6, 6, 0, 0, 20}, {0, 5, 0, 0, 20}};
    for (const Bad& b : bad) {
        setUpBuffer(0x2222);
        drawTrail(30, 20, b.w, b.h, b.sx, b.sy, &img.image, 0, 0, 256, b.maxSteps);
        EXPECT_EQ(snapshot(), std::vector<uint16_t>(BufW * BufH, 0x2222));
    }
}

TEST(Blit, PanelNineSlices) {
    // Each pixel names its source position; columns of a side beyond 3 x cell are never used.
    struct Case {
        int iw, ih, x, y, w, h;
    } cases[] = {{108, 75, 5, 3, 110, 95}, {31, 26, 7, 9, 53, 41}, {30, 24, 0, 0, 20, 16}};
    for (const Case& c : cases) {
        TestImage img(c.iw, c.ih, false);
        for (int y = 0; y < c.ih; ++y)
            for (int x = 0; x < c.iw; ++x) img.px(x, y) = uint16_t((y << 7 | x) + 1);
        setUpBuffer();
        drawPanel(c.x, c.y, c.w, c.h, &img.image);
        EXPECT_EQ(viewportDepth(), 0);
        int cw = c.iw / 3, ch = c.ih / 3;
        auto source = [](int i, int size, int cell) {
            if (i < cell) return i;
            if (i >= size - cell) return 2 * cell + i - (size - cell);
            return cell + (i - cell) % cell;
        };
        for (int y = 0; y < BufH; ++y)
            for (int x = 0; x < BufW; ++x) {
                int i = x - c.x, j = y - c.y;
                uint16_t expected = 0;
                if (i >= 0 && i < c.w && j >= 0 && j < c.h) expected = img.px(source(i, c.w, cw), source(j, c.h, ch));
                ASSERT_EQ(at(x, y), expected) << c.iw << "x" << c.ih << " at " << i << "," << j;
            }
    }
}

TEST(Blit, PanelStaysInsideItsViewportAndTheOuterOne) {
    TestImage img = randomImage(30, 24, true, 3);
    setUpBuffer(0x1111);
    pushViewport(10, 10, 40, 40);
    drawPanel(20, 20, 100, 100, &img.image);
    EXPECT_EQ(viewportDepth(), 1);
    popViewport();
    for (int y = 0; y < BufH; ++y)
        for (int x = 0; x < BufW; ++x)
            if (x < 30 || y < 30 || x >= 50 || y >= 50) {
                ASSERT_EQ(at(x, y), 0x1111) << x << "," << y;
            }
}

namespace {

// Packs bytes as a literal-only compressed asset: header word, first byte, then a 0 bit and a byte per
// byte, and the end marker (bits 1, 1, 0 and the byte 0).
std::vector<uint8_t> packLiterals(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    uint32_t word = uint32_t(bytes.size()) + 0x949A7D5Du;
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(word >> (8 * i)));
    size_t tagAt = 0;
    int bitsLeft = 0;
    auto bit = [&](int b) {
        if (bitsLeft == 0) {
            tagAt = out.size();
            out.push_back(0);
            bitsLeft = 8;
        }
        --bitsLeft;
        if (b) out[tagAt] |= uint8_t(1 << bitsLeft);
    };
    out.push_back(bytes.empty() ? 0 : bytes[0]);
    for (size_t i = 1; i < bytes.size(); ++i) {
        bit(0);
        out.push_back(bytes[i]);
    }
    bit(1);
    bit(1);
    bit(0);
    out.push_back(0);
    return out;
}

// A payload: the two header words, then `pixelBytes` bytes of 0x11, 0x22, 0x33 ...
std::vector<uint8_t> payload(uint32_t w0, uint32_t h, size_t pixelBytes) {
    std::vector<uint8_t> p;
    for (int i = 0; i < 4; ++i) p.push_back(uint8_t(w0 >> (8 * i)));
    for (int i = 0; i < 4; ++i) p.push_back(uint8_t(h >> (8 * i)));
    for (size_t i = 0; i < pixelBytes; ++i) p.push_back(uint8_t(0x11 * (i % 15 + 1)));
    return p;
}

void writeLoosePicture(int number, const std::vector<uint8_t>& unpacked) {
    std::string folder = testDataDir() + "Sprites";
    std::string command = "mkdir -p '" + folder + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    char name[32];
    std::snprintf(name, sizeof name, "/kart%.4x.bin", number);
    FILE* f = std::fopen((folder + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> packed = packLiterals(unpacked);
    std::fwrite(packed.data(), 1, packed.size(), f);
    std::fclose(f);
}

}   // namespace

TEST(LoadImage, ReadsPixelsAndAlphaFromThePayload) {
    freshStart(240, 320);
    writeLoosePicture(0xE001, payload(0x10000u | 3, 2, 3 * 2 * 3));
    writeLoosePicture(0xE002, payload(4, 2, 4 * 2 * 2 + 5));   // trailing bytes are allowed
    Image* withAlpha = loadImage(0xE001);
    ASSERT_NE(withAlpha, nullptr);
    EXPECT_EQ(withAlpha->width, 3);
    EXPECT_EQ(withAlpha->height, 2);
    EXPECT_EQ(withAlpha->pixels[0], 0x2211);   // little-endian
    EXPECT_EQ(withAlpha->pixels[5], 0xCCBB);
    ASSERT_NE(withAlpha->alpha, nullptr);
    EXPECT_EQ(withAlpha->alpha[0], 0xDD);
    EXPECT_EQ(withAlpha->alpha[5], 0x33);
    EXPECT_NE(withAlpha->node, nullptr);
    Image* plain = loadImage(0xE002);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->width, 4);
    EXPECT_EQ(plain->alpha, nullptr);
    freeImage(withAlpha);
    freeImage(plain);
    freeImage(nullptr);
    EXPECT_EQ(assetList, nullptr);
}

TEST(LoadImage, RefusesPayloadsThatDoNotFitTheirBytes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"shorter than the header", {1, 0, 0, 0, 1, 0}},
        {"pixels cut short", payload(4, 3, 4 * 3 * 2 - 1)},
        {"alpha plane missing", payload(0x10000u | 4, 3, 4 * 3 * 2)},
        {"alpha plane cut short", payload(0x10000u | 4, 3, 4 * 3 * 3 - 1)},
        {"zero width", payload(0x10000u, 3, 64)},
        {"zero height", payload(4, 0, 64)},
        {"negative height", payload(4, 0xFFFFFFFFu, 64)},
        {"reserved width bits", payload(0x20004u, 1, 64)},
        {"huge sizes", payload(0xFFFFu, 0x7FFFFFFFu, 64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshStart(240, 320);
        writeLoosePicture(0xE003, c.bytes);
        EXPECT_EQ(loadImage(0xE003), nullptr);
        EXPECT_EQ(assetList, nullptr);
    }
    freshStart(240, 320);
    EXPECT_EQ(loadImage(0xE004), nullptr);   // missing altogether
}

TEST(LoadImage, BuiltInPicturesHaveTheirCatalogueGeometry) {
    freshStart(240, 320);
    for (const CataloguePicture& e : pictureCatalogue) {
        Image* image = loadImage(e.number);
        ASSERT_NE(image, nullptr) << e.number;
        EXPECT_EQ(image->width, e.width) << e.number;
        EXPECT_EQ(image->height, e.height) << e.number;
        EXPECT_EQ(image->alpha != nullptr, e.alpha) << e.number;
        freeImage(image);
    }
    EXPECT_EQ(assetList, nullptr);
}

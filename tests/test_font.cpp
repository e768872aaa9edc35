// SPDX-License-Identifier: GPL-3.0-or-later
// Bitmap fonts: large-text measurement, glyph placement of texts and numbers, centring, fading, skipping.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "support/test_support.h"

namespace {

// Hand-made font pictures whose pixels name their own source position: (row << 9 | column) + 1.
struct FontPicture {
    // The image points into these vectors, so a FontPicture has to stay where it was built; a
    // copy's image would still point at the original's pixels.
    std::vector<uint16_t> pixels;
    std::vector<uint8_t> alpha;
    Image image;
    FontPicture(int w, int h, int alphaValue) : pixels(size_t(w) * h), alpha(alphaValue ? size_t(w) * h : 0) {
        // Nine bits hold a column up to 511, enough for the 500-pixel picture, and the added 1
        // keeps 0 free for untouched background. Column 19 of row 3 becomes 3 * 512 + 19 + 1 =
        // 1556.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels[size_t(y) * w + x] = uint16_t((y << 9 | x) + 1);
        for (uint8_t& a : alpha) a = uint8_t(alphaValue);
        image.width = w;
        image.height = h;
        image.pixels = pixels.data();
        // An alpha value of 0 means a picture with no alpha plane at all, not a fully transparent
        // one.
        image.alpha = alphaValue ? alpha.data() : nullptr;
    }
};

struct Placed {
    int x, y;
    char ch;
    bool operator==(const Placed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Placed& p) { return out << "'" << p.ch << "'@" << p.x << "," << p.y; }

FontPicture* smallPicture;
FontPicture* largePicture;

// Called before each drawing, since the glyph finders scan the whole buffer and would pick up what
// an earlier case left. The pictures are static because the global font pointers go on referring
// to them after the return. A largeAlpha other than 0 just selects the picture with alpha 200,
// whatever its value.
void setUp(int largeAlpha = 0) {
    freshStart(240, 320);
    resizeFrameBufferTo(240, 160, -1);
    resetViewport();
    static FontPicture small(144, 78, 0);
    static FontPicture large0(500, 21, 0);
    static FontPicture largeFaint(500, 21, 200);
    smallPicture = &small;
    largePicture = largeAlpha ? &largeFaint : &large0;
    smallFont = &smallPicture->image;
    largeFont = &largePicture->image;
}

uint16_t at(int x, int y) { return frameBuffer.pixels[y * frameBuffer.width + x]; }

// Where each glyph's top-left source pixel landed, scanning the buffer in reading order.
std::vector<Placed> smallGlyphs() {
    std::vector<Placed> found;
    for (int y = 0; y < frameBuffer.height; ++y)
        for (int x = 0; x < frameBuffer.width; ++x) {
            int p = at(x, y);
            if (!p) continue;
            int col = (p - 1) & 511, row = (p - 1) >> 9;
            // Only the corner of a 9 x 13 cell counts, in a picture of 16 cells per row that
            // starts at the space, code 32. "A" is cell 33, so its corner is column 9, row 26, and
            // 2 * 16 + 1 + 32 gives 65 again. A glyph whose corner is clipped away is not found.
            if (col % 9 || row % 13) continue;
            int c = (row / 13) * 16 + col / 9 + 32;
            found.push_back({x, y, char(c)});
        }
    return found;
}

std::vector<Placed> largeGlyphs() {
    std::vector<Placed> found;
    const char* names = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!";
    for (int y = 0; y < frameBuffer.height; ++y)
        for (int x = 0; x < frameBuffer.width; ++x) {
            int p = at(x, y);
            if (!p) continue;
            int col = (p - 1) & 511, row = (p - 1) >> 9;
            // A large glyph is recognised by its top row and by a column that matches its entry in
            // the offset table; the names above follow the table's order.
            if (row != 0) continue;
            for (int g = 0; g < 37; ++g)
                if (largeGlyphOffsets[g] == col) found.push_back({x, y, names[g]});
        }
    return found;
}

}   // namespace

TEST(Font, MeasureLargeText) {
    struct Case {
        const char* text;
        int width;
    } cases[] = {
        {"highscores", 135},
        {"awesome!!", 122},
        {"OPTS->Game Mode", 184},
        {"A B", 40},
        {"a\r\nb", 28},
        {"\xC1\x80~", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(measureLargeText(c.text), c.width) << (c.text ? c.text : "null");
    EXPECT_EQ(largeGlyphOffsets[37] - largeGlyphOffsets[0], 489);
}

TEST(Font, NumbersAreRightAligned) {
    struct Case {
        bool large;
        int value;
        std::vector<Placed> expected;
    } cases[] = {
        {false, -42, {{73, 5, '-'}, {82, 5, '4'}, {91, 5, '2'}}},
        {false, 0, {{91, 5, '0'}}},
        {false, 907, {{73, 5, '9'}, {82, 5, '0'}, {91, 5, '7'}}},
        {true, -42, {{73, 5, '4'}, {87, 5, '2'}}},
        {true, 0, {{87, 5, '0'}}},
        {true, 1019, {{51, 5, '1'}, {63, 5, '0'}, {76, 5, '1'}, {88, 5, '9'}}},
    };
    for (const Case& c : cases) {
        setUp();
        if (c.large) drawLargeNumber(100, 5, c.value);
        else drawSmallNumber(100, 5, c.value);
        EXPECT_EQ(c.large ? largeGlyphs() : smallGlyphs(), c.expected) << c.value;
    }
    // The most negative value has no positive twin and must still come out whole.
    setUp();
    drawSmallNumber(200, 5, INT_MIN);
    std::vector<Placed> glyphs = smallGlyphs();
    std::string text;
    for (const Placed& p : glyphs) text += p.ch;
    EXPECT_EQ(text, "-2147483648");
    EXPECT_EQ(glyphs.front().x, 200 - 11 * 9);
}

TEST(Font, SmallTextPlacement) {
    struct Case {
        const char* text;
        std::vector<Placed> expected;
    } cases[] = {
        {"Ab", {{10, 20, 'A'}, {19, 20, 'b'}}},
        {"A\tB\xC8!", {{10, 20, 'A'}, {19, 20, 'B'}, {28, 20, '!'}}},   // skipped without a gap
        {"x\ny z", {{10, 20, 'x'}, {10, 33, 'y'}, {28, 33, 'z'}}},      // space is a blank cell
        {"", {}},
    };
    for (const Case& c : cases) {
        setUp();
        drawSmallText(10, 20, c.text);
        std::vector<Placed> glyphs = smallGlyphs();
        std::erase_if(glyphs, [](const Placed& p) { return p.ch == ' '; });
        EXPECT_EQ(glyphs, c.expected) << c.text;
    }
    setUp();
    drawSmallText(10, 20, nullptr);
    EXPECT_TRUE(smallGlyphs().empty());
}

TEST(Font, LargeTextPlacementAndCentring) {
    struct Case {
        const char* name;
        int x;
        const char* text;
        int centreWidth;
        std::vector<Placed> expected;
    } cases[] = {
        {"left aligned", 10, "Hi 1", 0, {{10, 7, 'H'}, {24, 7, 'I'}, {46, 7, '1'}}},
        {"centred, capitals for lower case",
         10,
         "new game",
         150,
         {{27, 7, 'N'}, {41, 7, 'E'}, {52, 7, 'W'}, {84, 7, 'G'}, {99, 7, 'A'}, {114, 7, 'M'}, {131, 7, 'E'}}},
        {"line wider than the span starts left of x",
         100,
         "wwwwwww",
         50,
         {{55, 7, 'W'}, {75, 7, 'W'}, {95, 7, 'W'}, {115, 7, 'W'}, {135, 7, 'W'}, {155, 7, 'W'}, {175, 7, 'W'}}},
        {"each line centred by itself", 10, "ab\nc", 150, {{71, 7, 'A'}, {86, 7, 'B'}, {78, 26, 'C'}}},
        {"trailing break ends the text", 10, "ab\n", 150, {{71, 7, 'A'}, {86, 7, 'B'}}},
        {"break without centring returns to x", 10, "ab\nc", 0, {{10, 7, 'A'}, {25, 7, 'B'}, {10, 26, 'C'}}},
        {"no glyph, no space", 10, "a-b", 0, {{10, 7, 'A'}, {25, 7, 'B'}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUp();
        drawLargeText(c.x, 7, c.text, c.centreWidth, 256);
        EXPECT_EQ(largeGlyphs(), c.expected);
    }
}

TEST(Font, LargeTextOpacity) {
    // With an alpha plane of 200, opacity 128 blends each glyph pixel at 200 x 128 / 256 = 100.
    struct Case {
        // The product is rounded down, so 254 gives 198 and 1 gives 0. From 255 on the text counts
        // as fully opaque: 255 would work out to 199 but gives 200. A weight of -1 marks the
        // opacities that draw nothing.
        int opacity, weight;
    } cases[] = {{128, 100}, {1, 0}, {254, 198}, {255, 200}, {1000, 200}, {0, -1}, {-3, -1}};
    for (const Case& c : cases) {
        setUp(200);
        // A grey background makes a partial blend distinguishable from both an untouched pixel and
        // a plain copy.
        for (int i = 0; i < frameBuffer.width * frameBuffer.height; ++i) frameBuffer.pixels[i] = 0x8410;
        drawLargeText(10, 7, "B", 0, c.opacity);
        // B starts at column 15, just after the A. Drawn at (10, 7), its column 4 and row 3 land
        // on (14, 10).
        uint16_t source = uint16_t((3 << 9 | (15 + 4)) + 1);   // glyph B, column 4, row 3
        uint16_t expected = c.weight < 0 ? 0x8410 : blend565(0x8410, source, c.weight);
        EXPECT_EQ(at(14, 10), expected) << c.opacity;
        EXPECT_EQ(at(14 + 13, 10), 0x8410) << "past the glyph";
    }
}

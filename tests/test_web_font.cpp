// SPDX-License-Identifier: GPL-3.0-or-later
// The browser build's cut of the system font: every ASCII character keeps its outline, metrics and pair
// kerning exactly, so the page's message texts are pixel for pixel the desktop's; the cut is small.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace {

// Runs the font subsetting script on the installed DejaVu Sans, then loads the full font and the
// cut through stb_truetype and compares them. Both are queried with the same characters and glyph
// indices, so the script must keep glyph numbering as well as outlines, metrics and kerning. The
// script has to succeed before either font is loaded.
const std::string sourceDir = MARBOLO_SOURCE_DIR;
const std::string binaryDir = MARBOLO_BINARY_DIR;
const std::string fullFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, which Font turns into ok == false.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Font {
    std::vector<unsigned char> bytes;
    // stb_truetype keeps a pointer into bytes here rather than a copy, so bytes must stay alive
    // and unmodified while info is in use.
    stbtt_fontinfo info{};
    bool ok = false;
    explicit Font(const std::string& path) : bytes(readBytes(path)) {
        ok = !bytes.empty() && stbtt_InitFont(&info, bytes.data(), stbtt_GetFontOffsetForIndex(bytes.data(), 0));
    }
};

std::vector<stbtt_vertex> shapeOf(const Font& font, int glyph) {
    stbtt_vertex* vertices = nullptr;
    int n = stbtt_GetGlyphShape(&font.info, glyph, &vertices);
    // A glyph without an outline, such as the space, gives n = 0 and so an empty shape. The
    // vertices are copied because stb's array is freed on the next line.
    std::vector<stbtt_vertex> shape(vertices, vertices + (n > 0 ? n : 0));
    stbtt_FreeShape(&font.info, vertices);
    return shape;
}

bool sameShape(const std::vector<stbtt_vertex>& a, const std::vector<stbtt_vertex>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].cx != b[i].cx || a[i].cy != b[i].cy || a[i].type != b[i].type)
            return false;
    }
    return true;
}

TEST(WebFont, TheCutKeepsEveryAsciiCharacterExactly) {
    const std::string cut = binaryDir + "/web-font-test.ttf";
    const std::string command =
        "python3 '" + sourceDir + "/platform/web/fontsubset.py' '" + fullFont + "' '" + cut + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

    Font full(fullFont), small(cut);
    ASSERT_TRUE(full.ok);
    ASSERT_TRUE(small.ok);
    EXPECT_LT(small.bytes.size() * 10, full.bytes.size()) << "the cut is " << small.bytes.size() << " bytes";

    int a1, d1, g1, a2, d2, g2;
    stbtt_GetFontVMetrics(&full.info, &a1, &d1, &g1);
    stbtt_GetFontVMetrics(&small.info, &a2, &d2, &g2);
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(g1, g2);
    EXPECT_EQ(stbtt_ScaleForMappingEmToPixels(&full.info, 11), stbtt_ScaleForMappingEmToPixels(&small.info, 11));

    for (int c = 0; c < 0x7F; ++c) {
        SCOPED_TRACE(c);
        const int glyph = stbtt_FindGlyphIndex(&full.info, c);
        ASSERT_EQ(stbtt_FindGlyphIndex(&small.info, c), glyph);
        int advance1, bearing1, advance2, bearing2;
        stbtt_GetGlyphHMetrics(&full.info, glyph, &advance1, &bearing1);
        stbtt_GetGlyphHMetrics(&small.info, glyph, &advance2, &bearing2);
        EXPECT_EQ(advance1, advance2);
        EXPECT_EQ(bearing1, bearing2);
        EXPECT_TRUE(sameShape(shapeOf(full, glyph), shapeOf(small, glyph)));
    }
    EXPECT_FALSE(shapeOf(small, stbtt_FindGlyphIndex(&small.info, 'W')).empty());

    // Pair kerning: the same for every pair of printable characters, and there is some.
    int kerned = 0, differing = 0;
    for (int first = 0x20; first < 0x7F; ++first) {
        for (int second = 0x20; second < 0x7F; ++second) {
            const int k1 = stbtt_GetCodepointKernAdvance(&full.info, first, second);
            const int k2 = stbtt_GetCodepointKernAdvance(&small.info, first, second);
            if (k1 != 0) ++kerned;
            if (k1 != k2) ++differing;
        }
    }
    EXPECT_GT(kerned, 100);
    EXPECT_EQ(differing, 0);
    std::remove(cut.c_str());
}

}   // namespace

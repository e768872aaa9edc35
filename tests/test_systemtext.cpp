// SPDX-License-Identifier: GPL-3.0-or-later
// System-font text: word wrap, line breaks, per-line centring, black ink on a transparent background, clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// Checks that platformMeasureText and platformDrawText lay text out alike: where lines break, how
// large the block is and where ink may fall. Expected sizes come from measuring single lines and
// words, not from fixed pixel counts, so little depends on the font in use. Drawing goes into a
// Canvas, a 16-bit pixel buffer filled with one colour; whatever differs from that colour counts
// as ink, and inkBox finds its extent.
struct Size {
    int width;
    int height;
};

// The default allowance is meant to be far wider than the test texts, so that only forced breaks
// split them. Starting at -1 shows an output that was never written.
Size measure(const std::u16string& text, int maxWidth = 10000) {
    Size size{-1, -1};
    platformMeasureText(text.c_str(), maxWidth, &size.width, &size.height);
    return size;
}

int lineHeight() { return measure(u"Ag").height; }
int widthOf(const std::u16string& line) { return measure(line).width; }

// A buffer with guard pixels on both sides, so writes outside the declared buffer show up.
struct Canvas {
    static constexpr int Guard = 4096;
    static constexpr uint16_t GuardValue = 0x1234;
    int width, height;
    uint16_t background;
    std::vector<uint16_t> store;
    Canvas(int w, int h, uint16_t fill)
        : width(w), height(h), background(fill), store(static_cast<size_t>(w * h + 2 * Guard), GuardValue) {
        std::fill(store.begin() + Guard, store.begin() + Guard + w * h, fill);
    }
    uint16_t* pixels() { return store.data() + Guard; }
    uint16_t at(int x, int y) const { return store[static_cast<size_t>(Guard + y * width + x)]; }
    bool inked(int x, int y) const { return at(x, y) != background; }
    bool guardsIntact() const {
        for (int i = 0; i < Guard; ++i)
            if (store[static_cast<size_t>(i)] != GuardValue ||
                store[store.size() - 1 - static_cast<size_t>(i)] != GuardValue)
                return false;
        return true;
    }
    void draw(const std::u16string& text, int x, int y, int w, int h) {
        platformDrawText(pixels(), width, height, text.c_str(), x, y, w, h);
    }
};

struct Box {
    // Reversed start values let the first inked pixel set every side; right stays -1 when there is
    // none.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;   // inclusive ink extent
    bool empty() const { return right < 0; }
};

// The search area ends before x1 and y1, and a negative end means the canvas edge. The box
// returned includes its last pixel, hence the tests' right < x + w.
Box inkBox(const Canvas& canvas, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
    if (x1 < 0) x1 = canvas.width;
    if (y1 < 0) y1 = canvas.height;
    Box box;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (canvas.inked(x, y)) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

TEST(SystemTextMeasure, LineBreaksGiveOneLinePerSegment) {
    struct Case {
        std::u16string text;
        int lines;
        std::u16string widest;
    };
    // A "\r\n" pair is one break, the same as a lone "\n"; two pairs in a row give an empty line
    // of full height, and an empty text still counts as one line.
    const Case cases[] = {
        {u"Marbolo", 1, u"Marbolo"},
        {u"Start a\r\nnew game?", 2, u"new game?"},
        {u"Unix\nbreak", 2, u"break"},
        {u"top\r\n\r\nbottom", 3, u"bottom"},
        {u"a\r\nmiddle line\r\nb", 3, u"middle line"},
        {u"", 1, u""},
    };
    int line = lineHeight();
    // A height of 0 on all sides would let the height comparisons below pass without meaning.
    ASSERT_GT(line, 8);
    for (const Case& c : cases) {
        Size size = measure(c.text);
        EXPECT_EQ(size.height, c.lines * line) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(size.width, widthOf(c.widest)) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(SystemTextMeasure, WrapsBetweenWordsAtTheAllowance) {
    const std::u16string text = u"alpha beta gamma";
    int twoWords = widthOf(u"alpha beta");
    int widest = std::max({widthOf(u"alpha"), widthOf(u"beta"), widthOf(u"gamma")});
    int line = lineHeight();
    struct Case {
        int maxWidth;
        int lines;
        int width;
    };
    // Limits are tried exactly and one pixel short: the full width fits on one line, one pixel
    // less pushes "gamma" down. At 1 nothing fits, yet the words stay whole.
    const Case cases[] = {
        {widthOf(text), 1, widthOf(text)},
        {widthOf(text) - 1, 2, twoWords},
        {twoWords, 2, twoWords},
        {twoWords - 1, 3, widest},
        {1, 3, widest},
    };
    for (const Case& c : cases) {
        Size size = measure(text, c.maxWidth);
        EXPECT_EQ(size.height, c.lines * line) << "maxWidth " << c.maxWidth;
        EXPECT_EQ(size.width, c.width) << "maxWidth " << c.maxWidth;
        if (c.lines > 1) {
            EXPECT_LE(size.width, std::max(c.maxWidth, widest));
        }
    }
}

TEST(SystemTextMeasure, WordWiderThanTheAllowanceWidensTheBlock) {
    // The words fall on three lines, as neither "a" nor "b" fits beside a word that is already too
    // wide.
    Size size = measure(u"a extraordinarily b", 30);
    EXPECT_EQ(size.width, widthOf(u"extraordinarily"));
    EXPECT_GT(size.width, 30);
    EXPECT_EQ(size.height, 3 * lineHeight());
}

TEST(SystemTextMeasure, BreaksInsideAWrappedTextStillCount) {
    // A forced break resets the line: the second segment wraps on its own.
    int allowance = widthOf(u"one two");
    // The first segment just fits on one line, which leaves three of the four lines for the
    // second, one for each word.
    Size size = measure(u"one two\r\nthree four five", allowance);
    EXPECT_EQ(size.height, 4 * lineHeight());   // "one two" / "three" / "four" / "five" (or "four five")
}

TEST(SystemTextDraw, InkIsBlackOnATransparentBackground) {
    Canvas canvas(240, 100, 0xF800);   // red: black ink blended onto it keeps green and blue at 0
    Size size = measure(u"Hello world");
    canvas.draw(u"Hello world", 10, 10, size.width, size.height);
    int inked = 0, solid = 0, untouchedInside = 0;
    for (int y = 10; y < 10 + size.height; ++y)
        for (int x = 10; x < 10 + size.width; ++x) {
            uint16_t p = canvas.at(x, y);
            if (p == 0xF800) {
                ++untouchedInside;
                continue;
            }
            ++inked;
            // 0x07FF covers the green and blue bits of a 5-6-5 pixel: a half-dark red such as
            // 0x7800 passes, a grey does not.
            EXPECT_EQ(p & 0x07FF, 0) << "ink must be black, blended";
            if (p == 0) ++solid;
        }
    EXPECT_GT(inked, 20);
    EXPECT_GT(solid, 0);
    EXPECT_GT(untouchedInside, inked);   // the background between the letters is kept
}

TEST(SystemTextDraw, EachLineIsCentredInTheRectangle) {
    Canvas canvas(240, 120, 0xFFFF);
    const std::u16string text = u"I\r\nWWWWWW\r\nmm";
    int line = lineHeight();
    canvas.draw(text, 20, 5, 200, 3 * line);
    // The rectangle has columns 20 to 219, so the sum is 239. Comparing sums avoids half pixels;
    // the tolerance of 4 below means 2 pixels at the centre.
    int centreTwice = 2 * 20 + 200 - 1;   // left + right of the rectangle's pixel columns
    for (int i = 0; i < 3; ++i) {
        Box box = inkBox(canvas, 0, 5 + i * line, canvas.width, 5 + (i + 1) * line);
        ASSERT_FALSE(box.empty()) << "line " << i;
        EXPECT_NEAR(box.left + box.right, centreTwice, 4) << "line " << i;
    }
    Box all = inkBox(canvas);
    EXPECT_GE(all.top, 5);
    EXPECT_LT(all.bottom, 5 + 3 * line);
}

TEST(SystemTextDraw, DrawingFollowsTheMeasuredLayout) {
    const std::u16string text = u"Do you want to view the tutorial now or later?";
    Size size = measure(text, 120);
    ASSERT_EQ(size.height % lineHeight(), 0);
    int lines = size.height / lineHeight();
    // With fewer lines the wrapping would hardly be tested.
    ASSERT_GE(lines, 3);
    Canvas canvas(240, 200, 0xFFFF);
    // Drawing into exactly the measured size must wrap where measuring did; a missing line would
    // leave one of the strips below without ink.
    canvas.draw(text, 30, 20, size.width, size.height);
    Box all = inkBox(canvas);
    EXPECT_GE(all.left, 30);
    EXPECT_LT(all.right, 30 + size.width);
    EXPECT_GE(all.top, 20);
    EXPECT_LT(all.bottom, 20 + size.height);
    for (int i = 0; i < lines; ++i)
        EXPECT_FALSE(inkBox(canvas, 0, 20 + i * lineHeight(), canvas.width, 20 + (i + 1) * lineHeight()).empty())
            << "line " << i;
}

TEST(SystemTextDraw, ClippedToTheRectangleAndTheBuffer) {
    const std::u16string text = u"A long line of text that does not fit\r\nand a second one\r\nand a third";
    struct Case {
        int x, y, w, h;
    };
    const Case cases[] = {
        {60, 40, 50, 8},        // inside the buffer: only the rectangle may change
        {-40, -6, 120, 30},     // over the top-left corner
        {200, 90, 100, 100},    // over the bottom-right corner
        {0, 0, 160, 100},       // the whole buffer
        {-500, -500, 10, 10},   // entirely outside: nothing changes
        {170, 0, 0, 50},        // empty rectangle
    };
    for (const Case& c : cases) {
        Canvas canvas(160, 100, 0xFFFF);
        canvas.draw(text, c.x, c.y, c.w, c.h);
        EXPECT_TRUE(canvas.guardsIntact()) << c.x << "," << c.y;
        Box box = inkBox(canvas);
        if (box.empty()) continue;
        EXPECT_GE(box.left, std::max(c.x, 0)) << c.x << "," << c.y;
        EXPECT_GE(box.top, std::max(c.y, 0)) << c.x << "," << c.y;
        EXPECT_LT(box.right, c.x + c.w) << c.x << "," << c.y;
        EXPECT_LT(box.bottom, c.y + c.h) << c.x << "," << c.y;
    }
    // Something is drawn where the rectangle overlaps the buffer.
    Canvas corner(160, 100, 0xFFFF);
    corner.draw(u"WWWWWWWWWWWWWWWWWWWWWWWW", -40, -4, 240, 30);
    EXPECT_FALSE(inkBox(corner).empty());
}

TEST(SystemTextDraw, LongWordOverflowingTheRectangleIsCutNotWrapped) {
    Canvas canvas(240, 60, 0xFFFF);
    int word = widthOf(u"extraordinarily");
    int narrow = word / 2;
    // The height of two lines leaves room for a wrapped second line to show, so that its absence
    // means something.
    canvas.draw(u"extraordinarily", 100, 10, narrow, 2 * lineHeight());
    Box box = inkBox(canvas);
    ASSERT_FALSE(box.empty());
    EXPECT_GE(box.left, 100);
    EXPECT_LT(box.right, 100 + narrow);
    EXPECT_LT(box.bottom, 10 + lineHeight());   // one line: the word was not broken onto a second
}

TEST(SystemTextDraw, NullAndEmptyTextsDrawNothing) {
    Canvas canvas(120, 120, 0xFFFF);
    // Called directly, as Canvas::draw takes a std::u16string, which cannot be built from null.
    platformDrawText(canvas.pixels(), canvas.width, canvas.height, nullptr, 0, 0, 100, 100);
    canvas.draw(u"", 0, 0, 100, 100);
    canvas.draw(u"\r\n\r\n", 0, 0, 100, 100);
    EXPECT_TRUE(inkBox(canvas).empty());
    int w = -1, h = -1;
    platformMeasureText(nullptr, 100, &w, &h);
    // A null text measures like an empty one: no width, but one line high.
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, lineHeight());
}

}   // namespace

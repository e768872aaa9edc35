// SPDX-License-Identifier: GPL-3.0-or-later
// Text in the two bitmap fonts: fixed 9 x 13 cells and proportional capitals, drawn through the blitters.
#include "gfx/font.h"

#include <climits>

#include "gfx/image.h"

Image* smallFont = nullptr;
Image* largeFont = nullptr;

const int16_t largeGlyphOffsets[38] = {
    0,   15,  28,  41,  56,  67,  79,  94,  108, 118, 129, 143, 154, 171, 185, 201, 213, 229, 243,
    257, 270, 284, 297, 317, 331, 344, 356, 369, 381, 394, 405, 419, 431, 443, 455, 468, 480, 489,
};

namespace {

constexpr int SmallMinusX = 117;
constexpr int LargeDigitGlyph = 26;
constexpr int LargeBangGlyph = 36;

// Glyph index of a character in the large font, -1 when it has none. Bytes 128..255 count as
// negative characters and have none.
int largeGlyph(char ch) {
    int c = static_cast<signed char>(ch);
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= '0' && c <= '9') return LargeDigitGlyph + (c - '0');
    if (c == '!') return LargeBangGlyph;
    return -1;
}

int glyphWidth(int glyph) { return largeGlyphOffsets[glyph + 1] - largeGlyphOffsets[glyph]; }

// |value| without overflow for the most negative int.
unsigned magnitude(int value) { return value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value); }

void drawSmallDigit(int x, int y, unsigned digit) {
    drawImage(x, y, SmallCellWidth, SmallCellHeight, int(digit) * SmallCellWidth, SmallCellHeight, smallFont);
}

// Width of the text up to (not including) the first line break or the end.
int measureLine(const char* text) {
    long long width = 0;
    for (; *text && *text != '\n'; ++text) {
        if (*text == ' ') width += LargeSpaceWidth;
        else if (int g = largeGlyph(*text); g >= 0) width += glyphWidth(g);
    }
    return width > INT_MAX ? INT_MAX : int(width);
}

// Draws from (x0, y) up to the end (allLines) or up to the first line break.
void drawLargeRun(int x0, int y, const char* text, int opacity, bool allLines) {
    int penX = x0;
    for (; *text; ++text) {
        char ch = *text;
        if (ch == '\n') {
            if (!allLines) return;
            penX = x0;
            y += LargeLineHeight;
        } else if (ch == ' ') {
            penX += LargeSpaceWidth;
        } else if (int g = largeGlyph(ch); g >= 0) {
            int w = glyphWidth(g);
            drawFaded(penX, y, w, LargeLineHeight, largeGlyphOffsets[g], 0, largeFont, opacity);
            penX += w;
        }
    }
}

}   // namespace

void drawSmallText(int x, int y, const char* text) {
    if (!text) return;
    int penX = x;
    for (; *text; ++text) {
        int c = static_cast<signed char>(*text);
        if (c == '\n') {
            penX = x;
            y += SmallCellHeight;
        } else if (c >= 32) {   // 32..127: signed chars stop at 127
            drawImage(penX, y, SmallCellWidth, SmallCellHeight, (c & 15) * SmallCellWidth,
                      ((c - 32) / 16) * SmallCellHeight, smallFont);
            penX += SmallCellWidth;
        }
    }
}

void drawSmallNumber(int xRight, int y, int value) {
    unsigned n = magnitude(value);
    do {
        xRight -= SmallCellWidth;
        drawSmallDigit(xRight, y, n % 10);
        n /= 10;
    } while (n != 0);
    if (value < 0) drawImage(xRight - SmallCellWidth, y, SmallCellWidth, SmallCellHeight, SmallMinusX, 0, smallFont);
}

int measureLargeText(const char* text) {
    if (!text) return 0;
    long long width = 0;
    for (; *text; ++text) {
        if (*text == ' ') width += LargeSpaceWidth;
        else if (int g = largeGlyph(*text); g >= 0) width += glyphWidth(g);
    }
    return width > INT_MAX ? INT_MAX : int(width);
}

void drawLargeText(int x, int y, const char* text, int centreWidth, int opacity) {
    if (!text || opacity <= 0) return;
    if (centreWidth == 0) {
        drawLargeRun(x, y, text, opacity, true);
        return;
    }
    // Each line centred by itself, one below the other; a break with nothing after it ends the text.
    for (;;) {
        int lineWidth = measureLine(text);
        long long x0 = x + (static_cast<long long>(centreWidth) - lineWidth) / 2;
        if (x0 < INT_MIN) x0 = INT_MIN;
        drawLargeRun(int(x0), y, text, opacity, false);
        while (*text && *text != '\n') ++text;
        if (*text != '\n' || text[1] == '\0') return;
        ++text;
        y += LargeLineHeight;
    }
}

void drawLargeNumber(int xRight, int y, int value) {
    unsigned n = magnitude(value);
    do {
        int g = LargeDigitGlyph + int(n % 10);
        int w = glyphWidth(g);
        xRight -= w;
        drawImage(xRight, y, w, LargeLineHeight, largeGlyphOffsets[g], 0, largeFont);
        n /= 10;
    } while (n != 0);
}

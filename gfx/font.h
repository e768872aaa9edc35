// SPDX-License-Identifier: GPL-3.0-or-later
// The two bitmap fonts (fixed-width small, proportional large) and the text drawing built on the blitters.
#pragma once

#include <cstdint>

struct Image;

// Picture 7: 16 x 6 grid of 9 x 13 cells, characters 32..127. Loaded by the game screen; may be null.
extern Image* smallFont;
// Picture 8: 37 glyphs (A-Z, 0-9, !) side by side, 19 rows used. Loaded by the game screen; may be null.
extern Image* largeFont;
// Column where glyph i starts; glyph i is largeGlyphOffsets[i + 1] - largeGlyphOffsets[i] wide.
extern const int16_t largeGlyphOffsets[38];

constexpr int SmallCellWidth = 9;
constexpr int SmallCellHeight = 13;
constexpr int LargeLineHeight = 19;
constexpr int LargeSpaceWidth = 12;

// Draws text from (x, y); '\n' returns to x 13 pixels lower; characters outside 32..127 are skipped.
void drawSmallText(int x, int y, const char* text);
// Decimal value right-aligned so its last digit ends at xRight (exclusive), "-" before negatives.
void drawSmallNumber(int xRight, int y, int value);
// Width of the whole text in the large font (0 for null); characters without a glyph take no space.
int measureLargeText(const char* text);
// centreWidth 0 draws from x, otherwise each line is centred in x .. x + centreWidth; opacity 1..254
// fades, >= 255 draws fully, <= 0 draws nothing.
void drawLargeText(int x, int y, const char* text, int centreWidth, int opacity);
// Digits of |value| right-aligned at xRight, no sign.
void drawLargeNumber(int xRight, int y, int value);

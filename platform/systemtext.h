// SPDX-License-Identifier: GPL-3.0-or-later
// Lines of DejaVu Sans text blended into RGB565 buffers, drawn by our own rasteriser on every backend.
#pragma once

#include <cstdint>

// Pixel size (em height) of the font used for the message texts (the platform's "system font").
constexpr int SystemTextPixelSize = 12;

struct TextClip {
    int left, top, right, bottom;   // drawing allowed in [left, right) x [top, bottom)
};

// Width in pixels of one line of text (no line breaks) in the font of the given pixel size; 0 for "".
int systemTextLineWidth(const char16_t* text, int length, int pixelSize);
// Distance between two lines of the font of the given pixel size.
int systemTextLineHeight(int pixelSize);
// Blends one line of text of the given colour onto the buffer with its top-left corner at (x, y),
// touching only pixels inside clip (which must lie inside the buffer).
void systemTextDrawLine(uint16_t* pixels, int bufferWidth, const char16_t* text, int length, int x, int y,
                        const TextClip& clip, uint16_t colour, int pixelSize);

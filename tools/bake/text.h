// SPDX-License-Identifier: GPL-3.0-or-later
// Text rasterised with FreeType from the DejaVu fonts into coverage masks, and placed onto canvases.
#pragma once

#include <string>
#include <vector>

#include "paint.h"

// Font files used by the baker (DejaVu, from the system's font folder).
extern const char* const fontSansBold;
extern const char* const fontSansCondensedBold;
extern const char* const fontMonoBold;

// Coverage 0..1 per pixel; (originX, originY) is the pen's start on the baseline.
struct Mask {
    int width = 0;
    int height = 0;
    int originX = 0;
    int originY = 0;
    std::vector<float> cover;
};

struct InkBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;   // x1, y1 exclusive; empty when x1 <= x0
};

// False when the font cannot be opened (the baker then stops with a message).
bool fontsAvailable(std::string& error);

// Renders text at the given pixel size (em height). hinted: FreeType's light hinting for crisp
// small text; otherwise unhinted outlines (for resampling).
Mask renderText(const char* fontFile, const char* text, int pixelSize, bool hinted);
// The advance of one character in pixels at the given size (26.6 rounded).
int characterAdvance(const char* fontFile, char c, int pixelSize, bool hinted);
InkBox inkBounds(const Mask& mask);
float maskAt(const Mask& mask, int x, int y);
// Bilinear coverage at a fractional mask position.
float maskSample(const Mask& mask, float x, float y);

// Maps the source rectangle of the mask onto the destination rectangle (canvas pixels, fractional)
// and returns the coverage per destination pixel of an output area w x h at (areaX, areaY),
// box-filtered from sub-samples.
std::vector<float> resampleMask(const Mask& mask, float srcX, float srcY, float srcW, float srcH, float dstX,
                                float dstY, float dstW, float dstH, int areaX, int areaY, int areaW, int areaH);

// Grows coverage by a radius (max over a disc), for outlines.
std::vector<float> dilateCoverage(const std::vector<float>& cover, int w, int h, float radius);

// Draws text onto the canvas with its ink box fitted into the rectangle (keeping proportions
// unless stretch), filled with a vertical gradient and an outline of the given width.
void drawFittedText(Canvas& canvas, const char* fontFile, const char* text, float x, float y, float w, float h,
                    Colour top, Colour bottom, Colour outline, float outlineWidth, bool stretch);

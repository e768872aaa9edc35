// SPDX-License-Identifier: GPL-3.0-or-later
// The two bitmap fonts: a monospaced small font in 9 x 13 cells and a bold outlined large font.
#include <algorithm>
#include <cmath>

#include "pictures.h"
#include "text.h"

const int16_t largeGlyphOffsets[38] = {0,   15,  28,  41,  56,  67,  79,  94,  108, 118, 129, 143, 154,
                                       171, 185, 201, 213, 229, 243, 257, 270, 284, 297, 317, 331, 344,
                                       356, 369, 381, 394, 405, 419, 431, 443, 455, 468, 480, 489};

namespace {

void composeLayers(Canvas& canvas, int areaX, int areaY, int areaW, int areaH, const std::vector<float>& fill,
                   const std::vector<float>& outline, const std::vector<float>& shadow, Colour fillTop,
                   Colour fillBottom, float fillTopY, float fillBottomY, Colour outlineColour, Colour shadowColour) {
    for (int j = 0; j < areaH; j++)
        for (int i = 0; i < areaW; i++) {
            size_t k = static_cast<size_t>(j) * areaW + i;
            int x = areaX + i, y = areaY + j;
            if (!shadow.empty()) blendPixel(canvas, x, y, shadowColour, shadow[k]);
            if (!outline.empty()) blendPixel(canvas, x, y, outlineColour, outline[k]);
            float t = clamp01((y + 0.5f - fillTopY) / (fillBottomY - fillTopY));
            blendPixel(canvas, x, y, mixColour(fillTop, fillBottom, t), fill[k]);
        }
}

std::vector<float> shifted(const std::vector<float>& cover, int w, int h, int dx, int dy) {
    std::vector<float> out(cover.size(), 0.0f);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int sx = x - dx, sy = y - dy;
            if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
            out[static_cast<size_t>(y) * w + x] = cover[static_cast<size_t>(sy) * w + sx];
        }
    return out;
}

}   // namespace

Canvas drawSmallFont() {
    // Dark glyphs for the light panels, with a faint light halo so they stay legible on darker
    // buttons. Hinted at the cell's native size for crisp stems.
    Canvas font = makeCanvas(144, 78);
    const int pixelSize = 12, baseline = 10;
    int advance = characterAdvance(fontMonoBold, 'M', pixelSize, true);
    for (int c = 32; c < 127; c++) {
        char text[2] = {static_cast<char>(c), 0};
        Mask mask = renderText(fontMonoBold, text, pixelSize, true);
        int cellX = (c & 15) * 9, cellY = ((c - 32) / 16) * 13;
        int penX = cellX + (9 - advance) / 2, penY = cellY + baseline;
        std::vector<float> cover(9 * 13, 0.0f);
        for (int y = 0; y < 13; y++)
            for (int x = 0; x < 9; x++)
                cover[static_cast<size_t>(y) * 9 + x] =
                    maskAt(mask, mask.originX + (cellX + x - penX), mask.originY + (cellY + y - penY));
        std::vector<float> halo = dilateCoverage(cover, 9, 13, 1.0f);
        for (float& h : halo) h *= 0.55f;
        composeLayers(font, cellX, cellY, 9, 13, cover, halo, {}, rgb(0x101A34), rgb(0x1C2C50),
                      static_cast<float>(cellY + 1), static_cast<float>(cellY + baseline), rgb(0xFFFFFF), Colour{});
    }
    return font;
}

Canvas drawLargeFont() {
    // Light capitals with a dark outline and a drop shadow; each glyph is scaled to its fixed
    // width and a common cap height of 14 rows (rows 1 to 14); only rows 0 to 18 are used, as the text
    // drawing reads 19 rows.
    Canvas font = makeCanvas(500, 21);
    const int hiSize = 160;
    Mask capMask = renderText(fontSansBold, "H", hiSize, false);
    InkBox capInk = inkBounds(capMask);
    float capHeight = static_cast<float>(capMask.originY - capInk.y0);
    const float capTop = 1.0f, capRows = 14.0f;
    float scale = capRows / capHeight;
    const char glyphs[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!";
    for (int i = 0; i < 37; i++) {
        char text[2] = {glyphs[i], 0};
        Mask mask = renderText(fontSansBold, text, hiSize, false);
        InkBox ink = inkBounds(mask);
        int cellX = largeGlyphOffsets[i], cellW = largeGlyphOffsets[i + 1] - largeGlyphOffsets[i];
        float inkW = static_cast<float>(ink.x1 - ink.x0);
        float room = cellW - 3.0f;
        float drawW = std::min(inkW * scale, room);
        float dstX = cellX + 1.0f + (room - drawW) * 0.5f;
        // Source rows from the cap top to the baseline map onto rows capTop .. capTop + capRows.
        float srcY = static_cast<float>(capMask.originY) - capHeight;
        std::vector<float> cover = resampleMask(mask, static_cast<float>(ink.x0), srcY, inkW, capHeight, dstX, capTop,
                                                drawW, capRows, cellX, 0, cellW, 21);
        std::vector<float> outline = dilateCoverage(cover, cellW, 21, 1.15f);
        std::vector<float> shadow = shifted(outline, cellW, 21, 1, 1);
        for (float& s : shadow) s *= 0.55f;
        composeLayers(font, cellX, 0, cellW, 21, cover, outline, shadow, rgb(0xFFFFFF), rgb(0xFFD65A), capTop + 2.0f,
                      capTop + capRows, rgb(0x141C34), rgb(0x000000));
    }
    for (int y = 19; y < 21; y++)
        for (int x = 0; x < 500; x++) pixelAt(font, x, y) = Colour{0, 0, 0, 0};
    return font;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Text rasterised with FreeType from the DejaVu fonts into coverage masks, and placed onto canvases.
#include "text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <ft2build.h>
#include FT_FREETYPE_H

// Turns strings into grids of coverage values from 0 to 1 and paints them onto canvases.
// renderText lets FreeType draw each character and gathers the results in a Mask, inkBounds finds
// the part that has ink, and resampleMask scales that part to a place on the canvas.
// drawFittedText runs this whole chain and adds an outline through dilateCoverage. The FreeType
// library and the opened faces are shared by all calls and created on first use.
const char* const fontSansBold = MARBOLO_FONT_DIR "/DejaVuSans-Bold.ttf";
const char* const fontSansCondensedBold = MARBOLO_FONT_DIR "/DejaVuSansCondensed-Bold.ttf";
const char* const fontMonoBold = MARBOLO_FONT_DIR "/DejaVuSansMono-Bold.ttf";

namespace {

FT_Library library = nullptr;
std::map<std::string, FT_Face> faces;

// Opens a font once and returns the stored face afterwards. A failed open is stored as null too,
// so that file is not tried again, and callers must test the result.
FT_Face faceFor(const char* file) {
    if (!library && FT_Init_FreeType(&library) != 0) return nullptr;
    auto found = faces.find(file);
    if (found != faces.end()) return found->second;
    FT_Face face = nullptr;
    if (FT_New_Face(library, file, 0, &face) != 0) face = nullptr;
    faces[file] = face;
    return face;
}

// Both variants include FT_LOAD_RENDER, so the glyph slot already holds a bitmap after loading and
// no separate render call is needed.
FT_Int32 loadFlags(bool hinted) {
    return hinted ? (FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) : (FT_LOAD_RENDER | FT_LOAD_NO_HINTING);
}

}   // namespace

// Stops at the first font that fails and names it in error, which is left untouched on success.
// The faces opened here stay stored for later drawing.
bool fontsAvailable(std::string& error) {
    for (const char* file : {fontSansBold, fontSansCondensedBold, fontMonoBold}) {
        if (!faceFor(file)) {
            error = std::string("cannot open font ") + file + " (install fonts-dejavu-core)";
            return false;
        }
    }
    return true;
}

Mask renderText(const char* fontFile, const char* text, int pixelSize, bool hinted) {
    Mask mask;
    FT_Face face = faceFor(fontFile);
    if (!face) return mask;
    // The size belongs to the shared face, so it has to be set again on each call; another caller
    // may have left a different one.
    FT_Set_Pixel_Sizes(face, 0, pixelSize);
    int length = static_cast<int>(std::strlen(text));
    // The mask is sized generously instead of measured. Three characters at size 96 give 484 x 196
    // with the pen starting at (50, 122), which leaves room for overhang on the left and for
    // descenders below the baseline.
    mask.width = (length + 2) * pixelSize + 4;
    mask.height = pixelSize * 2 + 4;
    mask.originX = pixelSize / 2 + 2;
    mask.originY = pixelSize + pixelSize / 4 + 2;
    mask.cover.assign(static_cast<size_t>(mask.width) * mask.height, 0.0f);
    int pen = mask.originX;
    for (int i = 0; i < length; i++) {
        // Each byte is taken as one character code, so multi-byte text is not combined. A
        // character that fails to load is skipped without moving the pen.
        if (FT_Load_Char(face, static_cast<unsigned char>(text[i]), loadFlags(hinted)) != 0) continue;
        FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        int left = pen + slot->bitmap_left;
        // bitmap_top counts upwards from the baseline while mask rows count downwards, hence the
        // subtraction.
        int top = mask.originY - slot->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; row++)
            for (unsigned col = 0; col < bitmap.width; col++) {
                int x = left + static_cast<int>(col), y = top + static_cast<int>(row);
                if (x < 0 || y < 0 || x >= mask.width || y >= mask.height) continue;
                float v = bitmap.buffer[row * bitmap.pitch + col] / 255.0f;
                float& d = mask.cover[static_cast<size_t>(y) * mask.width + x];
                // Taking the larger value keeps the coverage within 1 where neighbouring glyphs
                // overlap.
                d = std::max(d, v);
            }
        // Advances are in 64ths of a pixel, and adding 32 rounds to the nearest whole one: 600
        // becomes 9 and 620 becomes 10.
        pen += static_cast<int>((slot->advance.x + 32) >> 6);
    }
    return mask;
}

// Rounds the same way as renderText, so summed advances match its pen positions. Returns 0 if the
// font or the character cannot be loaded.
int characterAdvance(const char* fontFile, char c, int pixelSize, bool hinted) {
    FT_Face face = faceFor(fontFile);
    if (!face) return 0;
    FT_Set_Pixel_Sizes(face, 0, pixelSize);
    if (FT_Load_Char(face, static_cast<unsigned char>(c), loadFlags(hinted)) != 0) return 0;
    return static_cast<int>((face->glyph->advance.x + 32) >> 6);
}

// The box starts inside out so that the first inked pixel sets all four sides; x1 and y1 lie one
// past the ink. Coverage up to 0.02 is ignored, so a level of 5 out of 255 does not count but 6
// does. Without ink the result has x1 <= x0, which callers test.
InkBox inkBounds(const Mask& mask) {
    InkBox box{mask.width, mask.height, 0, 0};
    for (int y = 0; y < mask.height; y++)
        for (int x = 0; x < mask.width; x++)
            if (mask.cover[static_cast<size_t>(y) * mask.width + x] > 0.02f) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x + 1);
                box.y1 = std::max(box.y1, y + 1);
            }
    if (box.x1 <= box.x0) box = InkBox{};
    return box;
}

float maskAt(const Mask& mask, int x, int y) {
    if (x < 0 || y < 0 || x >= mask.width || y >= mask.height) return 0;
    return mask.cover[static_cast<size_t>(y) * mask.width + x];
}

// Bilinear sampling with pixel centres at half positions: x = 3.5 reads column 3 alone, and x =
// 4.0 mixes columns 3 and 4 equally. floor, unlike a plain cast, also rounds down left of the
// mask, where maskAt supplies zeros.
float maskSample(const Mask& mask, float x, float y) {
    x -= 0.5f;
    y -= 0.5f;
    int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    float fx = x - ix, fy = y - iy;
    float a = maskAt(mask, ix, iy), b = maskAt(mask, ix + 1, iy);
    float c = maskAt(mask, ix, iy + 1), d = maskAt(mask, ix + 1, iy + 1);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

// Maps the source rectangle of the mask onto the destination rectangle and returns coverage for
// the whole-pixel area given last. Each output pixel averages 6 x 6 samples, which smooths strong
// reductions and fractional edges. dstW and dstH must not be zero.
std::vector<float> resampleMask(const Mask& mask, float srcX, float srcY, float srcW, float srcH, float dstX,
                                float dstY, float dstW, float dstH, int areaX, int areaY, int areaW, int areaH) {
    std::vector<float> out(static_cast<size_t>(areaW) * areaH, 0.0f);
    const int samples = 6;
    for (int y = 0; y < areaH; y++)
        for (int x = 0; x < areaW; x++) {
            float sum = 0;
            for (int sj = 0; sj < samples; sj++)
                for (int si = 0; si < samples; si++) {
                    float px = areaX + x + (si + 0.5f) / samples;
                    float py = areaY + y + (sj + 0.5f) / samples;
                    // With srcX 50, srcW 60, dstX 10 and dstW 20, canvas column 15 reads mask
                    // column 50 + 5 / 20 * 60 = 65.
                    float u = srcX + (px - dstX) / dstW * srcW;
                    float v = srcY + (py - dstY) / dstH * srcH;
                    sum += maskSample(mask, u, v);
                }
            out[static_cast<size_t>(y) * areaW + x] = sum / (samples * samples);
        }
    return out;
}

std::vector<float> dilateCoverage(const std::vector<float>& cover, int w, int h, float radius) {
    std::vector<float> out(cover.size(), 0.0f);
    int r = static_cast<int>(std::ceil(radius));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float best = 0;
            for (int j = -r; j <= r; j++)
                for (int i = -r; i <= r; i++) {
                    int xx = x + i, yy = y + j;
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                    float d = std::sqrt(static_cast<float>(i * i + j * j));
                    // The weight falls off over the last pixel, giving the grown shape a soft
                    // round edge. For radius 1.5, a neighbour at distance 1 counts fully, a
                    // diagonal one at 1.41 by about 0.59, and one at 2 not at all.
                    float weight = clamp01(radius + 0.5f - d);
                    best = std::max(best, cover[static_cast<size_t>(yy) * w + xx] * weight);
                }
            out[static_cast<size_t>(y) * w + x] = best;
        }
    return out;
}

void drawFittedText(Canvas& canvas, const char* fontFile, const char* text, float x, float y, float w, float h,
                    Colour top, Colour bottom, Colour outline, float outlineWidth, bool stretch) {
    Mask mask = renderText(fontFile, text, 96, false);
    InkBox ink = inkBounds(mask);
    if (ink.x1 <= ink.x0) return;
    float iw = static_cast<float>(ink.x1 - ink.x0), ih = static_cast<float>(ink.y1 - ink.y0);
    float dw = w, dh = h;
    if (!stretch) {
        float scale = std::min(w / iw, h / ih);
        dw = iw * scale;
        dh = ih * scale;
    }
    float dx = x + (w - dw) * 0.5f, dy = y + (h - dh) * 0.5f;
    int margin = static_cast<int>(std::ceil(outlineWidth)) + 1;
    int areaX = static_cast<int>(std::floor(dx)) - margin, areaY = static_cast<int>(std::floor(dy)) - margin;
    int areaW = static_cast<int>(std::ceil(dw)) + 2 * margin + 1,
        areaH = static_cast<int>(std::ceil(dh)) + 2 * margin + 1;
    std::vector<float> cover = resampleMask(mask, static_cast<float>(ink.x0), static_cast<float>(ink.y0), iw, ih, dx,
                                            dy, dw, dh, areaX, areaY, areaW, areaH);
    if (outlineWidth > 0) {
        std::vector<float> grown = dilateCoverage(cover, areaW, areaH, outlineWidth);
        for (int j = 0; j < areaH; j++)
            for (int i = 0; i < areaW; i++)
                blendPixel(canvas, areaX + i, areaY + j, outline, grown[static_cast<size_t>(j) * areaW + i]);
    }
    for (int j = 0; j < areaH; j++)
        for (int i = 0; i < areaW; i++) {
            float t = clamp01((areaY + j + 0.5f - dy) / dh);
            blendPixel(canvas, areaX + i, areaY + j, mixColour(top, bottom, t),
                       cover[static_cast<size_t>(j) * areaW + i]);
        }
}

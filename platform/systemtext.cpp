// SPDX-License-Identifier: GPL-3.0-or-later
// The system-font text of every backend: DejaVu Sans rasterised by stb_truetype, word-wrapped, lines centred.
// Glyphs sit on whole pixels and the pen advances in 1/64 pixels with integer arithmetic, so the same
// font file gives the same pixels on the desktop, in the headless runs and in the browser.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include "stb_truetype.h"
#pragma GCC diagnostic pop

#include "platform/platform.h"
#include "platform/systemtext.h"

namespace {

const char* const fontPaths[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
};
// Looked for last, beside the program (the browser build keeps its copy there).
const char* const fontFileName = "DejaVuSans.ttf";

struct Glyph {
    int index = 0;     // glyph number in the font
    int advance = 0;   // in 1/64 pixels
    int left = 0;      // ink box relative to the pen position and the baseline
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> coverage;   // width x height, 0..255
};

struct FontSize {
    int pixelSize = 0;
    float scale = 0;
    int baseline = 0;   // from the top of a line
    int lineHeight = 0;
    std::unordered_map<uint32_t, Glyph> glyphs;
    std::unordered_map<uint32_t, int> kerning;   // pair of glyph numbers -> 1/64 pixels
};

struct FontState {
    bool tried = false;
    bool loaded = false;
    std::vector<uint8_t> bytes;
    stbtt_fontinfo info{};
    FontSize sizes[8];   // the pixel sizes asked for so far
    int sizeCount = 0;
};

FontState font;

bool loadFont() {
    if (font.tried) return font.loaded;
    font.tried = true;
    bool found = false;
    for (const char* path : fontPaths)
        if (platformReadFile(path, &font.bytes)) {
            found = true;
            break;
        }
    if (!found) found = platformReadFile(platformExecutableDir() + fontFileName, &font.bytes);
    if (!found || font.bytes.empty()) return false;
    int offset = stbtt_GetFontOffsetForIndex(font.bytes.data(), 0);
    font.loaded = offset >= 0 && stbtt_InitFont(&font.info, font.bytes.data(), offset) != 0;
    return font.loaded;
}

// The metrics and glyph store of one pixel size; null when no font could be had.
FontSize* sizeFor(int pixelSize) {
    if (pixelSize <= 0 || !loadFont()) return nullptr;
    for (int i = 0; i < font.sizeCount; ++i)
        if (font.sizes[i].pixelSize == pixelSize) return &font.sizes[i];
    if (font.sizeCount == 8) return nullptr;
    FontSize& size = font.sizes[font.sizeCount++];
    size.pixelSize = pixelSize;
    size.scale = stbtt_ScaleForMappingEmToPixels(&font.info, static_cast<float>(pixelSize));
    int ascent = 0, descent = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&font.info, &ascent, &descent, &lineGap);
    size.baseline = static_cast<int>(std::lround(ascent * size.scale));
    int below = static_cast<int>(std::ceil(-descent * size.scale));
    int nominal = static_cast<int>(std::ceil((ascent - descent + lineGap) * size.scale));
    size.lineHeight = std::max({nominal, size.baseline + below, 1});
    return &size;
}

const Glyph& glyphFor(FontSize* size, uint32_t codepoint) {
    auto found = size->glyphs.find(codepoint);
    if (found != size->glyphs.end()) return found->second;
    Glyph glyph;
    glyph.index = stbtt_FindGlyphIndex(&font.info, static_cast<int>(codepoint));
    int advance = 0, bearing = 0;
    stbtt_GetGlyphHMetrics(&font.info, glyph.index, &advance, &bearing);
    glyph.advance = static_cast<int>(std::lround(advance * size->scale * 64.0f));
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBox(&font.info, glyph.index, size->scale, size->scale, &x0, &y0, &x1, &y1);
    if (x1 > x0 && y1 > y0) {
        glyph.left = x0;
        glyph.top = y0;
        glyph.width = x1 - x0;
        glyph.height = y1 - y0;
        glyph.coverage.assign(static_cast<size_t>(glyph.width) * static_cast<size_t>(glyph.height), 0);
        stbtt_MakeGlyphBitmap(&font.info, glyph.coverage.data(), glyph.width, glyph.height, glyph.width, size->scale,
                              size->scale, glyph.index);
        // Without hinting, stems of a small font rarely cover a whole pixel; a steeper coverage curve
        // makes them solid and keeps the letters dark enough to read on the small screens.
        for (uint8_t& c : glyph.coverage) c = static_cast<uint8_t>(std::min(255, (c * 3 + 1) / 2));
    }
    return size->glyphs.emplace(codepoint, std::move(glyph)).first->second;
}

int kerningFor(FontSize* size, int first, int second) {
    uint32_t key = (static_cast<uint32_t>(first) << 16) | static_cast<uint32_t>(second & 0xFFFF);
    auto found = size->kerning.find(key);
    if (found != size->kerning.end()) return found->second;
    int kern = stbtt_GetGlyphKernAdvance(&font.info, first, second);
    int value = static_cast<int>(std::lround(kern * size->scale * 64.0f));
    size->kerning.emplace(key, value);
    return value;
}

// Walks a line: calls place(glyph, penX) for each character with the pen in whole pixels, and returns
// the line's width in whole pixels (the pen's end, rounded up).
template <typename Place>
int walkLine(FontSize* size, const char16_t* text, int length, Place place) {
    int pen = 0;   // 1/64 pixels
    int previous = -1;
    for (int i = 0; i < length; ++i) {
        const Glyph& glyph = glyphFor(size, text[i]);
        if (previous >= 0) pen += kerningFor(size, previous, glyph.index);
        place(glyph, (pen + 32) >> 6);
        pen += glyph.advance;
        previous = glyph.index;
    }
    return std::max((pen + 63) >> 6, 0);
}

struct LineSpan {
    int start;
    int length;
    int width;
};

// Breaks text into lines: at "\r\n", "\n" or a lone "\r", and between words where the line would grow
// wider than maxWidth. A word that alone is wider than maxWidth keeps its own line and is not broken.
// Spaces at a word-wrap break are dropped; spaces inside a line are kept.
void layoutText(const char16_t* text, int maxWidth, int pixelSize, std::vector<LineSpan>* lines) {
    lines->clear();
    if (!text) text = u"";
    int end = 0;
    while (text[end]) ++end;
    int segmentStart = 0;
    for (;;) {
        int segmentEnd = segmentStart;
        while (segmentEnd < end && text[segmentEnd] != u'\r' && text[segmentEnd] != u'\n') ++segmentEnd;

        int lineStart = segmentStart;
        int lineEnd = segmentStart;
        int lineWidth = 0;
        int i = segmentStart;
        while (i < segmentEnd) {
            int wordStart = i;
            while (wordStart < segmentEnd && text[wordStart] == u' ') ++wordStart;
            if (wordStart == segmentEnd) break;
            int wordEnd = wordStart;
            while (wordEnd < segmentEnd && text[wordEnd] != u' ') ++wordEnd;
            int candidate = systemTextLineWidth(text + lineStart, wordEnd - lineStart, pixelSize);
            if (lineEnd == lineStart || candidate <= maxWidth) {
                lineEnd = wordEnd;
                lineWidth = candidate;
            } else {
                lines->push_back({lineStart, lineEnd - lineStart, lineWidth});
                lineStart = wordStart;
                lineEnd = wordEnd;
                lineWidth = systemTextLineWidth(text + wordStart, wordEnd - wordStart, pixelSize);
            }
            i = wordEnd;
        }
        lines->push_back({lineStart, lineEnd - lineStart, lineWidth});

        if (segmentEnd >= end) break;
        segmentStart = segmentEnd + 1;
        if (text[segmentEnd] == u'\r' && segmentStart < end && text[segmentStart] == u'\n') ++segmentStart;
    }
}

inline uint16_t blendPixel(uint16_t under, uint16_t colour, unsigned alpha) {
    unsigned inverse = 255 - alpha;
    unsigned r = (((under >> 11) & 31) * inverse + ((colour >> 11) & 31) * alpha + 127) / 255;
    unsigned g = (((under >> 5) & 63) * inverse + ((colour >> 5) & 63) * alpha + 127) / 255;
    unsigned b = ((under & 31) * inverse + (colour & 31) * alpha + 127) / 255;
    return static_cast<uint16_t>((r << 11) | (g << 5) | b);
}

}   // namespace

int systemTextLineWidth(const char16_t* text, int length, int pixelSize) {
    if (!text || length <= 0) return 0;
    FontSize* size = sizeFor(pixelSize);
    if (!size) return length * std::max(pixelSize / 2, 1);
    return walkLine(size, text, length, [](const Glyph&, int) {});
}

int systemTextLineHeight(int pixelSize) {
    FontSize* size = sizeFor(pixelSize);
    if (!size) return std::max(pixelSize + 2, 1);
    return size->lineHeight;
}

void systemTextDrawLine(uint16_t* pixels, int bufferWidth, const char16_t* text, int length, int x, int y,
                        const TextClip& clip, uint16_t colour, int pixelSize) {
    if (!pixels || !text || length <= 0 || clip.left >= clip.right || clip.top >= clip.bottom) return;
    FontSize* size = sizeFor(pixelSize);
    if (!size) return;
    int baseline = y + size->baseline;
    walkLine(size, text, length, [&](const Glyph& glyph, int penX) {
        if (glyph.coverage.empty()) return;
        int gx = x + penX + glyph.left;
        int gy = baseline + glyph.top;
        int x0 = std::max(gx, clip.left), x1 = std::min(gx + glyph.width, clip.right);
        int y0 = std::max(gy, clip.top), y1 = std::min(gy + glyph.height, clip.bottom);
        for (int py = y0; py < y1; ++py) {
            const uint8_t* source = glyph.coverage.data() + static_cast<size_t>(py - gy) * glyph.width;
            uint16_t* target = pixels + static_cast<size_t>(py) * static_cast<size_t>(bufferWidth);
            for (int px = x0; px < x1; ++px) {
                unsigned alpha = source[px - gx];
                if (alpha == 0) continue;
                target[px] = alpha == 255 ? colour : blendPixel(target[px], colour, alpha);
            }
        }
    });
}

void platformMeasureText(const char16_t* text, int maxWidth, int* width, int* height) {
    std::vector<LineSpan> lines;
    layoutText(text, maxWidth, SystemTextPixelSize, &lines);
    int widest = 0;
    for (const LineSpan& line : lines) widest = std::max(widest, line.width);
    if (width) *width = widest;
    if (height) *height = static_cast<int>(lines.size()) * systemTextLineHeight(SystemTextPixelSize);
}

void platformDrawText(uint16_t* pixels, int bufferWidth, int bufferHeight, const char16_t* text, int x, int y, int w,
                      int h) {
    if (!pixels || !text || bufferWidth <= 0 || bufferHeight <= 0 || w <= 0 || h <= 0) return;
    long long right = static_cast<long long>(x) + w, bottom = static_cast<long long>(y) + h;
    TextClip clip = {std::max(x, 0), std::max(y, 0), static_cast<int>(std::min<long long>(right, bufferWidth)),
                     static_cast<int>(std::min<long long>(bottom, bufferHeight))};
    if (clip.left >= clip.right || clip.top >= clip.bottom) return;
    std::vector<LineSpan> lines;
    layoutText(text, w, SystemTextPixelSize, &lines);
    int lineHeight = systemTextLineHeight(SystemTextPixelSize);
    for (size_t i = 0; i < lines.size(); ++i) {
        int top = y + static_cast<int>(i) * lineHeight;
        if (top >= clip.bottom) break;
        int left = x + (w - lines[i].width) / 2;
        systemTextDrawLine(pixels, bufferWidth, text + lines[i].start, lines[i].length, left, top, clip, 0x0000,
                           SystemTextPixelSize);
    }
}

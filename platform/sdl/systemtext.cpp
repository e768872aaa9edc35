// The system-font text: measuring and drawing word-wrapped, per-line centred text into RGB565 buffers.
// Uses SDL2_ttf only (no SDL video), so the headless backend shares it and both lay text out alike.
#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/systemtext.h"

namespace {

// Tried in this order for each new size; the first path that opens supplies the font.
const char* const fontPaths[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
};

// A pixelSize of 0 marks a free slot. A slot with a size but a null font records a failed open, so
// the files are not tried again for that size.
struct FontSlot {
    int pixelSize = 0;
    TTF_Font* font = nullptr;
    int lineHeight = 0;   // worked out on first use
};

// Slots are filled once and not reused for another size, so a fifth distinct size gets null from
// fontFor and falls back to the fixed advance.
constexpr int MaxFontSlots = 4;
FontSlot fontSlots[MaxFontSlots];
bool ttfReady = false;
bool ttfTried = false;

// The font of the given pixel size, opened on first use; null when no font can be had (then the
// text is measured with a fixed advance and not drawn, so layouts still work).
TTF_Font* fontFor(int pixelSize) {
    if (!ttfTried) {
        ttfTried = true;
        ttfReady = TTF_Init() == 0;
    }
    if (!ttfReady || pixelSize <= 0) return nullptr;
    for (FontSlot& slot : fontSlots)
        if (slot.pixelSize == pixelSize) return slot.font;
    for (FontSlot& slot : fontSlots) {
        if (slot.pixelSize != 0) continue;
        // The size is stored before any file is opened, so that a failure is remembered too.
        slot.pixelSize = pixelSize;
        for (const char* path : fontPaths) {
            slot.font = TTF_OpenFont(path, pixelSize);
            if (slot.font) break;
        }
        if (slot.font) TTF_SetFontHinting(slot.font, TTF_HINTING_NORMAL);
        return slot.font;
    }
    return nullptr;
}

// SDL_ttf reads up to a terminating zero, while a line is a slice of a longer text, so the slice
// needs its own terminated copy.
std::u16string copyLine(const char16_t* text, int length) {
    return std::u16string(text, static_cast<size_t>(std::max(length, 0)));
}

// start and length count UTF-16 units from the beginning of the whole text; width is in pixels.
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
            // Only spaces are left in this segment: lineEnd stays at the last word, so they are
            // neither measured nor drawn.
            if (wordStart == segmentEnd) break;
            int wordEnd = wordStart;
            while (wordEnd < segmentEnd && text[wordEnd] != u' ') ++wordEnd;
            // Measures the whole line from its start rather than adding up word widths, so the
            // spaces between words, and those leading the segment, are counted.
            int candidate = systemTextLineWidth(text + lineStart, wordEnd - lineStart, pixelSize);
            // lineEnd == lineStart means the line has no word yet; taking the first word whatever
            // its width keeps an overlong word from producing an empty line before it.
            if (lineEnd == lineStart || candidate <= maxWidth) {
                lineEnd = wordEnd;
                lineWidth = candidate;
            } else {
                // With no font at size 12 each unit is 6 wide. For "ab cd ef" and maxWidth 30, "ab
                // cd" measures 30 and fits, the full text measures 48 and does not, so {0, 5, 30}
                // is stored and the next line starts at 6, past the space.
                lines->push_back({lineStart, lineEnd - lineStart, lineWidth});
                lineStart = wordStart;
                lineEnd = wordEnd;
                lineWidth = systemTextLineWidth(text + wordStart, wordEnd - wordStart, pixelSize);
            }
            i = wordEnd;
        }
        // Pushed even when empty, so blank lines keep their height and an empty text still gives
        // one line. "a\n" gives two, the second one empty.
        lines->push_back({lineStart, lineEnd - lineStart, lineWidth});

        if (segmentEnd >= end) break;
        segmentStart = segmentEnd + 1;
        if (text[segmentEnd] == u'\r' && segmentStart < end && text[segmentStart] == u'\n') ++segmentStart;
    }
}

// Mixes each channel at its own RGB565 depth. The weights add up to 255, so a result cannot spill
// into the next channel, and 127 rounds to nearest: 0 under 31 at alpha 128 gives (3968 + 127) /
// 255 = 16.
inline uint16_t blendPixel(uint16_t under, uint16_t colour, unsigned alpha) {
    unsigned inverse = 255 - alpha;
    unsigned r = (((under >> 11) & 31) * inverse + ((colour >> 11) & 31) * alpha + 127) / 255;
    unsigned g = (((under >> 5) & 63) * inverse + ((colour >> 5) & 63) * alpha + 127) / 255;
    unsigned b = ((under & 31) * inverse + (colour & 31) * alpha + 127) / 255;
    return static_cast<uint16_t>((r << 11) | (g << 5) | b);
}

}  // namespace

int systemTextLineWidth(const char16_t* text, int length, int pixelSize) {
    if (!text || length <= 0) return 0;
    TTF_Font* font = fontFor(pixelSize);
    // Half the pixel size per UTF-16 unit, and at least 1, so that wrapping still works without a
    // font.
    if (!font) return length * std::max(pixelSize / 2, 1);
    std::u16string line = copyLine(text, length);
    int w = 0, h = 0;
    if (TTF_SizeUNICODE(font, reinterpret_cast<const Uint16*>(line.c_str()), &w, &h) != 0) return 0;
    return w;
}

int systemTextLineHeight(int pixelSize) {
    TTF_Font* font = fontFor(pixelSize);
    if (!font) return pixelSize + 2;
    // Rendered lines can reach below the font's nominal height; the step between lines makes room
    // for the deepest descender so that the last line of a measured block is not cut.
    for (FontSlot& slot : fontSlots) {
        if (slot.font != font) continue;
        // 0 means not measured yet; the 1 in the maximum below keeps a stored height above 0, so
        // the sample is rendered at most once per slot.
        if (slot.lineHeight == 0) {
            int rendered = 0;
            SDL_Surface* sample = TTF_RenderUTF8_Blended(font, "Agjpqy|", SDL_Color{0, 0, 0, 255});
            if (sample) {
                rendered = sample->h;
                SDL_FreeSurface(sample);
            }
            slot.lineHeight = std::max({TTF_FontLineSkip(font), TTF_FontHeight(font), rendered, 1});
        }
        return slot.lineHeight;
    }
    return std::max(TTF_FontLineSkip(font), 1);
}

// The clip must lie inside the buffer: its height is not passed in, so rows are bounded by the
// clip alone.
void systemTextDrawLine(uint16_t* pixels, int bufferWidth, const char16_t* text, int length, int x, int y,
                        const TextClip& clip, uint16_t colour, int pixelSize) {
    if (!pixels || !text || length <= 0 || clip.left >= clip.right || clip.top >= clip.bottom) return;
    TTF_Font* font = fontFor(pixelSize);
    if (!font) return;
    std::u16string line = copyLine(text, length);
    // Only the alpha of the rendered text is used; the wanted colour is mixed in pixel by pixel
    // below.
    SDL_Color white = {255, 255, 255, 255};
    SDL_Surface* rendered = TTF_RenderUNICODE_Blended(font, reinterpret_cast<const Uint16*>(line.c_str()), white);
    if (!rendered) return;
    SDL_Surface* surface = rendered;
    // The loop takes alpha from the top 8 bits of each 32-bit pixel, which needs this exact
    // format. The first surface is freed here even if the conversion fails, leaving one surface to
    // free at the end.
    if (rendered->format->format != SDL_PIXELFORMAT_ARGB8888) {
        surface = SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_ARGB8888, 0);
        SDL_FreeSurface(rendered);
        if (!surface) return;
    }
    // The overlap of the text and the clip; when they do not meet, the loops run zero times.
    int x0 = std::max(x, clip.left);
    int y0 = std::max(y, clip.top);
    int x1 = std::min(x + surface->w, clip.right);
    int y1 = std::min(y + surface->h, clip.bottom);
    if (SDL_LockSurface(surface) == 0) {
        for (int py = y0; py < y1; ++py) {
            const uint32_t* source = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface->pixels) +
                                                                       (py - y) * surface->pitch);
            uint16_t* target = pixels + static_cast<size_t>(py) * static_cast<size_t>(bufferWidth);
            for (int px = x0; px < x1; ++px) {
                unsigned alpha = source[px - x] >> 24;
                if (alpha == 0) continue;
                target[px] = alpha == 255 ? colour : blendPixel(target[px], colour, alpha);
            }
        }
        SDL_UnlockSurface(surface);
    }
    SDL_FreeSurface(surface);
}

// Uses the same wrapping as platformDrawText, so a text drawn with w equal to maxWidth breaks into
// the same lines. Either result pointer may be null.
void platformMeasureText(const char16_t* text, int maxWidth, int* width, int* height) {
    std::vector<LineSpan> lines;
    layoutText(text, maxWidth, SystemTextPixelSize, &lines);
    int widest = 0;
    for (const LineSpan& line : lines) widest = std::max(widest, line.width);
    if (width) *width = widest;
    if (height) *height = static_cast<int>(lines.size()) * systemTextLineHeight(SystemTextPixelSize);
}

void platformDrawText(uint16_t* pixels, int bufferWidth, int bufferHeight, const char16_t* text, int x, int y,
                      int w, int h) {
    if (!pixels || !text || bufferWidth <= 0 || bufferHeight <= 0 || w <= 0 || h <= 0) return;
    // Added in 64 bits because x + w or y + h can exceed an int; after the minimum with the buffer
    // size the edges fit again.
    long long right = static_cast<long long>(x) + w, bottom = static_cast<long long>(y) + h;
    TextClip clip = {std::max(x, 0), std::max(y, 0), static_cast<int>(std::min<long long>(right, bufferWidth)),
                     static_cast<int>(std::min<long long>(bottom, bufferHeight))};
    if (clip.left >= clip.right || clip.top >= clip.bottom) return;
    std::vector<LineSpan> lines;
    layoutText(text, w, SystemTextPixelSize, &lines);
    int lineHeight = systemTextLineHeight(SystemTextPixelSize);
    for (size_t i = 0; i < lines.size(); ++i) {
        int top = y + static_cast<int>(i) * lineHeight;
        // Tops only increase, so no later line can reach into the clip either.
        if (top >= clip.bottom) break;
        // A 41-pixel line in a width of 100 starts 29 pixels in. A line wider than w starts left
        // of x and is cut by the clip on both sides.
        int left = x + (w - lines[i].width) / 2;
        systemTextDrawLine(pixels, bufferWidth, text + lines[i].start, lines[i].length, left, top, clip, 0x0000,
                           SystemTextPixelSize);
    }
}

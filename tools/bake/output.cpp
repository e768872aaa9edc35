// SPDX-License-Identifier: GPL-3.0-or-later
// File formats the baker writes: picture payloads (RGB565 + alpha), WAVE files and preview PNGs.
#include "output.h"

#include <cmath>
#include <cstdio>

#include <png.h>

namespace {

// Converts float canvases and 16-bit samples into bytes in memory, and puts bytes on disk. The
// picture and wave encoders build a complete vector through the little-endian put helpers, and the
// caller passes it to the plain byte writer. Decoding reverses the picture layout, though colour
// precision lost in encoding stays lost. PNG output takes a separate path, streaming rows straight
// from the canvas through libpng.
void putU16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v & 255));
    out.push_back(static_cast<uint8_t>((v >> 8) & 255));
}

// Low half first, so 0x12345678 is stored as 78 56 34 12.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

void putTag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(tag[i]));
}

// The caller must guarantee four bytes from the given position. The top byte is cast before
// shifting because a value of 128 or more would not fit a signed int after the shift by 24.
uint32_t getU32(const std::vector<uint8_t>& in, size_t at) {
    return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) | (static_cast<uint32_t>(in[at + 3]) << 24);
}

// Rounds to the nearest of levels + 1 steps, with the offset moving the rounding threshold. At 31
// levels, 0.5 gives 15.5 and rounds to 16, but an offset of -0.47 brings it down to 15.
int quantise(float value, int levels, float offset) {
    int q = static_cast<int>(std::floor(clamp01(value) * levels + 0.5f + offset));
    return q < 0 ? 0 : (q > levels ? levels : q);
}

}   // namespace

std::vector<uint8_t> encodePicture(const Canvas& canvas, bool hasAlpha, bool dither) {
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    std::vector<uint8_t> out;
    int w = canvas.width, h = canvas.height;
    out.reserve(8 + static_cast<size_t>(w) * h * 3);
    putU32(out, static_cast<uint32_t>(w) | (hasAlpha ? 0x10000u : 0u));
    putU32(out, static_cast<uint32_t>(h));
    std::vector<uint8_t> alpha;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            Colour c = pixelAt(canvas, x, y);
            float offset = dither ? (bayer[y & 3][x & 3] + 0.5f) / 16.0f - 0.5f : 0.0f;
            uint16_t p = static_cast<uint16_t>((quantise(c.r, 31, offset) << 11) | (quantise(c.g, 63, offset) << 5) |
                                               quantise(c.b, 31, offset));
            if (hasAlpha) {
                int a = static_cast<int>(std::lround(clamp01(c.a) * 255.0f));
                // Fully transparent pixels carry black, so blitters that ignore alpha add nothing.
                if (a == 0) p = 0;
                alpha.push_back(static_cast<uint8_t>(a));
            } else if (c.a < 0.5f) {
                p = colourKey;
            } else if (p == colourKey) {
                p = colourKey | 0x0020;   // nearest colour that is not transparent
            }
            putU16(out, p);
        }
    out.insert(out.end(), alpha.begin(), alpha.end());
    return out;
}

// Expects a complete payload as built by encodePicture, since the lengths are taken from its
// header without further checks.
Canvas decodePicture(const std::vector<uint8_t>& payload) {
    uint32_t word0 = getU32(payload, 0);
    int w = static_cast<int>(word0 & 0xFFFF), h = static_cast<int>(getU32(payload, 4));
    bool hasAlpha = (word0 >> 16) & 1;
    Canvas canvas = makeCanvas(w, h);
    // A 28x28 picture has 1568 colour bytes, so its alpha starts at byte 1576.
    size_t alphaAt = 8 + static_cast<size_t>(w) * h * 2;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            size_t i = static_cast<size_t>(y) * w + x;
            uint16_t p = static_cast<uint16_t>(payload[8 + 2 * i] | (payload[9 + 2 * i] << 8));
            // Dividing by each channel's maximum maps full intensity back to exactly 1.
            Colour c{((p >> 11) & 31) / 31.0f, ((p >> 5) & 63) / 63.0f, (p & 31) / 31.0f, 1};
            if (hasAlpha) c.a = payload[alphaAt + i] / 255.0f;
            else if (p == colourKey) c.a = 0;
            pixelAt(canvas, x, y) = c;
        }
    return canvas;
}

std::vector<uint8_t> encodeWave(const std::vector<int16_t>& samples, int sampleRate) {
    std::vector<uint8_t> out;
    uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    putTag(out, "RIFF");
    putU32(out, 36 + dataBytes);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    putU32(out, 16);
    putU16(out, 1);   // PCM
    putU16(out, 1);   // mono
    putU32(out, static_cast<uint32_t>(sampleRate));
    putU32(out, static_cast<uint32_t>(sampleRate) * 2);
    putU16(out, 2);    // block align
    putU16(out, 16);   // bits per sample
    putTag(out, "data");
    putU32(out, dataBytes);
    for (int16_t s : samples) putU16(out, static_cast<uint16_t>(s));
    return out;
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first in the expression so the file is closed even after a short write, and
    // its result counts because buffered data may fail only when flushed.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

bool writePng(const std::string& path, const Canvas& canvas, bool withAlpha) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(canvas.width), static_cast<png_uint_32>(canvas.height), 8,
                 withAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int channels = withAlpha ? 4 : 3;
    std::vector<uint8_t> row(static_cast<size_t>(canvas.width) * channels);
    for (int y = 0; y < canvas.height; y++) {
        for (int x = 0; x < canvas.width; x++) {
            Colour c = pixelAt(canvas, x, y);
            uint8_t* p = &row[static_cast<size_t>(channels) * x];
            p[0] = static_cast<uint8_t>(std::lround(clamp01(c.r) * 255));
            p[1] = static_cast<uint8_t>(std::lround(clamp01(c.g) * 255));
            p[2] = static_cast<uint8_t>(std::lround(clamp01(c.b) * 255));
            if (withAlpha) p[3] = static_cast<uint8_t>(std::lround(clamp01(c.a) * 255));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Writes RGB565 frames as PNG files (libpng), for the headless screenshots.
#include <png.h>

#include <cstdio>
#include <vector>

#include "platform/headless/headless.h"

// Converts an RGB565 frame to 8-bit RGB row by row and writes it through libpng, returning false
// when the file or libpng's structures cannot be set up or a write fails.
bool headlessWritePng(const std::string& path, const uint16_t* pixels, int width, int height) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports later errors by jumping back to this setjmp, which then returns nonzero and
    // takes the cleanup path.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint16_t p = pixels[static_cast<size_t>(y) * width + x];
            int r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
            // The top bits refill the low ones so that full scale is reached: 31 gives 248 | 7 =
            // 255, and 0 stays 0.
            row[x * 3 + 0] = static_cast<uint8_t>((r << 3) | (r >> 2));
            row[x * 3 + 1] = static_cast<uint8_t>((g << 2) | (g >> 4));
            row[x * 3 + 2] = static_cast<uint8_t>((b << 3) | (b >> 2));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may be written only now, so a failing close counts as a failed screenshot.
    return std::fclose(f) == 0;
}

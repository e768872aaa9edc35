// The desktop icons: the red ball of the ball sheets painted at each size, written as RGBA PNGs.
#include "icons.h"

#include <png.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "pictures.h"

const int iconSizes[7] = {16, 24, 32, 48, 64, 128, 256};

namespace {

constexpr int RedBallKind = 4;

bool writeRgbaPng(const std::string& path, const Canvas& canvas) {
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
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(canvas.width) * 4);
    for (int y = 0; y < canvas.height; y++) {
        for (int x = 0; x < canvas.width; x++) {
            Colour c = pixelAt(canvas, x, y);
            row[4 * x] = static_cast<uint8_t>(std::lround(clamp01(c.r) * 255));
            row[4 * x + 1] = static_cast<uint8_t>(std::lround(clamp01(c.g) * 255));
            row[4 * x + 2] = static_cast<uint8_t>(std::lround(clamp01(c.b) * 255));
            row[4 * x + 3] = static_cast<uint8_t>(std::lround(clamp01(c.a) * 255));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// The ball fills the icon with a small margin for its soft shadow, as on the board.
Canvas drawIcon(int size) {
    Canvas icon = makeCanvas(size, size);
    const float radius = size * 0.44f;
    const float centre = size * 0.48f;
    paintBall(icon, RedBallKind, centre, centre, radius);
    addGlow(icon, size / 24.0f, Colour{0, 0, 0, 1}, 0.4f, size >= 48 ? size / 48 : 1, size >= 48 ? size / 48 : 1);
    return icon;
}

}  // namespace

bool writeIcons(const std::string& outDir) {
    for (int size : iconSizes) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        std::string folder = outDir + "/" + name;
        mkdir(outDir.c_str(), 0755);
        mkdir(folder.c_str(), 0755);
        folder += "/apps";
        mkdir(folder.c_str(), 0755);
        if (!writeRgbaPng(folder + "/marbolo.png", drawIcon(size))) return false;
    }
    return true;
}

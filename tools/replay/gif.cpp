// SPDX-License-Identifier: GPL-3.0-or-later
// Animated GIF output through giflib: a looping animation whose frames each carry their own palette.
#include "tools/replay/gif.h"

#include <gif_lib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Turns a sequence of RGB565 pictures into a GIF that stores the differences between them. gifOpen
// writes the header and the loop extension and resets the GifWriter, gifAddFrame is called once
// per picture, and gifClose ends the file. The writer's copy of the previous picture ties the
// calls together: a new picture is compared with it to find the changed rectangle, and it is
// replaced once the new frame is written. Failures come back as false with a message in error.
constexpr int TransparentIndex = 255;

// GifErrorString returns null for a code it does not know, and a std::string must not be built
// from a null pointer.
std::string gifError(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "unknown GIF error";
}

}   // namespace

bool gifOpen(GifWriter* writer, const std::string& path, int width, int height, int delayCentiseconds,
             std::string* error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    int code = 0;
    GifFileType* file = EGifOpenFileHandle(fd, &code);
    if (!file) {
        // Without a GifFileType nothing else owns the descriptor, so it is closed here; the later
        // failure paths leave that to EGifCloseFile.
        close(fd);
        *error = "cannot write " + path + ": " + gifError(code);
        return false;
    }
    // The version goes out with the screen descriptor, so it has to be set first; extension blocks
    // need GIF89a.
    EGifSetGifVersion(file, true);
    if (EGifPutScreenDesc(file, width, height, 8, 0, nullptr) == GIF_ERROR) {
        *error = "cannot write " + path + ": " + gifError(file->Error);
        EGifCloseFile(file, &code);
        return false;
    }
    // The application extension that makes the animation loop for ever.
    const unsigned char netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // Sub-block number 1, then the repeat count as a 16-bit little-endian number, where 0 means no
    // limit.
    const unsigned char loop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(file, sizeof netscape, netscape) == GIF_ERROR ||
        EGifPutExtensionBlock(file, sizeof loop, loop) == GIF_ERROR || EGifPutExtensionTrailer(file) == GIF_ERROR) {
        *error = "cannot write " + path + ": " + gifError(file->Error);
        EGifCloseFile(file, &code);
        return false;
    }
    // The writer receives the file after the last step that can fail, so a fresh writer keeps its
    // null file when opening fails and gifClose then has nothing to do.
    writer->file = file;
    writer->width = width;
    writer->height = height;
    writer->frames = 0;
    // An empty previous picture makes gifAddFrame store the next frame whole.
    writer->previous.clear();
    writer->delayCentiseconds = delayCentiseconds;
    return true;
}

bool gifAddFrame(GifWriter* writer, const uint16_t* pixels, std::string* error) {
    const int width = writer->width;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(writer->height);
    // Only the rectangle that changed since the previous frame is stored; inside it, pixels that stayed the
    // same are transparent, so long still stretches cost almost nothing.
    const bool first = writer->previous.size() != count;
    int left = 0, top = 0, right = width - 1, bottom = writer->height - 1;
    if (!first) {
        // The bounds start inverted so that the first changed pixel sets all four. With a width of
        // 240 and a single change at x = 7, left becomes min(240, 7) = 7 and right max(-1, 7) = 7,
        // a rectangle one pixel wide.
        left = width;
        top = writer->height;
        right = -1;
        bottom = -1;
        for (int y = 0; y < writer->height; ++y)
            for (int x = 0; x < width; ++x) {
                const size_t i = static_cast<size_t>(y) * width + x;
                if (pixels[i] == writer->previous[i]) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        if (right < 0) left = right = top = bottom = 0;   // nothing changed: one transparent pixel
    }
    const int w = right - left + 1, h = bottom - top + 1;
    const size_t area = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<GifByteType> red(area), green(area), blue(area), indices(area);
    std::vector<bool> same(area, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // i addresses the full picture and j the rectangle. With width 240, left 10 and top
            // 20, the rectangle's pixel (0, 1) is i = 21 * 240 + 10 = 5050 and j = w.
            const size_t i = static_cast<size_t>(top + y) * width + left + x;
            const size_t j = static_cast<size_t>(y) * w + x;
            const uint16_t p = pixels[i];
            const int r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
            // The top bits are repeated in the low ones so the full range is reached: 31 becomes
            // 248 | 7 = 255, where a plain shift would stop at 248.
            red[j] = static_cast<GifByteType>((r << 3) | (r >> 2));
            green[j] = static_cast<GifByteType>((g << 2) | (g >> 4));
            blue[j] = static_cast<GifByteType>((b << 3) | (b >> 2));
            same[j] = !first && p == writer->previous[i];
        }
    // 255 colours for the picture; index 255 is the transparent one.
    int colours = 255;
    std::vector<GifColorType> palette(256);
    if (GifQuantizeBuffer(static_cast<unsigned>(w), static_cast<unsigned>(h), &colours, red.data(), green.data(),
                          blue.data(), indices.data(), palette.data()) == GIF_ERROR) {
        *error = "cannot reduce a frame to 256 colours";
        return false;
    }
    // This must follow the quantizer, which fills in an index for each pixel. It was allowed 255
    // colours, so its indices end at 254 and cannot collide with the transparent one.
    for (size_t j = 0; j < area; ++j)
        if (same[j]) indices[j] = TransparentIndex;
    ColorMapObject* map = GifMakeMapObject(256, palette.data());
    if (!map) {
        *error = "not enough memory for a frame's palette";
        return false;
    }
    GraphicsControlBlock control;
    // The earlier picture has to stay on the canvas, because transparent pixels and the area
    // outside the rectangle show it through.
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = writer->delayCentiseconds;
    control.TransparentColor = first ? NO_TRANSPARENT_COLOR : TransparentIndex;
    GifByteType extension[4];
    const size_t extensionSize = EGifGCBToExtension(&control, extension);
    bool ok = EGifPutExtension(writer->file, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extensionSize), extension) !=
                  GIF_ERROR &&
              EGifPutImageDesc(writer->file, left, top, w, h, false, map) != GIF_ERROR;
    for (int y = 0; ok && y < h; ++y)
        ok = EGifPutLine(writer->file, indices.data() + static_cast<size_t>(y) * w, w) != GIF_ERROR;
    // giflib keeps its own copy of the map for the image, so this one is freed on success and
    // failure alike.
    GifFreeMapObject(map);
    if (!ok) {
        *error = "cannot write a frame: " + gifError(writer->file->Error);
        return false;
    }
    // The source colours are kept, not the reduced ones, so palette rounding never counts as a
    // change. A frame that failed leaves the old picture in place.
    writer->previous.assign(pixels, pixels + count);
    ++writer->frames;
    return true;
}

bool gifClose(GifWriter* writer, std::string* error) {
    if (!writer->file) return true;
    int code = 0;
    const bool ok = EGifCloseFile(writer->file, &code) != GIF_ERROR;
    // Clearing the pointer makes a second gifClose a harmless success.
    writer->file = nullptr;
    if (!ok) *error = "cannot finish the GIF file: " + gifError(code);
    return ok;
}

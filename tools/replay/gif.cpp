// Animated GIF output through giflib: a looping animation whose frames each carry their own palette.
#include "tools/replay/gif.h"

#include <gif_lib.h>

#include <vector>

namespace {

std::string gifError(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "unknown GIF error";
}

}  // namespace

bool gifOpen(GifWriter* writer, const std::string& path, int width, int height, int delayCentiseconds,
             std::string* error) {
    int code = 0;
    GifFileType* file = EGifOpenFileName(path.c_str(), false, &code);
    if (!file) {
        *error = "cannot write " + path + ": " + gifError(code);
        return false;
    }
    EGifSetGifVersion(file, true);
    if (EGifPutScreenDesc(file, width, height, 8, 0, nullptr) == GIF_ERROR) {
        *error = "cannot write " + path + ": " + gifError(file->Error);
        EGifCloseFile(file, &code);
        return false;
    }
    // The application extension that makes the animation loop for ever.
    const unsigned char netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const unsigned char loop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(file, sizeof netscape, netscape) == GIF_ERROR ||
        EGifPutExtensionBlock(file, sizeof loop, loop) == GIF_ERROR || EGifPutExtensionTrailer(file) == GIF_ERROR) {
        *error = "cannot write " + path + ": " + gifError(file->Error);
        EGifCloseFile(file, &code);
        return false;
    }
    writer->file = file;
    writer->width = width;
    writer->height = height;
    writer->frames = 0;
    writer->delayCentiseconds = delayCentiseconds;
    return true;
}

bool gifAddFrame(GifWriter* writer, const uint16_t* pixels, std::string* error) {
    const size_t count = static_cast<size_t>(writer->width) * static_cast<size_t>(writer->height);
    std::vector<GifByteType> red(count), green(count), blue(count), indices(count);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t p = pixels[i];
        const int r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
        red[i] = static_cast<GifByteType>((r << 3) | (r >> 2));
        green[i] = static_cast<GifByteType>((g << 2) | (g >> 4));
        blue[i] = static_cast<GifByteType>((b << 3) | (b >> 2));
    }
    int colours = 256;
    std::vector<GifColorType> palette(256);
    if (GifQuantizeBuffer(static_cast<unsigned>(writer->width), static_cast<unsigned>(writer->height), &colours,
                          red.data(), green.data(), blue.data(), indices.data(), palette.data()) == GIF_ERROR) {
        *error = "cannot reduce a frame to 256 colours";
        return false;
    }
    ColorMapObject* map = GifMakeMapObject(256, palette.data());
    if (!map) {
        *error = "not enough memory for a frame's palette";
        return false;
    }
    GraphicsControlBlock control;
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = writer->delayCentiseconds;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const size_t extensionSize = EGifGCBToExtension(&control, extension);
    bool ok = EGifPutExtension(writer->file, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extensionSize), extension) !=
                  GIF_ERROR &&
              EGifPutImageDesc(writer->file, 0, 0, writer->width, writer->height, false, map) != GIF_ERROR;
    for (int y = 0; ok && y < writer->height; ++y)
        ok = EGifPutLine(writer->file, indices.data() + static_cast<size_t>(y) * writer->width, writer->width) !=
             GIF_ERROR;
    GifFreeMapObject(map);
    if (!ok) {
        *error = "cannot write a frame: " + gifError(writer->file->Error);
        return false;
    }
    ++writer->frames;
    return true;
}

bool gifClose(GifWriter* writer, std::string* error) {
    if (!writer->file) return true;
    int code = 0;
    const bool ok = EGifCloseFile(writer->file, &code) != GIF_ERROR;
    writer->file = nullptr;
    if (!ok) *error = "cannot finish the GIF file: " + gifError(code);
    return ok;
}

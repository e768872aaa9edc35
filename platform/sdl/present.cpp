// SPDX-License-Identifier: GPL-3.0-or-later
// Presentation without a GPU renderer: the screen image goes into the window's own surface through our
// whole-number scaler, and only the rectangles that changed since the last update are sent to the window.
#include "platform/sdl/present.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/sdlbackend.h"

namespace {

constexpr int MaxRectangles = 32;

struct Presenter {
    Uint32 windowId = 0;   // the window the state below belongs to (0: none yet)
    SDL_Surface* surface = nullptr;
    int surfaceWidth = 0;
    int surfaceHeight = 0;
    Uint32 formatId = 0;
    PixelConverter converter;
    int scale = 1;
    int offsetX = 0;   // where the screen's (0, 0) lands in the surface
    int offsetY = 0;
    int shownWidth = 0;   // the screen's size in the surface
    int shownHeight = 0;
    int visibleWidth = 0;   // screen pixels that fit the surface
    int visibleHeight = 0;
    std::vector<uint16_t> shown;   // the screen image as the window shows it
    std::vector<uint16_t> row;     // one enlarged frame-buffer row (doubled screens)
    // Doubled screens: the frame buffer as the screen image holds it, so an unchanged row is found by
    // comparing a quarter of the pixels.
    std::vector<uint16_t> lastFrame;
    int lastFrameWidth = 0;
    int lastFrameHeight = 0;
    bool repaintAll = true;
    bool watching = false;
    PresentCounters counters = {0, 0};
};

Presenter presenter;

// Screen rectangles to send, gathered row by row from the top.
struct RectangleList {
    SDL_Rect rects[MaxRectangles];
    int count = 0;

    // Adds the changed columns [x0, x1) of row y: joins the rectangle above when that ends at this row.
    void addRow(int y, int x0, int x1) {
        if (count > 0) {
            SDL_Rect& last = rects[count - 1];
            if (last.y + last.h == y) {
                int right = std::max(last.x + last.w, x1);
                last.x = std::min(last.x, x0);
                last.w = right - last.x;
                ++last.h;
                return;
            }
            if (count == MaxRectangles) {
                // Out of room: the last rectangle grows down to this row.
                int right = std::max(last.x + last.w, x1);
                last.x = std::min(last.x, x0);
                last.w = right - last.x;
                last.h = y + 1 - last.y;
                return;
            }
        }
        rects[count++] = SDL_Rect{x0, y, x1 - x0, 1};
    }
};

// Exposures and size changes need the whole window drawn again (the window system kept nothing).
int SDLCALL watchWindow(void*, SDL_Event* event) {
    if (event->type == SDL_WINDOWEVENT &&
        (event->window.event == SDL_WINDOWEVENT_EXPOSED || event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
         event->window.event == SDL_WINDOWEVENT_RESTORED || event->window.event == SDL_WINDOWEVENT_SHOWN))
        presenter.repaintAll = true;
    return 1;
}

// One converted pixel.
inline uint32_t convertPixel(const PixelConverter& c, uint16_t p) {
    return c.red[p >> 11] | c.green[(p >> 5) & 63] | c.blue[p & 31];
}

uint8_t expand5(int v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t expand6(int v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// Where the screen goes in a surface of w x h pixels: enlarged by the largest whole number that fits and
// centred; in a surface smaller than the screen, shrunk to fit with its proportions kept (scale 0).
void placeScreen(const SdlScreenInfo& info, int w, int h) {
    const int scale = std::min(w / info.width, h / info.height);
    presenter.scale = scale;
    if (scale >= 1) {
        presenter.shownWidth = info.width * scale;
        presenter.shownHeight = info.height * scale;
    } else if (static_cast<long long>(w) * info.height <= static_cast<long long>(h) * info.width) {
        presenter.shownWidth = std::max(w, 1);
        presenter.shownHeight = std::max(static_cast<int>(static_cast<long long>(info.height) * w / info.width), 1);
    } else {
        presenter.shownHeight = std::max(h, 1);
        presenter.shownWidth = std::max(static_cast<int>(static_cast<long long>(info.width) * h / info.height), 1);
    }
    presenter.offsetX = std::max((w - presenter.shownWidth) / 2, 0);
    presenter.offsetY = std::max((h - presenter.shownHeight) / 2, 0);
    presenter.visibleWidth = info.width;
    presenter.visibleHeight = info.height;
}

// The target rectangle [t0, t1) of a shrunk axis that shows source columns (or rows) [s0, s1).
void shrunkSpan(int s0, int s1, int source, int target, int* t0, int* t1) {
    *t0 = static_cast<int>(static_cast<long long>(s0) * target / source);
    *t1 = static_cast<int>((static_cast<long long>(s1) * target + source - 1) / source);
    *t1 = std::min(std::max(*t1, *t0 + 1), target);
}

// Draws the shrunk screen's target pixels [tx0, tx1) x [ty0, ty1): each is the average of the screen
// pixels it covers.
void shrinkRectangle(const SdlScreenInfo& info, const uint16_t* image, int tx0, int tx1, int ty0, int ty1,
                     uint8_t* origin, int pitch) {
    const PixelConverter& c = presenter.converter;
    const int tw = presenter.shownWidth, th = presenter.shownHeight;
    for (int ty = ty0; ty < ty1; ++ty) {
        const int sy0 = static_cast<int>(static_cast<long long>(ty) * info.height / th);
        const int sy1 = std::max(static_cast<int>(static_cast<long long>(ty + 1) * info.height / th), sy0 + 1);
        uint8_t* out = origin + static_cast<ptrdiff_t>(ty) * pitch;
        for (int tx = tx0; tx < tx1; ++tx) {
            const int sx0 = static_cast<int>(static_cast<long long>(tx) * info.width / tw);
            const int sx1 = std::max(static_cast<int>(static_cast<long long>(tx + 1) * info.width / tw), sx0 + 1);
            unsigned r = 0, g = 0, b = 0, n = 0;
            for (int sy = sy0; sy < sy1 && sy < info.height; ++sy)
                for (int sx = sx0; sx < sx1 && sx < info.width; ++sx) {
                    const uint16_t p = image[static_cast<size_t>(sy) * info.width + sx];
                    r += p >> 11;
                    g += (p >> 5) & 63;
                    b += p & 31;
                    ++n;
                }
            if (n == 0) n = 1;
            const uint16_t average = static_cast<uint16_t>(((r / n) << 11) | ((g / n) << 5) | (b / n));
            uint8_t* pixel = out + static_cast<ptrdiff_t>(tx) * c.bytesPerPixel;
            if (c.bytesPerPixel == 4) {
                const uint32_t v = convertPixel(c, average);
                std::memcpy(pixel, &v, 4);
            } else if (c.bytesPerPixel == 2) {
                const uint16_t v = static_cast<uint16_t>(convertPixel(c, average));
                std::memcpy(pixel, &v, 2);
            } else {
                scaleRectangle(&average, 1, 0, 0, 1, 1, 1, c, pixel, pitch);
            }
        }
    }
}

// Brings the surface and the placement up to date; false when there is nothing to draw into.
bool prepare(const SdlScreenInfo& info) {
    SDL_Window* window = sdlMainWindow();
    if (!window || info.width <= 0 || info.height <= 0) return false;
    if (!presenter.watching) {
        SDL_AddEventWatch(watchWindow, nullptr);
        presenter.watching = true;
    }
    Uint32 id = SDL_GetWindowID(window);
    if (id != presenter.windowId) {
        // The window surface must never be a texture of a GPU renderer (that would load a GL driver).
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        presenter.windowId = id;
        presenter.surface = nullptr;
        presenter.shown.clear();
        presenter.lastFrame.clear();
        presenter.lastFrameWidth = 0;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface || !surface->format || !surface->pixels) return false;
    size_t area = static_cast<size_t>(info.width) * static_cast<size_t>(info.height);
    if (surface != presenter.surface || surface->w != presenter.surfaceWidth || surface->h != presenter.surfaceHeight ||
        surface->format->format != presenter.formatId || presenter.shown.size() != area) {
        presenter.surface = surface;
        presenter.surfaceWidth = surface->w;
        presenter.surfaceHeight = surface->h;
        presenter.formatId = surface->format->format;
        makePixelConverter(surface->format, &presenter.converter);
        placeScreen(info, surface->w, surface->h);
        presenter.shown.assign(area, 0);
        presenter.repaintAll = true;
    }
    return presenter.visibleWidth > 0 && presenter.visibleHeight > 0;
}

// Copies the rectangles into the shown image and the surface, then hands them to the window.
void sendRectangles(const SdlScreenInfo& info, const uint16_t* image, RectangleList* list) {
    if (list->count == 0) return;
    SDL_Surface* surface = presenter.surface;
    bool locked = SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) == 0;
    if (SDL_MUSTLOCK(surface) && !locked) return;
    const int scale = presenter.scale;
    uint8_t* origin = static_cast<uint8_t*>(surface->pixels) +
                      static_cast<ptrdiff_t>(presenter.offsetY) * surface->pitch +
                      static_cast<ptrdiff_t>(presenter.offsetX) * presenter.converter.bytesPerPixel;
    int sent = 0;
    for (int i = 0; i < list->count; ++i) {
        SDL_Rect r = list->rects[i];
        for (int y = r.y; y < r.y + r.h; ++y) {
            size_t at = static_cast<size_t>(y) * static_cast<size_t>(info.width) + static_cast<size_t>(r.x);
            std::memcpy(presenter.shown.data() + at, image + at, static_cast<size_t>(r.w) * sizeof(uint16_t));
        }
        // Only the part that fits the surface is drawn.
        int w = std::min(r.x + r.w, presenter.visibleWidth) - r.x;
        int h = std::min(r.y + r.h, presenter.visibleHeight) - r.y;
        if (w <= 0 || h <= 0) continue;
        presenter.counters.pixels += static_cast<long long>(w) * h;
        if (scale == 0) {
            int tx0 = 0, tx1 = 0, ty0 = 0, ty1 = 0;
            shrunkSpan(r.x, r.x + w, info.width, presenter.shownWidth, &tx0, &tx1);
            shrunkSpan(r.y, r.y + h, info.height, presenter.shownHeight, &ty0, &ty1);
            shrinkRectangle(info, image, tx0, tx1, ty0, ty1, origin, surface->pitch);
            list->rects[sent++] = SDL_Rect{presenter.offsetX + tx0, presenter.offsetY + ty0, tx1 - tx0, ty1 - ty0};
            continue;
        }
        scaleRectangle(image, info.width, r.x, r.y, w, h, scale, presenter.converter, origin, surface->pitch);
        list->rects[sent++] =
            SDL_Rect{presenter.offsetX + r.x * scale, presenter.offsetY + r.y * scale, w * scale, h * scale};
    }
    if (locked) SDL_UnlockSurface(surface);
    if (sent == 0) return;
    SDL_UpdateWindowSurfaceRects(sdlMainWindow(), list->rects, sent);
    ++presenter.counters.updates;
}

// Draws the whole window: black around the enlarged screen, the screen itself.
void repaintWindow(const SdlScreenInfo& info, const uint16_t* image) {
    SDL_Surface* surface = presenter.surface;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    RectangleList list;
    list.rects[0] = SDL_Rect{0, 0, info.width, info.height};
    list.count = 1;
    sendRectangles(info, image, &list);
    // The border is part of the window too.
    SDL_UpdateWindowSurface(sdlMainWindow());
    presenter.repaintAll = false;
}

// The columns [x0, x1) of the first difference to the last difference of two rows; false when equal.
bool changedColumns(const uint16_t* a, const uint16_t* b, int n, int* x0, int* x1) {
    if (n <= 0 || std::memcmp(a, b, static_cast<size_t>(n) * sizeof(uint16_t)) == 0) return false;
    int first = 0;
    while (a[first] == b[first]) ++first;
    int last = n - 1;
    while (a[last] == b[last]) --last;
    *x0 = first;
    *x1 = last + 1;
    return true;
}

// Sends the parts of rows [top, bottom) of the image that differ from what the window shows.
void showChangedRows(const SdlScreenInfo& info, const uint16_t* image, int top, int bottom) {
    if (presenter.repaintAll) {
        repaintWindow(info, image);
        return;
    }
    RectangleList list;
    for (int y = std::max(top, 0); y < std::min(bottom, info.height); ++y) {
        size_t at = static_cast<size_t>(y) * static_cast<size_t>(info.width);
        int x0 = 0, x1 = 0;
        if (changedColumns(image + at, presenter.shown.data() + at, info.width, &x0, &x1)) list.addRow(y, x0, x1);
    }
    sendRectangles(info, image, &list);
}

template <int Scale>
void scaleRow32(const uint16_t* source, int w, const PixelConverter& c, uint32_t* target, int scale) {
    const int s = Scale > 0 ? Scale : scale;
    for (int i = 0; i < w; ++i) {
        uint32_t v = convertPixel(c, source[i]);
        for (int k = 0; k < s; ++k) *target++ = v;
    }
}

template <int Scale>
void scaleRow16(const uint16_t* source, int w, const PixelConverter& c, uint16_t* target, int scale) {
    const int s = Scale > 0 ? Scale : scale;
    for (int i = 0; i < w; ++i) {
        uint16_t v = static_cast<uint16_t>(convertPixel(c, source[i]));
        for (int k = 0; k < s; ++k) *target++ = v;
    }
}

}   // namespace

void makePixelConverter(const SDL_PixelFormat* format, PixelConverter* converter) {
    converter->bytesPerPixel = format->BytesPerPixel;
    converter->format = format->palette ? format : nullptr;
    uint32_t alpha = format->Amask;
    for (int v = 0; v < 64; ++v) {
        if (v < 32) {
            converter->red[v] = (static_cast<uint32_t>(expand5(v) >> format->Rloss) << format->Rshift) | alpha;
            converter->blue[v] = static_cast<uint32_t>(expand5(v) >> format->Bloss) << format->Bshift;
        }
        converter->green[v] = static_cast<uint32_t>(expand6(v) >> format->Gloss) << format->Gshift;
    }
}

void scaleRectangle(const uint16_t* image, int imageWidth, int x, int y, int w, int h, int scale,
                    const PixelConverter& converter, uint8_t* target, int targetPitch) {
    if (w <= 0 || h <= 0 || scale <= 0) return;
    const int bpp = converter.bytesPerPixel;
    const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(scale) * static_cast<size_t>(bpp);
    for (int j = 0; j < h; ++j) {
        const uint16_t* source = image + static_cast<ptrdiff_t>(y + j) * imageWidth + x;
        uint8_t* first =
            target + static_cast<ptrdiff_t>(y + j) * scale * targetPitch + static_cast<ptrdiff_t>(x) * scale * bpp;
        if (bpp == 4) {
            uint32_t* out = reinterpret_cast<uint32_t*>(first);
            switch (scale) {
                case 1:
                    scaleRow32<1>(source, w, converter, out, 1);
                    break;
                case 2:
                    scaleRow32<2>(source, w, converter, out, 2);
                    break;
                case 3:
                    scaleRow32<3>(source, w, converter, out, 3);
                    break;
                case 4:
                    scaleRow32<4>(source, w, converter, out, 4);
                    break;
                default:
                    scaleRow32<0>(source, w, converter, out, scale);
                    break;
            }
        } else if (bpp == 2) {
            uint16_t* out = reinterpret_cast<uint16_t*>(first);
            switch (scale) {
                case 1:
                    scaleRow16<1>(source, w, converter, out, 1);
                    break;
                case 2:
                    scaleRow16<2>(source, w, converter, out, 2);
                    break;
                case 3:
                    scaleRow16<3>(source, w, converter, out, 3);
                    break;
                default:
                    scaleRow16<0>(source, w, converter, out, scale);
                    break;
            }
        } else {
            // Three-byte and palette formats: rare, pixel by pixel.
            uint8_t* out = first;
            for (int i = 0; i < w; ++i) {
                uint16_t p = source[i];
                uint32_t v = converter.format ? SDL_MapRGB(converter.format, expand5(p >> 11), expand6((p >> 5) & 63),
                                                           expand5(p & 31))
                                              : convertPixel(converter, p);
                for (int k = 0; k < scale; ++k, out += bpp) {
                    if (bpp == 1) {
                        out[0] = static_cast<uint8_t>(v);
                    } else {
                        uint8_t bytes[4];
                        std::memcpy(bytes, &v, sizeof bytes);
                        std::memcpy(out, bytes + (SDL_BYTEORDER == SDL_BIG_ENDIAN ? 1 : 0), 3);
                    }
                }
            }
        }
        // The other rows of the block are copies of the first.
        for (int k = 1; k < scale; ++k) std::memcpy(first + static_cast<ptrdiff_t>(k) * targetPitch, first, rowBytes);
    }
}

PresentCounters sdlPresentCounters() { return presenter.counters; }

int sdlPlacedWindowToScreen(int windowX, int windowY, int* x, int* y) {
    SdlScreenInfo info = sdlScreenInfo();
    if (presenter.windowId == 0 || presenter.shownWidth <= 0 || presenter.shownHeight <= 0 || info.width <= 0 ||
        info.height <= 0)
        return -1;
    const long long dx = windowX - presenter.offsetX, dy = windowY - presenter.offsetY;
    if (dx < 0 || dy < 0 || dx >= presenter.shownWidth || dy >= presenter.shownHeight) return 0;
    *x = static_cast<int>(dx * info.width / presenter.shownWidth);
    *y = static_cast<int>(dy * info.height / presenter.shownHeight);
    return 1;
}

void sdlShowScreen() {
    SdlScreenInfo info = sdlScreenInfo();
    const uint16_t* image = sdlScreenImage();
    if (!image || !prepare(info)) return;
    showChangedRows(info, image, 0, info.height);
}

void platformPresent(const uint16_t* pixels, int bufferWidth, int bufferHeight, int left, int top, int w, int h,
                     bool doubled) {
    SdlScreenInfo info = sdlScreenInfo();
    uint16_t* image = sdlScreenImage();
    if (!image || !pixels || bufferWidth <= 0 || bufferHeight <= 0 || !prepare(info)) return;
    // The rectangle, kept inside the buffer and (once enlarged) inside the screen above the soft-key bar,
    // which the frame buffer never covers.
    const int factor = doubled ? 2 : 1;
    const int areaHeight = info.height - info.barHeight;
    int x0 = std::max(left, 0);
    int y0 = std::max(top, 0);
    int x1 = static_cast<int>(std::min<long long>(static_cast<long long>(left) + w, bufferWidth));
    int y1 = static_cast<int>(std::min<long long>(static_cast<long long>(top) + h, bufferHeight));
    x1 = std::min(x1, (info.width + factor - 1) / factor);
    y1 = std::min(y1, (areaHeight + factor - 1) / factor);
    if (x0 >= x1 || y0 >= y1) {
        if (presenter.repaintAll) repaintWindow(info, image);
        return;
    }
    // Screen columns [sx0, sx1) receive buffer columns [x0, x1).
    const int sx0 = x0 * factor;
    const int sx1 = std::min(x1 * factor, info.width);
    const int n = sx1 - sx0;
    if (factor == 2) {
        presenter.row.resize(static_cast<size_t>(info.width));
        if (presenter.lastFrameWidth != bufferWidth || presenter.lastFrameHeight != bufferHeight) {
            // Taken from the screen image itself: one pixel of every 2 x 2 block.
            presenter.lastFrameWidth = bufferWidth;
            presenter.lastFrameHeight = bufferHeight;
            presenter.lastFrame.assign(static_cast<size_t>(bufferWidth) * static_cast<size_t>(bufferHeight), 0);
            for (int y = 0; y < bufferHeight && 2 * y < areaHeight; ++y)
                for (int x = 0; x < bufferWidth && 2 * x < info.width; ++x)
                    presenter.lastFrame[static_cast<size_t>(y) * bufferWidth + x] =
                        image[static_cast<size_t>(2 * y) * info.width + 2 * x];
        }
    }
    RectangleList list;
    for (int y = y0; y < y1; ++y) {
        const uint16_t* source = pixels + static_cast<size_t>(y) * static_cast<size_t>(bufferWidth) + x0;
        const uint16_t* wanted = source;
        if (factor == 2) {
            uint16_t* last = presenter.lastFrame.data() + static_cast<size_t>(y) * bufferWidth + x0;
            const size_t bytes = static_cast<size_t>(x1 - x0) * sizeof(uint16_t);
            if (!presenter.repaintAll && std::memcmp(source, last, bytes) == 0) continue;
            std::memcpy(last, source, bytes);
            // Pixel pairs written as 32-bit words (both halves equal, so byte order does not matter).
            uint16_t* out = presenter.row.data();
            const int pairs = n / 2;
            for (int i = 0; i < pairs; ++i) {
                uint32_t pair = static_cast<uint32_t>(source[i]) * 0x10001u;
                std::memcpy(out + 2 * i, &pair, sizeof pair);
            }
            if (n & 1) out[n - 1] = source[pairs];
            wanted = out;
        }
        for (int copy = 0; copy < factor; ++copy) {
            int screenY = y * factor + copy;
            if (screenY >= areaHeight) break;
            size_t at = static_cast<size_t>(screenY) * static_cast<size_t>(info.width) + static_cast<size_t>(sx0);
            // The image and the window agree after every update: comparing with what the window shows
            // finds exactly the pixels to send.
            int c0 = 0, c1 = n;
            if (!presenter.repaintAll && !changedColumns(wanted, presenter.shown.data() + at, n, &c0, &c1)) continue;
            std::memcpy(image + at + c0, wanted + c0, static_cast<size_t>(c1 - c0) * sizeof(uint16_t));
            list.addRow(screenY, sx0 + c0, sx0 + c1);
        }
    }
    if (presenter.repaintAll) {
        repaintWindow(info, image);
        return;
    }
    sendRectangles(info, image, &list);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The blitters' clipping: the drawable rectangle and the clipped source area, and the addresses of pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gfx/framebuffer.h"
#include "gfx/image.h"

// The drawable rectangle: the viewport, also kept inside the buffer (between a resize and the next
// viewport reset the viewport may still describe the old, larger buffer).
struct BlitClip {
    int left, top, right, bottom;
};

bool currentClip(BlitClip* c);

// A clipped blit: w x h pixels from image (sx, sy) to buffer (x, y), all inside both.
struct BlitArea {
    int x, y, w, h, sx, sy;
};

// The source clip shared by the rectangular blitters. 64-bit throughout, so no argument can overflow.
bool clipSource(int x, int y, int w, int h, int sx, int sy, const Image* image, BlitArea* area);

inline uint16_t* bufferAt(int x, int y) { return frameBuffer.pixels + ptrdiff_t(y) * frameBuffer.width + x; }

inline const uint16_t* pixelAt(const Image* image, int x, int y) {
    return image->pixels + ptrdiff_t(y) * image->width + x;
}

inline const uint8_t* alphaAt(const Image* image, int x, int y) {
    return image->alpha + ptrdiff_t(y) * image->width + x;
}

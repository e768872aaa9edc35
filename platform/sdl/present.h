// SPDX-License-Identifier: GPL-3.0-or-later
// Showing the screen image in the window: a whole-number enlargement into the window's own surface.
#pragma once

#include <SDL.h>

#include <cstdint>

// How RGB565 pixels become pixels of a surface format: one table per channel, OR-ed together.
struct PixelConverter {
    int bytesPerPixel = 4;
    const SDL_PixelFormat* format = nullptr;   // for palette formats only (mapped one pixel at a time)
    uint32_t red[32];
    uint32_t green[64];
    uint32_t blue[32];
};

void makePixelConverter(const SDL_PixelFormat* format, PixelConverter* converter);

// Enlarges the rectangle (x, y, w, h) of an RGB565 image (pitch imageWidth pixels) by `scale` in both
// directions into target memory whose top-left corner shows the image's (0, 0): every pixel becomes a
// scale x scale block (nearest neighbour), converted to the target's format.
void scaleRectangle(const uint16_t* image, int imageWidth, int x, int y, int w, int h, int scale,
                    const PixelConverter& converter, uint8_t* target, int targetPitch);

// How many times the window's surface was updated, and the screen pixels those updates covered
// (both only grow; the idle screen leaves them as they are).
struct PresentCounters {
    long updates;
    long long pixels;
};
PresentCounters sdlPresentCounters();
// A point of the window in screen pixels, as the picture is placed now: 1 with the point, 0 outside the
// picture (on the black border), -1 before anything was shown.
int sdlPlacedWindowToScreen(int windowX, int windowY, int* x, int* y);

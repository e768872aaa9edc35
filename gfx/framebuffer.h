// SPDX-License-Identifier: GPL-3.0-or-later
// The RGB565 frame buffer every screen draws into, its presentation and the viewport stack.
#pragma once

#include <cstdint>

struct FrameBuffer {
    int32_t width = 0;   // multiple of 4 and at least 100 once a buffer exists
    int32_t height = 0;
    uint16_t* pixels = nullptr;   // width x height, top row first, pitch = width
};

struct Viewport {
    int32_t left = 0, top = 0, right = 0, bottom = 0;   // drawing allowed in [left, right) x [top, bottom)
    int32_t originX = 0, originY = 0;                   // added to every drawing coordinate
};

extern FrameBuffer frameBuffer;
extern Viewport viewport;
// The window shows the buffer stretched to twice its size (chosen with the layout, app/frame.h).
extern bool pixelDoubling;

// Works out the buffer size from a client area (and the bar's top edge, < 0 when there is no bar)
// and creates or re-creates the buffer. Returns true when a buffer of a new size was made.
bool resizeFrameBufferTo(int clientWidth, int clientHeight, int barTop);
// The same from the platform's current client area.
bool resizeFrameBuffer();
void releaseFrameBuffer();
void present();
void resetViewport();
bool pushViewport(int x, int y, int w, int h);
void popViewport();
int viewportDepth();
void paintAround(int x, int y, int w, int h, void (*painter)());

// SPDX-License-Identifier: GPL-3.0-or-later
// The frame buffer: sized from the client area, presented once per frame; and the viewport stack.
#include "gfx/framebuffer.h"

#include <cstdlib>

#include "platform/platform.h"

// Holds the one pixel buffer and the current viewport, globals that the drawing code reads
// directly. A resize replaces the buffer but not the viewport, so resetViewport has to follow
// before drawing covers the new size. Callers then nest areas with paired pushViewport and
// popViewport calls, and present shows only what the viewport covers at that moment.
bool pixelDoubling = false;
FrameBuffer frameBuffer;
Viewport viewport;

namespace {

// Nothing nests deeper than 8; the stack has room to spare. Pushes beyond it get an empty viewport
// (nothing is drawn) and are counted, so that their pops stay paired.
constexpr int MaxViewportDepth = 16;
Viewport viewportStack[MaxViewportDepth];
int depth = 0;
int overflowDepth = 0;
Viewport overflowSaved;

}   // namespace

bool resizeFrameBufferTo(int clientWidth, int clientHeight, int barTop) {
    int cw = clientWidth;
    int ch = clientHeight;
    // With a client height of 768 and the bar at 700, 700 rows remain; a top of 100 or less is
    // ignored.
    if (barTop >= 0 && ch >= barTop && barTop > 100) ch = barTop;
    if (pixelDoubling) {
        cw /= 2;
        ch /= 2;
    }
    // Rounds up to a multiple of 4: a doubled 1021 x 765 client halves to 510 x 382 and becomes
    // 512 x 384.
    int w = (cw + 3) & ~3;
    int h = (ch + 3) & ~3;
    if (w == frameBuffer.width && h == frameBuffer.height) return false;
    if (w < 100 || h < 100) return false;
    // The old buffer goes first, so a failed allocation leaves null pixels and size zero.
    releaseFrameBuffer();
    uint16_t* pixels = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(w) * h, sizeof(uint16_t)));
    if (!pixels) return false;
    frameBuffer.width = w;
    frameBuffer.height = h;
    frameBuffer.pixels = pixels;
    return true;
}

bool resizeFrameBuffer() {
    int cw = 0, ch = 0, barTop = -1;
    platformClientArea(&cw, &ch, &barTop);
    return resizeFrameBufferTo(cw, ch, barTop);
}

void releaseFrameBuffer() {
    std::free(frameBuffer.pixels);
    frameBuffer.pixels = nullptr;
    frameBuffer.width = 0;
    frameBuffer.height = 0;
}

void present() {
    if (!frameBuffer.pixels) return;
    int w = viewport.right - viewport.left;
    int h = viewport.bottom - viewport.top;
    if (w <= 0 || h <= 0) return;
    platformPresent(frameBuffer.pixels, frameBuffer.width, frameBuffer.height, viewport.left, viewport.top, w, h,
                    pixelDoubling);
}

void resetViewport() {
    viewport.left = 0;
    viewport.top = 0;
    viewport.right = frameBuffer.width;
    viewport.bottom = frameBuffer.height;
    viewport.originX = 0;
    viewport.originY = 0;
    depth = 0;
    overflowDepth = 0;
}

static int clampTo(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool pushViewport(int x, int y, int w, int h) {
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    if (depth >= MaxViewportDepth) {
        if (overflowDepth++ == 0) overflowSaved = viewport;
        viewport.right = viewport.left;
        viewport.bottom = viewport.top;
        return false;
    }
    int ax = x + viewport.originX;
    int ay = y + viewport.originY;
    viewportStack[depth] = viewport;
    Viewport next;
    next.left = clampTo(ax, viewport.left, viewport.right);
    next.top = clampTo(ay, viewport.top, viewport.bottom);
    next.right = ax + w < viewport.right ? ax + w : viewport.right;
    next.bottom = ay + h < viewport.bottom ? ay + h : viewport.bottom;
    // The origin is the clipped corner: x -10 with w 50 in a parent starting at 0 gives left 0,
    // right 40, origin 0.
    next.originX = next.left;
    next.originY = next.top;
    viewport = next;
    ++depth;
    return next.left != next.right && next.top != next.bottom;
}

void popViewport() {
    // Overflowed pushes are the innermost, so they unwind first; the last one restores the saved
    // viewport.
    if (overflowDepth > 0) {
        if (--overflowDepth == 0) viewport = overflowSaved;
        return;
    }
    if (depth > 0) {
        --depth;
        viewport = viewportStack[depth];
    }
}

int viewportDepth() { return depth; }

// Calls painter once per visible strip around the rectangle. For 200 x 80 at (100, 50) in 640 x
// 480 the strips are 640 x 50 above, 100 x 80 left, 340 x 80 right and 640 x 350 below. A push
// that returned false still needs its pop.
void paintAround(int x, int y, int w, int h, void (*painter)()) {
    if (w <= 0 || h <= 0) {
        painter();
        return;
    }
    if (pushViewport(0, 0, frameBuffer.width, y)) painter();
    popViewport();
    if (pushViewport(0, y, x, h)) {
        // Undoes the origin shift of an unclipped strip, so painter keeps the coordinates it had
        // in the top strip.
        viewport.originY -= y;
        painter();
    }
    popViewport();
    if (pushViewport(x + w, y, frameBuffer.width - x - w, h)) {
        viewport.originX -= x + w;
        viewport.originY -= y;
        painter();
    }
    popViewport();
    if (pushViewport(0, y + h, frameBuffer.width, frameBuffer.height - y - h)) {
        viewport.originY -= y + h;
        painter();
    }
    popViewport();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The blitters' clipping rule: the viewport kept inside the buffer, the source kept inside the picture.
#include "gfx/clip.h"

// Reduces a requested blit to the pixels that exist on both sides. clipSource gets the overlap of
// the global viewport and frame buffer from currentClip, trims the source to the picture, then the
// destination to that overlap. False means there is nothing to draw, and the caller's area stays
// unwritten.
bool currentClip(BlitClip* c) {
    if (!frameBuffer.pixels) return false;
    c->left = viewport.left > 0 ? viewport.left : 0;
    c->top = viewport.top > 0 ? viewport.top : 0;
    c->right = viewport.right < frameBuffer.width ? viewport.right : frameBuffer.width;
    c->bottom = viewport.bottom < frameBuffer.height ? viewport.bottom : frameBuffer.height;
    return c->left < c->right && c->top < c->bottom;
}

bool clipSource(int x, int y, int w, int h, int sx, int sy, const Image* image, BlitArea* area) {
    BlitClip c;
    if (!image || !image->pixels || !currentClip(&c)) return false;
    int64_t X = int64_t(x) + viewport.originX, Y = int64_t(y) + viewport.originY;
    int64_t W = w, H = h, SX = sx, SY = sy;
    if (X >= c.right || Y >= c.bottom || X + W <= c.left || Y + H <= c.top) return false;
    // A negative source start shortens the area but leaves X alone: sx -5 with w 20 becomes 15
    // columns, still drawn from x.
    if (SX < 0) {
        W += SX;
        SX = 0;
    }
    if (SY < 0) {
        H += SY;
        SY = 0;
    }
    if (SX >= image->width || SY >= image->height) return false;
    if (SX + W > image->width) W = image->width - SX;
    if (SY + H > image->height) H = image->height - SY;
    // The source start moves with the cut edge, so X -3 against a clip at 0 skips three picture
    // columns.
    if (X < c.left) {
        int64_t d = c.left - X;
        W -= d;
        SX += d;
        X = c.left;
    }
    if (Y < c.top) {
        int64_t d = c.top - Y;
        H -= d;
        SY += d;
        Y = c.top;
    }
    if (X + W > c.right) W = c.right - X;
    if (Y + H > c.bottom) H = c.bottom - Y;
    if (W <= 0 || H <= 0) return false;
    *area = BlitArea{int(X), int(Y), int(W), int(H), int(SX), int(SY)};
    return true;
}

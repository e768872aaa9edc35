// SPDX-License-Identifier: GPL-3.0-or-later
// The blitters: pictures, fills, tiles, trails and panels drawn into the frame buffer through one clipping rule.
#include "gfx/image.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gfx/clip.h"
#include "gfx/framebuffer.h"
#include "gfx/rows.h"

namespace {

// drawImage on an already clipped area.
void drawArea(const BlitArea& a, const Image* image) {
    // Images with an alpha plane blend at 256, the top of the opacity scale here; the others go
    // row by row through rowKeyed. Nothing is checked at this point, so the area must be one that
    // clipSource accepted.
    if (image->alpha) {
        blockAlpha(bufferAt(a.x, a.y), frameBuffer.width, pixelAt(image, a.sx, a.sy), alphaAt(image, a.sx, a.sy),
                   image->width, a.w, a.h, 256);
        return;
    }
    for (int j = 0; j < a.h; ++j) rowKeyed(bufferAt(a.x, a.y + j), pixelAt(image, a.sx, a.sy + j), a.w);
}

}   // namespace

// The area is filled in by clipSource and is used only when that returns true; the other image
// blitters here follow the same pattern.
void drawImage(int x, int y, int w, int h, int sx, int sy, const Image* image) {
    BlitArea a;
    if (clipSource(x, y, w, h, sx, sy, image, &a)) drawArea(a, image);
}

// Opacity of 0 or less draws nothing, and 255 or more takes the same path as drawImage, so the
// blending calls below receive 1 to 254.
void drawFaded(int x, int y, int w, int h, int sx, int sy, const Image* image, int opacity) {
    if (opacity <= 0) return;
    BlitArea a;
    if (!clipSource(x, y, w, h, sx, sy, image, &a)) return;
    if (opacity >= 255) {
        drawArea(a, image);
        return;
    }
    if (image->alpha)
        blockAlpha(bufferAt(a.x, a.y), frameBuffer.width, pixelAt(image, a.sx, a.sy), alphaAt(image, a.sx, a.sy),
                   image->width, a.w, a.h, opacity);
    else
        blockConst<true>(bufferAt(a.x, a.y), frameBuffer.width, pixelAt(image, a.sx, a.sy), image->width, a.w, a.h,
                         opacity);
}

// The alpha plane is not consulted, so an image that has one is blended from its pixels alone.
void drawHalfBlend(int x, int y, int w, int h, int sx, int sy, const Image* image) {
    BlitArea a;
    if (!clipSource(x, y, w, h, sx, sy, image, &a)) return;
    for (int j = 0; j < a.h; ++j) rowHalf(bufferAt(a.x, a.y + j), pixelAt(image, a.sx, a.sy + j), a.w);
}

// The strength k is clamped to 0..32 before use: 40 acts as 32, and a negative value becomes 0,
// which draws nothing.
void drawAdditive(int x, int y, int w, int h, int sx, int sy, const Image* image, int k) {
    if (k < 0) k = 0;
    if (k > 32) k = 32;
    BlitArea a;
    if (k == 0 || !clipSource(x, y, w, h, sx, sy, image, &a)) return;
    for (int j = 0; j < a.h; ++j) rowAdditive(bufferAt(a.x, a.y + j), pixelAt(image, a.sx, a.sy + j), a.w, k);
}

// Copies pixel rows without looking at the alpha plane. Both strides are counted in pixels, the
// buffer's width and the image's width.
void copyImage(int x, int y, int w, int h, int sx, int sy, const Image* image) {
    BlitArea a;
    if (!clipSource(x, y, w, h, sx, sy, image, &a)) return;
    copyRows(bufferAt(a.x, a.y), frameBuffer.width, pixelAt(image, a.sx, a.sy), image->width, a.w, a.h);
}

void exchangeImage(int x, int y, int w, int h, int sx, int sy, Image* image, int toBuffer) {
    if (toBuffer) {
        copyImage(x, y, w, h, sx, sy, image);
        return;
    }
    BlitArea a;
    if (!clipSource(x, y, w, h, sx, sy, image, &a)) return;
    copyRows(image->pixels + ptrdiff_t(a.sy) * image->width + a.sx, image->width, bufferAt(a.x, a.y), frameBuffer.width,
             a.w, a.h);
}

void fillRect(int x, int y, int w, int h, uint16_t colour) {
    BlitClip c;
    if (w <= 0 || h <= 0 || !currentClip(&c)) return;
    // The sums are made in 64 bits, so extreme coordinates cannot wrap round before they are
    // clipped. The right and bottom edges are exclusive.
    int64_t X = int64_t(x) + viewport.originX, Y = int64_t(y) + viewport.originY;
    int64_t X2 = X + w, Y2 = Y + h;
    if (X >= c.right || Y >= c.bottom || X2 <= c.left || Y2 <= c.top) return;
    if (X < c.left) X = c.left;
    if (Y < c.top) Y = c.top;
    if (X2 > c.right) X2 = c.right;
    if (Y2 > c.bottom) Y2 = c.bottom;
    int n = int(X2 - X);
    // Rows lie one frame buffer width apart, so a fill of full width has no gaps between its rows.
    if (X == 0 && n == frameBuffer.width) {
        // Whole rows: one run over the block.
        rowFill(bufferAt(0, int(Y)), long((Y2 - Y) * n), colour);
        return;
    }
    for (int64_t row = Y; row < Y2; ++row) rowFill(bufferAt(int(X), int(row)), n, colour);
}

void drawTiled(int x, int y, int w, int h, int tx, int ty, int tw, int th, const Image* image, int phaseX, int phaseY) {
    BlitClip c;
    if (!image || !image->pixels || !currentClip(&c)) return;
    // The tile must lie inside the image; anything else would read outside it.
    if (tx < 0 || ty < 0 || tw <= 0 || th <= 0 || tw > image->width - tx || th > image->height - ty) return;
    int64_t X = int64_t(x) + viewport.originX, Y = int64_t(y) + viewport.originY;
    int64_t W = w, H = h, PX = phaseX, PY = phaseY;
    if (X < c.left) {
        PX += c.left - X;
        W -= c.left - X;
        X = c.left;
    }
    if (Y < c.top) {
        PY += c.top - Y;
        H -= c.top - Y;
        Y = c.top;
    }
    if (X + W > c.right) W = c.right - X;
    if (Y + H > c.bottom) H = c.bottom - Y;
    if (W <= 0 || H <= 0) return;
    PX %= tw;
    if (PX < 0) PX += tw;
    PY %= th;
    if (PY < 0) PY += th;
    int r = ty + int(PY);
    for (int64_t j = 0; j < H; ++j) {
        uint16_t* dst = bufferAt(int(X), int(Y + j));
        // The row in runs: from the phase column to the tile's right edge, then whole tile widths.
        int c0 = tx + int(PX);
        int left = int(W);
        while (left > 0) {
            int run = tx + tw - c0;
            if (run > left) run = left;
            const uint16_t* src = pixelAt(image, c0, r);
            if (image->alpha) rowAlpha(dst, src, alphaAt(image, c0, r), run, 256);
            else std::memcpy(dst, src, size_t(run) * 2);
            dst += run;
            left -= run;
            c0 = tx;
        }
        if (++r == ty + th) r = ty;
    }
}

void drawTrail(int x, int y, int w, int h, int sx, int sy, const Image* image, int fromX, int fromY, int opacity,
               int maxSteps) {
    if (!image || !image->pixels) return;
    // Source area and step count are checked, so a bad call cannot read outside the image or divide by 0.
    if (sx < 0 || sy < 0 || w <= 0 || h <= 0 || w > image->width - sx || h > image->height - sy || maxSteps < 1) return;
    if (x == fromX && y == fromY) drawFaded(x, y, w, h, sx, sy, image, opacity);
    if (opacity < 1) return;
    if (opacity > 256) opacity = 256;
    BlitClip c;
    if (!currentClip(&c)) return;
    int64_t nx = int64_t(x) + viewport.originX, ny = int64_t(y) + viewport.originY;
    int64_t fx = int64_t(fromX) + viewport.originX, fy = int64_t(fromY) + viewport.originY;
    int64_t ax = nx > fx ? nx - fx : fx - nx, ay = ny > fy ? ny - fy : fy - ny;
    int64_t n = (ax > ay ? ax : ay) + 1;
    if (n > maxSteps) n = maxSteps;
    // 8.8 fixed point; C++ division truncates toward zero as required.
    int64_t stepX = (fx - nx) * 256 / n, stepY = (fy - ny) * 256 / n;
    int64_t b = int64_t(opacity) * 256, stepB = b / n;
    int64_t px = nx * 256, py = ny * 256;
    for (int64_t copy = 0; copy <= n; ++copy, px += stepX, py += stepY, b -= stepB) {
        int level = int(b / 256);
        if (level < 20) return;
        int64_t X = px / 256, Y = py / 256;
        if (X >= c.right || Y >= c.bottom || X + w <= c.left || Y + h <= c.top) continue;
        int64_t col0 = X > c.left ? X : c.left, col1 = X + w < c.right ? X + w : c.right;
        int64_t row0 = Y > c.top ? Y : c.top, row1 = Y + h < c.bottom ? Y + h : c.bottom;
        int count = int(col1 - col0);
        int rows = int(row1 - row0);
        int srcX = sx + int(col0 - X), srcY = sy + int(row0 - Y);
        uint16_t* dst = bufferAt(int(col0), int(row0));
        if (image->alpha)
            blockAlpha(dst, frameBuffer.width, pixelAt(image, srcX, srcY), alphaAt(image, srcX, srcY), image->width,
                       count, rows, level);
        else blockConst<false>(dst, frameBuffer.width, pixelAt(image, srcX, srcY), image->width, count, rows, level);
    }
}

// The picture is cut into a 3 by 3 grid: corners are drawn once, edges and centre are tiled to
// fit. With a picture 24 wide and a panel 100 wide, the corners take 8 each and the middle 84. If
// the panel is narrower than two corners, the middle width is negative and drawTiled draws
// nothing.
void drawPanel(int x, int y, int w, int h, const Image* image) {
    if (!image) return;
    int cw = image->width / 3, ch = image->height / 3;
    // From here coordinates count from the panel's corner. The null check comes before this push,
    // so each push is matched by the pop at the end.
    pushViewport(x, y, w, h);
    drawImage(0, 0, cw, ch, 0, 0, image);
    drawTiled(cw, 0, w - 2 * cw, ch, cw, 0, cw, ch, image, 0, 0);
    drawImage(w - cw, 0, cw, ch, 2 * cw, 0, image);
    drawTiled(0, ch, cw, h - 2 * ch, 0, ch, cw, ch, image, 0, 0);
    drawTiled(cw, ch, w - 2 * cw, h - 2 * ch, cw, ch, cw, ch, image, 0, 0);
    drawTiled(w - cw, ch, cw, h - 2 * ch, 2 * cw, ch, cw, ch, image, 0, 0);
    drawImage(0, h - ch, cw, ch, 0, 2 * ch, image);
    drawTiled(cw, h - ch, w - 2 * cw, ch, cw, 2 * ch, cw, ch, image, 0, 0);
    drawImage(w - cw, h - ch, cw, ch, 2 * cw, 2 * ch, image);
    popViewport();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures in RGB565 and the software blitters that draw them into the frame buffer, clipped to the viewport.
#pragma once

#include <cstdint>

struct AssetNode;

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t* pixels = nullptr;   // width x height RGB565, top row first, pitch = width
    uint8_t* alpha = nullptr;     // optional coverage plane in the same order, 0 transparent .. 255 opaque
    AssetNode* node = nullptr;    // the asset holding pixels and alpha; null for a blank image
};

// In pictures without an alpha plane this colour is transparent for drawImage, drawFaded and drawHalfBlend.
constexpr uint16_t colourKey = 0xF81F;

// Loads "kart" picture `number` (unpacked). Null when the asset is missing or its payload is malformed
// (sizes that do not fit the unpacked bytes).
Image* loadImage(int number);
// Null is ignored; releases the image's asset (if any) and the record.
void freeImage(Image* image);
// A blank w x h image (pixels undefined, no alpha) in one allocation; null when w or h <= 0.
Image* createImage(int w, int h);

// S over D with weight a (0..256), per channel in place: D + (S - D) * a / 256 rounded toward zero.
uint16_t blend565(uint16_t d, uint16_t s, int a);

// x, y relative to the viewport origin; w, h the area; sx, sy its top-left corner in the image.
void drawImage(int x, int y, int w, int h, int sx, int sy, const Image* image);
// opacity <= 0: nothing; >= 255: exactly drawImage; otherwise the image faded by opacity / 256.
void drawFaded(int x, int y, int w, int h, int sx, int sy, const Image* image, int opacity);
// 50 % blend with the frame buffer; colour key skipped, alpha ignored.
void drawHalfBlend(int x, int y, int w, int h, int sx, int sy, const Image* image);
// Adds the image scaled by k / 32 (k clamped to 0..32), channels saturating; alpha and key ignored.
void drawAdditive(int x, int y, int w, int h, int sx, int sy, const Image* image, int k);
// Opaque copy of whole rows; alpha and key ignored.
void copyImage(int x, int y, int w, int h, int sx, int sy, const Image* image);
// toBuffer != 0: as copyImage; toBuffer == 0: the frame-buffer area is copied into the image area.
void exchangeImage(int x, int y, int w, int h, int sx, int sy, Image* image, int toBuffer);
void fillRect(int x, int y, int w, int h, uint16_t colour);
// Fills the area with tile (tx, ty, tw, th) of the image repeated; (phaseX, phaseY) is the tile pixel at
// the area's unclipped top-left corner. A tile not inside the image draws nothing.
void drawTiled(int x, int y, int w, int h, int tx, int ty, int tw, int th, const Image* image, int phaseX, int phaseY);
// The area (sx, sy, w, h) at (x, y) and fading copies stepping back toward (fromX, fromY). A source area
// not inside the image or maxSteps < 1 draws nothing.
void drawTrail(int x, int y, int w, int h, int sx, int sy, const Image* image, int fromX, int fromY, int opacity,
               int maxSteps);
// Nine-slice frame of w x h cut from the image's 3 x 3 cells: corners once, edges and centre tiled.
void drawPanel(int x, int y, int w, int h, const Image* image);

// The blitters take whole rows per step where the processor allows (AVX-512), else 16 pixels per step
// (AVX2), else 8; every path gives the same pixels. The widest one the processor has is used from the
// start; tests and benchmarks choose each in turn.
enum BlitRowPath { BlitRowsEight = 0, BlitRowsSixteen = 1, BlitRowsWhole = 2 };
// Uses the path wanted, or the widest the processor has below it; answers the path now in use.
int useBlitRowPath(int wanted);
// True: the widest path the processor has; false: 8-pixel steps. Answers whether whole rows are now in use.
bool useWideBlitRows(bool wanted);

// SPDX-License-Identifier: GPL-3.0-or-later
// Blitter speed, each next to pixman compositing the same pixels: a 24x24 alpha ball and a 240x240 opaque picture.
//
// Each case runs as "<blitter>/<picture>/ours" followed by ".../pixman". Both start from the same fresh
// inputs: the frame buffer is refilled with the same noise and the pictures get their first pixels back
// before every case (exchangeImage writes into them). The pixman operation is the nearest one to the
// blitter, given the same coverage:
//   drawImage (alpha)       OVER, r5g6b5 source, the a8 alpha plane as mask
//   drawImage (keyed)       OVER, r5g6b5 source, a8 mask of 0 (colour key) and 255 (every other pixel)
//   drawFaded (alpha)       OVER, a8 mask holding the faded coverage alpha x opacity / 256
//   drawFaded (keyed)       OVER, a8 mask holding the opacity where the pixel is not the colour key
//   drawHalfBlend           OVER, solid mask 0x80. The operations differ: ours halves both pixels with
//                           their low channel bits dropped (no multiply, result rounded down), pixman
//                           multiplies by 128/255 and rounds; the work per pixel is what is compared.
//   drawAdditive (k = 16)   ADD, solid mask 0x80 (ours scales by k/32 and saturates per channel)
//   copyImage               SRC, r5g6b5 to r5g6b5
//   exchangeImage (save)    SRC, frame buffer to picture
//   fillRect                pixman_fill
//   drawTiled               the same OVER / SRC with NORMAL repeat on source and mask
//   drawTrail               one composite per copy, with that copy's faded coverage as a8 mask (ball:
//                           alpha x level / 256; picture: the level everywhere, the key ignored as ours does)
//   drawPanel               the nine composites of the nine-slice (corners OVER, edges and centre repeated)
// pixman gets every faded mask ready-made (computed once, outside the timing); ours works the coverage out
// while it draws.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gfx/framebuffer.h"
#include "gfx/image.h"

namespace {

struct Picture {
    std::vector<uint16_t> pixels;
    std::vector<uint8_t> alpha;
    std::vector<uint8_t> keyMask;   // a8 plane for pixman: 0 where the pixel is the colour key, else 255
    std::vector<uint16_t> first;    // the pixels as made, to start every case from
    Image image;
    pixman_image_t* source = nullptr;
    pixman_image_t* mask = nullptr;   // a8: the alpha plane or the key mask
};

uint16_t rgb(int r, int g, int b) { return uint16_t((r & 31) << 11 | (g & 63) << 5 | (b & 31)); }

void attach(Picture& p, int w, int h) {
    p.image.width = w;
    p.image.height = h;
    p.image.pixels = p.pixels.data();
    p.image.alpha = p.alpha.empty() ? nullptr : p.alpha.data();
    p.source = pixman_image_create_bits(PIXMAN_r5g6b5, w, h, reinterpret_cast<uint32_t*>(p.pixels.data()), w * 2);
    if (!p.alpha.empty()) {
        p.mask = pixman_image_create_bits(PIXMAN_a8, w, h, reinterpret_cast<uint32_t*>(p.alpha.data()), w);
    } else {
        p.keyMask.assign(size_t(w) * h, 0);
        for (size_t i = 0; i < p.keyMask.size(); ++i) p.keyMask[i] = p.pixels[i] == colourKey ? 0 : 255;
        p.mask = pixman_image_create_bits(PIXMAN_a8, w, h, reinterpret_cast<uint32_t*>(p.keyMask.data()), w);
    }
    p.first = p.pixels;
}

// An a8 mask of w x h holding coverage(i) for pixel i (kept for the whole run).
pixman_image_t* coverageMask(int w, int h, const std::function<uint8_t(size_t)>& coverage) {
    auto* plane = new std::vector<uint8_t>(size_t(w) * h);
    for (size_t i = 0; i < plane->size(); ++i) (*plane)[i] = coverage(i);
    return pixman_image_create_bits(PIXMAN_a8, w, h, reinterpret_cast<uint32_t*>(plane->data()), w);
}

// A shaded ball with a soft rim; the corners are fully transparent.
Picture makeBall() {
    Picture p;
    p.pixels.resize(24 * 24);
    p.alpha.resize(24 * 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            double dx = x - 11.5, dy = y - 11.5, d = std::sqrt(dx * dx + dy * dy);
            double a = (11.5 - d) * 255.0;
            p.alpha[y * 24 + x] = uint8_t(a < 0 ? 0 : a > 255 ? 255 : a);
            double light = 1.0 - std::sqrt((dx + 4) * (dx + 4) + (dy + 4) * (dy + 4)) / 24.0;
            p.pixels[y * 24 + x] = rgb(int(8 + 23 * light), int(10 + 40 * light), int(31 * light));
        }
    attach(p, 24, 24);
    return p;
}

// An opaque gradient picture with a few colour-key pixels.
Picture makePicture() {
    Picture p;
    p.pixels.resize(240 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 240; ++x)
            p.pixels[y * 240 + x] = (x * 7 + y * 13) % 97 == 0 ? colourKey : rgb(x / 8, (x + y) / 8, y / 8);
    attach(p, 240, 240);
    return p;
}

Picture ball, picture;
pixman_image_t* target = nullptr;   // the frame buffer seen by pixman

pixman_image_t* solidMask(int alpha) {
    pixman_color_t c = {0, 0, 0, uint16_t(alpha * 257)};
    return pixman_image_create_solid_fill(&c);
}

void composite(pixman_op_t op, pixman_image_t* src, pixman_image_t* mask, int sx, int sy, int x, int y, int w, int h) {
    pixman_image_composite32(op, src, mask, target, sx, sy, sx, sy, x, y, w, h);
}

// The pixman side of drawTiled: area (x, y, w, h) from the picture repeated from source point (px, py).
void compositeTiled(const Picture& p, pixman_op_t op, bool withMask, int px, int py, int x, int y, int w, int h) {
    pixman_image_set_repeat(p.source, PIXMAN_REPEAT_NORMAL);
    if (withMask) pixman_image_set_repeat(p.mask, PIXMAN_REPEAT_NORMAL);
    pixman_image_composite32(op, p.source, withMask ? p.mask : nullptr, target, px, py, px, py, x, y, w, h);
    pixman_image_set_repeat(p.source, PIXMAN_REPEAT_NONE);
    if (withMask) pixman_image_set_repeat(p.mask, PIXMAN_REPEAT_NONE);
}

// Trail geometry: copies every 2 pixels back over 40 pixels, levels from 256 down by 3276/256, until below 20.
constexpr int TrailCopies = 19;

int trailLevel(int k) { return (65536 - k * 3276) / 256; }

// The same starting point for every case: noise in the frame buffer, the pictures as made.
void freshInputs() {
    uint32_t r = 2024;
    for (int i = 0; i < frameBuffer.width * frameBuffer.height; ++i) {
        r = r * 1664525u + 1013904223u;
        frameBuffer.pixels[i] = uint16_t(r >> 16);
    }
    ball.pixels = ball.first;
    picture.pixels = picture.first;
}

void registerPair(const std::string& name, std::function<void()> ours, std::function<void()> theirs, long pixels) {
    auto run = [](benchmark::State& state, std::function<void()> body, long count) {
        freshInputs();
        for (auto _ : state) {
            body();
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * count);
    };
    benchmark::RegisterBenchmark((name + "/ours").c_str(), run, ours, pixels);
    benchmark::RegisterBenchmark((name + "/pixman").c_str(), run, theirs, pixels);
}

void registerAll() {
    Picture* b = &ball;
    Picture* p = &picture;
    pixman_image_t* half = solidMask(0x80);

    registerPair(
        "drawImage/ball", [=] { drawImage(100, 100, 24, 24, 0, 0, &b->image); },
        [=] { composite(PIXMAN_OP_OVER, b->source, b->mask, 0, 0, 100, 100, 24, 24); }, 24 * 24);
    registerPair(
        "drawImage/picture", [=] { drawImage(0, 40, 240, 240, 0, 0, &p->image); },
        [=] { composite(PIXMAN_OP_OVER, p->source, p->mask, 0, 0, 0, 40, 240, 240); }, 240 * 240);

    pixman_image_t* fadedBall = coverageMask(24, 24, [=](size_t i) { return uint8_t(b->alpha[i] * 128 / 256); });
    pixman_image_t* fadedPicture =
        coverageMask(240, 240, [=](size_t i) { return uint8_t(p->pixels[i] == colourKey ? 0 : 128); });
    registerPair(
        "drawFaded/ball", [=] { drawFaded(100, 100, 24, 24, 0, 0, &b->image, 128); },
        [=] { composite(PIXMAN_OP_OVER, b->source, fadedBall, 0, 0, 100, 100, 24, 24); }, 24 * 24);
    registerPair(
        "drawFaded/picture", [=] { drawFaded(0, 40, 240, 240, 0, 0, &p->image, 128); },
        [=] { composite(PIXMAN_OP_OVER, p->source, fadedPicture, 0, 0, 0, 40, 240, 240); }, 240 * 240);

    registerPair(
        "drawHalfBlend/ball", [=] { drawHalfBlend(100, 100, 24, 24, 0, 0, &b->image); },
        [=] { composite(PIXMAN_OP_OVER, b->source, half, 0, 0, 100, 100, 24, 24); }, 24 * 24);
    registerPair(
        "drawHalfBlend/picture", [=] { drawHalfBlend(0, 40, 240, 240, 0, 0, &p->image); },
        [=] { composite(PIXMAN_OP_OVER, p->source, half, 0, 0, 0, 40, 240, 240); }, 240 * 240);

    registerPair(
        "drawAdditive/ball", [=] { drawAdditive(100, 100, 24, 24, 0, 0, &b->image, 16); },
        [=] { composite(PIXMAN_OP_ADD, b->source, half, 0, 0, 100, 100, 24, 24); }, 24 * 24);
    registerPair(
        "drawAdditive/picture", [=] { drawAdditive(0, 40, 240, 240, 0, 0, &p->image, 16); },
        [=] { composite(PIXMAN_OP_ADD, p->source, half, 0, 0, 0, 40, 240, 240); }, 240 * 240);

    registerPair(
        "copyImage/ball", [=] { copyImage(100, 100, 24, 24, 0, 0, &b->image); },
        [=] { composite(PIXMAN_OP_SRC, b->source, nullptr, 0, 0, 100, 100, 24, 24); }, 24 * 24);
    registerPair(
        "copyImage/picture", [=] { copyImage(0, 40, 240, 240, 0, 0, &p->image); },
        [=] { composite(PIXMAN_OP_SRC, p->source, nullptr, 0, 0, 0, 40, 240, 240); }, 240 * 240);

    registerPair(
        "exchangeImage/ball", [=] { exchangeImage(100, 100, 24, 24, 0, 0, &b->image, 0); },
        [=] { pixman_image_composite32(PIXMAN_OP_SRC, target, nullptr, b->source, 100, 100, 0, 0, 0, 0, 24, 24); },
        24 * 24);
    registerPair(
        "exchangeImage/picture", [=] { exchangeImage(0, 40, 240, 240, 0, 0, &p->image, 0); },
        [=] { pixman_image_composite32(PIXMAN_OP_SRC, target, nullptr, p->source, 0, 40, 0, 0, 0, 0, 240, 240); },
        240 * 240);

    auto fill = [](int x, int y, int w, int h) {
        pixman_fill(reinterpret_cast<uint32_t*>(frameBuffer.pixels), frameBuffer.width / 2, 16, x, y, w, h, 0x1234);
    };
    registerPair(
        "fillRect/ball", [] { fillRect(100, 100, 24, 24, 0x1234); }, [=] { fill(100, 100, 24, 24); }, 24 * 24);
    registerPair(
        "fillRect/picture", [] { fillRect(0, 40, 240, 240, 0x1234); }, [=] { fill(0, 40, 240, 240); }, 240 * 240);

    // The ball tiled over a 240x240 area; the picture tiled with a phase so every row wraps once.
    registerPair(
        "drawTiled/ball", [=] { drawTiled(0, 40, 240, 240, 0, 0, 24, 24, &b->image, 5, 7); },
        [=] { compositeTiled(*b, PIXMAN_OP_OVER, true, 5, 7, 0, 40, 240, 240); }, 240 * 240);
    registerPair(
        "drawTiled/picture", [=] { drawTiled(0, 40, 240, 240, 0, 0, 240, 240, &p->image, 100, 50); },
        [=] { compositeTiled(*p, PIXMAN_OP_SRC, false, 100, 50, 0, 40, 240, 240); }, 240 * 240);

    std::vector<pixman_image_t*> ballLevels;
    for (int k = 0; k < TrailCopies; ++k)
        ballLevels.push_back(
            coverageMask(24, 24, [=](size_t i) { return uint8_t(b->alpha[i] * trailLevel(k) / 256); }));
    registerPair(
        "drawTrail/ball", [=] { drawTrail(140, 100, 24, 24, 0, 0, &b->image, 100, 100, 256, 20); },
        [=] {
            for (int k = 0; k < TrailCopies; ++k)
                composite(PIXMAN_OP_OVER, b->source, ballLevels[k], 0, 0, 140 - 2 * k, 100, 24, 24);
        },
        24 * 24 * TrailCopies);
    std::vector<pixman_image_t*> levels;
    for (int k = 0; k < TrailCopies; ++k) levels.push_back(solidMask(trailLevel(k) > 255 ? 255 : trailLevel(k)));
    registerPair(
        "drawTrail/picture", [=] { drawTrail(0, 40, 200, 240, 0, 0, &p->image, -40, 40, 256, 20); },
        [=] {
            for (int k = 0; k < TrailCopies; ++k)
                composite(PIXMAN_OP_OVER, p->source, levels[k], 0, 0, -2 * k, 40, 200, 240);
        },
        200 * 240 * TrailCopies);

    // A 108x75 nine-slice frame (cells 36x25) drawn at 176x134, as the message boxes use it.
    static Picture panel;
    panel.pixels.resize(108 * 75);
    panel.alpha.resize(108 * 75);
    for (int i = 0; i < 108 * 75; ++i) {
        panel.pixels[i] = rgb(i % 31, i % 63, 20);
        panel.alpha[i] = uint8_t(i % 7 == 0 ? 0 : 200 + i % 56);
    }
    attach(panel, 108, 75);
    // pixman gets the nine cells as ready-made repeating sub-images of the same memory.
    static pixman_image_t* cells[9][2];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            pixman_image_t* s = pixman_image_create_bits(
                PIXMAN_r5g6b5, 36, 25, reinterpret_cast<uint32_t*>(panel.pixels.data() + j * 25 * 108 + i * 36),
                108 * 2);
            pixman_image_t* m = pixman_image_create_bits(
                PIXMAN_a8, 36, 25, reinterpret_cast<uint32_t*>(panel.alpha.data() + j * 25 * 108 + i * 36), 108);
            pixman_image_set_repeat(s, PIXMAN_REPEAT_NORMAL);
            pixman_image_set_repeat(m, PIXMAN_REPEAT_NORMAL);
            cells[j * 3 + i][0] = s;
            cells[j * 3 + i][1] = m;
        }
    Picture* n = &panel;
    registerPair(
        "drawPanel/176x134", [=] { drawPanel(30, 60, 176, 134, &n->image); },
        [] {
            const int x = 30, y = 60, w = 176, h = 134, cw = 36, ch = 25;
            const int xs[3] = {x, x + cw, x + w - cw}, ws[3] = {cw, w - 2 * cw, cw};
            const int ys[3] = {y, y + ch, y + h - ch}, hs[3] = {ch, h - 2 * ch, ch};
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i)
                    pixman_image_composite32(PIXMAN_OP_OVER, cells[j * 3 + i][0], cells[j * 3 + i][1], target, 0, 0, 0,
                                             0, xs[i], ys[j], ws[i], hs[j]);
        },
        176 * 134);
}

}   // namespace

int main(int argc, char** argv) {
    resizeFrameBufferTo(240, 320, -1);
    resetViewport();
    target = pixman_image_create_bits(PIXMAN_r5g6b5, frameBuffer.width, frameBuffer.height,
                                      reinterpret_cast<uint32_t*>(frameBuffer.pixels), frameBuffer.width * 2);
    ball = makeBall();
    picture = makePicture();
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

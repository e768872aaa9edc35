// SPDX-License-Identifier: GPL-3.0-or-later
// The effect pool and its drawing, the ball springs, the board layout table and the frame runners the rules call.
#include "screen/view.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "app/frame.h"
#include "gfx/font.h"
#include "gfx/image.h"
#include "gfx/panels.h"

const BoardLayout boardLayouts[4] = {
    // 176 x 220
    {11, 25, 17, 164, 4, {62, 79, 96}, {3, 3, 3}, 34, 22, 23},
    // 240 x 320
    {12, 28, 24, 220, 4, {0, 24, 48}, {4, 4, 4}, 32, 18, 19},
    // 240 x 240
    {23, 3, 20, 236, 7, {214, 214, 214}, {81, 101, 121}, 33, 20, 21},
    // 320 x 240
    {75, 3, 20, 309, 82, {0, 20, 40}, {82, 82, 82}, 33, 20, 21},
};

BoardLayout boardLayout = boardLayouts[1];
DrawnPoint previewPos[3];
Effect effectPool[EffectSlotCount];
bool viewAttached = false;

namespace {

constexpr int BannerLogSize = 256;
int bannerLog[BannerLogSize];
uint32_t bannerTotal = 0;

// A ball that never lands (a fault elsewhere) must not hang a turn: waitSettled gives up after this
// many frames, far more than any spring needs (about 20).
constexpr int SettleFrameLimit = 600;

void logBanner(int number) {
    bannerLog[bannerTotal % BannerLogSize] = number;
    ++bannerTotal;
}

// The smallest `remaining` of the pool. Two slots per 16-byte step, byte-wise minimum: no chain of
// compares from slot to slot.
uint8_t smallestRemaining() {
#if defined(__GNUC__)
    typedef uint8_t U8x16 __attribute__((vector_size(16)));
    static_assert(sizeof(Effect) == 8 && offsetof(Effect, remaining) == 1 && EffectSlotCount % 2 == 0);
    U8x16 m = U8x16{} + 255;
    for (int i = 0; i < EffectSlotCount; i += 2) {
        U8x16 v;
        std::memcpy(&v, &effectPool[i], sizeof v);
        m = v < m ? v : m;
    }
    return std::min(m[1], m[9]);
#else
    uint8_t least = 255;
    for (const Effect& e : effectPool) least = std::min(least, e.remaining);
    return least;
#endif
}

}   // namespace

void selectBoardLayout() {
    int mode = (layoutMode >= 0 && layoutMode <= 3) ? layoutMode : 1;
    boardLayout = boardLayouts[mode];
}

int32_t cellScreenX(int x) { return boardLayout.originX + x * boardLayout.cellSize; }
int32_t cellScreenY(int y) { return boardLayout.originY + y * boardLayout.cellSize; }

void initEffects() {
    // The strip is kept for the whole run; a second call only clears the pool.
    forgetStalePictures();
    if (!gamePictures.explosion) gamePictures.explosion = loadImage(48);
    initEffectPool();
}

const char* bannerText(int number) {
    static const char* const texts[6] = {"neat", "nice!", "awesome!!", "Full Line!!!", "highscore!!!", "Game Over"};
    return number >= 0 && number < 6 ? texts[number] : "";
}

void initEffectPool() {
    for (Effect& e : effectPool) e = Effect{};
    bannerTotal = 0;
}

void spawnEffect(int kind, int delay, int param, int16_t x, int16_t y) {
    // The first free slot; with none free, the one nearest its end (the first of equals) is taken over.
    // Both are the first slot holding the smallest `remaining` (a free slot holds 0), found in two
    // branch-free-friendly passes: the pool is often full when no view ages the effects.
    uint8_t least = smallestRemaining();
    int slot = 0;
    while (slot < EffectSlotCount - 1 && effectPool[slot].remaining != least) ++slot;
    int duration = 0;
    int storedParam = param;
    int32_t sx = x;
    int32_t sy = y;
    switch (kind) {
        case EffectVanish:
            sx = cellScreenX(x);
            sy = cellScreenY(y);
            storedParam = param - 1;   // ball sheet row
            duration = 10;
            break;
        case EffectCellExplosion:
            sx = cellScreenX(x) - (24 - boardLayout.cellSize) / 2;
            sy = cellScreenY(y) - (24 - boardLayout.cellSize) / 2;
            duration = 15;
            break;
        case EffectPointExplosion:
            duration = 15;
            break;
        case EffectBanner:
            duration = 40;
            logBanner(param);
            break;
        default:
            break;
    }
    Effect& e = effectPool[slot];
    e.kind = static_cast<uint8_t>(kind);
    e.remaining = static_cast<uint8_t>(duration);
    e.delay = static_cast<uint8_t>(delay);
    e.param = static_cast<uint8_t>(storedParam);
    e.x = static_cast<int16_t>(sx);
    e.y = static_cast<int16_t>(sy);
}

// Draws one live effect as it looks with `remaining` frames left.
static void drawEffect(const Effect& e) {
    const int cell = boardLayout.cellSize;
    switch (e.kind) {
        case EffectVanish:
            drawFaded(e.x, e.y, cell, cell, 0, e.param * cell, gamePictures.balls, 25 * e.remaining);
            break;
        case EffectCellExplosion:
        case EffectPointExplosion:
            drawImage(e.x, e.y, 24, 24, (16 - e.remaining) / 2 * 24, 0, gamePictures.explosion);
            break;
        case EffectBanner: {
            // The panel stays opaque; the text is opaque for 15 frames, then fades over the last 25.
            const char* text = bannerText(e.param);
            const int w = measureLargeText(text) + 8;
            drawPanel(e.x - w / 2, e.y, w, 24, menuBarPicture);
            drawLargeText(e.x - w / 2, e.y + 4, text, w, 10 * e.remaining);
            break;
        }
        default:
            break;
    }
}

void tickEffects() {
    forgetStalePictures();
    for (Effect& e : effectPool) {
        if (e.remaining == 0) continue;
        if (e.delay != 0) {
            --e.delay;   // not drawn, not ageing while it waits
            continue;
        }
        drawEffect(e);
        --e.remaining;
    }
}

uint32_t bannerMark() { return bannerTotal; }

int bannerSince(uint32_t mark, int* numbers, int max) {
    uint32_t first = mark;
    if (bannerTotal - first > static_cast<uint32_t>(BannerLogSize) || first > bannerTotal) {
        first = bannerTotal > BannerLogSize ? bannerTotal - BannerLogSize : 0;
    }
    int n = 0;
    for (uint32_t i = first; i < bannerTotal && n < max; ++i) numbers[n++] = bannerLog[i % BannerLogSize];
    return n;
}

void springStep(CellMotion* m, int32_t tx, int32_t ty) {
    // 0.3 of the remaining distance plus half of the previous step. The distance is a float
    // difference; the product and the sum are taken in double and stored as floats.
    float dx = static_cast<float>(tx) - m->x;
    float dy = static_cast<float>(ty) - m->y;
    float sx = static_cast<float>(0.3 * static_cast<double>(dx) + static_cast<double>(m->vx));
    float sy = static_cast<float>(0.3 * static_cast<double>(dy) + static_cast<double>(m->vy));
    m->x += sx;
    m->y += sy;
    m->vx = static_cast<float>(0.5 * sx);
    m->vy = static_cast<float>(0.5 * sy);
}

void runFrames(int n) {
    if (!viewAttached) return;
    for (int i = 0; i < n; ++i) {
        updateCursor();
        beginFrame();
        drawGameFrame();
        endFrame();
    }
}

void waitSettled(int x, int y) {
    if (!viewAttached || !onBoard(x, y)) return;
    const CellMotion& m = cellMotion[cellIndex(x, y)];
    for (int frames = 0; frames < SettleFrameLimit; ++frames) {
        if (truncatePosition(m.x) == cellScreenX(x) && truncatePosition(m.y) == cellScreenY(y)) return;
        runFrames(1);
    }
}

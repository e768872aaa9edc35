// SPDX-License-Identifier: GPL-3.0-or-later
// The rules' steps as the game screen shows them: ball motion, the shock wave, banners, the glide of a moved ball.
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "rules/board.h"
#include "screen/view.h"

CellMotion cellMotion[CellCount];

namespace {

// The shock wave's push at squared distance d2 (1..30), as 10 / d2 taken in double and stored as float.
struct ShockTable {
    float push[31];
    ShockTable() {
        push[0] = 0.0f;
        for (int d2 = 1; d2 <= 30; ++d2) push[d2] = static_cast<float>(10.0 / d2);
    }
};
const ShockTable shock;

}   // namespace

void initBoard() {
    for (int y = 0; y < BoardSize; ++y) {
        for (int x = 0; x < BoardSize; ++x) {
            CellMotion& m = cellMotion[cellIndex(x, y)];
            m.x = static_cast<float>(auxRandom(frameBuffer.width));
            m.y = static_cast<float>(auxRandom(frameBuffer.height));
            m.vx = 0.0f;
            m.vy = 0.0f;
        }
    }
    clearBoard(liveGame);
}

void showBlast(int x, int y) {
    spawnEffect(EffectCellExplosion, 0, 0, static_cast<int16_t>(x), static_cast<int16_t>(y));
    // The shock wave throws the balls around the blast outwards.
    for (int i = 0; i < BoardSize; ++i) {
        for (int j = 0; j < BoardSize; ++j) {
            if (i == x && j == y) continue;
            int d2 = (i - x) * (i - x) + (j - y) * (j - y);
            if (d2 > 30) continue;
            const float s = shock.push[d2];
            CellMotion& m = cellMotion[cellIndex(i, j)];
            if (i > x) m.vx += s;
            if (i < x) m.vx -= s;
            if (j > y) m.vy += s;
            if (j < y) m.vy -= s;
        }
    }
}

void showBanner(int number, int spot) {
    const int w = frameBuffer.width;
    const int h = frameBuffer.height;
    int top = h / 2 - 12;
    switch (spot) {
        case BannerSpotHighscore:
            top = h / 3;
            break;
        case BannerSpotGameOver:
            top = h / 2 - 22;
            break;
        case BannerSpotBelowGameOver:
            top = h / 2 + 12;
            break;
        default:
            break;
    }
    spawnEffect(EffectBanner, 0, number, static_cast<int16_t>(w / 2), static_cast<int16_t>(top));
}

void showGlide(const Game& g, int kind, int fx, int fy, int tx, int ty) {
    CellMotion moving;
    moving.x = static_cast<float>(cellScreenX(fx));
    moving.y = static_cast<float>(cellScreenY(fy));
    // The spring's target jumps one cell per frame; without a view the steps are still taken so the
    // ball lands with the same motion either way.
    for (int i = 1; i < g.path.count; ++i) {
        int32_t prevX = static_cast<int32_t>(moving.x);
        int32_t prevY = static_cast<int32_t>(moving.y);
        springStep(&moving, cellScreenX(g.path.cells[i].x), cellScreenY(g.path.cells[i].y));
        if (viewAttached) {
            beginFrame();
            updateCursor();
            drawGameFrame();
            drawMovingBall(kind, prevX, prevY, static_cast<int32_t>(moving.x), static_cast<int32_t>(moving.y));
            endFrame();
        }
    }
    cellMotion[cellIndex(tx, ty)] = moving;
}

void showDrop(int slot, int x, int y) {
    CellMotion& m = cellMotion[cellIndex(x, y)];
    m.x = static_cast<float>(boardLayout.previewX[slot]);
    m.y = static_cast<float>(boardLayout.previewY[slot]);
    m.vx = 0.0f;
    m.vy = 0.0f;
    previewPos[slot].x = -100.0f;
    previewPos[slot].y = 0.0f;
}

void resetBallMotion() {
    for (CellMotion& m : cellMotion) m = CellMotion{};
}

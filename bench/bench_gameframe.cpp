// SPDX-License-Identifier: GPL-3.0-or-later
// Worst-case game frame per screen profile: full board with every ball trailing, 80 live effects,
// selection, path.
//
// Each iteration puts every moving thing back where it has the longest trail (the springs would settle
// otherwise) and refills the effect pool, then draws one game frame. The longest trail is 19 copies: a
// trail of 20 steps from full opacity stops at the copy whose opacity would fall below 20. The counter
// "fewestCopies" is the shortest trail of the frame's balls, worked out from the same motion.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "persist/styles.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/view.h"

namespace {

struct Screen {
    int width;
    int height;
};

// The four layouts, then the doubled screens (the frame buffer is half the client area there).
const Screen screens[7] = {{176, 220}, {240, 320}, {240, 240}, {320, 240}, {480, 480}, {640, 480}, {480, 640}};

void setUpScreen(const Screen& s) {
    resetGameState();
    chooseLayout(s.width, s.height, &layoutMode, &pixelDoubling);
    // The client area above the soft-key bar, as the desktop window has it.
    const int bar = pixelDoubling ? 52 : 26;
    resizeFrameBufferTo(s.width, s.height, s.height - bar);
    initEffects();
    auxRandomState = 777;
    initGameScreen();
    viewAttached = false;
    // Every kind on the board, nothing empty.
    for (int i = 0; i < CellCount; ++i) game.board[i] = static_cast<uint8_t>(1 + i % 20);
    game.freeCount = 0;
    game.cursorX = game.cursorY = 4;
    game.selected = 1;
    game.selX = game.selY = 0;
    // The longest preview the drawing could meet: a path through half the board.
    pathList.count = 41;
    for (int i = 0; i < pathList.count; ++i) {
        pathList.cells[i].x = static_cast<int16_t>(i % 9);
        pathList.cells[i].y = static_cast<int16_t>(i / 9);
    }
    currentScore() = 123456;
    displayedScore = 0;
}

// Copies a trail draws from its start opacity 256 with at most 20 steps over the given distance.
int trailCopies(int dx, int dy) {
    int n = std::max(std::abs(dx), std::abs(dy)) + 1;
    n = std::min(n, 20);
    int b = 256 * 256, stepB = b / n, copies = 0;
    for (int k = 0; k <= n && b / 256 >= 20; ++k, b -= stepB) ++copies;
    return copies;
}

void stirEverything() {
    // 27 pixels away on both axes and thrown toward the cell: the spring's first step covers 28 pixels,
    // so every ball's trail has its 19 copies.
    for (int x = 0; x < BoardSize; ++x) {
        for (int y = 0; y < BoardSize; ++y) {
            CellMotion& m = cellMotion[cellIndex(x, y)];
            m.x = static_cast<float>(cellScreenX(x) + 27);
            m.y = static_cast<float>(cellScreenY(y) + 27);
            m.vx = m.vy = -20.0f;
        }
    }
    for (int j = 0; j < 3; ++j) previewPos[j] = {-100.0f, 0.0f};
    cursorPos = {200.0f, 200.0f};
    for (int i = 0; i < EffectSlotCount; ++i) {
        Effect& e = effectPool[i];
        e.delay = 0;
        switch (i % 4) {
            case 0:
                e.kind = EffectBanner;
                e.param = static_cast<uint8_t>(i % 6);
                e.remaining = 30;   // text fading: the dearer path
                e.x = static_cast<int16_t>(frameBuffer.width / 2);
                e.y = static_cast<int16_t>((i * 7) % (frameBuffer.height - 24));
                break;
            case 1:
                e.kind = EffectVanish;
                e.param = static_cast<uint8_t>(i % 20);
                e.remaining = 9;
                e.x = static_cast<int16_t>(cellScreenX(i % 9));
                e.y = static_cast<int16_t>(cellScreenY((i / 9) % 9));
                break;
            default:
                e.kind = EffectCellExplosion;
                e.remaining = 12;
                e.x = static_cast<int16_t>(cellScreenX(i % 9) - 2);
                e.y = static_cast<int16_t>(cellScreenY((i / 9) % 9) - 2);
                break;
        }
    }
}

// The shortest ball trail the next frame draws.
int fewestCopies() {
    int fewest = 99;
    for (int i = 0; i < CellCount; ++i) {
        CellMotion m = cellMotion[i];
        int px = truncatePosition(m.x), py = truncatePosition(m.y);
        springStep(&m, cellScreenX(i / BoardSize), cellScreenY(i % BoardSize));
        fewest = std::min(fewest, trailCopies(truncatePosition(m.x) - px, truncatePosition(m.y) - py));
    }
    return fewest;
}

// One frame per iteration on the blitters' row path `path` (whole rows: the widest the processor has).
void drawFrames(benchmark::State& state, int path) {
    const Screen& s = screens[state.range(0)];
    if (useBlitRowPath(path) != path) {
        useWideBlitRows(true);
        state.SkipWithError("this processor lacks the instructions of this row path");
        return;
    }
    setUpScreen(s);
    stirEverything();
    state.counters["fewestCopies"] = fewestCopies();
    for (auto _ : state) {
        stirEverything();
        frameCounter = 3;   // selection marker and glow visible
        beginFrame();
        drawGameFrame();
        benchmark::DoNotOptimize(frameBuffer.pixels[0]);
        benchmark::ClobberMemory();
    }
    static const char* const names[3] = {" 8-pixel steps", " 16-pixel steps (AVX2)", " whole rows (AVX-512)"};
    state.SetLabel(std::to_string(s.width) + "x" + std::to_string(s.height) + names[path]);
    useWideBlitRows(true);
}

void gameFrame(benchmark::State& state) { drawFrames(state, BlitRowsWhole); }
void gameFrameSixteenPixelSteps(benchmark::State& state) { drawFrames(state, BlitRowsSixteen); }
void gameFrameEightPixelSteps(benchmark::State& state) { drawFrames(state, BlitRowsEight); }

}   // namespace

BENCHMARK(gameFrame)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(gameFrameSixteenPixelSteps)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(gameFrameEightPixelSteps)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

// SPDX-License-Identifier: GPL-3.0-or-later
// Board view tests: springs, score counter, effects and their timing, and the pixels of the game frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/frame.h"
#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "persist/styles.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/view.h"
#include "support/test_support.h"
#include "ui/menu.h"

namespace {

struct ScreenSize {
    int width;
    int height;
    int layout;
};

const ScreenSize screens[4] = {{176, 220, 0}, {240, 320, 1}, {240, 240, 2}, {320, 240, 3}};

// A settled game screen: empty board, every ball, preview and the cursor resting where they belong.
void startScreen(int width, int height) {
    freshStart(width, height);
    resizeFrameBuffer();
    chooseLayout(width, height, &layoutMode, &pixelDoubling);
    initEffects();
    auxRandomState = 12345;
    initGameScreen();
    viewAttached = false;
    resetGameView();
    game.freeCount = CellCount;
    for (int i = 0; i < 3; ++i) {
        previewPos[i].x = static_cast<float>(boardLayout.previewX[i]);
        previewPos[i].y = static_cast<float>(boardLayout.previewY[i]);
    }
    const int inset = (28 - boardLayout.cellSize) / 2;
    cursorPos.x = static_cast<float>(cellScreenX(game.cursorX) - inset);
    cursorPos.y = static_cast<float>(cellScreenY(game.cursorY) - inset);
    frameCounter = 0;
}

void putBall(int x, int y, int kind) {
    game.board[cellIndex(x, y)] = static_cast<uint8_t>(kind);
    cellMotion[cellIndex(x, y)] =
        CellMotion{static_cast<float>(cellScreenX(x)), static_cast<float>(cellScreenY(y)), 0.0f, 0.0f};
    --game.freeCount;
}

uint16_t pixelAt(int x, int y) { return frameBuffer.pixels[y * frameBuffer.width + x]; }

std::vector<uint16_t> frameCopy() {
    return std::vector<uint16_t>(frameBuffer.pixels, frameBuffer.pixels + frameBuffer.width * frameBuffer.height);
}

void fillFrame(uint16_t colour) {
    for (int i = 0; i < frameBuffer.width * frameBuffer.height; ++i) frameBuffer.pixels[i] = colour;
}

// One game frame drawn at a given frame counter value.
void drawAt(int32_t counter) {
    frameCounter = counter;
    beginFrame();
    drawGameFrame();
}

}   // namespace

TEST(BoardView, SpringFromOneHundredPixels) {
    CellMotion m{0.0f, 0.0f, 0.0f, 0.0f};
    std::vector<float> xs;
    for (int step = 1; step <= 30; ++step) {
        springStep(&m, 100, 0);
        xs.push_back(m.x);
    }
    // Passes the cell in step 4, swings out farthest in step 5, and is back on it after 15 steps.
    EXPECT_LT(xs[2], 100.0f);
    EXPECT_NEAR(xs[3], 110.04f, 0.01f);
    EXPECT_NEAR(xs[4], 114.95f, 0.01f);
    for (size_t i = 0; i < xs.size(); ++i) {
        if (i != 4) {
            EXPECT_LT(xs[i], xs[4]) << "step " << i + 1;
        }
    }
    // The first step whose truncated position is the cell's (what waitSettled waits for) is the 15th.
    size_t first = 0;
    while (first < xs.size() && static_cast<int>(xs[first]) != 100) ++first;
    EXPECT_EQ(first + 1, 15u);
    // It goes on ringing by less than a pixel and comes to rest exactly on the cell.
    for (int step = 31; step <= 60; ++step) springStep(&m, 100, 0);
    EXPECT_EQ(m.x, 100.0f);
    EXPECT_EQ(m.y, 0.0f);
}

TEST(BoardView, ScoreCounterRollsUpAndBack) {
    startScreen(240, 320);
    currentScore() = 125;
    std::vector<int> shown;
    for (int i = 0; i < 16; ++i) {
        drawAt(i);
        shown.push_back(displayedScore);
    }
    EXPECT_EQ(shown, (std::vector<int>{11, 22, 33, 44, 55, 66, 77, 88, 99, 110, 121, 122, 123, 124, 125, 125}));

    // A new game's score of 0: down by 11 while the gap exceeds 10, then by 1.
    currentScore() = 0;
    shown.clear();
    for (int i = 0; i < 16; ++i) {
        drawAt(i);
        shown.push_back(displayedScore);
    }
    EXPECT_EQ(shown, (std::vector<int>{114, 103, 92, 81, 70, 59, 48, 37, 26, 15, 4, 3, 2, 1, 0, 0}));
}

TEST(BoardView, EffectTakeOverAndDelay) {
    startScreen(240, 320);
    // Full pool: banners at different ages; the one nearest its end (first of equals) is replaced.
    for (int i = 0; i < EffectSlotCount; ++i) spawnEffect(EffectBanner, 0, BannerNeat, 120, 100);
    for (int i = 0; i < EffectSlotCount; ++i) effectPool[i].remaining = static_cast<uint8_t>(40 - (i % 30));
    // Slots 29 and 59 both have 11 left, the least.
    spawnEffect(EffectPointExplosion, 0, 0, 10, 20);
    EXPECT_EQ(effectPool[29].kind, EffectPointExplosion);
    EXPECT_EQ(effectPool[29].remaining, 15);
    EXPECT_EQ(effectPool[59].kind, EffectBanner);

    // A delayed effect neither draws nor ages until its delay has run out.
    initEffectPool();
    const int x = 100, y = 60;
    spawnEffect(EffectPointExplosion, 3, 0, x, y);
    const uint16_t background = 0x0841;
    std::vector<uint16_t> blank;
    for (int tick = 0; tick < 3; ++tick) {
        beginFrame();
        fillFrame(background);
        if (blank.empty()) blank = frameCopy();
        tickEffects();
        EXPECT_EQ(frameCopy(), blank) << "tick " << tick;
        EXPECT_EQ(effectPool[0].remaining, 15);
    }
    beginFrame();
    fillFrame(background);
    tickEffects();
    EXPECT_NE(frameCopy(), blank);
    EXPECT_EQ(effectPool[0].remaining, 14);
    // 15 drawn frames in all, then the slot is free and nothing is drawn.
    for (int tick = 0; tick < 14; ++tick) tickEffects();
    EXPECT_EQ(effectPool[0].remaining, 0);
    beginFrame();
    fillFrame(background);
    tickEffects();
    EXPECT_EQ(frameCopy(), blank);
}

TEST(BoardView, BannerTextOpaqueFor15FramesThenFades) {
    startScreen(240, 320);
    ASSERT_NE(largeFont, nullptr);
    ASSERT_NE(largeFont->alpha, nullptr);
    // A fully covered pixel of the first glyph of "Game Over" ("G", glyph 6).
    const char* text = bannerText(BannerGameOver);
    const int glyph = 6;
    int gx = -1, gy = -1;
    for (int row = 0; row < LargeLineHeight && gx < 0; ++row) {
        for (int col = largeGlyphOffsets[glyph]; col < largeGlyphOffsets[glyph + 1]; ++col) {
            if (largeFont->alpha[row * largeFont->width + col] == 255) {
                gx = col - largeGlyphOffsets[glyph];
                gy = row;
                break;
            }
        }
    }
    ASSERT_GE(gx, 0);
    const uint16_t glyphColour = largeFont->pixels[gy * largeFont->width + largeGlyphOffsets[glyph] + gx];
    const int centreX = 120, top = 100;
    const int w = measureLargeText(text) + 8;
    const int px = centreX - w / 2 + (w - measureLargeText(text)) / 2 + gx;
    const int py = top + 4 + gy;

    spawnEffect(EffectBanner, 0, BannerGameOver, centreX, top);
    std::vector<uint16_t> seen;
    for (int frame = 0; frame < 41; ++frame) {
        beginFrame();
        fillFrame(0);
        tickEffects();
        seen.push_back(pixelAt(px, py));
    }
    // Opaque (the glyph's own colour, through its 255 coverage) for 15 frames.
    EXPECT_LE(std::abs(int(seen[0] & 0x1F) - int(glyphColour & 0x1F)), 1);
    EXPECT_NE(seen[0], 0);
    for (int frame = 1; frame < 15; ++frame) EXPECT_EQ(seen[frame], seen[0]) << "frame " << frame;
    // Then it fades over 25 frames toward the panel: every later frame differs, the last one the most.
    for (int frame = 15; frame < 40; ++frame) EXPECT_NE(seen[frame], seen[0]) << "frame " << frame;
    EXPECT_NE(seen[39], seen[15]);
    // After 40 frames nothing is left.
    EXPECT_EQ(seen[40], 0);
}

TEST(BoardView, BlackOutsideTheBoard) {
    for (const ScreenSize& s : screens) {
        startScreen(s.width, s.height);
        ASSERT_EQ(boardLayout.cellSize, boardLayouts[s.layout].cellSize);
        putBall(0, 8, KindRed);
        putBall(8, 8, KindBlue);
        game.cursorX = game.cursorY = 4;
        cursorPos = {static_cast<float>(cellScreenX(4)), static_cast<float>(cellScreenY(4))};
        for (int i = 0; i < 40; ++i) drawAt(i);
        fillFrame(0xFFFF);
        drawAt(40);
        // Below the board nothing but black; the board itself is tiled.
        const int below = boardLayout.originY + 9 * boardLayout.cellSize;
        ASSERT_LT(below, frameBuffer.height);
        int nonBlack = 0;
        for (int y = below; y < frameBuffer.height; ++y)
            for (int x = 0; x < frameBuffer.width; ++x) nonBlack += pixelAt(x, y) != 0;
        EXPECT_EQ(nonBlack, 0) << s.width << "x" << s.height;
        int white = 0;
        for (int y = boardLayout.originY; y < below; ++y)
            for (int x = boardLayout.originX; x < boardLayout.originX + 9 * boardLayout.cellSize; ++x)
                white += pixelAt(x, y) == 0xFFFF;
        EXPECT_EQ(white, 0) << s.width << "x" << s.height;
    }
}

TEST(BoardView, SelectionMarkerBlinksWithOneInvisibleFrame) {
    startScreen(240, 320);
    putBall(3, 3, KindGreen);
    // The marker's corner pixel (the ball is round, the corner shows the marker).
    const int px = cellScreenX(3), py = cellScreenY(3);
    std::vector<uint16_t> plain(33), marked(33);
    for (int f = 0; f < 33; ++f) {
        game.selected = 0;
        drawAt(f);
        plain[f] = pixelAt(px, py);
        game.selected = 1;
        game.selX = game.selY = 3;
        drawAt(f);
        marked[f] = pixelAt(px, py);
    }
    for (int f = 0; f < 31; ++f) EXPECT_NE(marked[f], plain[f]) << "frame " << f;
    EXPECT_EQ(marked[31], plain[31]);   // opacity 0: invisible in one frame of 32
    EXPECT_EQ(marked[32], marked[0]);   // period of 32 frames
    EXPECT_NE(marked[0], marked[16]);   // a saw-tooth, not on-off
}

TEST(BoardView, CursorCentredOnItsCell) {
    // 28-pixel cursor: 5 left/top and 6 right/bottom over a 17-pixel cell, 2 each side over 24, 4 over 20.
    const int insets[4] = {5, 2, 4, 4};
    for (const ScreenSize& s : screens) {
        startScreen(s.width, s.height);
        game.cursorX = 6;
        game.cursorY = 2;
        // Coming from below right: the pull reaches the target from above and truncates onto it.
        cursorPos = {300.0f, 300.0f};
        for (int i = 0; i < 60; ++i) drawAt(i);
        const int x0 = cellScreenX(6) - insets[s.layout];
        const int y0 = cellScreenY(2) - insets[s.layout];
        EXPECT_EQ(truncatePosition(cursorPos.x), x0);
        EXPECT_EQ(truncatePosition(cursorPos.y), y0);
        // What the cursor adds to the frame lies inside its 28 x 28 square and reaches out of the cell.
        drawAt(60);
        std::vector<uint16_t> with = frameCopy();
        Image* cursor = gamePictures.cursor;
        gamePictures.cursor = nullptr;
        drawAt(60);
        gamePictures.cursor = cursor;
        int minX = 1 << 20, minY = 1 << 20, maxX = -1, maxY = -1;
        for (int y = 0; y < frameBuffer.height; ++y) {
            for (int x = 0; x < frameBuffer.width; ++x) {
                if (with[y * frameBuffer.width + x] == pixelAt(x, y)) continue;
                minX = std::min(minX, x), minY = std::min(minY, y);
                maxX = std::max(maxX, x), maxY = std::max(maxY, y);
            }
        }
        ASSERT_GE(maxX, 0) << s.width << "x" << s.height;
        EXPECT_GE(minX, x0);
        EXPECT_GE(minY, y0);
        EXPECT_LT(maxX, x0 + 28);
        EXPECT_LT(maxY, y0 + 28);
        EXPECT_LT(minX, cellScreenX(6));
        EXPECT_GE(maxX, cellScreenX(7));
    }
}

TEST(BoardView, ExplosionFramesAndVanishFading) {
    startScreen(240, 320);
    ASSERT_NE(gamePictures.explosion, nullptr);
    ASSERT_NE(gamePictures.balls, nullptr);
    const uint16_t background = 0x39E7;
    const int cell = boardLayout.cellSize;
    // Explosion: frame (16 - remaining) / 2 of the strip, remaining 15 down to 1.
    spawnEffect(EffectPointExplosion, 0, 0, 30, 40);
    // Vanish of a red ball on cell (4, 4): opacity 25 * remaining, 250 down to 25.
    spawnEffect(EffectVanish, 0, KindRed, 4, 4);
    for (int tick = 0; tick < 15; ++tick) {
        const int remaining = 15 - tick;
        beginFrame();
        fillFrame(background);
        tickEffects();
        std::vector<uint16_t> drawn = frameCopy();
        fillFrame(background);
        drawImage(30, 40, 24, 24, (16 - remaining) / 2 * 24, 0, gamePictures.explosion);
        if (tick < 10)
            drawFaded(cellScreenX(4), cellScreenY(4), cell, cell, 0, (KindRed - 1) * cell, gamePictures.balls,
                      25 * (10 - tick));
        EXPECT_EQ(drawn, frameCopy()) << "tick " << tick;
    }
    EXPECT_EQ(effectPool[0].remaining, 0);
    EXPECT_EQ(effectPool[1].remaining, 0);
}

TEST(BoardView, PicturesReleasedUnderTheScreenAreForgotten) {
    startScreen(240, 320);
    ASSERT_NE(gamePictures.balls, nullptr);
    ASSERT_NE(smallFont, nullptr);
    putBall(2, 2, KindRed);
    spawnEffect(EffectCellExplosion, 0, 0, 2, 2);
    // A restart inside one process empties the asset store: nothing may read the freed pixels.
    releaseAllAssets();
    drawAt(0);
    EXPECT_EQ(gamePictures.balls, nullptr);
    EXPECT_EQ(gamePictures.explosion, nullptr);
    EXPECT_EQ(smallFont, nullptr);
    EXPECT_EQ(largeFont, nullptr);
    EXPECT_EQ(menuBarPicture, nullptr);
    // The next start loads them again.
    initEffects();
    initGameScreen();
    EXPECT_NE(gamePictures.balls, nullptr);
    EXPECT_NE(gamePictures.explosion, nullptr);
    EXPECT_NE(largeFont, nullptr);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The game screen's side of the rules: springs, the effect pool, the layout table and the frame runners.
#include <gtest/gtest.h>

#include <cmath>

#include "app/cues.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/view.h"
#include "support/test_support.h"

namespace {}   // namespace

// The expected values follow from one rule: a step is the kept velocity plus 0.3 of the distance
// to the target, and half of that step is kept as the next velocity. From 0 towards 100 the first
// step is 30, the second 15 + 0.3 * 70 = 36, the third 18 + 0.3 * 34 = 28.2.
TEST(RulesEffects, SpringFromOneHundredPixels) {
    CellMotion m;
    // Step by step: 30, 66, 94.2, 110.04, 114.948, ... back on the cell (truncated) after 15 steps.
    const float expected[] = {30.0f, 66.0f, 94.2f, 110.04f, 114.948f};
    int firstOnCell = 0;
    float farthest = 0.0f;
    int farthestStep = 0;
    for (int step = 1; step <= 40; ++step) {
        springStep(&m, 100, 0);
        if (step <= 5) {
            EXPECT_NEAR(m.x, expected[step - 1], 0.001f) << step;
        }
        if (m.x > farthest) {
            farthest = m.x;
            farthestStep = step;
        }
        EXPECT_EQ(m.y, 0.0f);
        // The ball overshoots before it returns, so the search for the landing starts after step
        // 5, the farthest point. Truncation accepts anything from 100 up to, but not including,
        // 101.
        if (firstOnCell == 0 && step > 5 && static_cast<int>(m.x) == 100) firstOnCell = step;
    }
    EXPECT_EQ(farthestStep, 5);
    EXPECT_NEAR(farthest - 100.0f, 14.95f, 0.01f);
    EXPECT_EQ(firstOnCell, 15);
    // The velocity kept is half of the last step.
    CellMotion k;
    // The two axes are checked apart: x has only velocity, so it moves 4 and keeps 2, while y has
    // only distance, so it moves 0.3 * 10 = 3 and keeps 1.5.
    k.vx = 4.0f;
    springStep(&k, 0, 10);
    EXPECT_FLOAT_EQ(k.x, 4.0f);
    EXPECT_FLOAT_EQ(k.vx, 2.0f);
    EXPECT_FLOAT_EQ(k.y, 3.0f);
    EXPECT_FLOAT_EQ(k.vy, 1.5f);
}

TEST(RulesEffects, SpringsSettleFromAnyStart) {
    // Balls thrown by explosions start anywhere with any velocity: every one lands, truncated exactly.
    uint32_t s = 12345;
    // A fixed seed and unsigned wraparound make the sequence repeatable. Each value lies between
    // -10000 and 10000, which gives positions within 400 pixels of 0 and velocities within 25.
    auto next = [&]() {
        s = s * 1103515245u + 12345u;
        return static_cast<int>((s >> 8) % 20001) - 10000;
    };
    for (int i = 0; i < 20000; ++i) {
        CellMotion m;
        m.x = static_cast<float>(next()) / 25.0f;
        m.y = static_cast<float>(next()) / 25.0f;
        m.vx = static_cast<float>(next()) / 400.0f;
        m.vy = static_cast<float>(next()) / 400.0f;
        // The remainder keeps the sign of its left operand, so targets run from -299 to 299 and
        // balls also have to land on negative coordinates.
        const int tx = next() % 300, ty = next() % 300;
        int steps = 0;
        // The cap of 1000 ends the loop for a ball that never lands, so the assertion below
        // reports it instead of the test hanging.
        while ((static_cast<int>(m.x) != tx || static_cast<int>(m.y) != ty) && steps < 1000) {
            springStep(&m, tx, ty);
            ++steps;
        }
        ASSERT_LT(steps, 100) << i;
    }
}

// Cells 0 and 8 are eight cell widths apart, so checking both fixes the origin and the spacing. In
// layout 1 cell 8 lies at 12 + 192 = 204 across and 28 + 192 = 220 down.
TEST(RulesEffects, LayoutTable) {
    struct Case {
        int mode;
        int cell00x, cell00y, cell88x, cell88y;
        int preview2x, preview2y;
    } cases[] = {
        {0, 11, 25, 11 + 8 * 17, 25 + 8 * 17, 96, 3},
        {1, 12, 28, 12 + 8 * 24, 28 + 8 * 24, 48, 4},
        {2, 23, 3, 23 + 8 * 20, 3 + 8 * 20, 214, 121},
        {3, 75, 3, 75 + 8 * 20, 3 + 8 * 20, 40, 82},
    };
    for (const Case& c : cases) {
        layoutMode = c.mode;
        selectBoardLayout();
        EXPECT_EQ(cellScreenX(0), c.cell00x);
        EXPECT_EQ(cellScreenY(0), c.cell00y);
        EXPECT_EQ(cellScreenX(8), c.cell88x);
        EXPECT_EQ(cellScreenY(8), c.cell88y);
        EXPECT_EQ(boardLayout.previewX[2], c.preview2x);
        EXPECT_EQ(boardLayout.previewY[2], c.preview2y);
    }
    // layoutMode and the table chosen from it are global, so layout 1 is selected again for the
    // tests that follow.
    layoutMode = 1;
    selectBoardLayout();
}

// Vanish and cell explosion take a board cell and store pixels: cell (2, 3) in layout 1 becomes
// (60, 100). Point explosion and banner store the given pixels as they are. A cell explosion also
// moves up and left by half of what its cell lacks to 24 pixels, and a vanish stores its kind less
// one.
TEST(RulesEffects, SpawnStoresPositionsAndDurations) {
    struct Case {
        int layout;
        int kind, param;
        int16_t x, y;
        int remaining, storedParam, storedX, storedY;
    } cases[] = {
        {1, EffectVanish, KindBlue, 2, 3, 10, KindBlue - 1, 12 + 48, 28 + 72},
        {1, EffectCellExplosion, 0, 2, 3, 15, 0, 12 + 48, 28 + 72},            // 24-pixel cells: no offset
        {0, EffectCellExplosion, 0, 0, 0, 15, 0, 11 - 3, 25 - 3},              // (24 - 17) / 2 = 3
        {2, EffectCellExplosion, 0, 8, 8, 15, 0, 23 + 160 - 2, 3 + 160 - 2},   // (24 - 20) / 2 = 2
        {1, EffectPointExplosion, 0, -5, 300, 15, 0, -5, 300},
        {1, EffectBanner, BannerNice, 120, 136, 40, BannerNice, 120, 136},
        {1, 3, 7, 1, 1, 0, 7, 1, 1},   // an unknown kind stays free
    };
    for (const Case& c : cases) {
        // Each case starts afresh, so its effect lands in slot 0, where it is read below.
        rulesStart(true);
        layoutMode = c.layout;
        selectBoardLayout();
        spawnEffect(c.kind, 2, c.param, c.x, c.y);
        const Effect& e = effectPool[0];
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.remaining, c.remaining) << c.kind;
        EXPECT_EQ(e.delay, 2);
        EXPECT_EQ(e.param, c.storedParam) << c.kind;
        EXPECT_EQ(e.x, c.storedX) << c.kind;
        EXPECT_EQ(e.y, c.storedY) << c.kind;
    }
    layoutMode = 1;
    selectBoardLayout();
}

TEST(RulesEffects, FullPoolTakesOverTheEffectNearestItsEnd) {
    rulesStart(true);
    for (int i = 0; i < EffectSlotCount; ++i) spawnEffect(EffectBanner, 0, 0, 0, 0);
    tickEffects();   // all at 39
    // Slots 30 and 50 tie for the least time left and the lower index must win. Slot 10 comes
    // earlier but has one frame more, which shows that time counts before position.
    effectPool[30].remaining = 5;
    effectPool[50].remaining = 5;
    effectPool[10].remaining = 6;
    spawnEffect(EffectPointExplosion, 0, 0, 77, 0);
    EXPECT_EQ(effectPool[30].kind, EffectPointExplosion);
    EXPECT_EQ(effectPool[30].x, 77);
    EXPECT_EQ(effectPool[30].remaining, 15);
    EXPECT_EQ(effectPool[50].kind, EffectBanner);
    // A freed slot is used first, wherever it lies.
    effectPool[70].remaining = 0;
    spawnEffect(EffectVanish, 0, 1, 0, 0);
    EXPECT_EQ(effectPool[70].kind, EffectVanish);
}

TEST(RulesEffects, DelayedEffectsDoNotAge) {
    rulesStart(true);
    spawnEffect(EffectBanner, 3, BannerNeat, 0, 0);
    spawnEffect(EffectVanish, 0, 1, 0, 0);
    // Three ticks use up the banner's delay, so it still has its full 40 frames, while the vanish
    // without a delay goes from 10 to 7.
    for (int frame = 0; frame < 3; ++frame) tickEffects();
    EXPECT_EQ(effectPool[0].delay, 0);
    EXPECT_EQ(effectPool[0].remaining, 40);
    EXPECT_EQ(effectPool[1].remaining, 7);
    // Forty more ticks end the banner exactly. The vanish ends after seven of them and must stay
    // at 0 for the rest, not turn negative.
    for (int frame = 0; frame < 40; ++frame) tickEffects();
    EXPECT_EQ(effectPool[0].remaining, 0);
    EXPECT_EQ(effectPool[1].remaining, 0);
}

TEST(RulesEffects, BannerLogKeepsTheLatest) {
    rulesStart(true);
    // The mark is a running count of banners, so taking it first lets the test ignore earlier
    // ones. The vanish effect below must not raise it.
    const uint32_t mark = bannerMark();
    for (int i = 0; i < 300; ++i) spawnEffect(EffectBanner, 0, i % 6, 0, 0);
    spawnEffect(EffectVanish, 0, 1, 0, 0);
    EXPECT_EQ(bannerMark(), mark + 300);
    int numbers[400];
    const int n = bannerSince(mark, numbers, 400);
    ASSERT_EQ(n, 256);   // only the most recent are kept
    // Of banners 0 to 299 the last 256 remain, so the oldest one returned is number 300 - 256 =
    // 44.
    EXPECT_EQ(numbers[0], 44 % 6);
    EXPECT_EQ(numbers[255], 299 % 6);
    EXPECT_EQ(bannerSince(bannerMark(), numbers, 400), 0);
    // Two banners follow this mark but there is room for one, and the older, number 298, is the
    // one returned.
    EXPECT_EQ(bannerSince(mark + 298, numbers, 1), 1);
    EXPECT_EQ(numbers[0], 298 % 6);
}

TEST(RulesEffects, FrameRunnersWithAndWithoutAView) {
    rulesStart(true);
    game.board[cellIndex(0, 0)] = KindRed;
    game.freeCount = 80;
    const int32_t frames = frameCounter;
    // Without a view neither call may run a frame, so the counter must stand still.
    runFrames(10);
    waitSettled(0, 0);   // far from its cell, but no view
    EXPECT_EQ(frameCounter, frames);

    viewAttached = true;
    runFrames(3);
    EXPECT_EQ(frameCounter, frames + 3);
    // A ball already on its cell needs no frame.
    cellMotion[cellIndex(0, 0)].x = static_cast<float>(cellScreenX(0)) + 0.5f;
    cellMotion[cellIndex(0, 0)].y = static_cast<float>(cellScreenY(0));
    waitSettled(0, 0);
    EXPECT_EQ(frameCounter, frames + 3);
    // A move along a path of five cells: four gliding frames, then ten more.
    ASSERT_TRUE(findPath(0, 0, 2, 2));
    ASSERT_EQ(pathList.count, 5);
    animateMove(0, 0, 2, 2);
    EXPECT_EQ(frameCounter, frames + 3 + 4 + 10);
    EXPECT_EQ(kindAt(2, 2), KindRed);

    // A ball far from its cell: frames run until it lands, and a ball that never lands (nothing pulls
    // it) cannot hang the turn.
    cellMotion[cellIndex(2, 2)].x = -500.0f;
    const int32_t before = frameCounter;
    waitSettled(2, 2);
    // At least one frame must run for a ball this far away, and 600 is the most the test allows.
    EXPECT_GT(frameCounter, before);
    EXPECT_LE(frameCounter, before + 600);
    // The flag is global, so it is cleared for the tests that follow.
    viewAttached = false;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Board model: kinds and their line colours, the two generators, nextKind, newGame and initBoard.
#include <gtest/gtest.h>

#include <set>

#include "app/cues.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "screen/view.h"
#include "support/test_support.h"

TEST(RulesBoard, KindAtOffBoardIsEmpty) {
    rulesStart(false);
    for (uint8_t& c : game.board) c = KindRock;
    const int cells[][2] = {{-1, 4}, {9, 4}, {4, 9}, {4, -1}, {-100, 100}};
    for (const auto& c : cells) EXPECT_EQ(kindAt(c[0], c[1]), 0) << c[0] << "," << c[1];
    EXPECT_EQ(kindAt(0, 0), KindRock);
    EXPECT_EQ(kindAt(8, 8), KindRock);
}

TEST(RulesBoard, LineColoursOfEveryKind) {
    rulesStart(false);
    // Expected colours per kind, as a set of line colours.
    const std::set<int> all = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::set<int> expected[KindCount] = {
        {},     {1},    {2}, {3}, {4}, {5}, {6}, {7},    {8},    {3, 4}, {2, 5},
        {6, 7}, {1, 8}, all, {},  {},  all, {},  {4, 5}, {4, 5}, {4, 5},
    };
    for (int kind = 0; kind < KindCount; ++kind) {
        game.board[cellIndex(3, 5)] = static_cast<uint8_t>(kind);
        for (int colour = -1; colour <= 10; ++colour) {
            EXPECT_EQ(matchesColour(3, 5, colour), expected[kind].count(colour) == 1)
                << "kind " << kind << " colour " << colour;
        }
    }
    // Off the board nothing matches, even where the board array would hold a wild ball.
    for (uint8_t& c : game.board) c = KindWild;
    EXPECT_FALSE(matchesColour(-1, 0, 1));
    EXPECT_FALSE(matchesColour(9, 0, 1));
}

TEST(RulesBoard, GeneratorUsesUpperSixteenBits) {
    rulesStart(false);
    gameRandomSeeded = true;
    game.randomState = 0;
    EXPECT_EQ(gameRandom(48), 38);   // 2531011 >> 16 = 38
    EXPECT_EQ(game.randomState, 2531011u);
    // Bound 1 always gives 0 and still advances.
    EXPECT_EQ(gameRandom(1), 0);
    EXPECT_EQ(game.randomState, 505908858u);
    // The following upper halves are 54006, 2437, 41623.
    EXPECT_EQ(gameRandom(65536), 54006);
    EXPECT_EQ(gameRandom(1000), 437);
    EXPECT_EQ(gameRandom(9), 41623 % 9);
}

TEST(RulesBoard, GeneratorsAreSeededFromTheClockAndIndependent) {
    rulesStart(false);
    const uint32_t ticks = platformTicks();
    ASSERT_FALSE(gameRandomSeeded);
    gameRandom(7);
    EXPECT_TRUE(gameRandomSeeded);
    EXPECT_EQ(game.randomState, lcgNext(ticks));
    gameRandom(7);
    EXPECT_EQ(game.randomState, lcgNext(lcgNext(ticks)));   // no second reseed

    // The auxiliary generator seeds itself when its state is 0 and never touches the game generator.
    const uint32_t gameState = game.randomState;
    auxRandom(5);
    EXPECT_EQ(auxRandomState, lcgNext(ticks));
    auxRandom(5);
    EXPECT_EQ(game.randomState, gameState);

    // Two generators with the same state give the same values.
    uint32_t a = 77, b = 77;
    for (int bound : {3, 8, 9, 48, 12345}) EXPECT_EQ(advanceRandom(&a, bound), advanceRandom(&b, bound));
}

TEST(RulesBoard, ExtendedNextKindDependsOnFreeCount) {
    rulesStart(false);
    // From state 0 the upper halves are 38 then 7719: p = 38 % 8 = 6.
    struct Case {
        int freeCount;
        int kind;
        int draws;
    } cases[] = {
        {81, 7, 1},              // plain: 1 + p
        {80, 7, 1},              // plain
        {77, 9 + 7719 % 4, 2},   // 77 % 6 == 5: mixed (black/white)
        {79, 7, 2},              // 79 % 3 == 1: table, c = 7719 % 48 = 39 -> 1 + p
        {71, 9 + 7719 % 4, 2},   // mixed wins over the table (71 % 3 == 2 anyway)
        {1, 7, 2},               // 1 % 3 == 1: table
    };
    game.mode = ModeExtended;
    gameRandomSeeded = true;
    for (const Case& c : cases) {
        game.randomState = 0;
        game.freeCount = c.freeCount;
        EXPECT_EQ(nextKind(), c.kind) << "freeCount " << c.freeCount;
        uint32_t expected = 0;
        for (int i = 0; i < c.draws; ++i) expected = lcgNext(expected);
        EXPECT_EQ(game.randomState, expected) << "freeCount " << c.freeCount;
    }
}

TEST(RulesBoard, ExtendedTableOfFortyEight) {
    rulesStart(false);
    game.mode = ModeExtended;
    game.freeCount = 79;
    gameRandomSeeded = true;
    // 0 stands for the plain colour 1 + p.
    auto tableKind = [](int c) {
        if (c < 3) return 16;
        if (c < 5) return 15;
        if (c < 10) return 0;
        if (c < 13) return 13;
        if (c < 15) return 14;
        if (c < 17) return 17;
        if (c < 40) return 0;
        if (c < 42) return 18;
        if (c == 42) return 19;
        if (c == 43) return 0;
        if (c == 44) return 20;
        return 0;
    };
    int found = 0;
    bool seen[48] = {};
    for (uint32_t seed = 1; found < 48 && seed < 100000; ++seed) {
        const uint32_t first = lcgNext(seed);
        const int c = static_cast<int>((lcgNext(first) >> 16) % 48);
        if (seen[c]) continue;
        seen[c] = true;
        ++found;
        const int p = static_cast<int>((first >> 16) % 8);
        game.randomState = seed;
        const int expected = tableKind(c) == 0 ? 1 + p : tableKind(c);
        EXPECT_EQ(nextKind(), expected) << "c " << c;
    }
    EXPECT_EQ(found, 48);
}

TEST(RulesBoard, StandardAndAdvancedKindRanges) {
    rulesStart(false);
    gameRandomSeeded = true;
    game.randomState = 99;
    for (int mode : {0, 1}) {
        game.mode = mode;
        const int top = mode == 0 ? 8 : 12;
        std::set<int> kinds;
        for (int i = 0; i < 2000; ++i) {
            for (int f : {81, 79, 77}) {   // free count plays no part in these modes
                game.freeCount = f;
                uint32_t before = game.randomState;
                const int k = nextKind();
                EXPECT_EQ(game.randomState, lcgNext(before));
                EXPECT_EQ(k, 1 + static_cast<int>((lcgNext(before) >> 16) % top));
                kinds.insert(k);
            }
        }
        EXPECT_EQ(static_cast<int>(kinds.size()), top);
        EXPECT_EQ(*kinds.begin(), 1);
        EXPECT_EQ(*kinds.rbegin(), top);
    }
}

TEST(RulesBoard, NewGameInEveryMode) {
    for (int mode = 0; mode < 3; ++mode) {
        for (uint32_t seed : {0u, 1u, 4242u, 0xFFFFFFFFu}) {
            rulesStart(false);
            gameRandomSeeded = true;
            game.mode = mode;
            game.randomState = seed;
            game.score[0] = 100;
            game.score[1] = 200;
            game.score[2] = 300;
            game.best[mode] = 55;
            game.selected = 1;
            game.gameOver = 1;
            game.cursorX = 1;
            for (uint8_t& c : game.board) c = KindRock;
            newGame();
            SCOPED_TRACE(testing::Message() << "mode " << mode << " seed " << seed);
            EXPECT_EQ(game.score[mode], 0);
            for (int m = 0; m < 3; ++m) {
                if (m != mode) {
                    EXPECT_EQ(game.score[m], 100 * (m + 1));
                }
            }
            EXPECT_EQ(game.best[mode], 55);
            EXPECT_EQ(game.selected, 0);
            EXPECT_EQ(game.gameOver, 0);
            EXPECT_EQ(game.cursorX, 4);
            EXPECT_EQ(game.cursorY, 4);
            EXPECT_EQ(game.freeCount, 78);
            // The first three balls: plain colours in Standard and Extended (drawn with 81 free cells),
            // one of twelve in Advanced, whose draw does not look at the free cells.
            const int topKind = mode == ModeAdvanced ? 12 : 8;
            int balls = 0;
            for (uint8_t c : game.board) {
                if (c != 0) {
                    ++balls;
                    EXPECT_LE(c, topKind);
                }
            }
            EXPECT_EQ(balls, 3);
            // Their successors are drawn with 81, 80 and 79 free cells: only the third can be special.
            EXPECT_LT(game.announced[0], topKind);
            EXPECT_LT(game.announced[1], topKind);
            EXPECT_LT(game.announced[2], 20);
            EXPECT_EQ(replayLog.current.seed, seed);
            EXPECT_EQ(replayLog.current.mode, mode);
            EXPECT_EQ(replayLog.current.entryCount, 0);
            ASSERT_EQ(cueHistory.size(), 1u);
            EXPECT_EQ(cueHistory[0], "BallDrop");
        }
    }
}

TEST(RulesBoard, NewGameFromStateZeroWorkedOut) {
    // Worked out by hand from the generator: the upper halves after state 0 are 38, 7719, 54006
    // (announced 6, 7, 6: blue, black, blue), then 2437, 41623 (first drop at (7, 7)).
    rulesStart(false);
    gameRandomSeeded = true;
    game.randomState = 0;
    newGame();
    EXPECT_EQ(game.board[cellIndex(7, 7)], KindBlue);
    EXPECT_EQ(game.board[cellIndex(3, 2)], KindBlue);
    EXPECT_EQ(game.board[cellIndex(4, 2)], KindBlack);
}

TEST(RulesBoard, InitBoardScattersBallsAndSeeds) {
    rulesStart(false);
    const uint32_t ticks = platformTicks();
    for (uint8_t& c : game.board) c = KindRed;
    initBoard();
    EXPECT_TRUE(gameRandomSeeded);
    EXPECT_EQ(game.randomState, lcgNext(ticks));
    // Cell (0, 0) takes the first two auxiliary draws: bounds width, then height.
    uint32_t aux = ticks;
    aux = lcgNext(aux);
    const float x0 = static_cast<float>((aux >> 16) % static_cast<uint32_t>(frameBuffer.width));
    aux = lcgNext(aux);
    const float y0 = static_cast<float>((aux >> 16) % static_cast<uint32_t>(frameBuffer.height));
    EXPECT_EQ(cellMotion[cellIndex(0, 0)].x, x0);
    EXPECT_EQ(cellMotion[cellIndex(0, 0)].y, y0);
    for (int i = 0; i < CellCount; ++i) {
        EXPECT_EQ(game.board[i], 0);
        EXPECT_GE(cellMotion[i].x, 0.0f);
        EXPECT_LT(cellMotion[i].x, static_cast<float>(frameBuffer.width));
        EXPECT_GE(cellMotion[i].y, 0.0f);
        EXPECT_LT(cellMotion[i].y, static_cast<float>(frameBuffer.height));
        EXPECT_EQ(cellMotion[i].vx, 0.0f);
    }
    // Row-major order: cell (1, 0) comes right after (0, 0), before (0, 1).
    aux = lcgNext(aux);
    EXPECT_EQ(cellMotion[cellIndex(1, 0)].x,
              static_cast<float>((aux >> 16) % static_cast<uint32_t>(frameBuffer.width)));
}

TEST(RulesBoard, ModeOutsideTheTableScoresAsExtended) {
    // A damaged mode value must not index past the three score entries: it plays and scores as Extended.
    rulesStart(false);
    gameRandomSeeded = true;
    game.randomState = 0;
    game.mode = 7;
    game.freeCount = 77;
    EXPECT_EQ(nextKind(), 9 + 7719 % 4);
    game.score[2] = 40;
    game.randomState = 0;
    newGame();
    EXPECT_EQ(game.score[2], 0);
    EXPECT_EQ(game.freeCount, 78);
    game.mode = -1;
    currentScore() = 3;
    EXPECT_EQ(game.score[2], 3);
    EXPECT_EQ(game.score[0], 0);
}

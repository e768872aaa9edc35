// SPDX-License-Identifier: GPL-3.0-or-later
// Lines: findLine's runs and tie-breaks, resolveLine's scoring and banners, clearCell and the bomb.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/cues.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/lines.h"
#include "screen/view.h"
#include "support/test_support.h"

// Each case sets a board, probes one cell and compares the run found. The tie cases fix the
// ranking: length first, then the higher colour, then the higher direction. A row of six in
// direction 1 therefore beats a column of five in direction 2, while at five each the column wins.
TEST(RulesLines, FindLineRunsAndTieBreaks) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        // The cell to probe: x is the column and y the index into rows.
        int x, y;
        bool found;
        // Directions count from 1: row, column, diagonal down-right, diagonal down-left. The start
        // is the left or top end, except that direction 4 starts at the top right. The values are
        // ignored when found is false.
        int startX, startY, endX, endY, colour, direction, count;
    };
    // One case a line or two, as the table reads.
    // clang-format off
    const Case cases[] = {
        {"row of five",
         {".........", ".........", ".........", ".........", "11111....", ".........", ".........", ".........",
          "........."},
         4, 4, true, 0, 4, 4, 4, 1, 1, 5},
        {"four is not a line",
         {".........", ".........", ".........", ".........", "1111.....", ".........", ".........", ".........",
          "........."},
         3, 4, false, 0, 0, 0, 0, 0, 0, 0},
        {"row and column of five: the column wins",
         {"....2....", "....2....", "....2....", "....2....", "22222....", ".........", ".........", ".........",
          "........."},
         4, 4, true, 4, 0, 4, 4, 2, 2, 5},
        {"a row of six beats a column of five",
         {"....2....", "....2....", "....2....", "....2....", "222222...", ".........", ".........", ".........",
          "........."},
         4, 4, true, 0, 4, 5, 4, 2, 1, 6},
        {"black/white completes a white row and a black column: black wins",
         {"....8....", "....8....", "....8....", "....8....", "1111c....", ".........", ".........", ".........",
          "........."},
         4, 4, true, 4, 0, 4, 4, 8, 2, 5},
        {"full diagonal, top-left to bottom-right",
         {"3........", ".3.......", "..3......", "...3.....", "....3....", ".....3...", "......3..", ".......3.",
          "........3"},
         2, 2, true, 0, 0, 8, 8, 3, 3, 9},
        {"other diagonal starts at its top-right end",
         {"........7", ".......7.", "......7..", ".....7...", "....7....", "...7.....", "..7......", ".......",
          "........."},
         4, 4, true, 8, 0, 2, 6, 7, 4, 7},
        {"wild balls alone take colour 8",
         {".........", ".........", ".........", ".........", "WWWWW....", ".........", ".........", ".........",
          "........."},
         2, 4, true, 0, 4, 4, 4, 8, 1, 5},
        {"a rock breaks the run",
         {".........", ".........", ".........", ".........", "66R666...", ".........", ".........", ".........",
          "........."},
         4, 4, false, 0, 0, 0, 0, 0, 0, 0},
        {"multipliers count for green",
         {".........", ".........", ".........", ".........", "5x5z5....", ".........", ".........", ".........",
          "........."},
         0, 4, true, 0, 4, 4, 4, 5, 1, 5},
        {"multipliers do not count for blue",
         {".........", ".........", ".........", ".........", "7x777....", ".........", ".........", ".........",
          "........."},
         0, 4, false, 0, 0, 0, 0, 0, 0, 0},
        {"mixed and bomb join a red line; the probe cell may lie inside the run",
         {".........", ".........", ".........", ".........", ".49B4y...", ".........", ".........", ".........",
          "........."},
         3, 4, true, 1, 4, 5, 4, 4, 1, 5},
        {"empty probe cell",
         {".........", ".........", ".........", ".........", "1111.1...", ".........", ".........", ".........",
          "........."},
         4, 4, false, 0, 0, 0, 0, 0, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        rulesStart(false);
        std::vector<std::string> rows = c.rows;
        // Pads short rows with empty cells, as one of the diagonal boards has a row of seven
        // characters.
        for (std::string& r : rows) r.resize(9, '.');
        setBoard(rows);
        // Has no values until findLine fills it, so it is read below only after a line was found.
        LineRun run;
        const bool found = findLine(c.x, c.y, &run);
        EXPECT_EQ(found, c.found) << c.name;
        // A wrong answer has already been reported above; comparing the ends would add nothing.
        if (!found || !c.found) continue;
        EXPECT_EQ(run.startX, c.startX) << c.name;
        EXPECT_EQ(run.startY, c.startY) << c.name;
        EXPECT_EQ(run.endX, c.endX) << c.name;
        EXPECT_EQ(run.endY, c.endY) << c.name;
        EXPECT_EQ(run.colour, c.colour) << c.name;
        EXPECT_EQ(run.direction, c.direction) << c.name;
        EXPECT_EQ(run.count, c.count) << c.name;
    }
    rulesStart(false);
    // With a wild ball in every cell, a probe that slipped into a neighbouring column or row would
    // find a line. The two false results must therefore come from the range check.
    for (uint8_t& k : game.board) k = KindWild;
    LineRun run;
    EXPECT_FALSE(findLine(-1, 0, &run));
    EXPECT_FALSE(findLine(0, 9, &run));
}

// Score is the line's length times its highest multiplier. Most cases use a large best so that no
// highscore banner mixes in; the later ones bring the score just below, onto or past it.
TEST(RulesLines, ScoresWithMultipliersAndBanners) {
    struct Case {
        const char* name;
        const char* row;   // row 4; the probe is (0, 4)
        int scoreBefore, best;
        int scoreAfter;
        // Compared in order: a highscore banner comes before the one for the line's length.
        std::vector<int> banners;
    };
    // One case a line or two, as the table reads.
    // clang-format off
    const Case cases[] = {
        {"plain five", "44444....", 0, 10, 5, {}},
        {"one x3", "4x444....", 0, 100, 15, {}},
        {"x3 and x9: the highest counts", "4x4z4....", 0, 100, 45, {}},
        {"x6 alone, six long", "5y5555...", 0, 1000, 36, {BannerNeat}},
        {"seven", "6666666..", 0, 1000, 7, {BannerNice}},
        {"eight", "33333333.", 0, 1000, 8, {BannerAwesome}},
        {"nine", "111111111", 0, 1000, 9, {BannerFullLine}},
        {"passing the best", "44444....", 7, 10, 12, {BannerHighscore}},
        {"reaching the best exactly counts", "44444....", 5, 10, 10, {BannerHighscore}},
        {"already at the best", "44444....", 10, 10, 15, {}},
        {"highscore before the length banner", "222222...", 8, 10, 14, {BannerHighscore, BannerNeat}},
    };
    // clang-format on
    for (const Case& c : cases) {
        rulesStart(false);
        std::vector<std::string> rows(9, ".........");
        rows[4] = c.row;
        // The gaps keep this row from forming a line, and rows 1 to 3 are empty, so it cannot join
        // the one in row 4.
        rows[0] = "1.1.1.1.1";   // bystanders that must stay
        setBoard(rows);
        // Advanced mode uses slot 1 of score and best. The check on score[0] below shows that the
        // other mode's score is left alone.
        game.mode = ModeAdvanced;
        game.score[1] = c.scoreBefore;
        game.best[1] = c.best;
        const int freeBefore = game.freeCount;
        // Taken just before the call, so that only banners raised by this line are compared.
        const uint32_t mark = bannerMark();
        ASSERT_TRUE(resolveLine(0, 4)) << c.name;
        EXPECT_EQ(game.score[1], c.scoreAfter) << c.name;
        EXPECT_EQ(game.score[0], 0) << c.name;
        EXPECT_EQ(game.best[1], c.best) << c.name << ": best changes only at game over";
        EXPECT_EQ(bannersFrom(mark), c.banners) << c.name;
        // Each case's row holds nothing but the line, so every occupied position in it must end up
        // empty.
        for (int x = 0; x < 9; ++x) {
            if (c.row[x] != '.') {
                EXPECT_EQ(kindAt(x, 4), 0) << c.name << " x " << x;
            }
        }
        // Counts over exactly nine characters, so each row string in the table must be nine long.
        const int lineBalls = 9 - static_cast<int>(std::count(c.row, c.row + 9, '.'));
        EXPECT_EQ(game.freeCount, freeBefore + lineBalls) << c.name;
        // Compares the running counter with a fresh count of the board, which shows a cell cleared
        // without being counted or counted twice.
        EXPECT_EQ(game.freeCount, emptyCells()) << c.name;
        // Guards the access to the first element on the next line.
        ASSERT_FALSE(cueHistory.empty());
        EXPECT_EQ(cueHistory[0], "Line");
        EXPECT_EQ(cueHistory.size(), 1u) << c.name;
    }
}

TEST(RulesLines, NoLineChangesNothing) {
    rulesStart(false);
    setBoard({".........", ".........", ".........", ".........", "4444.4...", ".........", ".........", ".........",
              "........."});
    // A blue ball in the gap keeps four reds and one red apart. If any ball were accepted there,
    // this would be a row of six.
    game.board[cellIndex(4, 4)] = KindBlue;
    // Writing to the board directly bypasses the counter, so it is adjusted by hand.
    --game.freeCount;
    GameState before = game;
    EXPECT_FALSE(resolveLine(4, 4));
    EXPECT_EQ(0, memcmp(game.board, before.board, sizeof game.board));
    EXPECT_EQ(game.score[0], 0);
    EXPECT_TRUE(cueHistory.empty());
    EXPECT_EQ(game.freeCount, before.freeCount);
}

TEST(RulesLines, BombLineSweepsPlainBallsOfItsColour) {
    rulesStart(false);
    setBoard({"7........", "....b....", "..7...W..", ".........", "77B77....", "......B..", ".7.......", "........7",
              "....6...."});
    const int freeBefore = game.freeCount;
    ASSERT_TRUE(resolveLine(2, 4));
    EXPECT_EQ(game.score[0], 5);   // the swept balls score nothing
    // The line and every plain blue ball are gone; mixed, wild, other bombs and other colours stay.
    for (auto c : {std::pair{0, 0}, {2, 2}, {1, 6}, {8, 7}, {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}) {
        EXPECT_EQ(kindAt(c.first, c.second), 0) << c.first << "," << c.second;
    }
    EXPECT_EQ(kindAt(4, 1), KindCyanBlue);
    EXPECT_EQ(kindAt(6, 2), KindWild);
    EXPECT_EQ(kindAt(6, 5), KindBomb);
    EXPECT_EQ(kindAt(4, 8), KindCyan);
    EXPECT_EQ(game.freeCount, freeBefore + 9);
    EXPECT_EQ(game.freeCount, emptyCells());
    // Cues: the line, then one blast per swept ball.
    const std::vector<std::string> cues = {"Line", "Granade", "Granade", "Granade", "Granade"};
    EXPECT_EQ(cueHistory, cues);
    // Effects in the order started: the four plain balls vanish from the start of the run, then the
    // bomb's sweep explodes column by column (x = 0, 1, 2, 8), then the bomb itself vanishes.
    struct Expected {
        int kind, cellX, cellY;
    } order[] = {{EffectVanish, 0, 4},        {EffectVanish, 1, 4},        {EffectVanish, 3, 4},
                 {EffectVanish, 4, 4},        {EffectCellExplosion, 0, 0}, {EffectCellExplosion, 1, 6},
                 {EffectCellExplosion, 2, 2}, {EffectCellExplosion, 8, 7}, {EffectVanish, 2, 4}};
    const int offset = (24 - boardLayout.cellSize) / 2;
    for (int i = 0; i < 9; ++i) {
        const Effect& e = effectPool[i];
        EXPECT_EQ(e.kind, order[i].kind) << i;
        const int sx = cellScreenX(order[i].cellX) - (order[i].kind == EffectCellExplosion ? offset : 0);
        const int sy = cellScreenY(order[i].cellY) - (order[i].kind == EffectCellExplosion ? offset : 0);
        EXPECT_EQ(e.x, sx) << i;
        EXPECT_EQ(e.y, sy) << i;
    }
    EXPECT_EQ(effectPool[8].param, KindBomb - 1);   // the vanish shows the bomb's picture
    EXPECT_EQ(effectPool[0].param, KindBlue - 1);
    EXPECT_EQ(effectPool[9].remaining, 0);
}

TEST(RulesLines, ClearCellOffBoardOrEmptyDoesNothing) {
    rulesStart(false);
    setBoard({"1........", ".........", ".........", ".........", ".........", ".........", ".........", ".........",
              "........."});
    const int freeBefore = game.freeCount;
    // Three cells beyond the left, right and bottom edges and one empty cell on the board. With
    // nullptr an occupied cell would explode, as the next test shows, so a missing check would
    // leave traces in the effects or motions examined below.
    for (auto c : {std::pair{-1, 0}, {9, 0}, {0, 9}, {4, 4}}) clearCell(c.first, c.second, nullptr);
    EXPECT_EQ(game.freeCount, freeBefore);
    EXPECT_EQ(kindAt(0, 0), 1);
    for (const Effect& e : effectPool) EXPECT_EQ(e.remaining, 0);
    // An explosion pushes the cells around it, so still motions everywhere show that no blast
    // started.
    for (const CellMotion& m : cellMotion) {
        EXPECT_EQ(m.vx, 0.0f);
        EXPECT_EQ(m.vy, 0.0f);
    }
}

TEST(RulesLines, ExplosionShockWave) {
    rulesStart(false);
    setBoard({".........", ".........", ".........", ".........", "....R....", ".........", ".........", ".........",
              "........."});
    cellMotion[cellIndex(5, 4)].vx = 1.0f;
    clearCell(4, 4, nullptr);
    EXPECT_EQ(kindAt(4, 4), 0);
    EXPECT_EQ(game.freeCount, 81);
    struct Kick {
        int x, y;
        float vx, vy;
    } kicks[] = {
        {5, 4, 11.0f, 0.0f},                                                      // d2 1, plus the velocity it had
        {3, 2, -2.0f, -2.0f},                                                     // d2 5
        {6, 6, 1.25f, 1.25f},                                                     // d2 8
        {4, 0, 0.0f, -0.625f},                                                    // d2 16
        {8, 5, static_cast<float>(10.0 / 17), static_cast<float>(10.0 / 17)},     // d2 17
        {0, 1, -static_cast<float>(10.0 / 25), -static_cast<float>(10.0 / 25)},   // d2 25
        {0, 0, 0.0f, 0.0f},                                                       // d2 32: out of reach
        {4, 4, 0.0f, 0.0f},                                                       // the blast's own cell
        {8, 8, 0.0f, 0.0f},                                                       // d2 32
        {1, 8, -0.4f, 0.4f},                                                      // d2 9 + 16 = 25: still in reach
    };
    for (const Kick& k : kicks) {
        EXPECT_FLOAT_EQ(cellMotion[cellIndex(k.x, k.y)].vx, k.vx) << k.x << "," << k.y;
        EXPECT_FLOAT_EQ(cellMotion[cellIndex(k.x, k.y)].vy, k.vy) << k.x << "," << k.y;
    }
    EXPECT_EQ(effectPool[0].kind, EffectCellExplosion);
    EXPECT_EQ(effectPool[0].remaining, 15);
}

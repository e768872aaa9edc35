// SPDX-License-Identifier: GPL-3.0-or-later
// Turns: findPath's shortest paths and their order, tryMove, the drop, game over, grenade and bucket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/cues.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/lines.h"
#include "rules/moves.h"
#include "screen/view.h"
#include "support/test_support.h"

namespace {

// Copies the path that findPath left in the shared pathList, from source to target, into a form
// that can be compared as a whole. A count of zero gives an empty list.
std::vector<std::pair<int, int>> currentPath() {
    std::vector<std::pair<int, int>> cells;
    for (int i = 0; i < pathList.count; ++i) cells.push_back({pathList.cells[i].x, pathList.cells[i].y});
    return cells;
}

const std::vector<std::string> emptyRows(9, ".........");

}   // namespace

TEST(RulesMoves, FindPathShapesAndFailures) {
    using Path = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        int fx, fy, tx, ty;
        Path expected;   // empty: no path
    };
    // One case a line or two, as the table reads.
    // clang-format off
    const Case cases[] = {
        {"left is preferred over up when walking back", {"1........", ".........", ".........", ".........",
                                                          ".........", ".........", ".........", ".........", "........."},
         0, 0, 2, 2, {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}}},
        {"up and left from the middle", {".........", ".........", ".........", ".........", "....1....", ".........",
                                         ".........", ".........", "........."},
         4, 4, 2, 6, {{4, 4}, {3, 4}, {2, 4}, {2, 5}, {2, 6}}},
        {"up and right", {".........", ".........", ".........", ".........", ".........", ".........", "..1......",
                          ".........", "........."},
         2, 6, 4, 4, {{2, 6}, {2, 5}, {2, 4}, {3, 4}, {4, 4}}},
        {"neighbour", {".........", ".........", ".........", "...1.....", ".........", ".........", ".........",
                       ".........", "........."},
         3, 3, 3, 4, {{3, 3}, {3, 4}}},
        {"around a wall", {"1R.......", ".R.......", ".R.......", ".R.......", ".R.......", ".R.......", ".R.......",
                           ".R.......", "........."},
         0, 0, 2, 0,
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {1, 8}, {2, 8}, {2, 7}, {2, 6},
          {2, 5}, {2, 4}, {2, 3}, {2, 2}, {2, 1}, {2, 0}}},
        {"walled in, however near", {".........", ".........", ".........", "....R....", "...R1R...", "....R....",
                                     ".........", ".........", "........."},
         4, 4, 5, 5, {}},
        {"target equals source", {"1........", ".........", ".........", ".........", ".........", ".........",
                                  ".........", ".........", "........."},
         0, 0, 0, 0, {}},
        {"occupied target", {"12.......", ".........", ".........", ".........", ".........", ".........",
                             ".........", ".........", "........."},
         0, 0, 1, 0, {}},
        {"off the board", {"1........", ".........", ".........", ".........", ".........", ".........",
                           ".........", ".........", "........."},
         0, 0, 9, 0, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        rulesStart(true);
        setBoard(c.rows);
        // A leftover count from an imagined earlier search. A failing findPath has to reset it, or
        // currentPath would return seven stale cells.
        pathList.count = 7;
        const bool found = findPath(c.fx, c.fy, c.tx, c.ty);
        EXPECT_EQ(found, !c.expected.empty()) << c.name;
        EXPECT_EQ(currentPath(), c.expected) << c.name;
    }
}

TEST(RulesMoves, FindPathIsShortestOnACrowdedBoard) {
    // A snake-shaped corridor: the only path runs through every free cell of the maze.
    rulesStart(true);
    setBoard({"1........", "RRRRRRRR.", ".........", ".RRRRRRRR", ".........", "RRRRRRRR.", ".........", ".RRRRRRRR",
              "........."});
    ASSERT_TRUE(findPath(0, 0, 8, 8));
    EXPECT_EQ(pathList.count, 9 + 1 + 9 + 1 + 9 + 1 + 9 + 1 + 9);
    for (int i = 1; i < pathList.count; ++i) {
        const int d = std::abs(pathList.cells[i].x - pathList.cells[i - 1].x) +
                      std::abs(pathList.cells[i].y - pathList.cells[i - 1].y);
        EXPECT_EQ(d, 1) << i;
        EXPECT_EQ(kindAt(pathList.cells[i].x, pathList.cells[i].y), 0) << i;
    }
}

// The search written out step by step: a queue of cells, neighbours below, above, right, left; then
// the walk back from the target preferring left, up, right, down.
std::vector<std::pair<int, int>> queueSearch(int fx, int fy, int tx, int ty) {
    // Source and target must be on the board, as they index it without a check. The source's
    // content is not examined, so a path may start from an empty cell.
    if ((fx == tx && fy == ty) || game.board[cellIndex(tx, ty)] != 0) return {};
    // Zero means not visited. The source therefore gets 1, so that the walk back can tell it from
    // a cell the search did not reach.
    int distance[9][9] = {};
    bool open[9][9];
    for (int x = 0; x < 9; ++x) {
        for (int y = 0; y < 9; ++y) open[x][y] = game.board[cellIndex(x, y)] == 0;
    }
    // Closed from the start so that the search cannot enter the source again and overwrite its
    // distance.
    open[fx][fy] = false;
    open[tx][ty] = true;
    distance[fx][fy] = 1;
    std::vector<std::pair<int, int>> queue = {{fx, fy}};
    bool found = false;
    // Uses an index because the vector grows inside the loop, which can invalidate iterators.
    for (size_t head = 0; head < queue.size(); ++head) {
        // A copy, not a reference: the push_back below may move the vector's elements.
        const auto [x, y] = queue[head];
        if (x == tx && y == ty) {
            found = true;
            break;
        }
        const int around[4][2] = {{x, y + 1}, {x, y - 1}, {x + 1, y}, {x - 1, y}};
        for (const auto& n : around) {
            if (n[0] < 0 || n[0] > 8 || n[1] < 0 || n[1] > 8 || !open[n[0]][n[1]]) continue;
            distance[n[0]][n[1]] = distance[x][y] + 1;
            // Closed on entering the queue, not on leaving it, so a cell is queued once and keeps
            // its first and shortest distance.
            open[n[0]][n[1]] = false;
            queue.push_back({n[0], n[1]});
        }
    }
    if (!found) return {};
    std::vector<std::pair<int, int>> path = {{tx, ty}};
    int x = tx, y = ty;
    while (x != fx || y != fy) {
        const int back[4][2] = {{x - 1, y}, {x, y - 1}, {x + 1, y}, {x, y + 1}};
        for (const auto& n : back) {
            if (n[0] < 0 || n[0] > 8 || n[1] < 0 || n[1] > 8) continue;
            const int d = distance[n[0]][n[1]];
            // Takes the first neighbour nearer the source in the preferred order. The test for d >
            // 0 skips occupied and unvisited cells, whose zero would otherwise look nearest.
            if (d > 0 && d < distance[x][y]) {
                x = n[0];
                y = n[1];
                // Must leave at once: x and y have changed, so the next comparison would be
                // against the new cell's distance.
                break;
            }
        }
        // Inserted at the front because the walk runs backwards; the result reads from source to
        // target like pathList.
        path.insert(path.begin(), {x, y});
    }
    return path;
}

TEST(RulesMoves, FindPathAgreesWithAQueueSearchOnRandomBoards) {
    rulesStart(true);
    // A fixed start value, so that a reported round number leads to the same board on every run.
    uint32_t s = 2024;
    auto next = [&](uint32_t n) {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) % n;
    };
    int found = 0;
    for (int round = 0; round < 3000; ++round) {
        // Gives 20 to 79 percent. Sparse boards have many equally short paths and test the
        // tie-breaks, while crowded ones test detours and dead ends.
        const uint32_t fill = 20 + next(60);   // percent of occupied cells
        // Any kind from 1 to 20 may appear, also as the source, since the path depends just on
        // which cells are occupied.
        for (uint8_t& c : game.board) c = next(100) < fill ? static_cast<uint8_t>(1 + next(20)) : 0;
        const int fx = static_cast<int>(next(9)), fy = static_cast<int>(next(9));
        const int tx = static_cast<int>(next(9)), ty = static_cast<int>(next(9));
        const auto expected = queueSearch(fx, fy, tx, ty);
        EXPECT_EQ(findPath(fx, fy, tx, ty), !expected.empty()) << round;
        // Compares the cells themselves and not merely the length, so the choice between equally
        // short paths is tested too. The first difference ends the test.
        ASSERT_EQ(currentPath(), expected) << round;
        found += !expected.empty();
    }
    // Makes sure that enough of the 3000 rounds had a path; otherwise agreement could mean little
    // more than both finding none.
    EXPECT_GT(found, 500);
}

// Each case fails for a different reason on one board. The ball at (8, 8) is walled in by rocks
// above and to its left, and the off-board cases must be refused before their coordinates are used
// as an index.
TEST(RulesMoves, FailedMovesChangeNothing) {
    struct Case {
        const char* name;
        int fx, fy, tx, ty;
    } cases[] = {
        {"rock", 0, 0, 0, 1},
        {"empty source", 2, 2, 3, 3},
        {"walled in", 8, 8, 5, 5},
        {"occupied target", 4, 0, 0, 0},
        {"same cell", 4, 0, 4, 0},
        {"target off the board (a damaged replay entry)", 4, 0, 15, 9},
        {"source off the board", 9, 0, 1, 1},
    };
    for (const Case& c : cases) {
        rulesStart(true);
        setBoard({"R...1....", ".........", ".........", ".........", ".........", ".........", ".........",
                  "........R", "......RR1"});
        // A known state, so that a draw made before the refusal would show up in the comparison.
        game.randomState = 1234;
        const GameState before = game;
        EXPECT_FALSE(tryMove(c.fx, c.fy, c.tx, c.ty)) << c.name;
        // Compares the entire state, including the random state, announcements, counts and scores,
        // not just the board.
        EXPECT_EQ(0, std::memcmp(&before, &game, sizeof game)) << c.name;
        EXPECT_TRUE(cueHistory.empty()) << c.name;
    }
}

TEST(RulesMoves, MoveWithoutLineDropsThree) {
    rulesStart(true);
    setBoard({"4........", ".........", ".........", ".........", ".........", ".........", ".........", ".........",
              "........."});
    // Announced values are kinds minus one, so kinds 1, 2 and 3 will drop in that order.
    game.announced[0] = 0;
    game.announced[1] = 1;
    game.announced[2] = 2;
    game.randomState = 0;
    // One step down leaves a lone red ball and no line, so the turn goes on to the drop.
    ASSERT_TRUE(tryMove(0, 0, 0, 1));
    EXPECT_EQ(kindAt(0, 0), 0);
    EXPECT_EQ(kindAt(0, 1), KindRed);
    // Expected drop, worked out with the generator written out here: per ball, position pairs until an
    // empty cell is hit, then the successor's colour.
    uint32_t s = 0;
    auto draw = [&](int bound) {
        s = lcgNext(s);
        return static_cast<int>((s >> 16) % static_cast<uint32_t>(bound));
    };
    uint8_t board[81] = {};
    board[cellIndex(0, 1)] = KindRed;
    int expectAnnounced[3];
    for (int j = 0; j < 3; ++j) {
        int x, y;
        do {
            // The column is drawn before the row; the other order would give different cells from
            // the same state.
            x = draw(9);
            y = draw(9);
        } while (board[cellIndex(x, y)] != 0);
        // The successor is drawn after the position is found and before the next ball's search.
        // Moving this draw would shift every later position.
        expectAnnounced[j] = draw(8);
        board[cellIndex(x, y)] = static_cast<uint8_t>(j + 1);
    }
    EXPECT_EQ(0, std::memcmp(board, game.board, 81));
    for (int j = 0; j < 3; ++j) EXPECT_EQ(game.announced[j], expectAnnounced[j]);
    // Matching final states show that there were no extra draws, which the board alone might hide.
    EXPECT_EQ(game.randomState, s);
    // The moved ball and three dropped ones occupy four of the 81 cells.
    EXPECT_EQ(game.freeCount, 77);
    const std::vector<std::string> cues = {"BallMove", "PlaceBall", "BallDrop"};
    EXPECT_EQ(cueHistory, cues);
    // The moved ball took one spring step from (0, 0)'s position toward (0, 1)'s: 0.3 of 24 pixels.
    const CellMotion& m = cellMotion[cellIndex(0, 1)];
    EXPECT_FLOAT_EQ(m.x, 12.0f);
    EXPECT_FLOAT_EQ(m.y, 28.0f + 7.2f);
    EXPECT_FLOAT_EQ(m.vy, 3.6f);
    // Dropped balls start at their preview slot; the slots restart beyond the left edge.
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(previewPos[j].x, -100.0f);
        EXPECT_EQ(previewPos[j].y, 0.0f);
    }
}

TEST(RulesMoves, MoveCompletingALineDropsNothing) {
    rulesStart(true);
    // The last ball in row 8 has a free way up to (4, 4), where it completes five whites.
    setBoard({".........", ".........", ".........", ".........", "1111.....", ".........", ".........", ".........",
              "....1...."});
    game.randomState = 77;
    game.announced[0] = 5;
    ASSERT_TRUE(tryMove(4, 8, 4, 4));
    EXPECT_EQ(game.score[0], 5);
    // The line takes the place of the drop. An unchanged random state and announcement show that
    // no part of the drop was carried out.
    EXPECT_EQ(game.randomState, 77u);
    EXPECT_EQ(game.announced[0], 5);
    // All five balls were in the line, so the board is empty again.
    EXPECT_EQ(game.freeCount, 81);
    const std::vector<std::string> cues = {"BallMove", "PlaceBall", "Line"};
    EXPECT_EQ(cueHistory, cues);
}

TEST(RulesMoves, DropOntoANearlyFullBoard) {
    struct Case {
        const char* name;
        int emptyCount;   // the last cells in board order are left empty
        int dropped;
        bool gameOverCue;
    } cases[] = {
        {"two free cells: two drop, then the game ends with its cue", 2, 2, true},
        {"three free cells: the board fills, the game ends silently", 3, 3, false},
        {"no free cell: the cue and the end at once", 0, 0, true},
    };
    for (const Case& c : cases) {
        rulesStart(true);
        for (int i = 0; i < 81; ++i) game.board[i] = i < 81 - c.emptyCount ? KindRock : KindEmpty;
        game.freeCount = c.emptyCount;
        game.announced[0] = 0;
        game.announced[1] = 1;
        game.announced[2] = 2;
        game.score[0] = 3;
        const uint32_t mark = bannerMark();
        dropThree();
        EXPECT_EQ(game.gameOver, 1) << c.name;
        EXPECT_EQ(game.freeCount, c.emptyCount - c.dropped) << c.name;
        for (int j = 0; j < c.dropped; ++j) {
            bool placed = false;
            for (int i = 81 - c.emptyCount; i < 81; ++i) placed |= game.board[i] == j + 1;
            EXPECT_TRUE(placed) << c.name << " ball " << j;
        }
        if (c.dropped < 3) {
            EXPECT_EQ(game.announced[c.dropped], c.dropped) << c.name << ": stays announced";
        }
        std::vector<std::string> cues = {"BallDrop"};
        if (c.gameOverCue) cues.push_back("GameOver");
        EXPECT_EQ(cueHistory, cues) << c.name;
        EXPECT_EQ(bannersFrom(mark), std::vector<int>{BannerGameOver}) << c.name;
    }
}

TEST(RulesMoves, FourHundredMissesFallBackToRowOrder) {
    rulesStart(true);
    // Free cells (8, 0) and (0, 1): row order takes (8, 0) although (0, 1) comes first in board order.
    auto misses = [](uint32_t s, int count) {
        // Replays the position draws from a seed, column first, and reports whether count pairs in
        // a row miss both free cells.
        for (int a = 0; a < count; ++a) {
            s = lcgNext(s);
            const int x = static_cast<int>((s >> 16) % 9);
            s = lcgNext(s);
            const int y = static_cast<int>((s >> 16) % 9);
            if ((x == 8 && y == 0) || (x == 0 && y == 1)) return false;
        }
        return true;
    };
    // A pair hits one of the two cells about 2 times in 81, so a seed with 400 misses is rare.
    // Searching for one here avoids a fixed number that would depend on the generator.
    uint32_t seed = 0;
    while (!misses(seed, 400)) ++seed;
    for (int i = 0; i < 81; ++i) game.board[i] = KindRock;
    game.board[cellIndex(8, 0)] = 0;
    game.board[cellIndex(0, 1)] = 0;
    game.freeCount = 2;
    game.announced[0] = 3;
    game.announced[1] = 4;
    game.randomState = seed;
    dropThree();
    // Announced 3 and 4 become kinds 4 and 5. The first ball in (8, 0) shows the row order.
    EXPECT_EQ(kindAt(8, 0), 4);
    EXPECT_EQ(kindAt(0, 1), 5);
    EXPECT_EQ(game.gameOver, 1);
    // The first ball used all 800 draws and one for its successor; the second ball's search stops at
    // its hit (or uses 800 draws as well).
    uint32_t s = seed;
    // Two draws for each of 400 attempts, and one for the successor of the first ball.
    for (int i = 0; i < 801; ++i) s = lcgNext(s);
    for (int a = 0; a < 400; ++a) {
        s = lcgNext(s);
        const int x = static_cast<int>((s >> 16) % 9);
        s = lcgNext(s);
        const int y = static_cast<int>((s >> 16) % 9);
        // Only (0, 1) is still free for the second ball, so only that pair ends its search.
        if (x == 0 && y == 1) break;
    }
    // The draw for the second ball's successor. It is made even though the board is now full and
    // the game ends.
    s = lcgNext(s);
    EXPECT_EQ(game.randomState, s);
}

TEST(RulesMoves, LineOnTheLastFreeCellKeepsTheGameGoing) {
    rulesStart(true);
    std::vector<std::string> rows(9, "RRRRRRRRR");
    // The free cell at (8, 8) follows four reds, and rocks fill the rest, so the first ball has
    // one place to go and completes the line.
    rows[8] = "RRRR4444.";
    setBoard(rows);
    ASSERT_EQ(game.freeCount, 1);
    // Only the first ball is red. The two whites that follow cannot form a line, which keeps the
    // final count predictable.
    game.announced[0] = KindRed - 1;
    game.announced[1] = KindWhite - 1;
    game.announced[2] = KindWhite - 1;
    game.randomState = 5;
    dropThree();
    // The board was full for a moment, but fullness is judged after the line is cleared.
    EXPECT_EQ(game.gameOver, 0);
    EXPECT_EQ(game.score[0], 5);
    // The line leaves five free cells and the other two balls take two of them.
    EXPECT_EQ(game.freeCount, 3);
    EXPECT_EQ(emptyCells(), 3);
}

// Covers a score below, equal to and above the best. Equal counts as a highscore although the
// stored best does not change, and the game over banner comes first.
TEST(RulesMoves, EndGameBestAndBanners) {
    struct Case {
        int score, best;
        int bestAfter;
        std::vector<int> banners;
    } cases[] = {
        {5, 10, 10, {BannerGameOver}},
        {10, 10, 10, {BannerGameOver, BannerHighscore}},
        {11, 10, 11, {BannerGameOver, BannerHighscore}},
    };
    for (const Case& c : cases) {
        rulesStart(true);
        // Extended mode uses slot 2. The check on best[0] below shows that the other modes keep
        // their own best.
        game.mode = ModeExtended;
        game.score[2] = c.score;
        game.best[2] = c.best;
        uint32_t mark = bannerMark();
        endGame();
        EXPECT_EQ(game.gameOver, 1);
        EXPECT_EQ(game.best[2], c.bestAfter);
        EXPECT_EQ(game.best[0], 10);
        EXPECT_EQ(bannersFrom(mark), c.banners);
        // Game Over centred at W / 2, top H / 2 - 22 (240 x 296 here); highscore at H / 2 + 12.
        EXPECT_EQ(effectPool[0].x, 120);
        EXPECT_EQ(effectPool[0].y, 148 - 22);
        if (c.banners.size() == 2) {
            EXPECT_EQ(effectPool[1].y, 148 + 12);
        }
        // A second time does nothing.
        game.score[2] = 1000;
        // A new mark, so that banners from the first call are not counted against the second.
        mark = bannerMark();
        endGame();
        // The score is now 1000, so the best would have risen if the second call had done any
        // work.
        EXPECT_EQ(game.best[2], c.bestAfter);
        EXPECT_TRUE(bannersFrom(mark).empty());
    }
}

TEST(RulesMoves, GrenadeBlowsUpItsBlock) {
    rulesStart(true);
    setBoard({".........", ".........", "....4....", "...RB4...", "..1P.G...", "...W.z...", ".........", ".........",
              "1.......G"});
    game.announced[0] = 3;
    game.randomState = 99;
    const int freeBefore = game.freeCount;
    ASSERT_TRUE(tryMove(8, 8, 4, 4));
    for (int x = 3; x <= 5; ++x) {
        for (int y = 3; y <= 5; ++y) EXPECT_EQ(kindAt(x, y), 0) << x << "," << y;
    }
    EXPECT_EQ(kindAt(4, 2), KindRed);   // outside the block, and the bomb swept nothing
    EXPECT_EQ(kindAt(2, 4), KindWhite);
    EXPECT_EQ(kindAt(0, 8), KindWhite);
    EXPECT_EQ(game.freeCount, freeBefore + 8);
    EXPECT_EQ(game.randomState, 99u);   // a free move: nothing drops
    EXPECT_EQ(game.announced[0], 3);
    EXPECT_EQ(game.score[0], 0);
    std::vector<std::string> cues = {"BallMove", "PlaceBall"};
    cues.insert(cues.end(), 10, "Granade");
    EXPECT_EQ(cueHistory, cues);
    // Explosions: the grenade, then column by column from the left, top to bottom.
    const int order[][2] = {{4, 4}, {3, 3}, {3, 4}, {3, 5}, {4, 3}, {5, 3}, {5, 4}, {5, 5}};
    const int offset = (24 - boardLayout.cellSize) / 2;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(effectPool[i].kind, EffectCellExplosion) << i;
        EXPECT_EQ(effectPool[i].x, cellScreenX(order[i][0]) - offset) << i;
        EXPECT_EQ(effectPool[i].y, cellScreenY(order[i][1]) - offset) << i;
    }
    EXPECT_EQ(effectPool[8].remaining, 0);
}

TEST(RulesMoves, GrenadeInACorner) {
    rulesStart(true);
    setBoard({"...R.....", "R1.......", "1........", ".........", ".........", ".........", ".........", ".........",
              "........G"});
    // Five of the nine cells around the corner are off the board and must be skipped, not wrapped
    // to the far side.
    ASSERT_TRUE(tryMove(8, 8, 0, 0));
    EXPECT_EQ(kindAt(1, 0), 0);
    EXPECT_EQ(kindAt(0, 1), 0);
    EXPECT_EQ(kindAt(1, 1), 0);
    EXPECT_EQ(kindAt(3, 0), KindRock);
    EXPECT_EQ(kindAt(0, 2), KindWhite);
    // The rock at (3, 0) and the white ball at (0, 2) lie just outside the block and are all that
    // remains.
    EXPECT_EQ(game.freeCount, 81 - 2);
    EXPECT_EQ(emptyCells(), game.freeCount);
}

TEST(RulesMoves, PaintBucketRepaintsEveryNeighbour) {
    rulesStart(true);
    const uint32_t seed = 31337;
    const int colour = 1 + static_cast<int>((lcgNext(seed) >> 16) % 8);
    const char other = colour == 1 ? '2' : '1';
    // Four balls of the paint colour in row 4 and a rock at (4, 4): painted, the row is five long but
    // stays, since a line is only looked for where a ball arrives.
    std::vector<std::string> rows = {".........", ".........", ".........", "....BGW..", "....R....",
                                     "....zcP..", ".........", ".........", "........P"};
    rows[4][0] = rows[4][1] = rows[4][2] = rows[4][3] = static_cast<char>('0' + colour);
    rows[4][8] = other;
    setBoard(rows);
    game.randomState = seed;
    game.announced[0] = 6;
    const int freeBefore = game.freeCount;
    ASSERT_TRUE(tryMove(8, 8, 5, 4));
    EXPECT_EQ(kindAt(5, 4), 0);   // the bucket burst
    for (auto c : {std::pair{4, 3}, {5, 3}, {6, 3}, {4, 4}, {4, 5}, {5, 5}, {6, 5}}) {
        EXPECT_EQ(kindAt(c.first, c.second), colour) << c.first << "," << c.second;
    }
    EXPECT_EQ(kindAt(6, 4), 0);   // the way in stays empty
    EXPECT_EQ(kindAt(8, 4), other - '0');
    for (int x = 0; x < 4; ++x) EXPECT_EQ(kindAt(x, 4), colour);
    EXPECT_EQ(kindAt(6, 5), colour);   // the other bucket became a plain ball too
    EXPECT_EQ(game.freeCount, freeBefore + 1);
    EXPECT_EQ(game.randomState, lcgNext(seed));
    EXPECT_EQ(game.announced[0], 6);
    EXPECT_EQ(game.score[0], 0);
    const std::vector<std::string> cues = {"BallMove", "PlaceBall", "Paint"};
    EXPECT_EQ(cueHistory, cues);
    // The burst's explosion, then a vanish of each old ball, column by column.
    EXPECT_EQ(effectPool[0].kind, EffectCellExplosion);
    const int order[][3] = {{4, 3, KindBomb},       {4, 4, KindRock}, {4, 5, KindTimes9}, {5, 3, KindGrenade},
                            {5, 5, KindBlackWhite}, {6, 3, KindWild}, {6, 5, KindPaint}};
    for (int i = 0; i < 7; ++i) {
        const Effect& e = effectPool[1 + i];
        EXPECT_EQ(e.kind, EffectVanish) << i;
        EXPECT_EQ(e.param, order[i][2] - 1) << i;
        EXPECT_EQ(e.x, cellScreenX(order[i][0])) << i;
        EXPECT_EQ(e.y, cellScreenY(order[i][1])) << i;
    }
    // The former rock now moves.
    cueHistory.clear();
    EXPECT_TRUE(tryMove(4, 4, 4, 8));
}

TEST(RulesMoves, PaintBucketAloneStillDrawsItsColour) {
    rulesStart(true);
    setBoard({".........", ".........", ".........", ".........", ".........", ".........", ".........", ".........",
              "P........"});
    game.randomState = 4;
    ASSERT_TRUE(tryMove(0, 8, 4, 4));
    // Exactly one step: the colour is drawn although there is nothing to paint, and a drop would
    // have drawn more.
    EXPECT_EQ(game.randomState, lcgNext(4));
    EXPECT_EQ(game.freeCount, 81);
    // The bucket was the only ball, so the counter and the board must both show 81 free cells.
    EXPECT_EQ(emptyCells(), 81);
}

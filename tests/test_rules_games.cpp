// SPDX-License-Identifier: GPL-3.0-or-later
// Whole games from fixed seeds, checked move by move against a small model of the rules written
// independently here, and re-run from their replay records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "app/cues.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/view.h"
#include "support/test_support.h"

namespace {

// ---- The model: a row-major grid, outcomes only (no paths, no motion) ----

struct Model {
    int grid[9][9] = {};   // [row][column]
    // Each slot holds a kind minus one. modelDrop places kept[j] + 1 on the grid and stores fresh
    // - 1 back, so a stored 0 stands for kind 1.
    int announced[3] = {};
    int score[3] = {};
    int best[3] = {10, 10, 10};
    int mode = 0;
    // Kept in step with the zeros in grid by hand: modelRemove adds one, modelDrop takes one. An
    // ordinary move leaves it alone, since one cell empties as another fills.
    int freeCells = 0;
    int over = 0;
    // Must equal game.randomState after every turn, so the model has to make the same draws in the
    // same order as the rules, including draws whose result goes unused.
    uint32_t rng = 0;
    std::vector<std::string> cues;
    std::vector<int> banners;
    // Tallies that show which kinds of turn a game met. They are summed by the tests and not
    // compared with the game.
    int grenades = 0, buckets = 0, bombLines = 0, lines = 0;
};

// Steps a linear congruential generator that wraps at 32 bits, then reduces its upper 16 bits
// modulo bound, which must be positive. From state 0 the new state is 2531011, its upper half is
// 38, and a bound of 8 gives 6.
int modelDraw(Model& m, int bound) {
    m.rng = m.rng * 214013u + 2531011u;
    return static_cast<int>((m.rng >> 16) % static_cast<uint32_t>(bound));
}

bool modelCounts(int kind, int colour) {
    if (kind >= 1 && kind <= 8) return kind == colour;
    switch (kind) {
        case 9:
            return colour == 3 || colour == 4;
        case 10:
            return colour == 2 || colour == 5;
        case 11:
            return colour == 6 || colour == 7;
        case 12:
            return colour == 1 || colour == 8;
        case 13:
        case 16:
            return true;
        case 18:
        case 19:
        case 20:
            return colour == 4 || colour == 5;
        default:
            return false;
    }
}

int modelNext(Model& m) {
    if (m.mode == 0) return 1 + modelDraw(m, 8);
    if (m.mode == 1) return 1 + modelDraw(m, 12);
    static const int table[48] = {16, 16, 16, 15, 15, 0, 0, 0, 0,  0,  13, 13, 13, 14, 14, 17,
                                  17, 0,  0,  0,  0,  0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,
                                  0,  0,  0,  0,  0,  0, 0, 0, 18, 18, 19, 0,  20, 0,  0,  0};
    const int plain = 1 + modelDraw(m, 8);
    if (m.freeCells % 6 == 5) return 9 + modelDraw(m, 4);
    if (m.freeCells % 3 == 1) {
        const int c = table[modelDraw(m, 48)];
        return c ? c : plain;
    }
    return plain;
}

bool inside(int c, int r) { return c >= 0 && c < 9 && r >= 0 && r < 9; }

// Ignores cells that are off the board or already empty, so freeCells rises once per ball. The
// grenade code relies on this at the edges and when its loop revisits the centre.
void modelRemove(Model& m, int c, int r) {
    if (inside(c, r) && m.grid[r][c] != 0) {
        m.grid[r][c] = 0;
        ++m.freeCells;
    }
}

// Longest run through (c, r); ties go to the higher colour, then the higher direction.
bool modelResolve(Model& m, int c, int r) {
    // The directions are right, down, down-right and down-left. Their index takes part in the
    // tie-break, so their order matters.
    static const int stepC[4] = {1, 0, 1, -1}, stepR[4] = {0, 1, 1, 1};
    // The order of the tuple's fields is the tie-break rule, because tuples compare from left to
    // right. For a row and a column of five in colour 2, (5, 2, 1, ...) beats (5, 2, 0, ...).
    std::vector<std::tuple<int, int, int, int>> runs;   // length, colour, direction, back steps
    const int kind = m.grid[r][c];
    for (int colour = 1; colour <= 8 && kind != 0; ++colour) {
        if (!modelCounts(kind, colour)) continue;
        for (int d = 0; d < 4; ++d) {
            int back = 0, ahead = 0;
            // The bounds test must stay in front of the grid access, which would otherwise read
            // outside the array at the board's edge.
            while (inside(c - (back + 1) * stepC[d], r - (back + 1) * stepR[d]) &&
                   modelCounts(m.grid[r - (back + 1) * stepR[d]][c - (back + 1) * stepC[d]], colour))
                ++back;
            while (inside(c + (ahead + 1) * stepC[d], r + (ahead + 1) * stepR[d]) &&
                   modelCounts(m.grid[r + (ahead + 1) * stepR[d]][c + (ahead + 1) * stepC[d]], colour))
                ++ahead;
            // The extra one is the probed cell itself: two matching cells behind and two ahead
            // make a run of five.
            if (back + ahead + 1 >= 5) runs.emplace_back(back + ahead + 1, colour, d, back);
        }
    }
    if (runs.empty()) return false;
    const auto [length, colour, d, back] = *std::max_element(runs.begin(), runs.end());
    m.cues.push_back("Line");
    ++m.lines;
    std::vector<std::pair<int, int>> cells;
    // Starts at the far back end of the run. With back = 2 and length = 5 the offsets from (c, r)
    // run from -2 to 2.
    for (int i = 0; i < length; ++i) cells.push_back({c + (i - back) * stepC[d], r + (i - back) * stepR[d]});
    int multiplier = 1;
    for (auto [cc, rr] : cells) {
        const int k = m.grid[rr][cc];
        // The highest multiplier counts and they do not combine: kinds 18 and 20 in a line of five
        // score 5 * 9 = 45. This must be read before the cells are emptied below.
        multiplier = std::max(multiplier, k == 18 ? 3 : k == 19 ? 6 : k == 20 ? 9 : 1);
    }
    int& score = m.score[m.mode];
    const int old = score;
    score += length * multiplier;
    // Announced just on the turn that crosses the best score. The best itself stays put until
    // modelEnd, so later lines start at or above it and do not announce it again.
    if (old < m.best[m.mode] && score >= m.best[m.mode]) m.banners.push_back(4);
    // Lengths 6 to 9 map to banners 0 to 3; a line of five gets none.
    if (length >= 6) m.banners.push_back(length - 6);
    // Bombs wait for a second pass. By then the line's plain balls are gone, so the sweep does not
    // find them again and add a blast cue for them.
    for (auto [cc, rr] : cells) {
        if (m.grid[rr][cc] != 13) modelRemove(m, cc, rr);
    }
    for (auto [cc, rr] : cells) {
        if (m.grid[rr][cc] != 13) continue;
        ++m.bombLines;
        modelRemove(m, cc, rr);
        for (int sc = 0; sc < 9; ++sc) {
            for (int sr = 0; sr < 9; ++sr) {
                // An exact match, not modelCounts: two-colour balls, wild balls and other bombs
                // survive the sweep. Swept balls add a cue each but nothing to the score.
                if (m.grid[sr][sc] == colour) {
                    m.cues.push_back("Granade");
                    modelRemove(m, sc, sr);
                }
            }
        }
    }
    return true;
}

void modelEnd(Model& m) {
    // A second call does nothing, which keeps the banners and the best score from being applied
    // twice.
    if (m.over) return;
    m.over = 1;
    m.best[m.mode] = std::max(m.best[m.mode], m.score[m.mode]);
    m.banners.push_back(5);
    // The best was raised just above, so equality covers both a beaten and a matched best score.
    if (m.best[m.mode] == m.score[m.mode]) m.banners.push_back(4);
}

void modelDrop(Model& m) {
    // The balls to place come from this copy while announced is refilled slot by slot. If the drop
    // stops early, the slots not reached keep their old values.
    const int kept[3] = {m.announced[0], m.announced[1], m.announced[2]};
    m.cues.push_back("BallDrop");
    for (int j = 0; j < 3; ++j) {
        // Tested before each ball. The cue sounds only when a ball is left without a cell; a board
        // filled exactly by the third ball ends the game without it.
        if (m.freeCells <= 0) {
            m.cues.push_back("GameOver");
            modelEnd(m);
            return;
        }
        int c = -1, r = -1;
        // Each attempt draws the column, then the row, and uses two draws even on an occupied
        // cell. From state 0 the upper halves are 38 and 7719, which modulo 9 give column 2, row
        // 6.
        for (int attempt = 0; attempt < 400 && c < 0; ++attempt) {
            const int ac = modelDraw(m, 9);
            const int ar = modelDraw(m, 9);
            if (m.grid[ar][ac] == 0) c = ac, r = ar;
        }
        // After 400 misses the first empty cell in row order is taken without further draws: i = 8
        // is (8, 0) and comes before i = 9, which is (0, 1).
        for (int i = 0; i < 81 && c < 0; ++i) {
            if (m.grid[i / 9][i % 9] == 0) c = i % 9, r = i / 9;
        }
        // Reached only if freeCells claims space that the grid does not have; the count is then
        // set right and the game ends without a cue.
        if (c < 0) {
            m.freeCells = 0;
            modelEnd(m);
            return;
        }
        // Drawn before the count goes down, because modelNext reads it. In mode 2 the first ball
        // of a new game sees 81, the second 80 and the third 79, and 79 % 3 == 1 selects the
        // table.
        const int fresh = modelNext(m);
        --m.freeCells;
        m.grid[r][c] = kept[j] + 1;
        m.announced[j] = fresh - 1;
        // The result is ignored: a line made here scores and frees cells, but the remaining balls
        // still drop.
        modelResolve(m, c, r);
    }
    // Checked after the last ball's line has been resolved, so a line completed on the last free
    // cell keeps the game alive.
    if (m.freeCells <= 0) modelEnd(m);
}

void modelNewGame(Model& m) {
    m.score[m.mode] = 0;
    m.over = 0;
    // Set before the announcements are drawn, since modelNext reads it in mode 2. All three draws
    // there see 81, which gives plain balls.
    m.freeCells = 81;
    for (int& a : m.announced) a = modelNext(m) - 1;
    for (auto& row : m.grid) std::fill(std::begin(row), std::end(row), 0);
    modelDrop(m);
}

// Flood fill from the source through empty cells joined by a side, not a corner. It answers
// whether a way exists and says nothing about its length. The source may be occupied; a different
// target must be empty to be reached.
bool modelReachable(const Model& m, int fc, int fr, int tc, int tr) {
    bool seen[9][9] = {};
    std::vector<std::pair<int, int>> stack = {{fc, fr}};
    seen[fr][fc] = true;
    while (!stack.empty()) {
        auto [c, r] = stack.back();
        stack.pop_back();
        if (c == tc && r == tr) return true;
        const int around[4][2] = {{c + 1, r}, {c - 1, r}, {c, r + 1}, {c, r - 1}};
        for (auto& n : around) {
            if (inside(n[0], n[1]) && !seen[n[1]][n[0]] && m.grid[n[1]][n[0]] == 0) {
                seen[n[1]][n[0]] = true;
                stack.push_back({n[0], n[1]});
            }
        }
    }
    return false;
}

bool modelMove(Model& m, int fc, int fr, int tc, int tr) {
    // The range check comes first because the next lines index the grid. Every refusal returns
    // before a cue or a draw, so a failed move leaves the model unchanged.
    if (!inside(fc, fr) || !inside(tc, tr)) return false;
    const int kind = m.grid[fr][fc];
    if (kind == 0 || kind == 15 || m.grid[tr][tc] != 0 || (fc == tc && fr == tr)) return false;
    if (!modelReachable(m, fc, fr, tc, tr)) return false;
    m.cues.push_back("BallMove");
    m.cues.push_back("PlaceBall");
    // The source is emptied before lines are looked for, so the moved ball cannot be counted in
    // both places.
    m.grid[fr][fc] = 0;
    m.grid[tr][tc] = kind;
    if (kind == 14) {
        ++m.grenades;
        m.cues.push_back("Granade");
        modelRemove(m, tc, tr);
        // The loop adds a cue for all nine cells, empty or off the board, so with the one above a
        // grenade makes ten.
        for (int dc = -1; dc <= 1; ++dc) {
            for (int dr = -1; dr <= 1; ++dr) {
                m.cues.push_back("Granade");
                modelRemove(m, tc + dc, tr + dr);
            }
        }
        return true;
    }
    if (kind == 17) {
        ++m.buckets;
        m.cues.push_back("Paint");
        // Drawn even when there is nothing around to paint, as the random state is compared after
        // the turn.
        const int colour = 1 + modelDraw(m, 8);
        // The bucket goes before the painting, so its own cell is empty and is skipped by the
        // loop.
        modelRemove(m, tc, tr);
        for (int dc = -1; dc <= 1; ++dc) {
            for (int dr = -1; dr <= 1; ++dr) {
                if (inside(tc + dc, tr + dr) && m.grid[tr + dr][tc + dc] != 0) m.grid[tr + dr][tc + dc] = colour;
            }
        }
        // Neither a line search nor a drop follows, so a row of five made by paint stays on the
        // board.
        return true;
    }
    if (!modelResolve(m, tc, tr)) modelDrop(m);
    return true;
}

// ---- Driving both ----

void expectSame(const Model& m, const char* when) {
    for (int c = 0; c < 9; ++c) {
        for (int r = 0; r < 9; ++r)
            ASSERT_EQ(game.board[cellIndex(c, r)], m.grid[r][c]) << when << " cell " << c << "," << r;
    }
    for (int j = 0; j < 3; ++j) ASSERT_EQ(game.announced[j], m.announced[j]) << when;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(game.score[i], m.score[i]) << when;
        ASSERT_EQ(game.best[i], m.best[i]) << when;
    }
    ASSERT_EQ(game.freeCount, m.freeCells) << when;
    ASSERT_EQ(game.gameOver, m.over) << when;
    ASSERT_EQ(game.randomState, m.rng) << when;
    ASSERT_EQ(cueHistory, m.cues) << when;
}

// A generator of its own for picking moves, so that choosing does not disturb the random state
// under comparison. below needs a positive n.
struct Chooser {
    uint32_t state;
    int below(int n) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(n));
    }
};

struct MoveChoice {
    int fc, fr, tc, tr;
};

// Longest run of balls sharing a colour with kind that the cell (c, r) would join (the source emptied).
int modelJoins(const Model& m, int kind, int c, int r) {
    static const int stepC[4] = {1, 0, 1, -1}, stepR[4] = {0, 1, 1, 1};
    // Starts at one for the ball itself, which is also the answer for kinds that fit no colour.
    int best = 1;
    for (int colour = 1; colour <= 8; ++colour) {
        if (!modelCounts(kind, colour)) continue;
        for (int d = 0; d < 4; ++d) {
            int length = 1;
            for (int sign = -1; sign <= 1; sign += 2) {
                for (int i = 1; inside(c + sign * i * stepC[d], r + sign * i * stepR[d]); ++i) {
                    if (!modelCounts(m.grid[r + sign * i * stepR[d]][c + sign * i * stepC[d]], colour)) break;
                    ++length;
                }
            }
            best = std::max(best, length);
        }
    }
    return best;
}

// Mostly picks the move that joins the longest run (so games run long and lines of every kind
// appear), throws grenades and paint buckets now and then, and sometimes tries a move that cannot succeed.
MoveChoice chooseMove(const Model& m, Chooser& chooser) {
    // About one turn in ten takes four random coordinates. Such a move may be legal by chance;
    // both sides then have to accept it.
    if (chooser.below(10) == 0) {
        return {chooser.below(9), chooser.below(9), chooser.below(9), chooser.below(9)};
    }
    std::vector<MoveChoice> all, bestMoves, throws;
    int bestJoin = 0;
    for (int fc = 0; fc < 9; ++fc) {
        for (int fr = 0; fr < 9; ++fr) {
            const int kind = m.grid[fr][fc];
            if (kind == 0 || kind == 15) continue;
            // The source is emptied in a copy, or a ball shifted along its own row would count
            // itself as a neighbour.
            Model without = m;
            without.grid[fr][fc] = 0;
            for (int tc = 0; tc < 9; ++tc) {
                for (int tr = 0; tr < 9; ++tr) {
                    if (m.grid[tr][tc] != 0 || !modelReachable(m, fc, fr, tc, tr)) continue;
                    all.push_back({fc, fr, tc, tr});
                    if (kind == 14 || kind == 17) {
                        throws.push_back({fc, fr, tc, tr});
                        continue;
                    }
                    // Half the run left behind is subtracted, rounded down, to discourage breaking
                    // up good rows. Leaving four to make five gives 5 - 2 = 3, the same as a lone
                    // ball joining two others: 3 - 0.
                    const int join = modelJoins(without, kind, tc, tr) - modelJoins(without, kind, fc, fr) / 2;
                    if (join > bestJoin) {
                        bestJoin = join;
                        bestMoves.clear();
                    }
                    if (join == bestJoin) bestMoves.push_back({fc, fr, tc, tr});
                }
            }
        }
    }
    // Source and target are equal, so both the model and the game must refuse it.
    if (all.empty()) return {0, 0, 0, 0};
    if (!throws.empty() && chooser.below(4) == 0) return throws[chooser.below(static_cast<int>(throws.size()))];
    if (!bestMoves.empty() && chooser.below(8) != 0) {
        return bestMoves[chooser.below(static_cast<int>(bestMoves.size()))];
    }
    return all[chooser.below(static_cast<int>(all.size()))];
}

struct GameTotals {
    int moves = 0, grenades = 0, buckets = 0, bombLines = 0, lines = 0;
};

// Plays one game in both, comparing after every step; returns what happened.
GameTotals playGame(int mode, uint32_t seed, uint32_t chooserSeed, int maxMoves) {
    // Order matters here: rulesStart first, then the mode and seed, then newGame, which already
    // draws. Moves are chosen from the model alone, so both sides get the same input.
    GameTotals totals;
    rulesStart(true);
    Model m;
    game.mode = mode;
    m.mode = mode;
    game.randomState = seed;
    m.rng = seed;
    newGame();
    modelNewGame(m);
    expectSame(m, "after newGame");
    if (testing::Test::HasFatalFailure()) return totals;
    Chooser chooser{chooserSeed};
    for (int turn = 0; turn < maxMoves && !m.over; ++turn) {
        const MoveChoice mv = chooseMove(m, chooser);
        // Cleared on both sides so that each comparison covers a single turn.
        cueHistory.clear();
        m.cues.clear();
        m.banners.clear();
        const uint32_t mark = bannerMark();
        const bool expected = modelMove(m, mv.fc, mv.fr, mv.tc, mv.tr);
        const bool moved = tryMove(mv.fc, mv.fr, mv.tc, mv.tr);
        // Refused moves are left out of the record, so a re-run may demand that each entry
        // succeeds.
        if (moved) {
            recordMove(mv.fc, mv.fr, mv.tc, mv.tr);
            ++totals.moves;
        }
        const std::string when = "turn " + std::to_string(turn);
        EXPECT_EQ(moved, expected) << when;
        expectSame(m, when.c_str());
        int banners[64];
        const int n = bannerSince(mark, banners, 64);
        EXPECT_EQ(std::vector<int>(banners, banners + n), m.banners) << when;
        // Stops at the first difference, as later turns would only repeat it. The tallies below
        // are then left at zero.
        if (testing::Test::HasFailure()) return totals;
        // Past the log's capacity the entry count can no longer be expected to equal the number of
        // moves.
        if (totals.moves <= ReplayCapacity) {
            EXPECT_EQ(replayLog.current.entryCount, totals.moves);
            EXPECT_EQ(replayLog.current.score, m.score[mode]);
        }
    }
    totals.grenades = m.grenades;
    totals.buckets = m.buckets;
    totals.bombLines = m.bombLines;
    totals.lines = m.lines;
    return totals;
}

}   // namespace

TEST(RulesGames, WholeGamesAgreeWithTheModel) {
    GameTotals all;
    for (int mode = 0; mode < 3; ++mode) {
        for (uint32_t seed : {0u, 20260101u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " seed " << seed);
            // The chooser's seed is derived from the game's, so a failing mode and seed can be
            // repeated exactly.
            const GameTotals t = playGame(mode, seed, seed ^ 0x5A5A5A5Au, 3000);
            if (HasFailure()) return;
            EXPECT_TRUE(game.gameOver) << "the game should run to its end";
            all.moves += t.moves;
            all.grenades += t.grenades;
            all.buckets += t.buckets;
            all.bombLines += t.bombLines;
            all.lines += t.lines;
        }
    }
    // The games met every kind of turn.
    EXPECT_GT(all.lines, 50);
    // These three depend on mode 2, since modes 0 and 1 draw kinds no higher than 8 and 12.
    EXPECT_GT(all.grenades, 0);
    EXPECT_GT(all.buckets, 0);
    EXPECT_GT(all.bombLines, 0);
}

TEST(RulesGames, RecordReRunsItsGame) {
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        playGame(mode, 4711u + mode, 99u, 400);
        if (HasFailure()) return;
        // Taken before the reset below, as the re-run uses the same global state.
        const GameState finished = game;
        ReplayRecord* record = copyReplay(&replayLog.current);
        ASSERT_NE(record, nullptr);
        ASSERT_GE(record->entryCount, 3);

        // A different session: another mode, a used board, other scores.
        resetGameState();
        gameRandomSeeded = true;
        game.mode = (mode + 1) % 3;
        // A leftover score that newGame must clear, or the final score would not match.
        game.score[mode] = 12345;
        // Set before newGame, whose announcements and first drop already use the seed.
        game.randomState = record->seed;
        game.mode = record->mode;
        newGame();
        for (int i = 0; i < record->entryCount; ++i) {
            int fx, fy, tx, ty;
            unpackMove(record->entries[i], &fx, &fy, &tx, &ty);
            // The log holds accepted moves only, so a refusal means that the re-run has left the
            // recorded game.
            ASSERT_TRUE(tryMove(fx, fy, tx, ty)) << "move " << i;
        }
        EXPECT_EQ(0, std::memcmp(game.board, finished.board, sizeof game.board));
        EXPECT_EQ(0, std::memcmp(game.announced, finished.announced, sizeof game.announced));
        EXPECT_EQ(game.score[mode], finished.score[mode]);
        EXPECT_EQ(game.score[mode], record->score);
        EXPECT_EQ(game.freeCount, finished.freeCount);
        // Equal states show that the re-run also made the same number of draws.
        EXPECT_EQ(game.randomState, finished.randomState);
        EXPECT_EQ(game.gameOver, finished.gameOver);
        freeReplay(record);
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of the rules with no view attached: re-running a recorded 500-move game, and findPath.
#include <benchmark/benchmark.h>

#include "app/alone.h"
#include "app/cues.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "platform/headless/headless.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/view.h"
#include "support/recorded_game.h"

namespace {

void BM_ReplayWholeGame(benchmark::State& state) {
    startRulesAlone(true);
    int moved = 0;
    for (auto _ : state) {
        // The headless backend records every sound it is handed; start each run with an empty record.
        state.PauseTiming();
        headlessReset(HeadlessConfig{});
        state.ResumeTiming();
        resetGameState();
        gameRandomSeeded = true;
        game.mode = RecordedGameMode;
        game.randomState = RecordedGameSeed;
        newGame();
        moved = 0;
        for (MoveEntry entry : recordedGameMoves) {
            int fx, fy, tx, ty;
            unpackMove(entry, &fx, &fy, &tx, &ty);
            moved += tryMove(fx, fy, tx, ty) ? 1 : 0;
        }
        cueHistory.clear();
        benchmark::DoNotOptimize(game.board);
    }
    if (moved != 500 || game.score[RecordedGameMode] != RecordedGameScore || game.gameOver) {
        state.SkipWithError("the re-run did not reproduce the recorded game");
    }
    state.counters["moves"] = moved;
}
BENCHMARK(BM_ReplayWholeGame)->Unit(benchmark::kMicrosecond);

// The same game on a Game of its own that is not shown (a re-play's or a check's): the rules alone.
void BM_ReplayWholeGameUnshown(benchmark::State& state) {
    int moved = 0;
    Game g;
    for (auto _ : state) {
        g = Game{};
        g.randomSeeded = true;
        g.state.mode = RecordedGameMode;
        g.state.randomState = RecordedGameSeed;
        newGame(g);
        moved = 0;
        for (MoveEntry entry : recordedGameMoves) {
            int fx, fy, tx, ty;
            unpackMove(entry, &fx, &fy, &tx, &ty);
            moved += tryMove(g, fx, fy, tx, ty) ? 1 : 0;
        }
        benchmark::DoNotOptimize(g.state.board);
    }
    if (moved != 500 || g.state.score[RecordedGameMode] != RecordedGameScore || g.state.gameOver) {
        state.SkipWithError("the re-run did not reproduce the recorded game");
    }
}
BENCHMARK(BM_ReplayWholeGameUnshown)->Unit(benchmark::kMicrosecond);

void BM_FindPathCrowded(benchmark::State& state) {
    startRulesAlone(true);
    // A snake-shaped corridor: the search visits every free cell, the path is 49 cells long.
    const char* rows[9] = {"1........", "RRRRRRRR.", ".........", ".RRRRRRRR", ".........",
                           "RRRRRRRR.", ".........", ".RRRRRRRR", "........."};
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x) {
            const char c = rows[y][x];
            game.board[cellIndex(x, y)] = c == 'R' ? KindRock : c == '1' ? KindWhite : KindEmpty;
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(findPath(0, 0, 8, 8));
    }
    state.counters["length"] = pathList.count;
}
BENCHMARK(BM_FindPathCrowded);

}   // namespace

BENCHMARK_MAIN();

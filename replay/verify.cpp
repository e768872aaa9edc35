// SPDX-License-Identifier: GPL-3.0-or-later
// Re-plays a record with the rules alone, on a game of its own: nothing process-wide is touched.
#include "replay/verify.h"

#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/moves.h"

ReplayVerdict verifyReplay(const ReplayRecord& record, int32_t* finalScore, int32_t* failedMove) {
    if (finalScore) *finalScore = 0;
    if (failedMove) *failedMove = -1;
    if (record.mode < 0 || record.mode >= ModeCount) return ReplayBadHeader;
    if (record.entryCount < 0 || record.entryCount > ReplayCapacity) return ReplayBadHeader;
    if (record.entryCount > 0 && !record.entries) return ReplayBadHeader;

    // Not shown: no frames, no sounds, no effects, and no running record started by its newGame.
    Game g;
    g.state.mode = record.mode;
    g.state.randomState = record.seed;
    g.randomSeeded = true;
    newGame(g);

    ReplayVerdict verdict = ReplayValid;
    for (int32_t i = 0; i < record.entryCount; ++i) {
        int fx = 0, fy = 0, tx = 0, ty = 0;
        unpackMove(record.entries[i], &fx, &fy, &tx, &ty);
        if (g.state.gameOver || !tryMove(g, fx, fy, tx, ty)) {
            verdict = ReplayIllegalMove;
            if (failedMove) *failedMove = i;
            break;
        }
    }
    const int32_t reached = g.state.score[record.mode];
    if (finalScore) *finalScore = reached;
    if (verdict == ReplayValid && reached != record.score) verdict = ReplayScoreMismatch;
    return verdict;
}

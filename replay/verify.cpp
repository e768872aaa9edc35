// Re-plays a record with the rules alone, leaving the running game exactly as it was.
#include "replay/verify.h"

#include <cstring>
#include <vector>

#include "app/cues.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/view.h"

namespace {

// Everything a silent re-play may change, kept aside and put back afterwards.
struct RulesState {
    GameState game;
    CellMotion motion[CellCount];
    bool gameRandomSeeded = false;
    uint32_t auxRandomState = 0;
    PathList path;
    Effect effects[EffectSlotCount];
    bool viewAttached = false;
    bool playing = false;
    bool cuesSilenced = false;
};

void keepRulesState(RulesState* s) {
    s->game = game;
    std::memcpy(s->motion, cellMotion, sizeof cellMotion);
    s->gameRandomSeeded = gameRandomSeeded;
    s->auxRandomState = auxRandomState;
    s->path = pathList;
    std::memcpy(s->effects, effectPool, sizeof effectPool);
    s->viewAttached = viewAttached;
    s->playing = replayLog.playing;
    s->cuesSilenced = cuesSilenced;
}

void restoreRulesState(const RulesState& s) {
    game = s.game;
    std::memcpy(cellMotion, s.motion, sizeof cellMotion);
    gameRandomSeeded = s.gameRandomSeeded;
    auxRandomState = s.auxRandomState;
    pathList = s.path;
    std::memcpy(effectPool, s.effects, sizeof effectPool);
    viewAttached = s.viewAttached;
    replayLog.playing = s.playing;
    cuesSilenced = s.cuesSilenced;
}

}  // namespace

ReplayVerdict verifyReplay(const ReplayRecord& record, int32_t* finalScore, int32_t* failedMove) {
    if (finalScore) *finalScore = 0;
    if (failedMove) *failedMove = -1;
    if (record.mode < 0 || record.mode >= ModeCount) return ReplayBadHeader;
    if (record.entryCount < 0 || record.entryCount > ReplayCapacity) return ReplayBadHeader;
    if (record.entryCount > 0 && !record.entries) return ReplayBadHeader;

    static RulesState kept;   // large; one re-play at a time by contract
    keepRulesState(&kept);
    // No frames, no sounds, and the running game's record untouched by the re-play's newGame.
    viewAttached = false;
    replayLog.playing = true;
    cuesSilenced = true;

    game.mode = record.mode;
    game.randomState = record.seed;
    gameRandomSeeded = true;
    newGame();

    ReplayVerdict verdict = ReplayValid;
    for (int32_t i = 0; i < record.entryCount; ++i) {
        int fx = 0, fy = 0, tx = 0, ty = 0;
        unpackMove(record.entries[i], &fx, &fy, &tx, &ty);
        if (game.gameOver || !tryMove(fx, fy, tx, ty)) {
            verdict = ReplayIllegalMove;
            if (failedMove) *failedMove = i;
            break;
        }
    }
    const int32_t reached = game.score[record.mode];
    if (finalScore) *finalScore = reached;
    if (verdict == ReplayValid && reached != record.score) verdict = ReplayScoreMismatch;

    restoreRulesState(kept);
    return verdict;
}

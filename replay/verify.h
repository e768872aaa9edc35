// Checking a replay by re-playing it with the rules: every move legal, and the final score as recorded.
#pragma once

#include <cstdint>

struct ReplayRecord;

enum ReplayVerdict {
    ReplayValid = 0,
    ReplayBadHeader,      // mode outside 0..2, entry count outside 0..500, or entries missing
    ReplayIllegalMove,    // a move the rules refuse, or a move after the game ended
    ReplayScoreMismatch,  // all moves legal, but the score reached differs from the record's
};

// Re-plays the record from its seed and mode with no view attached and no sound. Every process-wide
// record the rules touch (game state, motions, path, effects, generators, the running replay record,
// the cue history) is left as it was found. finalScore (may be null) gets the score reached;
// failedMove (may be null) the index of the first refused move, or -1.
// Uses the rules' process-wide state: callers on several threads must serialise calls.
ReplayVerdict verifyReplay(const ReplayRecord& record, int32_t* finalScore = nullptr, int32_t* failedMove = nullptr);

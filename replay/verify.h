// SPDX-License-Identifier: GPL-3.0-or-later
// Checking a replay by re-playing it with the rules: every move legal, and the final score as recorded.
#pragma once

#include <cstdint>

struct ReplayRecord;

enum ReplayVerdict {
    ReplayValid = 0,
    ReplayBadHeader,       // mode outside 0..2, entry count outside 0..500, or entries missing
    ReplayIllegalMove,     // a move the rules refuse, or a move after the game ended
    ReplayScoreMismatch,   // all moves legal, but the score reached differs from the record's
};

// Re-plays the record from its seed and mode on a Game of its own that is not shown: no view, no sound,
// and no process-wide record is read or changed, so any number of threads may verify at once.
// finalScore (may be null) gets the score reached; failedMove (may be null) the index of the first
// refused move, or -1.
ReplayVerdict verifyReplay(const ReplayRecord& record, int32_t* finalScore = nullptr, int32_t* failedMove = nullptr);

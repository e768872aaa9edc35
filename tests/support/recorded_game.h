// SPDX-License-Identifier: GPL-3.0-or-later
// A recorded Extended game of 500 moves (seed 2) that ends with the score 1180, the game still running.
#pragma once

#include "replay/replaylog.h"

constexpr uint32_t RecordedGameSeed = 2;
constexpr int RecordedGameMode = 2;
constexpr int RecordedGameScore = 1180;
extern const MoveEntry recordedGameMoves[500];

// Makes the recorded game the running game (its mode and seed, a new game) and plays and records its first
// `moves` moves through the rules; false at the first move the rules refuse.
bool startRecordedGame(int moves);
// Plays and records move number `index` of the recorded game on the running game; false when refused.
bool playRecordedMove(int index);
// A record of the recorded game's first `entries` moves (pointing at recordedGameMoves, not owned) under the
// given score, nickname (cut to 15 characters) and mode; seed as recorded, owner code 0.
ReplayRecord recordedReplay(int entries = 500, int32_t score = RecordedGameScore, const char* name = "",
                            int32_t mode = RecordedGameMode);

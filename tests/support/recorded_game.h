// A recorded Extended game of 500 moves (seed 2) that ends with the score 1180, the game still running.
#pragma once

#include "replay/replaylog.h"

constexpr uint32_t RecordedGameSeed = 2;
constexpr int RecordedGameMode = 2;
constexpr int RecordedGameScore = 1180;
extern const MoveEntry recordedGameMoves[500];

// SPDX-License-Identifier: GPL-3.0-or-later
// The score request: the best games sent before it, its query with the check value, and the world tables
// read from the reply.
#pragma once

#include <cstdint>

#include "online/exchange.h"

// One row of the world table; standing counted from 0.
struct ScoreRow {
    int32_t standing = 0;
    int32_t score = 0;
    char name[16] = {};
};

// One mode's part of the reply: the player's place (from 0) and the rows.
struct ScoreTable {
    int32_t place = 0;
    int32_t count = 0;
    ScoreRow* rows = nullptr;
};

constexpr int ScoreModeCount = 3;
constexpr int32_t MaxScoreRows = 1000;   // a larger count per mode is a broken reply

// Uploads the kept best games the server does not hold yet, before the score request. A refused game
// does not stop the request; a refused nickname, a cancel or a lost connection does.
BestUpload sendBestGames();
// The query of the score request: nickname, check value, the three best scores, owner code and a
// random number from the shell's generator.
constexpr int ScoreRequestSize = 160;
void buildScoreRequest(char request[ScoreRequestSize]);
// Reads the reply after its "MarboloOK" word: place, count and rows per mode, then "MarboloEND".
// 1 on success (tables filled; release them with releaseScoreTables), 0 on a broken reply ("Server error"),
// -1 when the rows could not be allocated; on failure nothing stays allocated.
int readScoreTables(ScoreTable tables[ScoreModeCount]);
void releaseScoreTables(ScoreTable tables[ScoreModeCount]);

// SPDX-License-Identifier: GPL-3.0-or-later
// The best game of each mode, kept as its replay record in "bestgames.dat" beside the save file, so the
// score screen can prove the player's bests to the score server.
#pragma once

#include <cstddef>
#include <cstdint>

#include "replay/replaylog.h"

constexpr const char* BestGamesFileName = "bestgames.dat";
constexpr const char* BestGamesBadFileName = "bestgames.dat.bad";   // a refused file, kept aside
constexpr int BestGameModes = 3;

// Magic "MBBG", version, then per mode: present, sent, the 36-byte header image and 500 entries of
// 2 bytes (unused ones zero); then a 32-bit sum of every byte before it. Little-endian throughout.
constexpr int32_t BestGamesVersion = 1;
constexpr size_t BestGameBlockSize = 8 + ReplayHeaderSize + 2 * ReplayCapacity;
constexpr size_t BestGamesFileSize = 8 + BestGameModes * BestGameBlockSize + 4;

struct BestGame {
    bool present = false;
    bool sent = false;     // the score server holds this game (or an equal or better one of the player's)
    ReplayRecord record;   // entries point into moves
    MoveEntry moves[ReplayCapacity] = {};
};

struct BestGames {
    BestGame modes[BestGameModes];
};

// Reads the file; false when it is missing or refused (games empty). A refused file is moved aside to
// "bestgames.dat.bad" so that the next write does not destroy it.
bool loadBestGames(BestGames* games);
// Writes the file through a temporary one renamed over it; false when it could not be written.
bool saveBestGames(const BestGames& games);
// The file's image of games (BestGamesFileSize bytes), and its check and reading; exposed for tests.
void buildBestGamesImage(const BestGames& games, uint8_t* image);
bool parseBestGamesImage(const uint8_t* image, size_t size, BestGames* games);

// At the end of a game: keeps the record as its mode's best game when it scores more than the one kept
// (a record holds the first ReplayCapacity moves and the score reached with them). True when it was kept.
bool keepBestGame(const ReplayRecord& record);

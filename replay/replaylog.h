// SPDX-License-Identifier: GPL-3.0-or-later
// The replay record of every game (seed, mode, moves), its 36-byte header image and the replay store.
#pragma once

#include <cstdint>

// One move in 16 bits: from x (bits 0-3), from y (4-7), to x (8-11), to y (12-15).
using MoveEntry = uint16_t;

constexpr int ReplayCapacity = 500;   // moves recorded per game
constexpr int ReplaySlotCount = 9;
constexpr int ReplayHeaderSize = 36;
constexpr int NicknameSize = 16;   // 15 characters and the terminating NUL

struct ReplayRecord {
    uint32_t seed = 0;   // game generator state before the game's first draw
    int32_t entryCount = 0;
    int32_t score = 0;   // the game's score after the last recorded move
    int32_t mode = 0;
    char nickname[NicknameSize] = {};
    uint32_t ownerCode = 0;
    MoveEntry* entries = nullptr;   // owned; the current record's has room for ReplayCapacity
};

struct ReplayLog {
    ReplayRecord current;                        // the running game
    ReplayRecord* slots[ReplaySlotCount] = {};   // owned, null when empty
    bool playing = false;                        // true while a record is played back
};

extern ReplayLog replayLog;
extern char nickname[NicknameSize];
extern uint32_t ownerCode;

void initReplayLog();
void startReplayLog();
void recordMove(int fromX, int fromY, int toX, int toY);
// A new record with the same header and exactly entryCount entries; null when the source's count is
// outside 0..ReplayCapacity or memory runs out.
ReplayRecord* copyReplay(const ReplayRecord* record);
// Releases a record made by copyReplay (or a slot's); the current record is never released.
void freeReplay(ReplayRecord* record);

MoveEntry packMove(int fromX, int fromY, int toX, int toY);
void unpackMove(MoveEntry entry, int* fromX, int* fromY, int* toX, int* toY);

// The 36-byte little-endian header image: seed, entryCount, score, mode, nickname, ownerCode.
void writeReplayHeader(const ReplayRecord& record, uint8_t* image);
// Reads an image into record's header fields (entries untouched). The nickname always ends up
// NUL-terminated. False (record unchanged) when entryCount lies outside 0..ReplayCapacity.
bool readReplayHeader(const uint8_t* image, ReplayRecord* record);

// Loads the installation's owner code from the data folder, making and storing a random one the
// first time. Returns it (also kept in ownerCode).
uint32_t loadOwnerCode();

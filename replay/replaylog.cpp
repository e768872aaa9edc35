// SPDX-License-Identifier: GPL-3.0-or-later
// Recording of the running game's moves, copies of records for the slots, header images, owner code.
#include "replay/replaylog.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "rules/board.h"

ReplayLog replayLog;
char nickname[NicknameSize] = {};
uint32_t ownerCode = 0;

namespace {

// The running record's moves live here for the whole run, so recording can never fail to allocate.
MoveEntry currentEntries[ReplayCapacity];

// Writing byte by byte keeps the image the same on any host: 0x01020304 becomes 04 03 02 01.
void putU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The casts come before the shifts because p[3] promoted to a signed int could be shifted into the
// sign bit.
uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Copies text up to its NUL (at most 15 characters) and zeroes the rest.
void copyNickname(char* destination, const char* source) {
    int i = 0;
    for (; i < NicknameSize - 1 && source[i] != '\0'; ++i) destination[i] = source[i];
    // Carries on from the same i, so "Ann" is followed by 13 zeroes; stopping at 15 above leaves
    // room for at least one.
    for (; i < NicknameSize; ++i) destination[i] = '\0';
}

}   // namespace

void initReplayLog() {
    ReplayRecord& r = replayLog.current;
    r = ReplayRecord{};
    // The assignment above cleared the pointer, so the buffer has to be attached again.
    r.entries = currentEntries;
    for (ReplayRecord*& slot : replayLog.slots) {
        freeReplay(slot);
        slot = nullptr;
    }
    replayLog.playing = false;
}

void startReplayLog() {
    // Playback must not overwrite the recording held in the current record.
    if (replayLog.playing) return;
    ReplayRecord& r = replayLog.current;
    if (!r.entries) r.entries = currentEntries;
    // Has to be taken before newGame draws the first balls: verifyReplay puts this seed into a
    // fresh Game and calls newGame to get the same start.
    r.seed = game.randomState;
    r.entryCount = 0;
    r.mode = game.mode;
    r.score = 0;
    copyNickname(r.nickname, nickname);
    r.ownerCode = ownerCode;
}

void recordMove(int fromX, int fromY, int toX, int toY) {
    ReplayRecord& r = replayLog.current;
    if (replayLog.playing || !r.entries) return;
    // Once 500 moves are held, later ones are dropped and the score is left alone too, so it still
    // belongs to the last stored move.
    if (r.entryCount < 0 || r.entryCount >= ReplayCapacity) return;
    r.entries[r.entryCount] = packMove(fromX, fromY, toX, toY);
    ++r.entryCount;
    r.score = currentScore();
}

ReplayRecord* copyReplay(const ReplayRecord* record) {
    if (!record || record->entryCount < 0 || record->entryCount > ReplayCapacity) return nullptr;
    if (record->entryCount > 0 && !record->entries) return nullptr;
    ReplayRecord* copy = new (std::nothrow) ReplayRecord;
    if (!copy) return nullptr;
    copy->seed = record->seed;
    copy->entryCount = record->entryCount;
    copy->score = record->score;
    copy->mode = record->mode;
    std::memcpy(copy->nickname, record->nickname, NicknameSize);
    copy->ownerCode = record->ownerCode;
    // At least one element so that an empty record still owns an array of its own.
    copy->entries = new (std::nothrow) MoveEntry[record->entryCount > 0 ? record->entryCount : 1];
    if (!copy->entries) {
        // The record has no destructor that frees entries, so struct and array are released
        // separately; here only the struct exists.
        delete copy;
        return nullptr;
    }
    for (int i = 0; i < record->entryCount; ++i) copy->entries[i] = record->entries[i];
    return copy;
}

void freeReplay(ReplayRecord* record) {
    if (!record || record == &replayLog.current) return;
    // currentEntries is a static array and must never reach delete[].
    if (record->entries != currentEntries) delete[] record->entries;
    delete record;
}

// Four bits hold 0 to 15, enough for board coordinates 0 to 8. The move (1, 2) to (3, 4) packs to
// 0x4321.
MoveEntry packMove(int fromX, int fromY, int toX, int toY) {
    return static_cast<MoveEntry>((fromX & 15) | ((fromY & 15) << 4) | ((toX & 15) << 8) | ((toY & 15) << 12));
}

void unpackMove(MoveEntry entry, int* fromX, int* fromY, int* toX, int* toY) {
    *fromX = entry & 15;
    *fromY = (entry >> 4) & 15;
    *toX = (entry >> 8) & 15;
    *toY = (entry >> 12) & 15;
}

void writeReplayHeader(const ReplayRecord& record, uint8_t* image) {
    putU32(image + 0, record.seed);
    putU32(image + 4, static_cast<uint32_t>(record.entryCount));
    putU32(image + 8, static_cast<uint32_t>(record.score));
    putU32(image + 12, static_cast<uint32_t>(record.mode));
    char name[NicknameSize];
    // Going through copyNickname zeroes whatever follows the NUL, so stale bytes of the record's
    // name never get into the image.
    copyNickname(name, record.nickname);
    std::memcpy(image + 16, name, NicknameSize);
    putU32(image + 32, record.ownerCode);
}

bool readReplayHeader(const uint8_t* image, ReplayRecord* record) {
    int32_t count = static_cast<int32_t>(getU32(image + 4));
    // Checked before any field is written, which keeps the record unchanged on failure. A stored
    // 0xFFFFFFFF reads as -1 and is refused.
    if (count < 0 || count > ReplayCapacity) return false;
    record->seed = getU32(image + 0);
    record->entryCount = count;
    record->score = static_cast<int32_t>(getU32(image + 8));
    record->mode = static_cast<int32_t>(getU32(image + 12));
    char name[NicknameSize];
    std::memcpy(name, image + 16, NicknameSize);
    name[NicknameSize - 1] = '\0';
    copyNickname(record->nickname, name);
    record->ownerCode = getU32(image + 32);
    return true;
}

uint32_t loadOwnerCode() {
    const std::string path = platformDataDir() + "owner.dat";
    std::vector<uint8_t> bytes;
    // A file of any other length counts as absent and is replaced by a new code.
    if (platformReadFile(path, &bytes, 4) && bytes.size() == 4) {
        ownerCode = getU32(bytes.data());
        return ownerCode;
    }
    ownerCode = platformRandom32();
    uint8_t image[4];
    putU32(image, ownerCode);
    platformWriteFileAtomic(path, image, sizeof image);
    return ownerCode;
}

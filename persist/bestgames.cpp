// SPDX-License-Identifier: GPL-3.0-or-later
// The best-games file: one replay record per mode, written atomically, checked before it is used.
#include "persist/bestgames.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/assets.h"
#include "platform/platform.h"
#include "replay/verify.h"
#include "rules/board.h"

namespace {

// A finished game enters through keepBestGame, which reads all modes from the file, replaces one
// if the new score is higher, and writes them all back. Between disk and memory the data passes
// through a fixed-size byte image closed by a checksum. The entries pointer of a record must point
// at the moves array of its own BestGame, so it is set again after each copy of a record.
constexpr uint8_t Magic[4] = {'M', 'B', 'B', 'G'};

void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getU32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

// Multiplying before each addition makes the order of bytes count: from 19778, the bytes 1, 2 give
// 19006691 but 2, 1 give 19006721. Overflow wraps modulo 2^32, the same way when writing and
// checking.
uint32_t byteSum(const uint8_t* bytes, size_t size) {
    uint32_t sum = 0x4D42;
    for (size_t i = 0; i < size; ++i) sum = sum * 31u + bytes[i];
    return sum;
}

void clearGame(BestGame& best) {
    best.present = false;
    best.sent = false;
    best.record = ReplayRecord();
    best.record.entries = best.moves;
    std::memset(best.moves, 0, sizeof best.moves);
}

void keepAside(const std::string& path) {
    const std::string bad = programFilePath(BestGamesBadFileName);
    platformRenameFile(path, bad);
}

}   // namespace

void buildBestGamesImage(const BestGames& games, uint8_t* image) {
    std::memset(image, 0, BestGamesFileSize);
    std::memcpy(image, Magic, 4);
    putU32(image + 4, BestGamesVersion);
    for (int mode = 0; mode < BestGameModes; ++mode) {
        const BestGame& best = games.modes[mode];
        uint8_t* block = image + 8 + mode * BestGameBlockSize;
        // A mode without a game leaves its block all zero, which reads back as not present and not
        // sent.
        if (!best.present) continue;
        putU32(block, 1);
        putU32(block + 4, best.sent ? 1 : 0);
        writeReplayHeader(best.record, block + 8);
        const int32_t count = best.record.entryCount;
        for (int32_t i = 0; i < count && i < ReplayCapacity; ++i) {
            block[8 + ReplayHeaderSize + 2 * i] = static_cast<uint8_t>(best.moves[i] & 0xFF);
            block[8 + ReplayHeaderSize + 2 * i + 1] = static_cast<uint8_t>(best.moves[i] >> 8);
        }
    }
    // Must come last, since the sum also covers the unused, zeroed moves.
    putU32(image + BestGamesFileSize - 4, byteSum(image, BestGamesFileSize - 4));
}

bool parseBestGamesImage(const uint8_t* image, size_t size, BestGames* games) {
    // The size is tested first, so the fixed offsets used below stay inside the image.
    if (size != BestGamesFileSize || std::memcmp(image, Magic, 4) != 0) return false;
    if (getU32(image + 4) != static_cast<uint32_t>(BestGamesVersion)) return false;
    if (getU32(image + BestGamesFileSize - 4) != byteSum(image, BestGamesFileSize - 4)) return false;
    // Filled apart from the caller's games, so a bad block in the last mode leaves them untouched.
    BestGames read;
    for (int mode = 0; mode < BestGameModes; ++mode) {
        BestGame& best = read.modes[mode];
        clearGame(best);
        const uint8_t* block = image + 8 + mode * BestGameBlockSize;
        const uint32_t present = getU32(block), sent = getU32(block + 4);
        if (present > 1 || sent > 1) return false;
        if (!present) continue;
        ReplayRecord header;
        if (!readReplayHeader(block + 8, &header)) return false;   // entry count outside 0..500
        // A block is accepted only at the position of its own mode.
        if (header.mode != mode || header.score < 0) return false;
        best.present = true;
        best.sent = sent == 1;
        best.record = header;
        best.record.entries = best.moves;
        for (int32_t i = 0; i < header.entryCount; ++i) {
            const uint8_t* e = block + 8 + ReplayHeaderSize + 2 * i;
            best.moves[i] = static_cast<MoveEntry>(e[0] | (e[1] << 8));
        }
    }
    for (int mode = 0; mode < BestGameModes; ++mode) {
        games->modes[mode] = read.modes[mode];
        // The copied pointer still refers to the local read, which is gone after the return.
        games->modes[mode].record.entries = games->modes[mode].moves;
    }
    return true;
}

bool loadBestGames(BestGames* games) {
    for (BestGame& best : games->modes) clearGame(best);
    const std::string path = programFilePath(BestGamesFileName);
    if (!platformFileExists(path)) return false;
    std::vector<uint8_t> bytes;
    if (platformReadFile(path, &bytes, BestGamesFileSize) && parseBestGamesImage(bytes.data(), bytes.size(), games))
        return true;
    for (BestGame& best : games->modes) clearGame(best);
    keepAside(path);
    return false;
}

bool saveBestGames(const BestGames& games) {
    std::vector<uint8_t> image(BestGamesFileSize);
    buildBestGamesImage(games, image.data());
    return platformWriteFileAtomic(programFilePath(BestGamesFileName), image.data(), image.size());
}

bool keepBestGame(const ReplayRecord& record) {
    if (record.mode < 0 || record.mode >= BestGameModes || record.score <= 0) return false;
    if (record.entryCount < 1 || record.entryCount > ReplayCapacity || !record.entries) return false;
    static BestGames games;   // about 3 KB: kept off the stack
    // The result can be ignored: a missing or refused file gives empty games, and the new record
    // then starts a fresh file.
    loadBestGames(&games);
    BestGame& best = games.modes[record.mode];
    // A tie keeps the older game and its sent flag: with 200 kept, another 200 is dropped and 201
    // goes on.
    if (best.present && best.record.score >= record.score) return false;
    // Only a record the rules re-play to its score can prove anything (not, say, a tutorial's moves).
    if (verifyReplay(record) != ReplayValid) return false;
    // Resets sent for the new game and zeroes old moves: when 12 replace 40, entries 12 to 39
    // become 0.
    clearGame(best);
    best.present = true;
    best.record = record;
    best.record.entries = best.moves;
    for (int32_t i = 0; i < record.entryCount; ++i) best.moves[i] = record.entries[i];
    return saveBestGames(games);
}

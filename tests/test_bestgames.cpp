// SPDX-License-Identifier: GPL-3.0-or-later
// The best-games file: which game is kept, the file as written and read back, refused files kept aside,
// and a failed write that leaves the previous file as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/assets.h"
#include "persist/bestgames.h"
#include "persist/savestate.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "replay/verify.h"
#include "rules/board.h"
#include "support/recorded_game.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The recorded game's first moves with the score the rules reach with them.
struct Game {
    ReplayRecord record;
    std::vector<MoveEntry> moves;
};

Game recorded(int count) {
    Game g;
    g.moves.assign(recordedGameMoves, recordedGameMoves + count);
    g.record.seed = RecordedGameSeed;
    g.record.mode = RecordedGameMode;
    g.record.entryCount = count;
    g.record.entries = g.moves.data();
    std::snprintf(g.record.nickname, sizeof g.record.nickname, "Ann");
    g.record.ownerCode = 77;
    int32_t reached = 0;
    verifyReplay(g.record, &reached);
    g.record.score = reached;
    return g;
}

class BestGamesFile : public ::testing::Test {
protected:
    void SetUp() override { freshStart(); }
    void TearDown() override { platformWriteFault = nullptr; }
    std::string path() const { return programFilePath(BestGamesFileName); }
};

TEST_F(BestGamesFile, KeepsOnlyAVerifiedGameThatScoresMoreThanTheKeptOne) {
    const Game low = recorded(100), high = recorded(300), full = recorded(500);
    ASSERT_GT(low.record.score, 0);
    ASSERT_LT(low.record.score, high.record.score);
    Game forged = recorded(200);
    forged.record.score += 1;
    Game illegal = recorded(200);
    illegal.moves[50] = packMove(0, 0, 0, 0);
    Game nothing = recorded(3);
    nothing.record.score = 0;
    Game otherMode = recorded(200);
    otherMode.record.mode = (RecordedGameMode + 1) % 3;

    const struct {
        const char* why;
        const ReplayRecord* record;
        bool kept;
        int32_t scoreAfter;
    } steps[] = {
        {"first game", &low.record, true, low.record.score},
        {"the same again", &low.record, false, low.record.score},
        {"score one above what the moves reach", &forged.record, false, low.record.score},
        {"an illegal move", &illegal.record, false, low.record.score},
        {"a score of 0", &nothing.record, false, low.record.score},
        {"a better game", &high.record, true, high.record.score},
        {"a worse game later", &low.record, false, high.record.score},
        {"500 moves", &full.record, true, full.record.score},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(keepBestGame(*step.record), step.kept) << step.why;
        BestGames games;
        ASSERT_TRUE(loadBestGames(&games)) << step.why;
        EXPECT_EQ(games.modes[RecordedGameMode].record.score, step.scoreAfter) << step.why;
    }
    // A game of a mode whose moves do not hold there is not kept either.
    EXPECT_FALSE(keepBestGame(otherMode.record));

    BestGames games;
    ASSERT_TRUE(loadBestGames(&games));
    const BestGame& best = games.modes[RecordedGameMode];
    EXPECT_TRUE(best.present);
    EXPECT_FALSE(best.sent);
    EXPECT_EQ(best.record.entryCount, 500);
    EXPECT_EQ(best.record.seed, RecordedGameSeed);
    EXPECT_STREQ(best.record.nickname, "Ann");
    EXPECT_EQ(best.record.ownerCode, 77u);
    EXPECT_EQ(std::memcmp(best.moves, recordedGameMoves, 1000), 0);
    EXPECT_EQ(verifyReplay(best.record), ReplayValid);
    for (int mode = 0; mode < BestGameModes; ++mode) {
        if (mode != RecordedGameMode) {
            EXPECT_FALSE(games.modes[mode].present) << mode;
        }
    }
    // The file is its own: the save file is neither made nor touched.
    EXPECT_FALSE(platformFileExists(programFilePath(SaveFileName)));
    EXPECT_EQ(readFileBytes(path()).size(), BestGamesFileSize);

    // Marked as sent, it stays so when read back; a better game is unsent again.
    games.modes[RecordedGameMode].sent = true;
    ASSERT_TRUE(saveBestGames(games));
    ASSERT_TRUE(loadBestGames(&games));
    EXPECT_TRUE(games.modes[RecordedGameMode].sent);
}

TEST_F(BestGamesFile, RefusedFilesAreKeptAsideAndNothingOfThemIsUsed) {
    const Game g = recorded(200);
    ASSERT_TRUE(keepBestGame(g.record));
    const Bytes good = readFileBytes(path());
    ASSERT_EQ(good.size(), BestGamesFileSize);

    // Changes that keep the sum right: the file's own checks must refuse them.
    auto resummed = [](Bytes b) {
        uint32_t sum = 0x4D42;
        for (size_t i = 0; i + 4 < b.size(); ++i) sum = sum * 31u + b[i];
        for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = static_cast<uint8_t>(sum >> (8 * i));
        return b;
    };
    const size_t block = 8 + RecordedGameMode * BestGameBlockSize;
    Bytes flipped = good, magic = good, version = good, count = good, mode = good, present = good, negative = good;
    flipped[block + 8 + ReplayHeaderSize + 10] ^= 0x40;
    magic[0] = 'X';
    version[4] = 2;
    count[block + 8 + 4] = 0xF5;   // 501 entries
    count[block + 8 + 5] = 0x01;
    mode[block + 8 + 12] = static_cast<uint8_t>((RecordedGameMode + 1) % 3);
    present[block] = 2;
    negative[block + 8 + 11] = 0x80;   // a score below 0
    const struct {
        const char* why;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"cut short", Bytes(good.begin(), good.end() - 1)},
        {"one byte more",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }()},
        {"a flipped bit", flipped},
        {"another magic", resummed(magic)},
        {"another version", resummed(version)},
        {"501 entries", resummed(count)},
        {"a block of another mode", resummed(mode)},
        {"present is 2", resummed(present)},
        {"a negative score", resummed(negative)},
        {"larger than any file", Bytes(1 << 20, 0x41)},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(programFilePath(BestGamesBadFileName));
        writeFileBytes(path(), c.bytes);
        BestGames games;
        EXPECT_FALSE(loadBestGames(&games)) << c.why;
        for (const BestGame& game : games.modes) EXPECT_FALSE(game.present) << c.why;
        // Nothing is lost: the refused file is kept aside as it was, and a new game starts a new file.
        EXPECT_FALSE(platformFileExists(path())) << c.why;
        EXPECT_EQ(readFileBytes(programFilePath(BestGamesBadFileName)), c.bytes) << c.why;
        EXPECT_TRUE(keepBestGame(g.record)) << c.why;
        EXPECT_EQ(readFileBytes(path()), good) << c.why;
    }
}

TEST_F(BestGamesFile, AFailedWriteLeavesThePreviousFile) {
    const Game low = recorded(100), high = recorded(300);
    ASSERT_TRUE(keepBestGame(low.record));
    const Bytes before = readFileBytes(path());
    for (const char* step : {"open", "write", "fsync", "rename"}) {
        static const char* failing;
        failing = step;
        platformWriteFault = [](const char* now) { return std::strcmp(now, failing) == 0 ? ENOSPC : 0; };
        EXPECT_FALSE(keepBestGame(high.record)) << step;
        platformWriteFault = nullptr;
        EXPECT_EQ(readFileBytes(path()), before) << step;
    }
    EXPECT_TRUE(keepBestGame(high.record));
}

}   // namespace

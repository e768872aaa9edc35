// SPDX-License-Identifier: GPL-3.0-or-later
// Replay log: move packing, the 500-move cap, the playing guard, copies, header images, owner code.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/cues.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "screen/view.h"
#include "support/test_support.h"

namespace {}   // namespace

TEST(ReplayLog, MovePacking) {
    struct Case {
        int fx, fy, tx, ty;
        MoveEntry entry;
    } cases[] = {
        {2, 7, 8, 0, 0x0872}, {4, 4, 4, 8, 0x8444}, {0, 0, 0, 0, 0x0000}, {8, 8, 8, 8, 0x8888}, {1, 2, 3, 4, 0x4321},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(packMove(c.fx, c.fy, c.tx, c.ty), c.entry);
        int fx, fy, tx, ty;
        unpackMove(c.entry, &fx, &fy, &tx, &ty);
        EXPECT_EQ(fx, c.fx);
        EXPECT_EQ(fy, c.fy);
        EXPECT_EQ(tx, c.tx);
        EXPECT_EQ(ty, c.ty);
    }
    int fx, fy, tx, ty;
    unpackMove(0xFFFF, &fx, &fy, &tx, &ty);   // nibbles stay nibbles
    EXPECT_EQ(fx, 15);
    EXPECT_EQ(ty, 15);
}

TEST(ReplayLog, RecordsUpToFiveHundredMoves) {
    rulesStart(true);
    game.mode = ModeAdvanced;
    startReplayLog();
    for (int i = 1; i <= 501; ++i) {
        // Advanced mode keeps its score at index 1. It is set before recordMove, which copies it
        // into the record, so the 500th move leaves 5000 and a 501st taken by mistake would leave
        // 5010.
        game.score[1] = i * 10;
        recordMove(i % 9, (i / 9) % 9, (i + 1) % 9, 8 - i % 9);
    }
    const ReplayRecord& r = replayLog.current;
    EXPECT_EQ(r.entryCount, 500);
    EXPECT_EQ(r.score, 5000);   // as after the 500th move
    EXPECT_EQ(r.entries[0], packMove(1, 0, 2, 7));
    // The last kept entry is loop pass 500, which is the move 5,1 to 6,3.
    EXPECT_EQ(r.entries[499], packMove(500 % 9, (500 / 9) % 9, 501 % 9, 8 - 500 % 9));
}

TEST(ReplayLog, StartKeepsOldEntriesAndTakesTheHeader) {
    rulesStart(true);
    std::strcpy(nickname, "Zed");
    // Nickname, owner code, seed and mode must all be in place before startReplayLog, which takes
    // them into the header.
    ownerCode = 0xA1B2C3D4u;
    game.randomState = 777;
    game.mode = ModeExtended;
    startReplayLog();
    // Extended mode reads its score from index 2, and the next recordMove brings the 12 into the
    // record.
    game.score[2] = 12;
    recordMove(2, 7, 8, 0);
    recordMove(4, 4, 4, 8);
    EXPECT_EQ(replayLog.current.score, 12);

    // A name entered during the game does not reach this game's record.
    std::strcpy(nickname, "Later");
    EXPECT_STREQ(replayLog.current.nickname, "Zed");

    game.randomState = 31;
    game.mode = ModeStandard;
    startReplayLog();
    const ReplayRecord& r = replayLog.current;
    EXPECT_EQ(r.seed, 31u);
    EXPECT_EQ(r.mode, 0);
    EXPECT_EQ(r.entryCount, 0);
    EXPECT_EQ(r.score, 0);
    EXPECT_STREQ(r.nickname, "Later");
    EXPECT_EQ(r.ownerCode, 0xA1B2C3D4u);
    // "Later" and its NUL fill bytes 0 to 5. The rest has to be zero so that no leftover bytes
    // travel with the record.
    for (int i = 6; i < NicknameSize; ++i) EXPECT_EQ(r.nickname[i], 0);
    EXPECT_EQ(r.entries[0], 0x0872);   // kept, never read again
    EXPECT_EQ(r.entries[1], 0x8444);
}

TEST(ReplayLog, NothingIsRecordedWhilePlaying) {
    rulesStart(true);
    game.randomState = 5;
    newGame();
    recordMove(1, 1, 2, 2);
    const ReplayRecord before = replayLog.current;
    replayLog.playing = true;
    // Seed and mode differ from the recorded ones, so a newGame that still restarted the log would
    // show in the header.
    game.randomState = 999;
    game.mode = ModeExtended;
    newGame();
    recordMove(3, 3, 4, 4);
    const ReplayRecord& r = replayLog.current;
    EXPECT_EQ(r.seed, before.seed);
    EXPECT_EQ(r.mode, before.mode);
    EXPECT_EQ(r.entryCount, 1);
    EXPECT_EQ(r.entries[0], packMove(1, 1, 2, 2));
    // The flag is global; left set, it would keep later games from being recorded.
    replayLog.playing = false;
}

TEST(ReplayLog, CopiesOwnExactlyTheirEntries) {
    rulesStart(true);
    std::strcpy(nickname, "Ann");
    ownerCode = 42;
    game.randomState = 8;
    startReplayLog();
    for (int i = 0; i < 7; ++i) recordMove(i, i, 8 - i, 8 - i);
    ReplayRecord* copy = copyReplay(&replayLog.current);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->entries, replayLog.current.entries);
    EXPECT_EQ(copy->seed, 8u);
    EXPECT_EQ(copy->entryCount, 7);
    EXPECT_EQ(copy->ownerCode, 42u);
    EXPECT_STREQ(copy->nickname, "Ann");
    for (int i = 0; i < 7; ++i) EXPECT_EQ(copy->entries[i], replayLog.current.entries[i]);
    // Changing the source afterwards proves that the copy has storage of its own.
    replayLog.current.entries[0] = 0;
    EXPECT_EQ(copy->entries[0], packMove(0, 0, 8, 8));
    freeReplay(copy);

    // A copy of a copy, an empty record, and records whose count cannot be right.
    ReplayRecord empty;
    // A record without moves still yields a real copy, so nullptr from copyReplay means a refusal
    // and not "nothing to copy".
    ReplayRecord* emptyCopy = copyReplay(&empty);
    ASSERT_NE(emptyCopy, nullptr);
    EXPECT_EQ(emptyCopy->entryCount, 0);
    freeReplay(emptyCopy);
    ReplayRecord bad = replayLog.current;
    bad.entryCount = -1;
    EXPECT_EQ(copyReplay(&bad), nullptr);
    // One more than the 500 entries a record may have.
    bad.entryCount = 501;
    EXPECT_EQ(copyReplay(&bad), nullptr);
    EXPECT_EQ(copyReplay(nullptr), nullptr);
    freeReplay(nullptr);
    freeReplay(&replayLog.current);   // never released
    // Entry 1 is checked because entry 0 was overwritten above.
    EXPECT_EQ(replayLog.current.entries[1], packMove(1, 1, 7, 7));
}

TEST(ReplayLog, HeaderImage) {
    ReplayRecord r;
    r.seed = 0x01020304u;
    r.entryCount = 300;
    r.score = -2;
    r.mode = 2;
    std::memcpy(r.nickname, "Bo\0garbage12345", 16);
    r.ownerCode = 0xDEADBEEFu;
    uint8_t image[ReplayHeaderSize];
    std::memset(image, 0xAA, sizeof image);
    writeReplayHeader(r, image);
    const uint8_t expected[ReplayHeaderSize] = {0x04, 0x03, 0x02, 0x01, 0x2C, 0x01, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF,
                                                0x02, 0x00, 0x00, 0x00, 'B',  'o',  0,    0,    0,    0,    0,    0,
                                                0,    0,    0,    0,    0,    0,    0,    0,    0xEF, 0xBE, 0xAD, 0xDE};
    EXPECT_EQ(0, std::memcmp(image, expected, sizeof image));

    ReplayRecord back;
    ASSERT_TRUE(readReplayHeader(image, &back));
    EXPECT_EQ(back.seed, r.seed);
    EXPECT_EQ(back.entryCount, 300);
    EXPECT_EQ(back.score, -2);
    EXPECT_EQ(back.mode, 2);
    EXPECT_STREQ(back.nickname, "Bo");
    EXPECT_EQ(back.ownerCode, r.ownerCode);
    EXPECT_EQ(back.entries, nullptr);

    // Untrusted images: a name without its NUL is cut to 15 letters; impossible counts are refused.
    uint8_t hostile[ReplayHeaderSize];
    std::memcpy(hostile, expected, sizeof hostile);
    std::memset(hostile + 16, 'Q', 16);
    ASSERT_TRUE(readReplayHeader(hostile, &back));
    EXPECT_EQ(std::strlen(back.nickname), 15u);
    for (uint32_t count : {501u, 0xFFFFFFFFu, 0x80000000u}) {
        hostile[4] = static_cast<uint8_t>(count);
        hostile[5] = static_cast<uint8_t>(count >> 8);
        hostile[6] = static_cast<uint8_t>(count >> 16);
        hostile[7] = static_cast<uint8_t>(count >> 24);
        ReplayRecord untouched;
        untouched.seed = 9;
        EXPECT_FALSE(readReplayHeader(hostile, &untouched)) << count;
        EXPECT_EQ(untouched.seed, 9u);
    }
}

TEST(ReplayLog, OwnerCodeIsMadeOnceAndKept) {
    rulesStart(true);
    const std::string path = platformDataDir() + "owner.dat";
    EXPECT_FALSE(platformFileExists(path));
    const uint32_t first = loadOwnerCode();
    EXPECT_EQ(ownerCode, first);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(platformReadFile(path, &bytes));
    ASSERT_EQ(bytes.size(), 4u);
    // The file holds the code low byte first. The top byte is widened to unsigned before the
    // shift, since a value of 128 or more would overflow a signed int.
    EXPECT_EQ(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24), first);
    // With the global cleared, the same value can only come back from the file.
    ownerCode = 0;
    EXPECT_EQ(loadOwnerCode(), first);

    const uint8_t stored[4] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_TRUE(platformWriteFileAtomic(path, stored, 4));
    EXPECT_EQ(loadOwnerCode(), 0x12345678u);
    // A damaged file is replaced by a fresh code.
    const uint8_t shortFile[2] = {1, 2};
    ASSERT_TRUE(platformWriteFileAtomic(path, shortFile, 2));
    const uint32_t fresh = loadOwnerCode();
    ASSERT_TRUE(platformReadFile(path, &bytes));
    // The replacement must also reach the disk at full length, or the next load would make yet
    // another code.
    EXPECT_EQ(bytes.size(), 4u);
    ownerCode = 0;
    EXPECT_EQ(loadOwnerCode(), fresh);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Replay files handed to the game (with --play at start, dropped on its window, or passed on by a second
// start): a good one is played to the notice "Replay finished" with its final score, "Stop" brings the
// game back; anything else is refused with a notice naming the file, and nothing of the player's is changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/frame.h"
#include "online/replayfile.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "replay/verify.h"
#include "rules/board.h"
#include "screen/playback.h"
#include "support/recorded_game.h"
#include "support/test_support.h"
#include "ui/options.h"

namespace {

// Past the title, no tutorial, a few frames on the board, then the end.
const char* const Script = "key space\nwait 3\nsoft right\nwait 40\n";

void writeBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void writeRecord(const std::string& path, int moves) {
    ReplayRecord record;
    record.seed = RecordedGameSeed;
    record.mode = RecordedGameMode;
    record.entryCount = moves;
    std::vector<MoveEntry> entries(recordedGameMoves, recordedGameMoves + moves);
    record.entries = entries.data();
    std::string error;
    ASSERT_TRUE(writeReplayFile(path, record, &error)) << error;
}

TEST(DroppedReplays, AGoodFileIsPlayedAndTheRestIsRefusedWithTheFileNamed) {
    struct Case {
        const char* name;
        std::string file;   // under the data folder
        int moves;          // of a written record; -1: bytes instead, -2: no file at all
        std::string bytes;
        std::string notice;   // after "FILE: " ("" when the replay plays)
    };
    const Case cases[] = {
        {"a good replay", "good.mrp", 20, "", ""},
        {"not a replay", "photo.mrp", -1, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'x'),
         "not a Marbolo replay file"},
        {"empty", "empty.mrp", -1, "", "not a Marbolo replay file"},
        {"too short to watch", "short.mrp", 2, "", "the replay has fewer than 3 moves; there is nothing to watch"},
        {"gone before the game read it", "gone $(touch pwned).mrp", -2, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshStart();
        const std::string path = testDataDir() + c.file;
        if (c.moves >= 0) writeRecord(path, c.moves);
        if (c.moves == -1) writeBytes(path, c.bytes);
        // The first run makes the save file; what a handed-over file does must leave it as it is.
        ASSERT_EQ(runScript(Script), 0);
        const std::string saved = readTextFile(testDataDir() + "sstate.dat");
        ASSERT_FALSE(saved.empty());

        bool played = false;
        resetShellState();   // a second start of the program
        startPumpHook();
        onPump = [&](long) { played = played || playback.active; };
        platformRequestPlay(path);
        ASSERT_EQ(runScript(Script), 0);
        stopPumpHook();

        std::vector<std::string> notices;
        for (const std::string& text : headlessNotices())
            if (text.rfind(path + ": ", 0) == 0) notices.push_back(text.substr(path.size() + 2));
        if (c.moves == -2) {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].rfind("cannot read", 0), 0u) << notices[0];
            EXPECT_FALSE(platformFileExists(testDataDir() + "pwned"));
        } else if (c.notice.empty()) {
            EXPECT_TRUE(notices.empty());
            EXPECT_TRUE(played);
        } else {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0], c.notice);
            EXPECT_FALSE(played);
        }
        EXPECT_EQ(readTextFile(testDataDir() + "sstate.dat"), saved) << "the player's game is untouched";
        std::string left;
        EXPECT_FALSE(platformTakePlayRequest(&left)) << "the request was used up";
    }
}

// Pixels of the last presented frame as light as the message panel's fill (a pale grey, lighter than
// anything of the board but a ball's highlight).
long panelPixels() {
    int width = 0, height = 0;
    const std::vector<uint16_t>& frame = headlessLastFrame(&width, &height);
    long count = 0;
    for (uint16_t pixel : frame) count += (pixel >> 11) >= 28 && ((pixel >> 5) & 63) >= 58 && (pixel & 31) >= 28;
    return count;
}

std::string playbackDump() {
    std::string out;
    appendPlayDump(out);
    const size_t at = out.find(",\"playback\"");
    return at == std::string::npos ? "" : out.substr(at);
}

// A replay file watched on its own (named with --play at start, or dropped on the window) says when its
// last move has been played: the notice with the final score over the final board, still on the playback
// screen, until "Stop" brings back the game as it was.
TEST(DroppedReplays, AWatchedFileEndsWithTheFinishedNoticeUntilStop) {
    constexpr int Moves = 12;
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped on the window" : "--play at start");
        freshStart();
        const std::string path = testDataDir() + "watched.mrp";
        writeRecord(path, Moves);
        // The final score, found by the rules alone.
        ReplayRecord record;
        std::vector<MoveEntry> entries(recordedGameMoves, recordedGameMoves + Moves);
        record.seed = RecordedGameSeed;
        record.mode = RecordedGameMode;
        record.entryCount = Moves;
        record.entries = entries.data();
        int32_t finalScore = -1;
        record.score = 0;
        verifyReplay(record, &finalScore);
        ASSERT_GT(finalScore, 0) << "a replay that scores shows that the notice names the score reached";

        if (dropped) {
            ASSERT_EQ(runScript(Script), 0);   // the save file of a player who has played before
            resetShellState();
            platformRequestPlay(path);
        } else {
            PlatformOptions options = platformOptions();
            options.playFile = path;
            platformSetOptions(options);
        }

        std::string savedBefore;   // the player's game as the playback found it
        long noticeFrom = -1;      // the first pump whose frame shows the notice
        long stoppedAt = -1;
        long panelWhilePlaying = 0, panelWithNotice = 0;
        std::string noticeDump, screenWithNotice, laterScreen, laterDump, screenAfterStop, dumpAfterStop;
        int32_t scoreShown = -1;
        startPumpHook(100000);
        onPump = [&](long pump) {
            if (playback.active && savedBefore.empty()) savedBefore = readTextFile(testDataDir() + "sstate.dat");
            if (playback.active && !playback.done) {
                panelWhilePlaying = std::max(panelWhilePlaying, panelPixels());
                EXPECT_EQ(playbackDump().find("notice"), std::string::npos) << "no notice before the end";
            }
            if (playback.finishedNotice && noticeFrom < 0) {
                noticeFrom = pump;
                scoreShown = currentScore();
            }
            // The frame of the pump after the first notice has been presented.
            if (noticeFrom >= 0 && pump == noticeFrom + 1) {
                panelWithNotice = panelPixels();
                noticeDump = playbackDump();
                screenWithNotice = currentScreenName();
            }
            // Long after the end: still the playback screen with its notice, until "Stop".
            if (noticeFrom >= 0 && pump == noticeFrom + 200) {
                laterScreen = currentScreenName();
                laterDump = playbackDump();
                headlessQueueEvent(PlatformEvent{EventCommand, CommandSoftLeft, 0, 0});
                stoppedAt = pump;
            }
            if (stoppedAt >= 0 && pump == stoppedAt + 10) {
                screenAfterStop = currentScreenName();
                dumpAfterStop = playbackDump();
                headlessQueueEvent(PlatformEvent{EventQuit, 0, 0, 0});
            }
        };
        // Past the title (and, on a first run, no tutorial), then the playback drives the rest.
        ASSERT_EQ(runScript(dropped ? "key space\nwait 90000\n" : "key space\nwait 3\nsoft right\nwait 90000\n"), 0);
        stopPumpHook();

        ASSERT_GE(noticeFrom, 0) << "the notice never showed";
        EXPECT_EQ(scoreShown, finalScore);
        EXPECT_EQ(noticeDump, ",\"playback\":{\"index\":" + std::to_string(Moves) +
                                  ",\"phase\":\"source\",\"paused\":false,\"done\":true,\"notice\":\"Replay "
                                  "finished\\r\\nFinal score: " +
                                  std::to_string(finalScore) + "\"}");
        EXPECT_EQ(screenWithNotice, "replay");
        EXPECT_EQ(laterScreen, "replay");
        EXPECT_EQ(laterDump, noticeDump);
        // The panel is drawn into the playback's own frames (none showed while the moves were played).
        EXPECT_LT(panelWhilePlaying, 1500);
        EXPECT_GT(panelWithNotice, panelWhilePlaying + 3000) << panelWhilePlaying;
        // "Stop": the game screen again, no playback, and the player's game as it was.
        ASSERT_GE(stoppedAt, 0);
        EXPECT_EQ(screenAfterStop, "game");
        EXPECT_EQ(dumpAfterStop, "");
        EXPECT_FALSE(playback.active);
        EXPECT_FALSE(playback.finishedNotice);
        EXPECT_FALSE(savedBefore.empty());
        EXPECT_EQ(readTextFile(testDataDir() + "sstate.dat"), savedBefore) << "the player's game is untouched";
    }
}

}   // namespace

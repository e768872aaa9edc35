// Replay files handed to the running game (dropped on its window, or passed on by a second start): a good
// one is played and the game comes back; anything else is refused with a notice naming the file, and
// nothing of the player's is changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/frame.h"
#include "platform/platform.h"
#include "screen/playback.h"
#include "online/replayfile.h"
#include "replay/replaylog.h"
#include "support/recorded_game.h"
#include "support/test_support.h"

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
        std::string file;      // under the data folder
        int moves;             // of a written record; -1: bytes instead, -2: no file at all
        std::string bytes;
        std::string notice;    // after "FILE: " ("" when the replay plays)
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

}  // namespace

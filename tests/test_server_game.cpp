// The game against a real marbolo-server on loopback: scores submitted from the main menu come back in
// the world table; a slot's replay is uploaded, listed, downloaded, played and kept.
#include <gtest/gtest.h>

#include <functional>

#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "online/fetch.h"
#include "platform/platform.h"
#include "replay/playback.h"
#include "replay/slots.h"
#include "rules/board.h"
#include "screen/view.h"
#include "support/test_support.h"
#include "test_server_support.h"
#include "ui/message.h"

namespace {

const std::string serverProgram = std::string(MARBOLO_BINARY_DIR) + "/server/marbolo-server";
constexpr int KeyEnterCode = 13;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string narrow(const char16_t* text) {
    std::string out;
    for (const char16_t* p = text; p && *p; ++p) out.push_back(static_cast<char>(*p));
    return out;
}

struct Step {
    std::string screen;
    std::function<void()> act;
    std::function<bool()> ready = nullptr;   // when set, the step waits for it as well
};

Step choose(int item) {
    return {"replaymenu", [item] {
                headlessQueuePopupAnswer(item);
                queueKey(KeyEnterCode);
            }};
}
Step answer(bool confirm) {
    return {"message", [confirm] { queueSoft(confirm ? CommandSoftLeft : CommandSoftRight); }};
}

class GameAgainstServer : public ::testing::Test {
protected:
    std::string folder;
    pid_t server = -1;
    int port = 0;

    void SetUp() override {
        recordedScores();   // re-played once, before the game's own start below
        folder = makeTempFolder("game");
        port = freeLoopbackPort();
        server = fork();
        if (server == 0) {
            FILE* log = std::fopen((folder + "/server.log").c_str(), "w");
            if (log) dup2(fileno(log), 2);
            execl(serverProgram.c_str(), serverProgram.c_str(), "--listen", ("127.0.0.1:" + std::to_string(port)).c_str(),
                  "--db", ("sqlite:" + folder + "/db").c_str(), nullptr);
            _exit(127);
        }
        bool up = false;
        for (int i = 0; i < 500 && !up; ++i) {
            up = rawGet(port, DirectoryPath).status == 200;
            if (!up) usleep(20000);
        }
        ASSERT_TRUE(up) << readTextFileForTest(folder + "/server.log");

        freshStart(240, 320);
        forgetServers();
        PlatformOptions options = platformOptions();
        options.serverUrl = "http://127.0.0.1:" + std::to_string(port);
        platformSetOptions(options);
    }
    void TearDown() override {
        stopPumpHook();
        forgetServers();
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        std::filesystem::remove_all(folder);
    }

    // The replay menu on the game screen, driven step by step; every message box's text is kept.
    std::vector<std::string> drive(const std::vector<Step>& steps) {
        std::vector<std::string> messages;
        size_t next = 0;
        long lastAction = 0;
        onPump = [&](long pump) {
            if (next >= steps.size() || pump < lastAction + 2) return;
            if (currentScreenName() != steps[next].screen) return;
            if (steps[next].ready && !steps[next].ready()) return;
            if (steps[next].screen == "message") messages.push_back(narrow(waitingMessageText));
            steps[next].act();
            lastAction = pump;
            ++next;
        };
        replayMenu();
        onPump = nullptr;
        EXPECT_EQ(next, steps.size()) << "the menu ended before every step was taken";
        return messages;
    }
};

TEST_F(GameAgainstServer, ScoresFromTheMainMenuComeBackInTheWorldTable) {
    // Someone else played before.
    ASSERT_EQ(replyWords(rawGet(port, "/scores?" + scoreQuery("Bob", 500, 0, 5, 4242)).body).at(0), "MarboloOK");
    const std::string d = testDataDir();
    const std::string script = "wait 5\nkey enter\nwait 5\nsoft right\nwait 40\nsoft right\nwait 5\nkey down\nwait 2\n"
                               "key down\nwait 2\nkey enter\nwait 5\ntext Ann Lee 2\nsoft right\nwait 30\ndump " +
                               d + "table.json\nsoft left\nwait 5\nquit\n";
    ASSERT_EQ(runScript(script), 0);
    const std::string table = readTextFile(d + "table.json");
    EXPECT_TRUE(contains(table, "\"screen\":\"scores\"")) << table;
    // The fresh game's best scores are 10 in each mode: behind Bob in Standard and Extended, alone in Advanced.
    EXPECT_TRUE(contains(table, "\"scores\":{\"tables\":[{\"place\":1,\"rows\":[[0,500,\"Bob\"],[1,10,\"AnnLee2\"]]},"
                                "{\"place\":0,\"rows\":[[0,10,\"AnnLee2\"]]},"
                                "{\"place\":0,\"rows\":[[0,10,\"AnnLee2\"],[1,5,\"Bob\"]]}],\"scroll\":0}"))
        << table;
    EXPECT_TRUE(contains(rawGet(port, "/").body, "<td>AnnLee2</td>"));
}

TEST_F(GameAgainstServer, ReplayUploadedListedDownloadedPlayedAndKept) {
    startPumpHook(60000);
    resizeFrameBuffer();
    chooseLayout(240, 320, &layoutMode, &pixelDoubling);
    initEffects();
    initGameScreen();
    viewAttached = false;
    setSoftKeys(u"Exit", u"Menu");
    std::snprintf(nickname, sizeof nickname, "%s", "Ann");

    TestReplay uploaded = recordedPrefix(60, "Ann", ownerCode);
    int32_t playedScore = -1;
    ASSERT_GT(uploaded.record.score, 0);
    replayLog.slots[2] = copyReplay(&uploaded.record);

    const std::vector<std::string> messages = drive({
        {"replaymenu", [] { queueKey(39); }},
        {"replaymenu", [] { queueKey(39); }},
        choose(4),     // "Upload..."
        answer(true),  // "Upload successful!"
        choose(3),     // "Delete"
        answer(true),
        choose(5),     // "Download..."
        {"list", [] { queueSoft(CommandSoftLeft); }},   // "View" the first row
        // The downloaded replay plays to its last move; its final score is the uploaded one.
        {"replay", [&] { playedScore = ::game.score[::game.mode]; queueSoft(CommandSoftLeft); },
         [] { return playback.done; }},
        answer(true),  // keep it in the slot
        {"replaymenu", [] { queueSoft(CommandSoftLeft); }},
    });
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "Upload successful!");
    EXPECT_EQ(messages[1], "Delete this replay?");
    EXPECT_EQ(messages[2], "Would you like to save this replay in the current slot?");
    EXPECT_EQ(playedScore, uploaded.record.score);

    const ReplayRecord* kept = replayLog.slots[2];
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->entryCount, 60);
    EXPECT_EQ(kept->score, uploaded.record.score);
    EXPECT_EQ(kept->mode, RecordedGameMode);
    EXPECT_EQ(kept->ownerCode, ownerCode);
    EXPECT_STREQ(kept->nickname, "Ann");
    EXPECT_EQ(std::memcmp(kept->entries, recordedGameMoves, 120), 0);
    int32_t reached = -1;
    EXPECT_EQ(verifyReplay(*kept, &reached), ReplayValid);
    EXPECT_EQ(reached, uploaded.record.score);

    // The server lists it once, under the player's name.
    std::vector<std::string> w = replyWords(rawGet(port, "/replays?z=2").body);
    ASSERT_EQ(w.size(), 7u);
    EXPECT_EQ(w[1], "1");
    EXPECT_EQ(w[2], std::to_string(uploaded.record.score));
    EXPECT_EQ(w[3], "Ann");
}

}  // namespace

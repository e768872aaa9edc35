// SPDX-License-Identifier: GPL-3.0-or-later
// The game against a real marbolo-server on loopback: scores submitted from the main menu come back in
// the world table; a slot's replay is uploaded, listed, downloaded, played and kept.
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <functional>

#include "app/assets.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "online/fetch.h"
#include "persist/bestgames.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/controls.h"
#include "screen/playback.h"
#include "screen/view.h"
#include "support/test_support.h"
#include "test_server_support.h"
#include "ui/message.h"
#include "ui/replaymenu.h"
#include "ui/scoretable.h"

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
            prctl(PR_SET_PDEATHSIG, SIGKILL);   // never outlives the test
            FILE* log = std::fopen((folder + "/server.log").c_str(), "w");
            if (log) dup2(fileno(log), 2);
            execl(serverProgram.c_str(), serverProgram.c_str(), "--listen",
                  ("127.0.0.1:" + std::to_string(port)).c_str(), "--db", ("sqlite:" + folder + "/db").c_str(), nullptr);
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

    // The replay menu (or another screen) on the game screen, driven step by step; every message box's
    // text is kept.
    std::vector<std::string> drive(const std::vector<Step>& steps, const std::function<void()>& screen = replayMenu) {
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
        screen();
        onPump = nullptr;
        EXPECT_EQ(next, steps.size()) << "the menu ended before every step was taken";
        return messages;
    }
};

// Plays the recorded game's first moves through the game's own controls, then the first legal move found
// until the game is over; the game's final score.
int32_t playToTheEnd(int recordedMoves) {
    ::game.mode = RecordedGameMode;
    ::game.randomState = RecordedGameSeed;
    gameRandomSeeded = true;
    for (int32_t& best : ::game.best) best = 0;
    newGame();
    auto move = [](int fx, int fy, int tx, int ty) {
        ::game.cursorX = fx;
        ::game.cursorY = fy;
        confirmAtCursor();
        ::game.cursorX = tx;
        ::game.cursorY = ty;
        confirmAtCursor();
        return ::game.selected == 0;
    };
    for (int i = 0; i < recordedMoves; ++i) {
        int fx, fy, tx, ty;
        unpackMove(recordedGameMoves[i], &fx, &fy, &tx, &ty);
        if (!move(fx, fy, tx, ty)) return -1;
    }
    while (!::game.gameOver) {
        bool moved = false;
        for (int from = 0; from < CellCount && !moved; ++from) {
            if (kindAt(from % 9, from / 9) == KindEmpty) continue;
            for (int to = 0; to < CellCount && !moved; ++to) {
                if (kindAt(to % 9, to / 9) != KindEmpty || !findPath(from % 9, from / 9, to % 9, to / 9)) continue;
                moved = move(from % 9, from / 9, to % 9, to / 9);
            }
        }
        if (!moved) return -1;
    }
    return ::game.score[RecordedGameMode];
}

// The scores screen's table of the recorded game's mode, as (standing, score, name) rows.
std::vector<std::string> shownRows() {
    std::vector<std::string> rows;
    if (!runningScoreTables) return rows;
    const ScoreTable& table = runningScoreTables[RecordedGameMode];
    for (int i = 0; i < table.count; ++i) {
        rows.push_back(std::to_string(table.rows[i].standing) + " " + std::to_string(table.rows[i].score) + " " +
                       table.rows[i].name);
    }
    return rows;
}

// The kept replay of a world row (found through the list), downloaded as the game does it.
ReplayRecord* downloadListed(int port, const std::string& name) {
    std::vector<std::string> w = replyWords(rawGet(port, "/replays?z=2").body);
    for (size_t i = 2; i + 3 < w.size(); i += 4) {
        if (w[i + 1] != name) continue;
        std::vector<std::string> d =
            replyWords(rawGet(port, "/replays?" + downloadQuery(std::stoi(w[i + 3]), 77)).body);
        if (d.size() != 4 || d[0] != "MarboloOK") return nullptr;
        std::vector<uint8_t> bytes = bytesOf(d[2]);
        unscrambleReplayPayload(bytes.data(), bytes.size());
        ReplayRecord* record = nullptr;
        return parseReplayPayload(bytes.data(), bytes.size(), &record) == PayloadOk ? record : nullptr;
    }
    return nullptr;
}

// A game ended with a new best: "Online..." uploads it before the score request, and its row comes back.
// A game of more than 500 moves is proven by its first 500: the row holds the score reached with them.
TEST_F(GameAgainstServer, ANewBestIsUploadedByOnlineAndComesBackAsARow) {
    startPumpHook(60000);
    initGameScreen();
    viewAttached = false;
    std::snprintf(nickname, sizeof nickname, "%s", "Ann");
    // A claim of someone without a game is no row.
    ASSERT_EQ(replyWords(rawGet(port, "/scores?" + scoreQuery("Cheat", 1000000, 1000000, 1000000, 5)).body).at(0),
              "MarboloOK");

    const struct {
        int recordedMoves;
        bool beyond500;
    } sides[] = {{200, false}, {500, true}};
    for (const auto& side : sides) {
        SCOPED_TRACE(side.recordedMoves);
        std::filesystem::remove(programFilePath(BestGamesFileName));
        const int32_t final = playToTheEnd(side.recordedMoves);
        ASSERT_GT(final, 0);
        EXPECT_EQ(::game.best[RecordedGameMode], final);
        BestGames kept;
        ASSERT_TRUE(loadBestGames(&kept));
        const BestGame& best = kept.modes[RecordedGameMode];
        ASSERT_TRUE(best.present);
        EXPECT_FALSE(best.sent);
        const int32_t proven = best.record.score;
        if (side.beyond500) {
            EXPECT_EQ(best.record.entryCount, 500);
            EXPECT_EQ(proven, RecordedGameScore);   // the score with the first 500 moves
            EXPECT_GE(final, proven);
        } else {
            EXPECT_GT(best.record.entryCount, side.recordedMoves);
            EXPECT_LT(best.record.entryCount, 500);
            EXPECT_EQ(proven, final);
        }

        std::vector<std::string> shown;
        const std::vector<std::string> messages = drive(
            {
                answer(false),   // "Online..."
                {"scores",
                 [&] {
                     shown = shownRows();
                     queueSoft(CommandSoftLeft);
                 }},
            },
            showScores);
        ASSERT_EQ(messages.size(), 1u);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown[0], "0 " + std::to_string(proven) + " Ann");
        for (const std::string& row : shown) EXPECT_EQ(row.find("Cheat"), std::string::npos) << row;
        ASSERT_TRUE(loadBestGames(&kept));
        EXPECT_TRUE(kept.modes[RecordedGameMode].sent);

        // The row's game downloads and plays to its score; its owner field is not the player's owner code.
        ReplayRecord* back = downloadListed(port, "Ann");
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->score, proven);
        EXPECT_NE(back->ownerCode, ownerCode);
        int32_t reached = -1;
        EXPECT_EQ(verifyReplay(*back, &reached), ReplayValid);
        EXPECT_EQ(reached, proven);
        freeReplay(back);
    }
    EXPECT_FALSE(contains(rawGet(port, "/").body, "Cheat"));
}

// The nickname belongs to someone else: the player is told so and chooses another, under which the best
// game is uploaded and shown.
TEST_F(GameAgainstServer, ANicknameOfAnotherPlayerIsSaidAsSuchAndAnotherCanBeChosen) {
    startPumpHook(60000);
    initGameScreen();
    viewAttached = false;
    TestReplay theirs = recordedPrefix(40, "Ann", ownerCode + 1);
    ASSERT_EQ(replyWords(rawGet(port, "/replays?" + uploadQuery(theirs.record)).body).at(0), "MarboloOK");
    std::snprintf(nickname, sizeof nickname, "%s", "Ann");
    const int32_t final = playToTheEnd(100);
    ASSERT_GT(final, 0);

    std::vector<std::string> shown;
    const std::vector<std::string> messages = drive(
        {
            answer(false),   // "Online..."
            {"message",
             [] {
                 headlessQueueTextAnswer(u"Ann 2");
                 queueSoft(CommandSoftLeft);
             }},
            {"scores",
             [&] {
                 shown = shownRows();
                 queueSoft(CommandSoftLeft);
             }},
        },
        showScores);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], "The nickname Ann belongs to another player. Please choose another nickname.");
    EXPECT_STREQ(nickname, "Ann2");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "0 " + std::to_string(final) + " Ann2");
    EXPECT_EQ(shown[1], "1 " + std::to_string(theirs.record.score) + " Ann");

    // Cancelling the choice keeps the nickname and asks nothing more.
    std::snprintf(nickname, sizeof nickname, "%s", "Ann");
    std::filesystem::remove(programFilePath(BestGamesFileName));
    ASSERT_GT(playToTheEnd(100), 0);
    const std::vector<std::string> cancelled = drive(
        {
            answer(false),
            {"message",
             [] {
                 headlessQueueTextAnswer(u"");
                 queueSoft(CommandSoftLeft);
             }},
        },
        showScores);
    EXPECT_EQ(cancelled.size(), 2u);
    EXPECT_STREQ(nickname, "Ann");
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
        choose(4),      // "Upload..."
        answer(true),   // "Upload successful!"
        choose(3),      // "Delete"
        answer(true),
        choose(5),                                      // "Download..."
        {"list", [] { queueSoft(CommandSoftLeft); }},   // "View" the first row
        // The downloaded replay plays to its last move; its final score is the uploaded one.
        {"replay",
         [&] {
             playedScore = ::game.score[::game.mode];
             queueSoft(CommandSoftLeft);
         },
         [] { return playback.done; }},
        answer(true),   // keep it in the slot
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
    // The owner code stays on the server: the download carries a stand-in, and still plays.
    EXPECT_NE(kept->ownerCode, ownerCode);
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

}   // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The replay menu's online items against a loopback replay store: a downloaded replay played, then
// discarded or kept; uploads (ownership, nickname taken over and saved); the whole round trip of a slot;
// and the slots kept across an exit and a restart of the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "online/fetch.h"
#include "online/payload.h"
#include "online/protocol.h"
#include "persist/savestate.h"
#include "platform/headless/script.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "replay/verify.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/playback.h"
#include "screen/view.h"
#include "support/http_server.h"
#include "support/recorded_game.h"
#include "support/test_support.h"
#include "ui/message.h"
#include "ui/replaymenu.h"
#include "ui/text.h"

namespace {

constexpr int KeyEnterCode = 13;

std::string narrow(const char16_t* text) {
    std::string out;
    for (const char16_t* p = text; p && *p; ++p) out.push_back(static_cast<char>(*p));
    return out;
}

std::string queryValue(const std::string& target, const std::string& key) {
    const size_t at =
        target.find("&" + key + "=") != std::string::npos ? target.find("&" + key + "=") : target.find("?" + key + "=");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 2;
    const size_t end = target.find('&', start);
    return target.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A replay store on loopback that keeps what is uploaded and hands it out again, as the server would.
struct ReplayStore {
    struct Kept {
        int32_t score;
        std::string name;
        int32_t mode;
        std::string letters;
    };
    std::mutex mutex;
    std::map<int32_t, Kept> kept;
    int32_t nextId = 100;

    TestAnswer answer(const std::string& target) {
        TestAnswer a;
        if (target == DirectoryPath) {
            a.body = testServerUrl() + "/replays\n" + testServerUrl() + "/scores\n";
            return a;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (target.rfind("/replays?z=1", 0) == 0) {
            kept[nextId++] = Kept{std::stoi(queryValue(target, "a")), queryValue(target, "b"),
                                  std::stoi(queryValue(target, "d")), queryValue(target, "f")};
            a.body = "MarboloOK";
        } else if (target.rfind("/replays?z=2", 0) == 0) {
            a.body = "MarboloOK " + std::to_string(kept.size()) + "\n";
            for (const auto& [id, k] : kept)
                a.body += std::to_string(k.score) + " " + k.name + " " + std::to_string(k.mode) + " " +
                          std::to_string(id) + "\n";
            a.body += "MarboloEND";
        } else if (target.rfind("/replays?z=3", 0) == 0) {
            const int32_t id = std::stoi(queryValue(target, "a")) ^ std::stoi(queryValue(target, "b"));
            auto found = kept.find(id);
            if (found == kept.end()) {
                a.body = "NoSuchReplay";
            } else {
                const int32_t bytes = static_cast<int32_t>(found->second.letters.size() / 2);
                a.body =
                    "MarboloOK " + std::to_string(encodeByteCount(bytes)) + " " + found->second.letters + " MarboloEND";
            }
        } else {
            a.status = 404;
        }
        return a;
    }
    // Keeps a record as an upload of it would have.
    void put(const ReplayRecord& record) {
        std::vector<uint8_t> payload;
        buildReplayPayload(record, &payload);
        scrambleReplayPayload(payload.data(), payload.size());
        std::string letters;
        for (uint8_t b : payload) {
            letters.push_back(static_cast<char>('A' + (b & 15)));
            letters.push_back(static_cast<char>('A' + (b >> 4)));
        }
        std::lock_guard<std::mutex> lock(mutex);
        kept[nextId++] = Kept{record.score, record.nickname, record.mode, letters};
    }
};

// A record of the recorded game's first `entries` moves with its true score.
ReplayRecord* recordedRecord(int entries, const char* name) {
    ReplayRecord source = recordedReplay(entries, 0, name);
    ReplayRecord* record = copyReplay(&source);
    int32_t score = 0;
    verifyReplay(*record, &score);
    record->score = score;
    return record;
}

struct Step {
    std::string screen;
    std::function<void()> act;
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
Step onList(int softKey) {
    return {"list", [softKey] { queueSoft(softKey); }};
}
Step leave() {
    return {"replaymenu", [] { queueSoft(CommandSoftLeft); }};
}

class ReplayMenuOnlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        startGameScreen(240, 320);
        forgetServers();
        startPumpHook(200000);
        setSoftKeys(u"Exit", u"Menu");
        ASSERT_NE(startTestServer([this](const std::string& target) { return store.answer(target); }), 0);
        PlatformOptions options = platformOptions();
        options.serverUrl = testServerUrl();
        platformSetOptions(options);
    }
    void TearDown() override {
        stopPumpHook();
        stopTestServer();
        forgetServers();
    }

    // Runs the replay menu through the steps; message texts are kept in `messages`. A playback is
    // stopped once it has played its last move, after its final score was noted in `playedScore`.
    void drive(const std::vector<Step>& steps) {
        size_t next = 0;
        long lastAction = 0;
        messages.clear();
        playedScores.clear();
        onPump = [&](long pump) {
            const std::string screen = currentScreenName();
            if (screen == "replay") {
                if (playback.done && pump >= lastAction + 2) {
                    playedScores.push_back(currentScore());
                    queueSoft(CommandSoftLeft);   // "Stop"
                    lastAction = pump;
                }
                return;
            }
            if (next >= steps.size() || pump < lastAction + 2) return;
            if (screen != steps[next].screen) return;
            if (screen == "message") messages.push_back(narrow(waitingMessageText));
            steps[next].act();
            lastAction = pump;
            ++next;
        };
        replayMenu();
        onPump = nullptr;
        EXPECT_EQ(next, steps.size()) << "the menu ended before every step was taken";
    }
    std::vector<std::string> exchangeRequests() {
        std::vector<std::string> out;
        for (const TestRequest& r : testServerRequests())
            if (r.target != DirectoryPath) out.push_back(r.target.substr(0, 12));
        return out;
    }

    ReplayStore store;
    std::vector<std::string> messages;
    std::vector<int32_t> playedScores;
};

const char* const KeepQuestion = "Would you like to save this replay in the current slot?";
const char* const OverwriteQuestion = "Overwrite the current slot to save this downloaded replay?";

TEST_F(ReplayMenuOnlineTest, ADownloadedReplayIsPlayedThenDiscardedOrKept) {
    ReplayRecord* online = recordedRecord(40, "Bob");
    store.put(*online);
    struct Case {
        const char* name;
        bool filled;
        std::vector<Step> answers;
        std::vector<std::string> questions;
        bool stored;
    } cases[] = {
        {"cancelled", false, {answer(false)}, {KeepQuestion}, false},
        {"kept in an empty slot", false, {answer(true)}, {KeepQuestion}, true},
        {"overwrite cancelled", true, {answer(true), answer(false)}, {KeepQuestion, OverwriteQuestion}, false},
        {"overwrite confirmed", true, {answer(true), answer(true)}, {KeepQuestion, OverwriteQuestion}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        initReplayLog();
        if (c.filled) replayLog.slots[0] = recordedRecord(5, "Ann");
        const GameState before = game;
        std::vector<Step> steps = {choose(SlotDownload), onList(CommandSoftLeft)};
        steps.insert(steps.end(), c.answers.begin(), c.answers.end());
        steps.push_back(leave());
        drive(steps);
        // Played to its end before the question, with the score of its header.
        EXPECT_EQ(playedScores, std::vector<int32_t>{online->score});
        EXPECT_EQ(messages, c.questions);
        EXPECT_EQ(std::memcmp(game.board, before.board, sizeof game.board), 0);
        const ReplayRecord* slot = replayLog.slots[0];
        if (c.stored) {
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(slot->entryCount, 40);
            EXPECT_EQ(slot->score, online->score);
            EXPECT_STREQ(slot->nickname, "Bob");
        } else if (c.filled) {
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(slot->entryCount, 5);
        } else {
            EXPECT_EQ(slot, nullptr);
        }
    }
    freeReplay(online);
}

TEST_F(ReplayMenuOnlineTest, AnotherPlayersReplayIsNotUploaded) {
    copyText(nickname, "Ann");
    replayLog.slots[2] = recordedRecord(5, "Bob");
    drive({{"replaymenu", [] { queueKey(39); }},
           {"replaymenu", [] { queueKey(39); }},
           choose(SlotUpload),
           answer(true),
           leave()});
    EXPECT_EQ(messages, std::vector<std::string>{"You can only upload your own replays"});
    EXPECT_TRUE(exchangeRequests().empty());
}

// A slot record made before the player had a nickname is uploaded under it and keeps it, also in the
// save file.
TEST_F(ReplayMenuOnlineTest, AnUploadedRecordWithoutNicknameKeepsThePlayers) {
    copyText(nickname, "Ann");
    replayLog.slots[0] = recordedRecord(5, "");
    drive({choose(SlotUpload), answer(true), leave()});
    EXPECT_EQ(messages, std::vector<std::string>{"Upload successful!"});
    EXPECT_EQ(exchangeRequests(), std::vector<std::string>{"/replays?z=1"});
    EXPECT_STREQ(replayLog.slots[0]->nickname, "Ann");

    saveState();
    initReplayLog();
    nickname[0] = 0;
    ASSERT_TRUE(loadState());
    ASSERT_NE(replayLog.slots[0], nullptr);
    EXPECT_STREQ(replayLog.slots[0]->nickname, "Ann");
}

// Save the running game into a slot, upload it, delete it, download it again, keep it: it plays to the
// same final score.
TEST_F(ReplayMenuOnlineTest, ASlotGoesToTheServerAndComesBack) {
    copyText(nickname, "Ann");
    ASSERT_TRUE(startRecordedGame(80));
    const int32_t finalScore = currentScore();
    ASSERT_GT(finalScore, 0);

    drive({choose(SlotSaveHere), choose(SlotPlay), choose(SlotUpload), answer(true), choose(SlotDelete), answer(true),
           choose(SlotDownload), onList(CommandSoftLeft), answer(true), choose(SlotPlay), leave()});
    EXPECT_EQ(messages, (std::vector<std::string>{"Upload successful!", "Delete this replay?", KeepQuestion}));
    // Played from the slot, after the download, and from the slot again: the same final score each time.
    EXPECT_EQ(playedScores, (std::vector<int32_t>{finalScore, finalScore, finalScore}));
    ASSERT_NE(replayLog.slots[0], nullptr);
    EXPECT_EQ(replayLog.slots[0]->entryCount, 80);
    EXPECT_EQ(replayLog.slots[0]->score, finalScore);
    EXPECT_EQ(exchangeRequests(), (std::vector<std::string>{"/replays?z=1", "/replays?z=2", "/replays?z=3"}));
    EXPECT_EQ(currentScore(), finalScore);   // the running game is back
}

// A running game of some moves is saved into slot 1 through the whole program; the slots are written at
// exit and come back with the next start.
TEST(ReplaySlotsAcrossRuns, SlotsSurviveExitAndRestart) {
    freshStart(240, 320);
    resetGameState();
    viewAttached = false;
    ASSERT_TRUE(startRecordedGame(60));
    const int32_t score = currentScore();
    ASSERT_GT(score, 0);
    saveState();

    const std::string first = testDataDir() + "first.json";
    const std::string second = testDataDir() + "second.json";
    // Title, main menu, "replay", slot 2, "Save here", out of both menus, "Exit".
    ASSERT_EQ(runScript("key space\nwait 3\nsoft right\nwait 3\nkey down\nwait 2\nkey down\nwait 2\nkey down\n"
                        "wait 2\nkey enter\nwait 3\nkey right\nwait 2\npopup 1\nkey enter\nwait 4\ndump " +
                        first + "\nsoft left\nwait 3\nsoft left\nwait 3\nsoft left\nwait 3\n"),
              0);
    const std::string expectedSlots = "\"slots\":[null,{\"nickname\":\"\",\"score\":" + std::to_string(score) +
                                      ",\"mode\":2,\"entryCount\":60},null,null,null,null,null,null,null]";
    const std::string a = readTextFile(first);
    EXPECT_NE(a.find("\"replayMenu\":{\"slot\":1}"), std::string::npos) << a;
    EXPECT_NE(a.find(expectedSlots), std::string::npos) << a;

    // A new process: the shell, the game and the replay log as at program start.
    resetShellState();
    resetGameState();
    initReplayLog();
    ASSERT_EQ(runScript("key space\nwait 3\ndump " + second + "\n"), 0);
    const std::string b = readTextFile(second);
    EXPECT_NE(b.find("\"screen\":\"game\""), std::string::npos) << b;
    EXPECT_NE(b.find(expectedSlots), std::string::npos) << b;
}

}   // namespace

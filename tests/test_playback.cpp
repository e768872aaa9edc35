// SPDX-License-Identifier: GPL-3.0-or-later
// Replay playback: a recorded game re-created exactly, the pacing of the steps, "Pause" / "Resume",
// "Stop" restoring the interrupted game, the snapshot's layout and the records that are not played.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cues.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/controls.h"
#include "screen/playback.h"
#include "screen/view.h"
#include "support/test_support.h"
#include "ui/options.h"

namespace {

PlatformEvent softEvent(int command) { return PlatformEvent{EventCommand, command, 0, 0}; }
const PlatformEvent SoftLeft = softEvent(CommandSoftLeft);
const PlatformEvent SoftRight = softEvent(CommandSoftRight);

std::string labels() {
    const char16_t* l = nullptr;
    const char16_t* r = nullptr;
    softKeyLabels(&l, &r);
    std::string out;
    for (const char16_t* p = l; *p; ++p) out.push_back(static_cast<char>(*p));
    out += "|";
    for (const char16_t* p = r; *p; ++p) out.push_back(static_cast<char>(*p));
    return out;
}

bool sameGame(const GameState& a, const GameState& b) { return std::memcmp(&a, &b, sizeof(GameState)) == 0; }

// Plays a game through the play controls as a player would: the first ball (in board order) that has a
// free path to some empty cell, moved to the empty cell found first from the far end of the board.
// Returns the number of moves made.
int playMoves(int count) {
    int made = 0;
    while (made < count && !game.gameOver) {
        bool moved = false;
        for (int from = 0; from < CellCount && !moved; ++from) {
            if (game.board[from] == KindEmpty || game.board[from] == KindRock) continue;
            for (int to = CellCount - 1 - (made * 7) % CellCount, n = 0; n < CellCount && !moved; ++n) {
                const int t = (to + n) % CellCount;
                if (game.board[t] != KindEmpty || !findPath(from / 9, from % 9, t / 9, t % 9)) continue;
                game.cursorX = from / 9;
                game.cursorY = from % 9;
                confirmAtCursor();
                game.cursorX = t / 9;
                game.cursorY = t % 9;
                confirmAtCursor();
                moved = true;
            }
        }
        if (!moved) break;
        ++made;
    }
    return made;
}

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        freshStart();
        startPumpHook(100000);
        forgetStalePictures();   // an earlier test's game-screen pictures went with the asset store
        resizeFrameBuffer();
        resetGameState();
        selectBoardLayout();
        initReplayLog();
        initEffectPool();
        setSoftKeys(u"Exit", u"Menu");
    }
    void TearDown() override {
        stopPumpHook();
        for (ReplayRecord* r : owned) freeReplay(r);
    }

    // Records a game of `moves` moves from the seed in the mode; returns its record, its final state.
    ReplayRecord* recordGame(uint32_t seed, int mode, int moves, GameState* final) {
        game.mode = mode;
        game.randomState = seed;
        gameRandomSeeded = true;
        newGame();
        playMoves(moves);
        *final = game;
        ReplayRecord* record = copyReplay(&replayLog.current);
        owned.push_back(record);
        return record;
    }

    // A running game to interrupt: a few moves, a ball selected, a path preview showing.
    void interruptedGame() {
        game.mode = ModeStandard;
        game.randomState = 777;
        newGame();
        playMoves(4);
        game.best[0] = 55;
        game.best[1] = 66;
        game.best[2] = 77;
        for (int i = 0; i < CellCount; ++i) {
            if (game.board[i] != KindEmpty && game.board[i] != KindRock) {
                game.cursorX = i / 9;
                game.cursorY = i % 9;
                confirmAtCursor();
                break;
            }
        }
        for (int i = 0; i < CellCount; ++i) {
            if (game.board[i] == KindEmpty && findPath(game.selX, game.selY, i / 9, i % 9)) {
                game.cursorX = i / 9;
                game.cursorY = i % 9;
                break;
            }
        }
    }

    std::vector<ReplayRecord*> owned;
};

TEST_F(PlaybackTest, ARecordedGameIsReproducedAndTheInterruptedGameComesBack) {
    struct Case {
        uint32_t seed;
        int mode;
        int moves;
    } cases[] = {{20240601u, ModeStandard, 40}, {99u, ModeAdvanced, 30}, {31273131u, ModeExtended, 45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        resetGameState();
        initReplayLog();
        GameState recordedEnd;
        ReplayRecord* record = recordGame(c.seed, c.mode, c.moves, &recordedEnd);
        ASSERT_GE(record->entryCount, 20);

        interruptedGame();
        ASSERT_EQ(game.selected, 1);
        ASSERT_GT(pathList.count, 0);
        const GameState before = game;
        const ReplayRecord current = replayLog.current;
        std::vector<MoveEntry> currentMoves(current.entries, current.entries + current.entryCount);

        GameState replayedEnd;
        bool sawDone = false;
        int32_t heldBest = 0;
        std::string runningLabels;
        onPump = [&](long) {
            if (runningLabels.empty()) {
                runningLabels = labels();
                heldBest = currentBest();
            }
            if (playback.done && !sawDone) {
                sawDone = true;
                replayedEnd = game;
                headlessQueueEvent(SoftLeft);   // "Stop"
            }
        };
        playReplay(record);

        ASSERT_TRUE(sawDone);
        EXPECT_EQ(runningLabels, "Stop|Pause");
        EXPECT_EQ(heldBest, 1000000);
        EXPECT_EQ(std::memcmp(replayedEnd.board, recordedEnd.board, CellCount), 0);
        EXPECT_EQ(replayedEnd.score[c.mode], recordedEnd.score[c.mode]);
        EXPECT_EQ(replayedEnd.score[c.mode], record->score);
        EXPECT_EQ(std::memcmp(replayedEnd.announced, recordedEnd.announced, 3), 0);
        EXPECT_EQ(replayedEnd.randomState, recordedEnd.randomState);
        EXPECT_EQ(replayedEnd.gameOver, recordedEnd.gameOver);

        // The interrupted game, its record and the labels are as they were; the path preview is empty.
        EXPECT_TRUE(sameGame(game, before));
        EXPECT_EQ(pathList.count, 0);
        EXPECT_FALSE(replayLog.playing);
        EXPECT_EQ(replayLog.current.seed, current.seed);
        EXPECT_EQ(replayLog.current.entryCount, current.entryCount);
        EXPECT_EQ(
            std::vector<MoveEntry>(replayLog.current.entries, replayLog.current.entries + replayLog.current.entryCount),
            currentMoves);
        EXPECT_EQ(labels(), "Exit|Menu");
        EXPECT_FALSE(playback.active);
    }
}

// A record whose first source is two columns right of the cursor's start (4, 4): steps on passes 70
// and 78 walk there, the one on 86 selects.
ReplayRecord* walkingRecord(std::vector<ReplayRecord*>* owned) {
    ReplayRecord source;
    MoveEntry moves[3] = {packMove(6, 4, 6, 0), packMove(0, 0, 1, 1), packMove(2, 2, 3, 3)};
    source.entries = moves;
    source.entryCount = 3;
    source.seed = 5;
    source.mode = ModeStandard;
    ReplayRecord* record = copyReplay(&source);
    owned->push_back(record);
    return record;
}

TEST_F(PlaybackTest, PacingAndPause) {
    struct Case {
        const char* name;
        std::vector<long> toggles;    // passes in whose frame "Pause" / "Resume" is pressed
        std::vector<long> expected;   // passes of the first three steps
    } cases[] = {
        {"no pause", {}, {70, 78, 86}},
        {"pause and resume within one step interval", {71, 74}, {70, 78, 86}},
        {"pause and resume just before a step", {76, 77}, {70, 78, 86}},
        {"a pause over one step delays it to the next multiple of 8", {71, 80}, {70, 86, 94}},
        {"paused before the first step", {10, 75}, {78, 86, 94}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetGameState();
        initReplayLog();
        game.randomState = 1;
        gameRandomSeeded = true;
        newGame();
        ReplayRecord* record = walkingRecord(&owned);
        const long start = headlessPumpCount();
        int lastX = 4, lastY = 4;   // where newGame puts the cursor
        size_t lastCues = cueHistory.size();
        std::vector<long> changes;
        std::vector<std::string> pausedLabels;
        bool paused = false;
        onPump = [&](long pump) {
            const long pass = pump - start - 1;   // the pass whose frame this pump ends
            // A step either moves the cursor or confirms (which selects with a cue, or sounds "Error"); the
            // new game's own cues come before the first pass.
            if (pass >= 1 && (game.cursorX != lastX || game.cursorY != lastY || cueHistory.size() != lastCues))
                changes.push_back(pass);
            lastX = game.cursorX;
            lastY = game.cursorY;
            lastCues = cueHistory.size();
            if (playback.paused != paused) {
                paused = playback.paused;
                pausedLabels.push_back(labels());
            }
            for (long t : c.toggles)
                if (pass == t) headlessQueueEvent(SoftRight);
            if (changes.size() >= 3 && pass > 100) headlessQueueEvent(SoftLeft);
        };
        playReplay(record);
        ASSERT_GE(changes.size(), 3u);
        EXPECT_EQ(std::vector<long>(changes.begin(), changes.begin() + 3), c.expected);
        if (!c.toggles.empty()) {
            EXPECT_EQ(pausedLabels, (std::vector<std::string>{"Stop|Resume", "Stop|Pause"}));
        }
    }
}

TEST_F(PlaybackTest, StopMidWalkAndTheDumpKeys) {
    GameState recordedEnd;
    ReplayRecord* record = recordGame(4711u, ModeStandard, 10, &recordedEnd);
    interruptedGame();
    const GameState before = game;
    std::vector<std::string> dumps;
    std::vector<std::string> screens;
    const long start = headlessPumpCount();
    onPump = [&](long pump) {
        const long pass = pump - start - 1;
        if (pass == 60 || pass == 100) {
            std::string out;
            appendPlayDump(out);
            dumps.push_back(
                out.substr(out.find(",\"playback\"") == std::string::npos ? out.size() : out.find(",\"playback\"")));
            screens.push_back(currentScreenName());
        }
        if (pass == 100) headlessQueueEvent(SoftLeft);
    };
    playReplay(record);
    EXPECT_EQ(headlessPumpCount() - start, 101);   // passes 0 to 100
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_EQ(dumps[0], ",\"playback\":{\"index\":0,\"phase\":\"source\",\"paused\":false,\"done\":false}");
    EXPECT_NE(dumps[1].find("\"index\":"), std::string::npos);
    EXPECT_EQ(screens[0], "replay");
    EXPECT_TRUE(sameGame(game, before));
    EXPECT_EQ(pathList.count, 0);
    std::string after;
    appendPlayDump(after);
    EXPECT_EQ(after.find("playback"), std::string::npos);
}

TEST_F(PlaybackTest, TheReplayedGameNeverTakesTheBestScore) {
    // A game played to its end in Standard mode: the replay reaches game over but the bests stay.
    GameState recordedEnd;
    ReplayRecord* record = recordGame(8u, ModeStandard, 400, &recordedEnd);
    ASSERT_EQ(recordedEnd.gameOver, 1);
    resetGameState();
    initReplayLog();
    game.randomState = 3;
    gameRandomSeeded = true;
    newGame();
    game.best[0] = 1;
    const GameState before = game;
    const uint32_t marks = bannerMark();
    bool sawDone = false;
    onPump = [&](long) {
        if (playback.done && !sawDone) {
            sawDone = true;
            EXPECT_EQ(game.gameOver, 1);
            EXPECT_EQ(game.best[0], 1000000);
            headlessQueueEvent(SoftLeft);
        }
    };
    playReplay(record);
    ASSERT_TRUE(sawDone);
    int banners[256];
    const int n = bannerSince(marks, banners, 256);
    bool gameOverBanner = false;
    for (int i = 0; i < n; ++i) {
        EXPECT_NE(banners[i], BannerHighscore);
        gameOverBanner = gameOverBanner || banners[i] == BannerGameOver;
    }
    EXPECT_TRUE(gameOverBanner);
    EXPECT_TRUE(sameGame(game, before));
}

TEST_F(PlaybackTest, RecordsThatAreNotPlayed) {
    game.randomState = 10;
    gameRandomSeeded = true;
    newGame();
    const GameState before = game;
    MoveEntry moves[3] = {packMove(4, 4, 0, 0), packMove(0, 0, 1, 1), packMove(1, 1, 2, 2)};
    for (int count : {0, 1, 2}) {
        ReplayRecord record;
        record.entries = moves;
        record.entryCount = count;
        const long pumps = headlessPumpCount();
        playReplay(&record);
        EXPECT_EQ(headlessPumpCount(), pumps) << count;
    }
    playReplay(nullptr);
    EXPECT_TRUE(sameGame(game, before));
    EXPECT_FALSE(replayLog.playing);
}

TEST_F(PlaybackTest, AQuitRequestEndsThePlaybackAndRestoresTheGame) {
    GameState recordedEnd;
    ReplayRecord* record = recordGame(12u, ModeAdvanced, 8, &recordedEnd);
    interruptedGame();
    const GameState before = game;
    const long start = headlessPumpCount();
    onPump = [&](long pump) {
        if (pump - start == 90) headlessQueueEvent(PlatformEvent{EventQuit, 0, 0, 0});
    };
    playReplay(record);
    EXPECT_TRUE(quitRequested);
    EXPECT_TRUE(sameGame(game, before));
}

// The playback script of the screenshots folder, on the real game screen, over a game recorded here.
// The shots go to MARBOLO_SHOT_DIR when it is set, else to the test's data folder.
TEST_F(PlaybackTest, TheScreenshotScriptPlaysARecordedGame) {
    initEffects();
    initGameScreen();
    GameState recordedEnd;
    ReplayRecord* record = recordGame(20261216u, ModeExtended, 30, &recordedEnd);
    ASSERT_GE(record->entryCount, 20);
    interruptedGame();
    const GameState before = game;

    std::string error;
    const std::string here = startScreenshotScript("playback.txt", &error);
    ASSERT_FALSE(here.empty()) << error;

    bool sawPause = false;
    bool sawDone = false;
    GameState replayedEnd;
    onPump = [&](long) {
        sawPause = sawPause || playback.paused;
        // The last move's turn runs frames of its own after the playback counts it done: the state that
        // counts is the one the playback shows until "Stop".
        if (playback.done) {
            sawDone = true;
            replayedEnd = game;
        }
    };
    playReplay(record);
    const bool quitAtStop = quitRequested;
    // The game screen's frames after the playback, where the script takes its last shot.
    for (int i = 0; i < 30; ++i) {
        beginFrame();
        drawGameFrame();
        endFrame();
    }
    ASSERT_EQ(chdir(here.c_str()), 0);

    EXPECT_TRUE(sawPause);
    ASSERT_TRUE(sawDone);   // the script stops the playback only after the last move
    EXPECT_EQ(std::memcmp(replayedEnd.board, recordedEnd.board, CellCount), 0);
    EXPECT_EQ(replayedEnd.score[ModeExtended], recordedEnd.score[ModeExtended]);
    EXPECT_TRUE(sameGame(game, before));
    EXPECT_FALSE(quitAtStop);   // "Stop" ended it, not the end of the script
    for (const char* name : {"playback-01-start.png", "playback-04-under-way.png", "playback-06-final-board.png",
                             "playback-07-interrupted-game-back.png"})
        EXPECT_FALSE(readTextFile(screenshotFolder() + "/" + name).empty()) << name;
}

TEST_F(PlaybackTest, SnapshotKeepsTheWholeGame) {
    for (int i = 0; i < CellCount; ++i) game.board[i] = static_cast<uint8_t>(i % 21);
    game.score[0] = 1, game.score[1] = 2, game.score[2] = 3;
    game.best[0] = 4, game.best[1] = 5, game.best[2] = 6;
    game.mode = 2;
    game.freeCount = 7;
    game.selected = 1;
    game.selX = 8;
    game.selY = 3;
    game.gameOver = 1;
    game.cursorX = 5;
    game.cursorY = 6;
    game.randomState = 0xDEADBEEFu;
    game.announced[0] = 19, game.announced[1] = 0, game.announced[2] = 11;
    gameRandomSeeded = false;
    const GameState before = game;
    GameSnapshot* snapshot = takeSnapshot();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_TRUE(sameGame(snapshot->game.state, before));
    EXPECT_FALSE(snapshot->game.randomSeeded);

    // Whatever the re-play leaves behind goes: every field, the generator's seeded flag, the path.
    game = GameState{};
    game.randomState = 1;
    gameRandomSeeded = true;
    pathList.count = 12;
    restoreSnapshot(snapshot);
    EXPECT_TRUE(sameGame(game, before));
    EXPECT_FALSE(gameRandomSeeded);
    EXPECT_TRUE(liveGame.shown);
    EXPECT_EQ(pathList.count, 0);
}

}   // namespace

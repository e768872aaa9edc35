// SPDX-License-Identifier: GPL-3.0-or-later
// The tutorial: the whole script played through with the moves each action step asks for, leaving it
// with "Exit" (at a message, in an action step, after "Hint") or a quit request, targets and hints.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/view.h"
#include "support/test_support.h"
#include "ui/message.h"
#include "ui/title.h"
#include "ui/tutorial.h"

namespace {

PlatformEvent softEvent(int command) { return PlatformEvent{EventCommand, command, 0, 0}; }
const PlatformEvent SoftLeft = softEvent(CommandSoftLeft);
const PlatformEvent SoftRight = softEvent(CommandSoftRight);

// A stylus tap on the middle of a board cell.
PlatformEvent cellTap(int column, int row) {
    const int half = boardLayout.cellSize / 2;
    return PlatformEvent{EventStylusDown, 0, cellScreenX(column) + half, cellScreenY(row) + half};
}

std::string narrow(const char16_t* text) {
    std::string out;
    for (const char16_t* p = text; p && *p; ++p) out.push_back(static_cast<char>(*p));
    return out;
}

std::string rightLabel() {
    const char16_t* l = nullptr;
    const char16_t* r = nullptr;
    softKeyLabels(&l, &r);
    return narrow(l) + "|" + narrow(r);
}

int ballCount() {
    int n = 0;
    for (uint8_t cell : game.board) n += cell != 0;
    return n;
}

// The cells a player taps in each action step to do what it asks.
const std::map<int, std::pair<int, int>> actionTaps = {
    {7, {5, 5}},  {8, {0, 2}},  {10, {4, 8}}, {11, {4, 4}}, {17, {4, 1}}, {18, {4, 0}}, {31, {4, 0}}, {32, {0, 4}},
    {36, {5, 0}}, {37, {8, 4}}, {40, {4, 0}}, {41, {4, 4}}, {44, {4, 0}}, {45, {4, 4}}, {50, {3, 0}}, {51, {0, 4}},
};

// What the player sees and does, pump by pump.
struct Observer {
    int maxStep = 0;
    std::map<int, std::string> messages;   // step -> text of its (first) message box
    std::map<int, int32_t> scoreAt;        // step -> score when its box or loop was first seen
    std::map<int, std::string> labelsAt;   // step -> soft-key labels in its own frames
    std::map<int, int> boardAt;            // step -> balls on the board when first seen
    std::vector<int> hintBoxesAt;          // steps in which a box appeared after a "Hint"
};

class TutorialTest : public ::testing::Test {
protected:
    void SetUp() override {
        freshStart();
        startPumpHook(60000);
        forgetStalePictures();   // an earlier test's game-screen pictures went with the asset store
        resizeFrameBuffer();
        resetGameState();
        selectBoardLayout();
        initReplayLog();
        initEffectPool();
        auxRandomState = 777;
        game.randomState = 4242;
        gameRandomSeeded = true;
        newGame();
        setSoftKeys(u"Exit", u"Menu");
    }
    void TearDown() override { stopPumpHook(); }

    // Answers every box with "OK" and taps each action step's cell (again every few frames, in case a tap
    // fell into the frame that drew the step's text box). exitAt: the step left with "Exit" instead;
    // hintAt: the step whose text is asked for again before it is answered.
    void playThrough(Observer* seen, int exitAt = 0, int hintAt = 0, bool exitAfterHint = false) {
        long lastInput = 0;
        bool hinted = false;
        onPump = [=, &lastInput, &hinted](long pump) mutable {
            const int step = tutorialStep;
            if (step == 0) return;
            if (step > seen->maxStep) seen->maxStep = step;
            if (!seen->scoreAt.count(step)) {
                seen->scoreAt[step] = currentScore();
                seen->boardAt[step] = ballCount();
            }
            if (waitingMessageText) {
                if (!seen->messages.count(step)) seen->messages[step] = narrow(waitingMessageText);
                if (hinted && step == hintAt && seen->hintBoxesAt.empty()) seen->hintBoxesAt.push_back(step);
                const bool leave = step == exitAt || (exitAfterHint && hinted && step == hintAt);
                headlessQueueEvent(leave ? SoftRight : SoftLeft);
                return;
            }
            if (!seen->labelsAt.count(step)) seen->labelsAt[step] = rightLabel();
            auto tap = actionTaps.find(step);
            if (tap == actionTaps.end() || pump - lastInput < 4) return;
            lastInput = pump;
            if (step == hintAt && !hinted) {
                hinted = true;
                headlessQueueEvent(SoftLeft);
                return;
            }
            if (step == exitAt) {
                headlessQueueEvent(SoftRight);
                return;
            }
            headlessQueueEvent(cellTap(tap->second.first, tap->second.second));
        };
        runTutorial();
        onPump = nullptr;
    }
};

TEST_F(TutorialTest, TheWholeScriptPlayedThrough) {
    game.score[0] = 30;
    game.best[0] = 100;
    Observer seen;
    playThrough(&seen);

    EXPECT_EQ(seen.maxStep, TutorialStepCount);
    EXPECT_EQ(tutorialStep, 0);
    EXPECT_EQ(seen.messages[1], "The goal in Marbolo is to form lines of 5 or more of the same color. ");
    EXPECT_EQ(seen.messages[6],
              "If a line was formed the player is given another turn [before the next three balls are placed on "
              "the board].");
    EXPECT_EQ(seen.messages[53], "This concludes the tutorial.\r\nGood luck and have fun :)");
    EXPECT_EQ(seen.messages.size(), 29u);   // 20 message steps and 9 action steps with a text
    // Scores made on the way: two lines of five by step 12, as its text says.
    EXPECT_EQ(seen.scoreAt[12], 10);
    EXPECT_GT(seen.scoreAt[33], seen.scoreAt[31]);   // the white or black line scored
    EXPECT_GT(seen.scoreAt[52], seen.scoreAt[50]);   // the multiplier line scored
    // Set-ups: the first black balls, the rocks cleared by the grenade.
    EXPECT_EQ(seen.boardAt[1], 2);
    EXPECT_EQ(seen.boardAt[4], 5);
    EXPECT_EQ(seen.boardAt[39], 8);   // seven rocks and the grenade
    EXPECT_EQ(seen.boardAt[42], 0);   // the grenade took the rocks and itself
    EXPECT_EQ(seen.boardAt[46], 7);   // the bucket repainted the seven balls and went
    // Labels: "Hint" / "Exit" in action steps, empty in waits.
    EXPECT_EQ(seen.labelsAt[7], "Hint|Exit");
    EXPECT_EQ(seen.labelsAt[4], "|");

    // The end: score 0, the best from before, a new game with its first three balls, the caller's labels.
    EXPECT_EQ(game.score[0], 0);
    EXPECT_EQ(game.best[0], 100);
    EXPECT_EQ(game.gameOver, 0);
    EXPECT_EQ(ballCount(), 3);
    EXPECT_EQ(game.freeCount, CellCount - 3);
    EXPECT_EQ(rightLabel(), "Exit|Menu");
    EXPECT_EQ(std::string(currentScreenName()), "");
}

TEST_F(TutorialTest, LeavingEarly) {
    struct Case {
        const char* name;
        int exitAt;
        int hintAt;
        bool exitAfterHint;
        int lastStep;
    } cases[] = {
        {"Exit at a message step", 5, 0, false, 5},          {"Exit at the text of an action step", 10, 0, false, 10},
        {"Exit in an action step's loop", 11, 0, false, 11}, {"Exit after Hint", 7, 7, true, 7},
        {"Exit at the last message", 53, 0, false, 53},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetGameState();
        selectBoardLayout();
        game.randomState = 4242;
        gameRandomSeeded = true;
        newGame();
        game.score[0] = 150;   // above the best: the ended game's score becomes the best
        game.best[0] = 100;
        setSoftKeys(u"Exit", u"Menu");
        Observer seen;
        playThrough(&seen, c.exitAt, c.hintAt, c.exitAfterHint);
        EXPECT_EQ(seen.maxStep, c.lastStep);
        if (c.exitAfterHint) {
            EXPECT_EQ(seen.hintBoxesAt, std::vector<int>{c.hintAt});
        }
        EXPECT_EQ(game.score[0], 0);
        EXPECT_EQ(game.best[0], 150);
        EXPECT_EQ(ballCount(), 3);
        EXPECT_EQ(game.gameOver, 0);
        EXPECT_EQ(rightLabel(), "Exit|Menu");
        EXPECT_FALSE(quitRequested);
    }
}

TEST_F(TutorialTest, AQuitRequestLeavesTheTutorial) {
    const int stepsToQuitIn[] = {4, 7, 12};   // a wait, an action step's text, a message
    for (int quitStep : stepsToQuitIn) {
        SCOPED_TRACE(quitStep);
        resetShellState();
        resizeFrameBuffer();
        newGame();
        int maxStep = 0;
        bool sent = false;
        onPump = [&](long) {
            maxStep = std::max(maxStep, tutorialStep);
            if (tutorialStep == quitStep && !sent) {
                sent = true;
                headlessQueueEvent(PlatformEvent{EventQuit, 0, 0, 0});
                return;
            }
            if (waitingMessageText) headlessQueueEvent(SoftLeft);
            else if (actionTaps.count(tutorialStep)) {
                auto cell = actionTaps.at(tutorialStep);
                headlessQueueEvent(cellTap(cell.first, cell.second));
            }
        };
        runTutorial();
        EXPECT_TRUE(quitRequested);
        EXPECT_EQ(maxStep, quitStep);
        EXPECT_EQ(tutorialStep, 0);
    }
}

// An action step on its own: only the target ends it, a confirm elsewhere selects and moves nothing.
TEST_F(TutorialTest, OnlyTheTargetEndsAnActionStep) {
    struct Case {
        const char* name;
        int targetX, targetY;
        std::vector<std::pair<int, int>> taps;   // the last one meets the target
        bool selectsAtTheEnd;
    } cases[] = {
        {"a given cell", 5, 5, {{0, 4}, {3, 3}, {5, 5}}, true},
        {"any ball", TargetAnyBall, TargetAnyBall, {{3, 3}, {1, 1}, {0, 4}}, true},
        {"any empty cell", TargetEmptyCell, TargetEmptyCell, {{0, 4}, {5, 5}, {2, 2}}, false},
        {"any cell", TargetAnyCell, TargetAnyCell, {{0, 4}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tutorialClearBoard();
        game.board[cellIndex(0, 4)] = KindBlack;
        game.board[cellIndex(5, 5)] = KindBlack;
        size_t next = 0;
        long last = headlessPumpCount();
        std::vector<int> selectedSeen;
        onPump = [&](long pump) {
            selectedSeen.push_back(game.selected);
            if (pump - last >= 3 && next < c.taps.size()) {
                last = pump;
                headlessQueueEvent(cellTap(c.taps[next].first, c.taps[next].second));
                ++next;
            }
        };
        EXPECT_EQ(tutorialAwaitClick(c.targetX, c.targetY, nullptr), 0);
        EXPECT_EQ(next, c.taps.size());
        for (int s : selectedSeen) EXPECT_EQ(s, 0);   // nothing was selected before the target
        EXPECT_EQ(game.selected, c.selectsAtTheEnd ? 1 : 0);
        if (c.selectsAtTheEnd) {
            EXPECT_EQ(game.selX, c.taps.back().first);
            EXPECT_EQ(game.selY, c.taps.back().second);
        }
        EXPECT_EQ(game.board[cellIndex(0, 4)], KindBlack);
        EXPECT_EQ(game.board[cellIndex(5, 5)], KindBlack);
    }
}

TEST_F(TutorialTest, HintWithoutTextDoesNothingAndWithTextShowsItAgain) {
    for (const char* text : {static_cast<const char*>(nullptr), "Throw (move) the bucket to the center..."}) {
        SCOPED_TRACE(text ? "with text" : "without text");
        tutorialClearBoard();
        game.board[cellIndex(4, 0)] = KindPaint;
        int boxes = 0;
        const char16_t* lastBox = nullptr;
        int phase = 0;
        long last = headlessPumpCount();
        onPump = [&](long pump) {
            if (waitingMessageText) {
                if (waitingMessageText != lastBox) ++boxes;
                lastBox = waitingMessageText;
                headlessQueueEvent(SoftLeft);
                return;
            }
            lastBox = nullptr;
            if (pump - last < 5) return;
            last = pump;
            if (phase == 0) headlessQueueEvent(SoftLeft);   // "Hint"
            else if (phase == 1) headlessQueueEvent(cellTap(4, 0));
            ++phase;
        };
        EXPECT_EQ(tutorialAwaitClick(4, 0, text), 0);
        EXPECT_EQ(boxes, text ? 2 : 0);
        EXPECT_EQ(game.selected, 1);
    }
}

TEST_F(TutorialTest, ConfirmIsIgnoredInWaits) {
    // Step 4 waits 40 frames: an Enter there neither selects nor ends anything early.
    tutorialClearBoard();
    int confirmsSent = 0;
    long stepFourPumps = 0;
    onPump = [&](long) {
        if (tutorialStep == 4) {
            ++stepFourPumps;
            if (confirmsSent < 5) {
                headlessQueueEvent(PlatformEvent{EventKeyDown, 13, 0, 0});
                ++confirmsSent;
            }
        } else if (waitingMessageText) {
            headlessQueueEvent(tutorialStep == 5 ? SoftRight : SoftLeft);
        }
    };
    runTutorial();
    EXPECT_EQ(stepFourPumps, 40);
    EXPECT_EQ(confirmsSent, 5);
}

// The tutorial script of the screenshots folder on the real screens, started the way a first run starts
// it: title, game screen, the first-run question answered "OK". Shots go to MARBOLO_SHOT_DIR when it is
// set, else to the test's data folder.
TEST_F(TutorialTest, TheScreenshotScriptRunsTheTutorialToItsEnd) {
    std::string error;
    const std::string here = startScreenshotScript("tutorial.txt", &error);
    ASSERT_FALSE(here.empty()) << error;

    int maxStep = 0;
    onPump = [&](long) { maxStep = std::max(maxStep, tutorialStep); };
    initEffects();
    runTitleScreen();
    initGameScreen();
    game.best[0] = 25;
    const int answer = showMessage("This is the very first time you run the game. Do you want to view the tutorial?",
                                   u"OK", u"Cancel");
    if (answer == MessageConfirmed) runTutorial();
    const bool quitInTutorial = quitRequested;
    // The game screen's frames after the tutorial, where the script takes its last shot.
    for (int i = 0; i < 80 && !quitRequested; ++i) {
        beginFrame();
        drawGameFrame();
        endFrame();
    }
    ASSERT_EQ(chdir(here.c_str()), 0);

    EXPECT_EQ(answer, MessageConfirmed);
    EXPECT_EQ(maxStep, TutorialStepCount);
    EXPECT_FALSE(quitInTutorial);   // the script's moves carried it to the end, not its running out
    EXPECT_EQ(game.score[0], 0);
    EXPECT_EQ(game.best[0], 25);
    EXPECT_EQ(ballCount(), 3);
    for (const char* name :
         {"tutorial-01-goal.png", "tutorial-09-board-full.png", "tutorial-20-the-end.png", "tutorial-21-new-game.png"})
        EXPECT_FALSE(readTextFile(screenshotFolder() + "/" + name).empty()) << name;
}

TEST_F(TutorialTest, ClearBoardAndDropNext) {
    game.freeCount = 17;
    game.cursorX = 2;
    game.gameOver = 1;
    game.selected = 1;
    pathList.count = 4;
    game.score[0] = 9;
    game.announced[0] = 7;
    tutorialClearBoard();
    EXPECT_EQ(ballCount(), 0);
    EXPECT_EQ(game.selected, 0);
    EXPECT_EQ(pathList.count, 0);
    EXPECT_EQ(game.announced[0], 0);
    EXPECT_EQ(game.freeCount, 17);
    EXPECT_EQ(game.cursorX, 2);
    EXPECT_EQ(game.gameOver, 1);
    EXPECT_EQ(game.score[0], 9);
    for (int c = 0; c < BoardSize; ++c) {
        for (int r = 0; r < BoardSize; ++r) {
            const CellMotion& m = cellMotion[cellIndex(c, r)];
            EXPECT_EQ(m.x, static_cast<float>(cellScreenX(c)));
            EXPECT_EQ(m.y, static_cast<float>(cellScreenY(r)));
            EXPECT_EQ(m.vx, 0.0f);
            EXPECT_EQ(m.vy, 0.0f);
        }
    }

    game.announced[0] = 7;
    game.announced[1] = 0;
    game.announced[2] = 15;
    cellMotion[cellIndex(0, 3)].vx = 2.5f;
    tutorialDropNext(0, 0, 0, 1, 0, 3);
    EXPECT_EQ(game.board[cellIndex(0, 0)], 8);
    EXPECT_EQ(game.board[cellIndex(0, 1)], 1);
    EXPECT_EQ(game.board[cellIndex(0, 3)], 16);
    EXPECT_EQ(game.announced[0], 7);
    EXPECT_EQ(game.freeCount, 17);
    for (int j = 0; j < 3; ++j) {
        const int cell = cellIndex(0, j == 2 ? 3 : j);
        EXPECT_EQ(cellMotion[cell].x, static_cast<float>(boardLayout.previewX[j]));
        EXPECT_EQ(cellMotion[cell].y, static_cast<float>(boardLayout.previewY[j]));
    }
    EXPECT_EQ(cellMotion[cellIndex(0, 3)].vx, 2.5f);   // the velocity stays
}

}   // namespace

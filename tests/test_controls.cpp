// SPDX-License-Identifier: GPL-3.0-or-later
// Play control tests: keys and taps through the frame pump, selection, moves, path preview, cues, logging.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cues.h"
#include "app/dump.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "platform/headless/headless.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/controls.h"
#include "screen/view.h"
#include "support/test_support.h"

namespace {

constexpr int KeyLeftCode = 37, KeyUpCode = 38, KeyRightCode = 39, KeyDownCode = 40, KeyEnterCode = 13;

void startControls() {
    freshStart(240, 320);
    resizeFrameBuffer();
    chooseLayout(240, 320, &layoutMode, &pixelDoubling);
    initEffects();
    auxRandomState = 4242;
    initGameScreen();
    viewAttached = false;
    resetGameView();
    game.freeCount = CellCount;
    game.announced[0] = game.announced[1] = game.announced[2] = KindWhite - 1;
    startReplayLog();
    cueHistory.clear();
}

void putBall(int x, int y, int kind) {
    game.board[cellIndex(x, y)] = static_cast<uint8_t>(kind);
    cellMotion[cellIndex(x, y)] =
        CellMotion{static_cast<float>(cellScreenX(x)), static_cast<float>(cellScreenY(y)), 0.0f, 0.0f};
    --game.freeCount;
}

// One frame of the game screen as the main loop runs it, the events arriving in its pump.
void frameWith(const std::vector<PlatformEvent>& events) {
    for (const PlatformEvent& e : events) headlessQueueEvent(e);
    beginFrame();
    endFrame();
    playStep();
}

void key(int code) { frameWith({PlatformEvent{EventKeyDown, code, 0, 0}}); }
void tap(int x, int y) { frameWith({PlatformEvent{EventStylusDown, 0, x, y}}); }

int tapX(int cx) { return cellScreenX(cx) + boardLayout.cellSize / 2; }
int tapY(int cy) { return cellScreenY(cy) + boardLayout.cellSize / 2; }

}   // namespace

TEST(Controls, ArrowKeysWrapAtTheEdges) {
    struct Case {
        int x, y, code, expectX, expectY;
    } cases[] = {
        {8, 3, KeyRightCode, 0, 3}, {0, 3, KeyLeftCode, 8, 3},  {4, 0, KeyUpCode, 4, 8},
        {4, 8, KeyDownCode, 4, 0},  {4, 4, KeyRightCode, 5, 4}, {4, 4, KeyUpCode, 4, 3},
    };
    startControls();
    for (const Case& c : cases) {
        game.cursorX = c.x;
        game.cursorY = c.y;
        key(c.code);
        EXPECT_EQ(game.cursorX, c.expectX) << c.x << "," << c.y << " key " << c.code;
        EXPECT_EQ(game.cursorY, c.expectY) << c.x << "," << c.y << " key " << c.code;
    }
    EXPECT_TRUE(cueHistory.empty());
}

TEST(Controls, TapsJumpAndConfirm) {
    startControls();
    putBall(5, 6, KindRed);
    const int boardEnd = boardLayout.originX + 9 * boardLayout.cellSize;

    // Outside the board: nothing moves, nothing is confirmed.
    game.cursorX = game.cursorY = 1;
    tap(boardEnd, tapY(2));
    tap(boardLayout.originX - 1, tapY(2));
    EXPECT_EQ(game.cursorX, 1);
    EXPECT_EQ(game.cursorY, 1);
    EXPECT_TRUE(cueHistory.empty());

    // An empty cell with nothing selected: the cursor jumps there and the confirm finds nothing.
    tap(boardEnd - 1, boardLayout.originY + 9 * boardLayout.cellSize - 1);
    EXPECT_EQ(game.cursorX, 8);
    EXPECT_EQ(game.cursorY, 8);
    EXPECT_EQ(cueHistory, (std::vector<std::string>{"Error"}));
    EXPECT_EQ(game.selected, 0);

    // A ball: selected at once.
    tap(tapX(5), tapY(6));
    EXPECT_EQ(game.selected, 1);
    EXPECT_EQ(game.selX, 5);
    EXPECT_EQ(game.selY, 6);
    EXPECT_EQ(cueHistory.back(), "BallSelect");

    // An empty cell with the ball selected: the ball goes there, the move is logged.
    tap(tapX(1), tapY(6));
    EXPECT_EQ(kindAt(1, 6), KindRed);
    EXPECT_EQ(kindAt(5, 6), KindEmpty);
    EXPECT_EQ(game.selected, 0);
    ASSERT_EQ(replayLog.current.entryCount, 1);
    EXPECT_EQ(replayLog.current.entries[0], packMove(5, 6, 1, 6));
}

TEST(Controls, SelectSteerAndMoveWithKeys) {
    startControls();
    putBall(0, 0, KindBlue);
    putBall(4, 0, KindGreen);
    game.cursorX = game.cursorY = 0;
    key(KeyEnterCode);
    ASSERT_EQ(game.selected, 1);
    EXPECT_EQ(pathList.count, 0);

    // The preview follows the cursor: whole path on reachable cells, none on a ball or on the selection.
    struct Step {
        int code, expectCount;
    } steps[] = {
        {KeyRightCode, 2}, {KeyRightCode, 3}, {KeyRightCode, 4}, {KeyRightCode, 0},   // onto the green ball
        {KeyLeftCode, 4},  {KeyLeftCode, 3},  {KeyLeftCode, 2},  {KeyLeftCode, 0},    // onto the selection
        {KeyDownCode, 2},  {KeyRightCode, 3}, {KeyDownCode, 4},  {KeyRightCode, 5},
    };
    for (const Step& s : steps) {
        key(s.code);
        EXPECT_EQ(pathList.count, s.expectCount) << game.cursorX << "," << game.cursorY;
    }
    ASSERT_EQ(game.cursorX, 2);
    ASSERT_EQ(game.cursorY, 2);
    EXPECT_EQ(pathList.cells[0].x, 0);
    EXPECT_EQ(pathList.cells[0].y, 0);
    EXPECT_EQ(pathList.cells[4].x, 2);
    EXPECT_EQ(pathList.cells[4].y, 2);
    // A confirm press without moving keeps the path.
    const size_t cuesBefore = cueHistory.size();
    key(KeyEnterCode);
    EXPECT_EQ(kindAt(2, 2), KindBlue);
    EXPECT_EQ(game.selected, 0);
    ASSERT_EQ(replayLog.current.entryCount, 1);
    EXPECT_EQ(replayLog.current.entries[0], packMove(0, 0, 2, 2));
    ASSERT_GT(cueHistory.size(), cuesBefore);
    EXPECT_EQ(cueHistory[cuesBefore], "BallMove");
    // Three balls dropped (no line).
    EXPECT_EQ(game.freeCount, CellCount - 2 - 3);

    // Selecting another ball hides the preview until the cursor moves again.
    game.selected = 1;
    game.selX = game.selY = 2;
    key(KeyRightCode);
    key(KeyLeftCode);
    game.cursorX = 4;
    game.cursorY = 0;
    input = InputState{};
    input.confirm = 1;
    playStep();
    EXPECT_EQ(game.selX, 4);
    EXPECT_EQ(pathList.count, 0);
}

TEST(Controls, RefusedMovesKeepTheSelectionSilently) {
    struct Case {
        const char* name;
        int kind;
        bool walled;
    } cases[] = {{"walled in", KindRed, true}, {"rock", KindRock, false}};
    for (const Case& c : cases) {
        startControls();
        putBall(0, 0, c.kind);
        if (c.walled) {
            putBall(1, 0, KindGreen);
            putBall(0, 1, KindGreen);
        }
        game.cursorX = game.cursorY = 0;
        key(KeyEnterCode);
        ASSERT_EQ(game.selected, 1) << c.name;   // a rock can be selected
        game.cursorX = 3;
        game.cursorY = 3;
        const uint32_t rng = game.randomState;
        cueHistory.clear();
        key(KeyEnterCode);
        EXPECT_EQ(game.selected, 1) << c.name;
        EXPECT_EQ(kindAt(0, 0), c.kind) << c.name;
        EXPECT_EQ(kindAt(3, 3), KindEmpty) << c.name;
        EXPECT_TRUE(cueHistory.empty()) << c.name;
        EXPECT_EQ(replayLog.current.entryCount, 0) << c.name;
        EXPECT_EQ(game.randomState, rng) << c.name;
    }
}

TEST(Controls, LineMoveIsLoggedAndNothingDrops) {
    startControls();
    for (int x = 0; x < 4; ++x) putBall(x, 4, KindYellow);
    putBall(4, 8, KindYellow);
    game.selected = 1;
    game.selX = 4;
    game.selY = 8;
    game.cursorX = 4;
    game.cursorY = 5;
    key(KeyUpCode);   // cursor to (4, 4)
    ASSERT_GT(pathList.count, 0);
    key(KeyEnterCode);
    EXPECT_EQ(game.freeCount, CellCount);
    EXPECT_GT(currentScore(), 0);
    ASSERT_EQ(replayLog.current.entryCount, 1);
    EXPECT_EQ(replayLog.current.entries[0], packMove(4, 8, 4, 4));
}

namespace {
long keyPump = -1;
void injectDuringTurn() {
    if (headlessPumpCount() == keyPump) {
        headlessQueueEvent(PlatformEvent{EventKeyDown, KeyDownCode, 0, 0});
        headlessQueueEvent(PlatformEvent{EventKeyDown, KeyEnterCode, 0, 0});
    }
}
}   // namespace

TEST(Controls, InputDuringATurnMovesTheCursorOnly) {
    startControls();
    headlessPumpHook = injectDuringTurn;
    viewAttached = true;
    putBall(0, 0, KindCyan);
    putBall(3, 5, KindBlack);
    game.selected = 1;
    game.selX = game.selY = 0;
    game.cursorX = 3;
    game.cursorY = 4;                    // one step up from the black ball
    keyPump = headlessPumpCount() + 3;   // the second frame of the glide
    const int32_t before = frameCounter;
    input = InputState{};
    input.confirm = 1;
    playStep();
    EXPECT_GT(frameCounter, before + 10);
    EXPECT_EQ(kindAt(3, 4), KindCyan);
    // The key moved the cursor onto the black ball; its confirm was never seen by the controls.
    EXPECT_EQ(game.cursorX, 3);
    EXPECT_EQ(game.cursorY, 5);
    EXPECT_EQ(game.selected, 0);
    beginFrame();
    drawGameFrame();
    endFrame();
    playStep();
    EXPECT_EQ(game.selected, 0);
    headlessPumpHook = nullptr;
    viewAttached = false;
}

TEST(Controls, GameDumpKeys) {
    startControls();
    putBall(0, 0, KindBlue);
    game.cursorX = game.cursorY = 0;
    key(KeyEnterCode);
    key(KeyDownCode);
    key(KeyDownCode);
    game.score[0] = 7;
    game.best[2] = 99;
    displayedScore = 4;
    std::string out;
    appendGameDump(out);
    const char* expected[] = {
        ",\"mode\":0,",       ",\"score\":[7,0,0],",     ",\"best\":[10,10,99],",
        ",\"free\":80,",      ",\"announced\":[0,0,0],", ",\"over\":0,",
        ",\"cursor\":[0,2],", ",\"selected\":1,",        ",\"sel\":[0,0],",
        ",\"pathCount\":3,",  ",\"displayedScore\":4",
    };
    for (const char* part : expected) EXPECT_NE(out.find(part), std::string::npos) << part << " in " << out;
    EXPECT_NE(out.find(",\"rng\":" + std::to_string(game.randomState) + ","), std::string::npos);
    EXPECT_NE(out.find(",\"board\":[7,0,0,"), std::string::npos);
    EXPECT_NE(out.find(",\"replay\":{\"seed\":"), std::string::npos);
    // Every value is separated and the whole is an object body: begins with a comma, balanced brackets.
    EXPECT_EQ(out.front(), ',');
    int depth = 0;
    for (char c : out) {
        depth += (c == '[' || c == '{') - (c == ']' || c == '}');
        EXPECT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
}

TEST(Controls, ThroughTheMainLoopScript) {
    freshStart(240, 320);
    const std::string dump = testDataDir() + "game.json";
    // Skip the title, decline the tutorial; the fixed clock gives a first drop with a ball below the
    // cursor's start (4, 4). Select it, step left: the preview covers two cells.
    const std::string script =
        "wait 5\nkey enter\nwait 5\nsoft right\nwait 40\n"
        "key down\nwait 2\nkey enter\nwait 2\nkey left\nwait 2\n"
        "dump " +
        dump + "\nquit\n";
    ASSERT_EQ(runScript(script), 0);
    const std::string json = readTextFile(dump);
    const char* expected[] = {"\"screen\":\"game\"",
                              "\"cursor\":[3,5]",
                              "\"selected\":1",
                              "\"sel\":[4,5]",
                              "\"pathCount\":2",
                              "\"free\":78",
                              "\"cues\":[\"BallDrop\",\"BallSelect\"]"};
    for (const char* part : expected) EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
}

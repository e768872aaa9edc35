// SPDX-License-Identifier: GPL-3.0-or-later
// The options screens: game-mode changes, visual styles and their wrap and tap rules, key capture with its
// refusals and quit requests, key names, the About box and the dump keys of the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "persist/styles.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "screen/view.h"
#include "support/test_support.h"
#include "ui/menu.h"
#include "ui/message.h"
#include "ui/options.h"

namespace {

// Drives the blocking options screens from inside their own frame loop: a test sets a pump hook,
// calls a menu function such as runGameModeMenu, and the hook feeds it events while it runs. Small
// makers build those events, and scheduleEvents spreads a list of them over the pumps. What a
// screen shows is read inside the hook, through globals such as waitingMessageText and
// runningListMenu. What it did is checked after it returns, in game, visualStyles, keyMap,
// quitRequested and replayLog. A script must therefore bring the screen to its end, because the
// test resumes only when the call returns.
PlatformEvent keyEvent(int code) { return PlatformEvent{EventKeyDown, code, 0, 0}; }
PlatformEvent softEvent(int command) { return PlatformEvent{EventCommand, command, 0, 0}; }
PlatformEvent tapEvent(int x, int y) { return PlatformEvent{EventStylusDown, 0, x, y}; }
PlatformEvent quitEvent() { return PlatformEvent{EventQuit, 0, 0, 0}; }
const PlatformEvent SoftLeft = softEvent(CommandSoftLeft);
const PlatformEvent SoftRight = softEvent(CommandSoftRight);

// Queues one event every `spacing` pumps, the first at `first` pumps after the call.
void scheduleEvents(const std::vector<PlatformEvent>& events, long first, long spacing) {
    // Pump numbers keep counting across menus and table rows, so the schedule is relative to the
    // count at this call.
    const long start = headlessPumpCount();
    // Captures by value: the hook runs long after this function has returned and its arguments are
    // gone.
    onPump = [events, start, first, spacing](long pump) {
        long k = pump - start - first;
        // With start 10, first 3 and spacing 3, events 0, 1 and 2 go out at pumps 13, 16 and 19.
        // The test for k >= 0 has to come first, as a negative k divisible by spacing would give a
        // negative index. Past the end of the list the hook does nothing.
        if (k >= 0 && k % spacing == 0 && k / spacing < static_cast<long>(events.size()))
            headlessQueueEvent(events[k / spacing]);
    };
}

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        freshStart();
        startPumpHook();
        resizeFrameBuffer();
        resetGameState();
        selectBoardLayout();
        initReplayLog();
        initEffectPool();
        visualStyles = VisualStyles{};
        setSoftKeys(u"Done", nullptr);
    }
    void TearDown() override { stopPumpHook(); }
};

// ---- Game mode ----

TEST_F(OptionsTest, ChoosingAnotherModeEndsTheGameAndChoosingTheSameOneKeepsIt) {
    struct Case {
        int startMode;
        std::vector<PlatformEvent> events;
        int expectedMode;
        bool newGameExpected;
    } cases[] = {
        {0, {keyEvent(13)}, 0, false},   // the current mode: nothing changes
        {1, {keyEvent(40), keyEvent(38), keyEvent(13)}, 1, false},
        {0, {keyEvent(40), keyEvent(13)}, 1, true},
        {0, {keyEvent(38), keyEvent(13)}, 2, true},   // up from the first wraps to "extended"
        {2, {keyEvent(40), keyEvent(13)}, 0, true},
        {0, {keyEvent(40), SoftRight}, 0, false},   // a soft key leaves without change
        {0, {keyEvent(40), SoftLeft}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startMode * 100 + static_cast<int>(c.events.size()));
        resetGameState();
        game.mode = c.startMode;
        game.randomState = 12345;
        gameRandomSeeded = true;
        newGame();
        game.score[c.startMode] = 70;
        game.best[c.startMode] = 40;
        const GameState before = game;

        scheduleEvents(c.events, 3, 3);
        runGameModeMenu();

        EXPECT_EQ(game.mode, c.expectedMode);
        if (c.newGameExpected) {
            EXPECT_EQ(game.best[c.startMode], 70);   // the ended game's score became the old mode's best
            EXPECT_EQ(game.score[c.startMode], 70);
            EXPECT_EQ(game.score[c.expectedMode], 0);
            EXPECT_EQ(game.gameOver, 0);
            EXPECT_EQ(game.freeCount, CellCount - 3);
            EXPECT_EQ(replayLog.current.mode, c.expectedMode);
        } else {
            EXPECT_EQ(std::memcmp(&game, &before, sizeof(GameState)), 0);
        }
    }
}

// A game with a move made in it is not ended by a mode change without the player's word.
TEST_F(OptionsTest, AModeChangeAsksFirstWhileAGameIsUnderWay) {
    struct Case {
        const char* name;
        bool moveMade;
        bool over;
        PlatformEvent answer;   // to the question, when one comes
        bool asked;
        bool changed;
    } cases[] = {
        {"declined", true, false, SoftRight, true, false}, {"escaped by quit", true, false, quitEvent(), true, false},
        {"confirmed", true, false, SoftLeft, true, true},  {"no move yet", false, false, SoftLeft, false, true},
        {"game over", true, true, SoftLeft, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quitRequested = false;
        resetGameState();
        initReplayLog();
        game.mode = ModeStandard;
        game.randomState = 4321;
        gameRandomSeeded = true;
        newGame();
        if (c.moveMade) recordMove(0, 0, 1, 0);
        game.score[ModeStandard] = 45;
        game.gameOver = c.over ? 1 : 0;
        const GameState before = game;
        const int32_t movesBefore = replayLog.current.entryCount;

        std::vector<std::string> texts;
        const long start = headlessPumpCount();
        bool answered = false;
        onPump = [&](long pump) {
            if (waitingMessageText && !answered) {
                std::string t;
                for (const char16_t* p = waitingMessageText; *p; ++p) t.push_back(static_cast<char>(*p));
                texts.push_back(t);
                answered = true;
                headlessQueueEvent(c.answer);
                return;
            }
            // Down to "advanced", confirm; afterwards any menu still open is left with the right soft key.
            const long k = pump - start;
            if (k == 3) headlessQueueEvent(keyEvent(40));
            if (k == 6) headlessQueueEvent(keyEvent(13));
            if (k > 12 && k % 4 == 0 && runningListMenu) headlessQueueEvent(SoftRight);
        };
        runGameModeMenu();
        onPump = nullptr;

        if (c.asked) {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], "Change the game mode and start a new game?");
        } else {
            EXPECT_TRUE(texts.empty());
        }
        if (c.changed) {
            EXPECT_EQ(game.mode, ModeAdvanced);
            EXPECT_EQ(game.gameOver, 0);
            EXPECT_EQ(replayLog.current.entryCount, 0);
        } else {
            EXPECT_EQ(std::memcmp(&game, &before, sizeof(GameState)), 0);
            EXPECT_EQ(replayLog.current.entryCount, movesBefore);
            EXPECT_EQ(game.score[ModeStandard], 45);
        }
    }
}

TEST_F(OptionsTest, TheModeMenuOpensOnTheCurrentMode) {
    game.mode = 2;
    std::vector<int> highlights;
    const long start = headlessPumpCount();
    onPump = [&](long pump) {
        // The highlight means something only while a list is running. The first value noted is the
        // opening one, because the only event comes at the third pump.
        if (runningListMenu) highlights.push_back(runningListHighlight);
        if (pump - start == 3) headlessQueueEvent(SoftRight);
    };
    runGameModeMenu();
    ASSERT_FALSE(highlights.empty());
    EXPECT_EQ(highlights.front(), 2);
}

// ---- Visuals ----

struct StylesCase {
    const char* name;
    // Without the closing soft key, which the loop adds.
    std::vector<PlatformEvent> events;
    // In the order cursor, select, tile, path, which is also the order of the menu's rows: two
    // steps down from the top reach the tile style.
    VisualStyles expected;
};

TEST_F(OptionsTest, VisualStylesStepAndWrapOnBothEnds) {
    const int x0 = (frameBuffer.width - 176) / 2;
    const int y0 = (frameBuffer.height - 134) / 2;
    auto barTap = [&](int row, int dx = 60) { return tapEvent(x0 + 14 + dx, y0 + 20 + 26 * row + 5); };
    const StylesCase cases[] = {
        {"left on style 0 wraps to the last", {keyEvent(37)}, {3, 0, 0, 0}},
        {"tile wraps to 5", {keyEvent(40), keyEvent(40), keyEvent(37)}, {0, 0, 5, 0}},
        {"right steps forward", {keyEvent(39), keyEvent(39)}, {2, 0, 0, 0}},
        {"right on the last wraps to 0",
         {keyEvent(38), keyEvent(39), keyEvent(39), keyEvent(39), keyEvent(39)},
         {0, 0, 0, 0}},
        {"tile forward past 5 wraps", {keyEvent(40), keyEvent(40), keyEvent(37), keyEvent(39)}, {0, 0, 0, 0}},
        {"confirm steps forward", {keyEvent(40), keyEvent(13)}, {0, 1, 0, 0}},
        {"a tap on another bar only highlights it", {barTap(3)}, {0, 0, 0, 0}},
        {"a second tap on it steps its style", {barTap(3), barTap(3)}, {0, 0, 0, 1}},
        {"a tap on the highlighted bar steps it", {barTap(0)}, {1, 0, 0, 0}},
        {"the grid is 150 wide even over the shorter bars", {barTap(2, 140), barTap(2, 140)}, {0, 0, 1, 0}},
        {"a tap beside the column does nothing", {barTap(0, 151), barTap(0, -1)}, {0, 0, 0, 0}},
        {"up and down keys do not change styles", {keyEvent(40), keyEvent(38), keyEvent(38)}, {0, 0, 0, 0}},
    };
    for (const StylesCase& c : cases) {
        SCOPED_TRACE(c.name);
        visualStyles = VisualStyles{};
        std::vector<PlatformEvent> events = c.events;
        events.push_back(SoftLeft);
        scheduleEvents(events, 3, 3);
        runVisualsMenu();
        EXPECT_EQ(visualStyles.cursor, c.expected.cursor);
        EXPECT_EQ(visualStyles.select, c.expected.select);
        EXPECT_EQ(visualStyles.tile, c.expected.tile);
        EXPECT_EQ(visualStyles.path, c.expected.path);
    }
}

TEST_F(OptionsTest, VisualsShowTheirScreenNameAndLeaveOnQuit) {
    std::vector<std::string> names;
    const long start = headlessPumpCount();
    onPump = [&](long pump) {
        names.push_back(currentScreenName());
        // The quit request is the only event, so nothing else can have closed the menu.
        if (pump - start == 4) headlessQueueEvent(quitEvent());
    };
    runVisualsMenu();
    EXPECT_TRUE(quitRequested);
    ASSERT_FALSE(names.empty());
    // The name holds up to the last pump, and is cleared again by the time the menu has returned.
    EXPECT_EQ(names.back(), "visuals");
    EXPECT_EQ(std::string(currentScreenName()), "");
}

// ---- Keys ----

TEST_F(OptionsTest, KeyNames) {
    struct Case {
        int32_t code;
        const char* name;
    } cases[] = {
        {65, "A"},      {90, "Z"},       {112, "F1"},     {120, "F9"},    {121, "F10"},    {123, "F12"},
        {130, "F19"},   {131, "F20"},    {135, "F24"},    {97, "A"},      {111, "O"},      {48, "0"},
        {57, "9"},      {13, "<enter>"}, {32, "<space>"}, {37, "<left>"}, {39, "<right>"}, {38, "<up>"},
        {40, "<down>"}, {200, "?"},      {0, "?"},        {-5, "?"},      {136, "?"},      {27, "?"},
    };
    for (const Case& c : cases) EXPECT_STREQ(keyName(c.code), c.name) << c.code;
}

TEST_F(OptionsTest, TheSummaryListsTheConfiguredKeysAndOkChangesNothing) {
    std::string shown;
    const long start = headlessPumpCount();
    onPump = [&](long pump) {
        // Keeps the text of the first pump that shows a box; later pumps find the string filled.
        if (waitingMessageText && shown.empty()) {
            for (const char16_t* p = waitingMessageText; *p; ++p) shown.push_back(static_cast<char>(*p));
        }
        if (pump - start == 5) headlessQueueEvent(SoftLeft);
    };
    // Set before the screen opens, so the CLICK line shows that the summary reads the live key map
    // and not the defaults.
    keyMap[KeyAction] = 32;
    runKeyboardSetup();
    EXPECT_EQ(shown,
              "Current configuration:\r\nLEFT = <left>\r\nRIGHT = <right>\r\nUP = <up>\r\nDOWN = <down>\r\n"
              "CLICK = <space>");
    // The map runs left, right, up, down, action, which is why 39 comes before 38.
    const int32_t expected[5] = {37, 39, 38, 40, 32};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(keyMap[i], expected[i]);
}

TEST_F(OptionsTest, CapturedKeysFollowTheRefusalRules) {
    // A refused key leaves the same function waiting, so some lists hold more than five keys. In
    // the second row 38 is refused and 65 becomes LEFT. In the third, the second 65 is refused and
    // 68 becomes RIGHT. Enter is refused four times in its row and accepted only as the fifth
    // function.
    struct Case {
        const char* name;
        std::vector<int> keys;   // pressed one after the other after "Modify"
        int32_t expected[5];
    } cases[] = {
        {"standard keys kept", {37, 39, 38, 40, 13}, {37, 39, 38, 40, 13}},
        {"the up arrow is refused for LEFT", {38, 65, 68, 87, 83, 32}, {65, 68, 87, 83, 32}},
        {"a letter taken by LEFT is refused for RIGHT", {65, 65, 68, 38, 40, 13}, {65, 68, 38, 40, 13}},
        {"Enter only for the action", {13, 37, 13, 39, 13, 38, 13, 40, 13}, {37, 39, 38, 40, 13}},
        {"arrows refused for the action", {37, 39, 38, 40, 37, 39, 38, 40, 70}, {37, 39, 38, 40, 70}},
        {"earlier new keys refused later", {65, 66, 67, 68, 65, 66, 67, 68, 69}, {65, 66, 67, 68, 69}},
        {"function keys", {112, 113, 114, 115, 116}, {112, 113, 114, 115, 116}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t defaults[5] = {37, 39, 38, 40, 13};
        // The row before has changed the map, so the defaults are put back first.
        std::memcpy(keyMap, defaults, sizeof(keyMap));
        std::vector<PlatformEvent> events = {SoftRight};   // "Modify"
        for (int k : c.keys) events.push_back(keyEvent(k));
        std::vector<std::string> names;
        // Ten pumps between events give the next capture time to open before its key arrives.
        scheduleEvents(events, 5, 10);
        // scheduleEvents has just filled onPump. Its hook is copied out first because the wrapper
        // replaces it, and calling onPump from inside the wrapper would call the wrapper itself.
        auto scheduled = onPump;
        onPump = [&](long pump) {
            names.push_back(currentScreenName());
            scheduled(pump);
        };
        runKeyboardSetup();
        for (int i = 0; i < 5; ++i) EXPECT_EQ(keyMap[i], c.expected[i]) << i;
        EXPECT_NE(std::find(names.begin(), names.end(), "keys"), names.end());
        EXPECT_FALSE(quitRequested);
    }
}

TEST_F(OptionsTest, BothTheMappedKeyAndTheArrowWorkAfterwards) {
    std::vector<PlatformEvent> events = {SoftRight,    keyEvent(65), keyEvent(68),
                                         keyEvent(87), keyEvent(83), keyEvent(32)};
    scheduleEvents(events, 5, 10);
    runKeyboardSetup();
    onPump = nullptr;
    struct Case {
        std::vector<int> keys;   // pressed in one frame
        int dx, dy, confirm;
    } cases[] = {
        {{65}, -1, 0, 0}, {{37}, -1, 0, 0}, {{65, 37}, -1, 0, 0}, {{68}, 1, 0, 0}, {{39}, 1, 0, 0}, {{87}, 0, -1, 0},
        {{38}, 0, -1, 0}, {{83}, 0, 1, 0},  {{40}, 0, 1, 0},      {{32}, 0, 0, 1}, {{13}, 0, 0, 1}, {{65, 68}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        for (int k : c.keys) headlessQueueEvent(keyEvent(k));
        beginFrame();
        endFrame();
        EXPECT_EQ(input.dx, c.dx) << c.keys[0];
        EXPECT_EQ(input.dy, c.dy) << c.keys[0];
        EXPECT_EQ(input.confirm, c.confirm) << c.keys[0];
    }
}

TEST_F(OptionsTest, AQuitRequestEndsTheCaptures) {
    struct Case {
        const char* name;
        // The map before the captures. In the last row 65 is accepted for LEFT although RIGHT
        // holds it, since RIGHT would be asked for next. The quit comes before that, the map would
        // be 65 twice, and so the old five keys return.
        int32_t before[5];
        std::vector<int> keys;   // after "Modify", then the quit request
        int32_t expected[5];
    } cases[] = {
        {"keys captured so far stay, the rest keep theirs", {37, 39, 38, 40, 13}, {65, 68}, {65, 68, 38, 40, 13}},
        {"nothing captured", {37, 39, 38, 40, 13}, {}, {37, 39, 38, 40, 13}},
        // The new LEFT key is the old RIGHT key: keeping both would put one key on two functions.
        {"a clash brings the old assignment back", {37, 65, 38, 40, 13}, {65}, {37, 65, 38, 40, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row ended with quitRequested set, so the set-up is repeated for each row.
        freshStart();
        startPumpHook();
        resizeFrameBuffer();
        // Must follow freshStart, which could otherwise overwrite the row's keys with the
        // defaults.
        std::memcpy(keyMap, c.before, sizeof(keyMap));
        std::vector<PlatformEvent> events = {SoftRight};
        for (int k : c.keys) events.push_back(keyEvent(k));
        events.push_back(quitEvent());
        scheduleEvents(events, 5, 10);
        runKeyboardSetup();
        EXPECT_TRUE(quitRequested);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(keyMap[i], c.expected[i]) << i;
    }
}

TEST_F(OptionsTest, CaptureKeyIgnoresSoftKeysTapsAndRefusedKeys) {
    // What LEFT may not take: the other three arrows and Enter. Its own arrow, 37, is not in the
    // list.
    const int32_t refused[RefusedKeyCount] = {39, 38, 40, 13};
    scheduleEvents({SoftLeft, SoftRight, tapEvent(100, 100), keyEvent(38), keyEvent(13), keyEvent(81)}, 5, 3);
    // The first five events must leave the capture waiting; 81, sent at pump 20, is the first key
    // it may take.
    EXPECT_EQ(captureKey("LEFT", refused), 81);
}

// ---- Options menu ----

TEST_F(OptionsTest, TheAboutBoxAndTheTutorialQuestion) {
    std::vector<std::string> texts;
    std::vector<std::string> labels;
    const long start = headlessPumpCount();
    // down x4 to "about", confirm, answer; up to "tutorial", confirm, decline; leave.
    const std::vector<PlatformEvent> events = {keyEvent(38), keyEvent(13), SoftLeft, keyEvent(38),
                                               keyEvent(13), SoftRight,    SoftLeft};
    onPump = [&](long pump) {
        if (waitingMessageText) {
            std::string t;
            for (const char16_t* p = waitingMessageText; *p; ++p) t.push_back(static_cast<char>(*p));
            if (texts.empty() || texts.back() != t) {
                texts.push_back(t);
                const char16_t* l = nullptr;
                const char16_t* r = nullptr;
                softKeyLabels(&l, &r);
                labels.push_back(std::string(l[0] ? "L" : "") + (r[0] ? "R" : ""));
            }
        }
        long k = pump - start - 4;
        if (k >= 0 && k % 6 == 0 && k / 6 < static_cast<long>(events.size())) headlessQueueEvent(events[k / 6]);
    };
    resetGameState();
    game.randomState = 99;
    gameRandomSeeded = true;
    newGame();
    const GameState before = game;
    runOptionsMenu();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("Marbolo\r\nVersion " MARBOLO_VERSION "\r\n", 0), 0u) << texts[0];
    // The version shown is the build files' project version.
    EXPECT_NE(readTextFile(std::string(MARBOLO_SOURCE_DIR) + "/CMakeLists.txt").find("VERSION " MARBOLO_VERSION " "),
              std::string::npos);
    EXPECT_NE(texts[0].find("https://github.com/\r\nmarbolo-game/marbolo"), std::string::npos);
    EXPECT_EQ(labels[0], "LR");   // "OK" and "Keys"
    EXPECT_EQ(texts[1], "Start the tutorial?");
    EXPECT_EQ(labels[1], "LR");
    EXPECT_EQ(std::memcmp(&game, &before, sizeof(GameState)), 0);   // declining leaves the game alone
    const char16_t* l = nullptr;
    const char16_t* r = nullptr;
    softKeyLabels(&l, &r);
    EXPECT_EQ(std::u16string(l), u"Done");   // the main menu's labels stay
}

// The About box's right soft key opens the key reference: the keys as the player set them, then what the
// platform's own devices do.
TEST_F(OptionsTest, TheKeyReferenceIsTheAboutBoxsSecondPage) {
    struct Case {
        const char* name;
        int32_t keys[5];
        std::string keyLines;
    } cases[] = {
        {"the usual keys",
         {VirtualKeyLeft, VirtualKeyRight, VirtualKeyUp, VirtualKeyDown, VirtualKeyEnter},
         "Keys\r\nLeft <left>, right <right>, up <up>, down <down>\r\nSelect: <enter> (the arrows always move)"},
        {"keys of the player's own",
         {65, 68, 87, 83, 32},
         "Keys\r\nLeft A, right D, up W, down S\r\nSelect: <space> (the arrows always move)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memcpy(keyMap, c.keys, sizeof keyMap);
        std::vector<std::string> texts;
        std::vector<std::string> labels;
        const long start = headlessPumpCount();
        // Up to "about" (the last item), confirm, "Keys", then OK and leave the menu.
        const std::vector<PlatformEvent> events = {keyEvent(38), keyEvent(13), SoftRight, SoftLeft, SoftLeft};
        onPump = [&](long pump) {
            if (waitingMessageText) {
                std::string t;
                for (const char16_t* p = waitingMessageText; *p; ++p) t.push_back(static_cast<char>(*p));
                if (texts.empty() || texts.back() != t) {
                    texts.push_back(t);
                    const char16_t* l = nullptr;
                    const char16_t* r = nullptr;
                    softKeyLabels(&l, &r);
                    labels.push_back(std::string(l[0] ? "L" : "") + (r[0] ? "R" : ""));
                }
            }
            long k = pump - start - 4;
            if (k >= 0 && k % 6 == 0 && k / 6 < static_cast<long>(events.size())) headlessQueueEvent(events[k / 6]);
        };
        runOptionsMenu();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[1], c.keyLines + "\r\n" + platformInputHelp());
        EXPECT_EQ(labels[1], "L");
        EXPECT_FALSE(quitRequested);
    }
    // A quit request while the About box waits ends it without the second page.
    quitRequested = false;
    std::vector<std::string> texts;
    const long start = headlessPumpCount();
    onPump = [&](long pump) {
        if (waitingMessageText) {
            std::string t;
            for (const char16_t* p = waitingMessageText; *p; ++p) t.push_back(static_cast<char>(*p));
            if (texts.empty() || texts.back() != t) texts.push_back(t);
        }
        if (pump - start == 4) headlessQueueEvent(keyEvent(38));
        if (pump - start == 10) headlessQueueEvent(keyEvent(13));
        if (pump - start == 16) headlessQueueEvent(quitEvent());
    };
    runOptionsMenu();
    EXPECT_EQ(texts.size(), 1u);
    EXPECT_TRUE(quitRequested);
}

TEST_F(OptionsTest, DumpKeysOfTheSettings) {
    const int32_t keys[5] = {65, 68, 87, 83, 32};
    std::memcpy(keyMap, keys, sizeof(keyMap));
    // Four different values, so that two styles written under each other's names would show up.
    visualStyles = VisualStyles{1, 2, 5, 3};
    std::string out;
    appendPlayDump(out);
    // The text opens with a comma because it is appended to an object that the caller has already
    // begun.
    EXPECT_EQ(out, ",\"keyMap\":[65,68,87,83,32],\"styles\":{\"cursor\":1,\"select\":2,\"tile\":5,\"path\":3}");
}

}   // namespace

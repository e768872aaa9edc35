// SPDX-License-Identifier: GPL-3.0-or-later
// The replay menu: the popup's items per state, moving across the grid, taps, saving with its questions,
// deleting, the ownership test before an upload, the slot details and the dump keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/dump.h"
#include "app/frame.h"
#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "screen/playback.h"
#include "screen/view.h"
#include "support/recorded_game.h"
#include "support/test_support.h"
#include "ui/message.h"
#include "ui/replaymenu.h"
#include "ui/text.h"

namespace {

// Plays the replay menu without a window and checks what it offers, asks, stores and draws. A test
// writes the player's input as a list of steps, each bound to a screen name; drive then runs the
// blocking replayMenu while the pump hook performs each step once its screen is up. Steps only
// queue input, so their effect is seen in a later step or after the menu has ended, in
// replayLog.slots, replayMenuView and the collected messages. A list therefore ends by leaving the
// menu. Other tests call the popup and drawing functions directly, and the dump test uses a script
// in place of steps.
constexpr int KeyLeftCode = 37, KeyUpCode = 38, KeyRightCode = 39, KeyDownCode = 40, KeyEnterCode = 13;

std::string narrow(const char16_t* text) {
    std::string out;
    // Each unit is cut to one char, which is enough for the ASCII texts compared here; a null
    // pointer gives an empty string.
    for (const char16_t* p = text; p && *p; ++p) out.push_back(static_cast<char>(*p));
    return out;
}

// A slot record of the recorded game's first moves under the given header.
ReplayRecord* makeRecord(const char* name, int32_t score, int32_t mode, int32_t entries) {
    ReplayRecord source = recordedReplay(entries, score, name, mode);
    source.ownerCode = 77;
    // A slot needs a record of its own that freeReplay can release, while source ends with this
    // function.
    return copyReplay(&source);
}

// The running game's record: the recorded game's first `entries` moves with the given score.
void setCurrent(int32_t entries, int32_t score) {
    ReplayRecord& current = replayLog.current;
    current.seed = RecordedGameSeed;
    current.mode = RecordedGameMode;
    current.entryCount = entries;
    current.score = score;
    // Written straight into the log's own buffer without recordMove, so `entries` must stay within
    // its 500 places.
    for (int i = 0; i < entries; ++i) current.entries[i] = recordedGameMoves[i];
    game.mode = RecordedGameMode;
    // The score belongs to the current mode, so game.mode has to be set before this line.
    currentScore() = score;
}

// One action of the player, taken once the named screen runs (and at least two frames after the last).
struct Step {
    // A step whose screen is not up yet simply waits; it is neither skipped nor counted as a
    // failure.
    std::string screen;
    std::function<void()> act;
};

Step key(int code) {
    return {"replaymenu", [code] { queueKey(code); }};
}
// Opens the popup with the confirm key; the headless popup answers `item`.
Step choose(int item) {
    return {"replaymenu", [item] {
                // The answer is queued before the key, so it is ready when the popup opens.
                headlessQueuePopupAnswer(item);
                queueKey(KeyEnterCode);
            }};
}
Step answer(bool confirm) {
    // The left soft key agrees and the right one declines; a message with nothing to decide is
    // closed by the left one too.
    return {"message", [confirm] { queueSoft(confirm ? CommandSoftLeft : CommandSoftRight); }};
}
Step leave() {
    return {"replaymenu", [] { queueSoft(CommandSoftLeft); }};
}

class ReplayMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        startGameScreen(240, 320);
        startPumpHook(20000);
        // These stand for the labels of the menu's caller, which must be back after the menu is
        // left.
        setSoftKeys(u"Exit", u"Menu");
    }
    void TearDown() override { stopPumpHook(); }

    // Runs the replay menu through the steps; every message box's text is kept in `messages`.
    void drive(const std::vector<Step>& steps) {
        size_t next = 0;
        long lastAction = 0;
        messages.clear();
        // The hook holds references to locals of this function, so it has to be removed before
        // drive returns.
        onPump = [&](long pump) {
            // The gap lets queued input take effect before the screen name is trusted again: after
            // an action at pump 10, the next comes at pump 12 at the earliest.
            if (next >= steps.size() || pump < lastAction + 2) return;
            if (currentScreenName() != steps[next].screen) return;
            // The text is noted before the step acts, because the action closes the box. Only
            // boxes that a step answers are collected.
            if (steps[next].screen == "message") messages.push_back(narrow(waitingMessageText));
            steps[next].act();
            lastAction = pump;
            ++next;
        };
        replayMenu();
        onPump = nullptr;
        // Steps left over mean the menu closed early or a screen they waited for did not come up.
        EXPECT_EQ(next, steps.size()) << "the menu ended before every step was taken";
    }

    std::vector<std::string> messages;
};

std::vector<std::pair<std::string, int>> popupOf(int c) {
    SlotPopup popup;
    slotPopupItems(c, &popup);
    std::vector<std::pair<std::string, int>> items;
    // The number is what the popup returns when the item is chosen; an empty label with number 0
    // separates two groups.
    for (int i = 0; i < popup.count; ++i) items.emplace_back(popup.labels[i], popup.numbers[i]);
    return items;
}

TEST_F(ReplayMenuTest, ThePopupOffersWhatTheStateAllows) {
    using Items = std::vector<std::pair<std::string, int>>;
    const Items download = {{"Download...", 5}};
    const Items slotItems = {{"Play", 2}, {"Delete", 3}, {"Upload...", 4}, {"", 0}, {"Download...", 5}};
    Items all = {{"Save here", 1}, {"", 0}};
    // "Save here" depends on the running game's score and the next items on the slot being filled,
    // so the full list is the save group followed by the filled slot's list.
    all.insert(all.end(), slotItems.begin(), slotItems.end());
    struct Case {
        int32_t score;
        bool filled;
        Items expected;
    } cases[] = {
        {0, false, download},
        {0, true, slotItems},
        {25, false, {{"Save here", 1}, {"", 0}, {"Download...", 5}}},
        {25, true, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.score) + (c.filled ? " filled" : " empty"));
        // Each case starts from empty slots; otherwise the record put into slot 6 by one case
        // would still be there in the next.
        initReplayLog();
        setCurrent(5, c.score);
        if (c.filled) replayLog.slots[6] = makeRecord("Ann", 40, 0, 3);
        EXPECT_EQ(popupOf(6), c.expected);
        // The other slots of the same state offer their own items.
        EXPECT_EQ(popupOf(5), c.score ? Items({{"Save here", 1}, {"", 0}, {"Download...", 5}}) : download);
    }
}

TEST_F(ReplayMenuTest, ThePopupOpensAtTheRightPartOfTheButtonsLowerEdge) {
    // The panel of 176 by 200 is centred. On the 240 by 320 screen the first button is at 50, 83,
    // so slot 4 (column 1, row 1) opens its popup at 140, 139.
    const int gx = (frameBuffer.width - 176) / 2 + 18;
    const int gy = (frameBuffer.height - 200) / 2 + 23;
    for (int c : {0, 2, 4, 8}) {
        int x = 0, y = 0;
        slotPopupPoint(c, &x, &y);
        EXPECT_EQ(x, gx + 50 * (c % 3) + 40) << c;
        EXPECT_EQ(y, gy + 30 * (c / 3) + 26) << c;
    }
}

TEST_F(ReplayMenuTest, ArrowsMoveAcrossRowsAndWrap) {
    struct Case {
        int start;   // reached by pressing "right" from slot 0
        int key;
        // Slots are numbered row by row and the arrows count modulo 9: down from 7 gives 10 and so
        // 1, up from 1 gives -2 and so 7.
        int expected;
    } cases[] = {
        {2, KeyRightCode, 3}, {7, KeyDownCode, 1}, {0, KeyLeftCode, 8}, {1, KeyUpCode, 7},
        {8, KeyRightCode, 0}, {4, KeyDownCode, 7}, {3, KeyLeftCode, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " -> " + std::to_string(c.expected));
        std::vector<Step> steps;
        // The menu opens on slot 0, so this many presses of "right" lead to the starting slot.
        for (int i = 0; i < c.start; ++i) steps.push_back(key(KeyRightCode));
        int before = -1, after = -1;
        steps.push_back({"replaymenu", [&, k = c.key] {
                             before = replayMenuView.slot;
                             queueKey(k);
                         }});
        // The queued key is handled only after its step returns, so the new slot has to be read in
        // a step of its own.
        steps.push_back({"replaymenu", [&] {
                             after = replayMenuView.slot;
                             queueSoft(CommandSoftLeft);
                         }});
        drive(steps);
        EXPECT_EQ(before, c.start);
        EXPECT_EQ(after, c.expected);
    }
    // Leaving restores the caller's labels and drops the menu's dump state.
    const char16_t* l = nullptr;
    const char16_t* r = nullptr;
    // Reads back the labels that SetUp gave, after the menu has had its own in place.
    softKeyLabels(&l, &r);
    EXPECT_EQ(narrow(l) + "|" + narrow(r), "Exit|Menu");
    EXPECT_FALSE(replayMenuView.active);
}

// Confirm, "Menu" and a tap all open the popup on the next pass; a tap first chooses the tapped slot.
TEST_F(ReplayMenuTest, ConfirmMenuAndTapOpenThePopup) {
    const int gx = (frameBuffer.width - 176) / 2 + 18;
    const int gy = (frameBuffer.height - 200) / 2 + 23;
    struct Case {
        const char* name;
        std::function<void()> open;
        // Buttons are 50 apart across and 30 down. A tap at 149, 59 from the grid's corner is in
        // column 2, row 1 and so in slot 5, right at that button's far edge.
        int slot;
    } cases[] = {
        {"confirm", [] { queueKey(KeyEnterCode); }, 0},
        {"menu", [] { queueSoft(CommandSoftRight); }, 0},
        {"tap slot 6", [=] { queueTap(gx + 10, gy + 2 * 30 + 5); }, 6},
        {"tap slot 5", [=] { queueTap(gx + 149, gy + 30 + 29); }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        initReplayLog();
        setCurrent(5, 0);
        // Only a filled slot offers "Delete", whose question gives the test a moment at which to
        // read the chosen slot.
        replayLog.slots[c.slot] = makeRecord("Ann", 40, 0, 3);
        int slotAtQuestion = -1;
        drive({{"replaymenu",
                [&] {
                    // Queued ahead of the opening input, whichever kind it is, so that the popup
                    // finds its answer.
                    headlessQueuePopupAnswer(SlotDelete);
                    c.open();
                }},
               {"message",
                [&] {
                    slotAtQuestion = replayMenuView.slot;
                    queueSoft(CommandSoftLeft);
                }},
               leave()});
        EXPECT_EQ(slotAtQuestion, c.slot);
        EXPECT_EQ(replayLog.slots[c.slot], nullptr);
    }
}

TEST_F(ReplayMenuTest, DeletingAsksFirst) {
    for (bool confirm : {false, true}) {
        initReplayLog();
        setCurrent(5, 0);
        replayLog.slots[0] = makeRecord("Ann", 40, 0, 3);
        drive({choose(SlotDelete), answer(confirm), leave()});
        EXPECT_EQ(messages, std::vector<std::string>{"Delete this replay?"});
        // The slot is emptied exactly when the question was confirmed.
        EXPECT_EQ(replayLog.slots[0] == nullptr, confirm);
    }
}

TEST_F(ReplayMenuTest, SavingIntoASlot) {
    const char* const tooShort = "This replay is too short to be saved";
    const char* const overwrite = "Overwrite the existing replay?";
    struct Case {
        const char* name;
        int32_t entries;   // of the running game's record
        bool filled;       // slot 0 holds a replay of score 99 before
        std::vector<Step> answers;
        std::vector<std::string> expectedMessages;
        int32_t expectedScore;   // of slot 0 afterwards; -1 empty
    } cases[] = {
        {"two moves are too short", 2, false, {answer(true)}, {tooShort}, -1},
        {"three moves with points are saved", 3, false, {}, {}, 30},
        {"overwrite cancelled", 40, true, {answer(false)}, {overwrite}, 99},
        {"overwrite confirmed", 40, true, {answer(true)}, {overwrite}, 30},
        {"overwrite confirmed but too short", 2, true, {answer(true), answer(true)}, {overwrite, tooShort}, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        initReplayLog();
        setCurrent(c.entries, 30);
        if (c.filled) replayLog.slots[0] = makeRecord("Bob", 99, 1, 4);
        std::vector<Step> steps = {choose(SlotSaveHere)};
        steps.insert(steps.end(), c.answers.begin(), c.answers.end());
        steps.push_back(leave());
        drive(steps);
        EXPECT_EQ(messages, c.expectedMessages);
        const ReplayRecord* slot = replayLog.slots[0];
        if (c.expectedScore < 0) {
            EXPECT_EQ(slot, nullptr);
            continue;
        }
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->score, c.expectedScore);
        if (c.expectedScore == 30) {
            EXPECT_EQ(slot->entryCount, c.entries);
            EXPECT_EQ(slot->mode, RecordedGameMode);
            EXPECT_NE(slot->entries, replayLog.current.entries);
            for (int i = 0; i < c.entries; ++i) EXPECT_EQ(slot->entries[i], recordedGameMoves[i]);
        }
    }
}

TEST_F(ReplayMenuTest, AnItemTheMenuDidNotOfferDoesNothing) {
    initReplayLog();
    setCurrent(40, 0);   // score 0: no "Save here"; slot 0 empty: no "Play", "Delete", "Upload..."
    // The headless popup can return numbers that were not on offer, and 9 belongs to no item at
    // all. An unexpected message box would hold up the leave step, which waits for the menu's own
    // screen.
    for (int item : {1, 2, 3, 4, 9}) {
        drive({choose(item), leave()});
        EXPECT_TRUE(messages.empty()) << item;
        EXPECT_EQ(replayLog.slots[0], nullptr) << item;
    }
}

TEST_F(ReplayMenuTest, OnlyTheirOwnReplaysArePlayersAllowedToUpload) {
    initReplayLog();
    setCurrent(5, 0);
    copyText(nickname, "Ann");
    // The record's nickname differs from the player's, and that is enough for the refusal.
    replayLog.slots[0] = makeRecord("Bob", 40, 0, 3);
    drive({choose(SlotUpload), answer(true), leave()});
    EXPECT_EQ(messages, std::vector<std::string>{"You can only upload your own replays"});
    EXPECT_STREQ(replayLog.slots[0]->nickname, "Bob");
}

TEST_F(ReplayMenuTest, PlayingASlotShowsItsGameAndBringsTheRunningGameBack) {
    initReplayLog();
    setCurrent(5, 0);
    game.mode = ModeStandard;   // the running game's mode differs from the replay's
    replayLog.slots[3] = makeRecord("Ann", 0, RecordedGameMode, 40);
    const GameState before = game;
    bool played = false;
    int32_t modeDuring = -1;
    drive({key(KeyDownCode),
           choose(SlotPlay),
           {"replay",
            [&] {
                played = playback.active;
                modeDuring = game.mode;
                queueSoft(CommandSoftLeft);   // "Stop"
            }},
           leave()});
    EXPECT_TRUE(played);
    EXPECT_EQ(modeDuring, RecordedGameMode);
    EXPECT_EQ(game.mode, ModeStandard);
    EXPECT_EQ(std::memcmp(game.board, before.board, sizeof game.board), 0);
    EXPECT_EQ(game.randomState, before.randomState);
    EXPECT_FALSE(replayLog.playing);
}

// A mode outside 0..2 shows "?" as its name: the details draw exactly what "?" alone draws there.
TEST_F(ReplayMenuTest, AModeWithoutANameShowsAQuestionMark) {
    // Without the font the name cannot be drawn, and the picture comparison would say nothing.
    if (!smallFont) GTEST_SKIP() << "no small font picture in this build";
    EXPECT_STREQ(modeName(0), "Standard");
    EXPECT_STREQ(modeName(2), "Extended");
    EXPECT_STREQ(modeName(3), "?");
    EXPECT_STREQ(modeName(-1), "?");
    const int x0 = (frameBuffer.width - 176) / 2;
    const int y0 = (frameBuffer.height - 200) / 2;
    // On the 240 by 320 screen this is the point 105, 203; the compared strip runs 90 pixels to
    // the right from there.
    const int left = x0 + 13 + 60, top = y0 + 15 + 100 + 28;   // where the mode's name goes
    auto area = [&] {
        std::vector<uint16_t> pixels;
        for (int y = top; y < top + SmallCellHeight; ++y)
            for (int x = left; x < x0 + 13 + 150; ++x) pixels.push_back(frameBuffer.pixels[y * frameBuffer.width + x]);
        return pixels;
    };
    initReplayLog();
    // Mode 7 has no name, so the details must fall back to the question mark.
    replayLog.slots[0] = makeRecord("Ann", 40, 7, 3);
    resetViewport();
    drawSlotGrid(0);
    const std::vector<uint16_t> shown = area();

    freeReplay(replayLog.slots[0]);
    // drawSlotGrid reads the slot again below, so the released pointer must not stay in it.
    replayLog.slots[0] = nullptr;
    resetViewport();
    drawSlotGrid(0);
    // Moves the origin to the place of the name, so drawing at 0, 0 puts the "?" where the details
    // would have put it.
    pushViewport(left, top, 150, 20);
    drawSmallText(0, 0, "?");
    popViewport();
    EXPECT_EQ(shown, area());

    replayLog.slots[0] = makeRecord("Ann", 40, 1, 3);
    resetViewport();
    drawSlotGrid(0);
    EXPECT_NE(shown, area());   // a real name draws more than "?"
}

// The "+" marker and the details follow the slots at once.
TEST_F(ReplayMenuTest, MarkersFollowTheSlots) {
    const int x0 = (frameBuffer.width - 176) / 2;
    const int y0 = (frameBuffer.height - 200) / 2;
    auto markerArea = [&](int s) {
        std::vector<uint16_t> pixels;
        const int left = x0 + 13 + 7 + 50 * (s % 3), top = y0 + 15 + 10 + 30 * (s / 3);
        for (int y = top; y < top + SmallCellHeight; ++y)
            for (int x = left; x < left + SmallCellWidth; ++x)
                pixels.push_back(frameBuffer.pixels[y * frameBuffer.width + x]);
        return pixels;
    };
    initReplayLog();
    resetViewport();
    drawSlotGrid(2);
    const std::vector<uint16_t> empty4 = markerArea(4);
    const std::vector<uint16_t> empty8 = markerArea(8);
    replayLog.slots[4] = makeRecord("Ann", 40, 0, 3);
    resetViewport();
    drawSlotGrid(2);
    if (smallFont) {
        EXPECT_NE(markerArea(4), empty4);
    }
    EXPECT_EQ(markerArea(8), empty8);
    // Out-of-range choices are drawn as slot 0 (compared in the grid's area once the game behind the
    // panel has settled).
    for (int i = 0; i < 300; ++i) {
        resetViewport();
        drawSlotGrid(0);
    }
    auto gridArea = [&] {
        std::vector<uint16_t> pixels;
        for (int y = y0 + 15; y < y0 + 15 + 170; ++y)
            for (int x = x0 + 13; x < x0 + 13 + 150; ++x)
                pixels.push_back(frameBuffer.pixels[y * frameBuffer.width + x]);
        return pixels;
    };
    resetViewport();
    drawSlotGrid(0);
    const std::vector<uint16_t> first = gridArea();
    resetViewport();
    drawSlotGrid(1);
    EXPECT_NE(gridArea(), first);
    for (int c : {-1, 9, 1000}) {
        resetViewport();
        drawSlotGrid(c);
        EXPECT_EQ(gridArea(), first) << c;
    }
}

TEST_F(ReplayMenuTest, TheDumpShowsTheSlotsAndTheMenu) {
    initReplayLog();
    replayLog.slots[1] = makeRecord("Ann", 40, 1, 3);
    replayLog.slots[8] = makeRecord("", 7, 9, 4);
    const std::string path = testDataDir() + "menu.json";
    std::string error;
    ASSERT_TRUE(headlessLoadScript(
        "wait 2\nkey right\nwait 1\nkey down\nwait 1\ndump " + path + "\nsoft left\nwait 50\n", &error))
        << error;
    stopPumpHook();
    replayMenu();
    const std::string dump = readTextFile(path);
    EXPECT_NE(dump.find("\"screen\":\"replaymenu\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"softKeys\":[\"Done\",\"Menu\"]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"replayMenu\":{\"slot\":4}"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"slots\":[null,{\"nickname\":\"Ann\",\"score\":40,\"mode\":1,\"entryCount\":3},null,null,"
                        "null,null,null,null,{\"nickname\":\"\",\"score\":7,\"mode\":9,\"entryCount\":4}]"),
              std::string::npos)
        << dump;
    EXPECT_EQ(dump.find("\"onlineList\""), std::string::npos) << dump;

    // Outside the menu the slots are still there, the menu's key is not.
    std::string out;
    appendReplayDump(out);
    EXPECT_EQ(out.find("replayMenu"), std::string::npos) << out;
    EXPECT_EQ(out.find(",\"slots\":[null,{"), 0u) << out;
}

}   // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Progress is never lost: the save file follows every finished turn and every return from the menu, and
// the last words when the display goes save the game between turns only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/frame.h"
#include "persist/savestate.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "support/test_support.h"

namespace {

// Offsets in the unscrambled file: the board, and the running record's entry count (after its flag and seed).
constexpr size_t BoardOffset = 197;
constexpr size_t CurrentCountOffset = 385 + 4 + 4;

// The unscrambled save file, empty when there is none.
std::vector<uint8_t> savedImage() {
    std::vector<uint8_t> bytes;
    if (!platformReadFile(testDataDir() + "sstate.dat", &bytes)) return {};
    chainUnscramble(bytes.data(), bytes.size(), SaveKeyByte);
    return bytes;
}

int32_t savedCount(const std::vector<uint8_t>& image) {
    const uint8_t* p = image.data() + CurrentCountOffset;
    return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

bool savedBoardIsTheGame(const std::vector<uint8_t>& image) {
    return std::memcmp(image.data() + BoardOffset, game.board, CellCount) == 0;
}

// The title skipped, the tutorial declined, then two moves with the keys (the board follows from the
// headless clock, as in the screenshot scripts), then the menu's "new game", confirmed.
const char twoMovesThenNewGame[] =
    "wait 5\nkey enter\nwait 5\nsoft right\nwait 43\n"
    "key down\nwait 2\nkey enter\nwait 2\nkey left\nwait 1\nkey left\nwait 1\nkey left\nwait 1\nkey left\n"
    "wait 12\nkey enter\nwait 80\n"
    "tap 144 184\nwait 8\ntap 48 88\nwait 80\n"
    "soft right\nwait 5\nkey enter\nwait 5\nsoft left\nwait 60\nquit\n";

TEST(Autosave, EveryFinishedTurnAndEveryReturnFromTheMenuIsOnDisk) {
    freshStart();
    startPumpHook(20000);
    int countsSeen = 0;   // pumps at which the file held a move count not seen before
    int32_t lastSavedCount = -1;
    bool newGameSaved = false;
    int mismatches = 0;
    onPump = [&](long) {
        const std::vector<uint8_t> image = savedImage();
        if (image.size() < SaveEmptySize) return;
        const int32_t count = savedCount(image);
        // On the game screen the running record on disk is never behind the one in memory (inside the menu,
        // a new game is only kept when the menu returns).
        const bool onGameScreen = std::strcmp(currentScreenName(), "game") == 0;
        if (onGameScreen && count != replayLog.current.entryCount) ++mismatches;
        if (count != lastSavedCount && count > 0) {
            ++countsSeen;
            EXPECT_TRUE(savedBoardIsTheGame(image)) << "the board saved with move " << count;
        }
        if (lastSavedCount == 2 && count == 0 && onGameScreen) {
            newGameSaved = savedBoardIsTheGame(image);
        }
        lastSavedCount = count;
    };
    ASSERT_EQ(runScript(twoMovesThenNewGame), 0);
    stopPumpHook();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(countsSeen, 2) << "each of the two moves reached the file on its own";
    EXPECT_TRUE(newGameSaved) << "the new game started from the menu was saved when the menu returned";
}

TEST(Autosave, TheLastWordsSaveOnlyBetweenTurnsOfTheGameScreen) {
    freshStart();
    startPumpHook(20000);
    struct Seen {
        std::string screen;
        bool savedNow = false;
    };
    std::vector<Seen> seen;
    onPump = [&](long pump) {
        // A sudden end asked for on the title, then on the game screen.
        if (pump == 3 || pump == 80) {
            std::remove((testDataDir() + "sstate.dat").c_str());
            platformEmergencySave();
            seen.push_back(Seen{currentScreenName(), platformFileExists(testDataDir() + "sstate.dat")});
        }
    };
    ASSERT_EQ(runScript("wait 5\nkey enter\nwait 5\nsoft right\nwait 100\nquit\n"), 0);
    stopPumpHook();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].screen, "title");
    EXPECT_FALSE(seen[0].savedNow) << "no game to keep before the game screen runs";
    EXPECT_EQ(seen[1].screen, "game");
    EXPECT_TRUE(seen[1].savedNow);
}

}   // namespace

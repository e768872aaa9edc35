// SPDX-License-Identifier: GPL-3.0-or-later
// Screens that sit still leave the window alone: once they settle, no present changes a pixel any more
// (the desktop window then sends nothing and the program costs next to no processor time).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/headless/headless.h"
#include "rules/board.h"
#include "support/test_support.h"

namespace {

struct IdleScreen {
    int width;
    int height;
};

class IdlePresent : public ::testing::TestWithParam<IdleScreen> {
protected:
    void SetUp() override { freshStart(GetParam().width, GetParam().height); }
    void TearDown() override { stopPumpHook(); }

    // Runs the script and notes the count of changed presents at the given pumps.
    std::map<long, long> changedAt(const std::string& script, std::map<long, long> marks,
                                   std::function<void(long)> extra = nullptr) {
        startPumpHook();
        onPump = [&](long pump) {
            if (extra) extra(pump);
            auto it = marks.find(pump);
            if (it != marks.end()) it->second = headlessChangedPresentCount();
        };
        EXPECT_EQ(runScript(script), 0);
        stopPumpHook();
        return marks;
    }
};

TEST_P(IdlePresent, TheFirstRunQuestionPresentsNothingNewWhileItWaits) {
    auto at = changedAt("key space\nwait 150\n", {{3, -1}, {30, -1}, {140, -1}});
    ASSERT_GE(at[3], 1);   // the title's frames were presented
    EXPECT_EQ(at[140], at[30]) << "the waiting message box changed the picture again";
}

TEST_P(IdlePresent, TheBoardPresentsNothingNewOnceEverythingHasLanded) {
    // The cursor stays on an empty cell and nothing is selected: nothing on the board has a reason to move.
    auto parkCursor = [](long pump) {
        if (pump != 8) return;
        game.selected = 0;
        for (int i = 0; i < CellCount; ++i) {
            if (game.board[i] == KindEmpty) {
                game.cursorX = i / BoardSize;
                game.cursorY = i % BoardSize;
                break;
            }
        }
    };
    auto at =
        changedAt("key space\nwait 3\nsoft right\nwait 300\n", {{10, -1}, {30, -1}, {150, -1}, {280, -1}}, parkCursor);
    // While the balls fly in, nearly every frame changes the picture; two blink periods of stillness
    // later, none does.
    EXPECT_GE(at[30] - at[10], 15);
    EXPECT_EQ(at[280], at[150]) << "the settled board changed the picture again";
}

INSTANTIATE_TEST_SUITE_P(Screens, IdlePresent,
                         ::testing::Values(IdleScreen{240, 320}, IdleScreen{176, 220}, IdleScreen{640, 480}),
                         [](const ::testing::TestParamInfo<IdleScreen>& param) {
                             return std::to_string(param.param.width) + "x" + std::to_string(param.param.height);
                         });

}   // namespace

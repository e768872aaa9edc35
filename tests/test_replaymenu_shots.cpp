// SPDX-License-Identifier: GPL-3.0-or-later
// The screenshot script of the replay menu and the online list, run at three screen sizes over a running
// game with some slots filled and a loopback server that lists uploaded replays.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "online/exchange.h"
#include "online/fetch.h"
#include "online/protocol.h"
#include "persist/savestate.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/view.h"
#include "support/http_server.h"
#include "support/recorded_game.h"
#include "support/test_support.h"
#include "ui/replaymenu.h"
#include "ui/text.h"

namespace {

// The record is built in a local variable, which dies on return, so the slot gets the pointer
// returned by copyReplay(). The slot then holds that record until freeReplay() is called on it, as
// the end of the test does for slot 4.
ReplayRecord* slotRecord(const char* name, int32_t score, int32_t mode, int32_t entries) {
    ReplayRecord source = recordedReplay(entries, score, name, mode);
    return copyReplay(&source);
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: find() would match it at each position
// and the loop would not end.
std::string replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(ReplayMenuShots, TheScreenshotScriptAtThreeSizes) {
    const char* names[] = {"Ann", "Bob", "Kim2000", "Zed", "TheLongestName1", "Joe", "Eve", "Max", "Sam", "Lea"};
    std::string list = "MarboloOK 20\n";
    for (int i = 0; i < 20; ++i)
        list += std::to_string(2400 - 97 * i) + " " + names[i % 10] + " " + std::to_string(i % 3) + " " +
                std::to_string(300 + i) + "\n";
    list += "MarboloEND\n";

    struct Size {
        int width, height;
    } sizes[] = {{176, 220}, {240, 320}, {640, 480}};
    for (const Size& size : sizes) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(name);
        freshStart(size.width, size.height);
        chooseLayout(size.width, size.height, &layoutMode, &pixelDoubling);
        resizeFrameBuffer();
        initEffects();
        initGameScreen();
        forgetServers();
        ASSERT_NE(startTestServer([&](const std::string& target) {
                      TestAnswer answer;
                      if (target == DirectoryPath) answer.body = testServerUrl() + "/replays\n-\n";
                      else if (target == "/replays?z=2") answer.body = list;
                      else answer.status = 404;
                      return answer;
                  }),
                  0);
        PlatformOptions options = platformOptions();
        options.serverUrl = testServerUrl();
        platformSetOptions(options);

        // A running game of some moves behind the menu.
        copyText(nickname, "Ann");
        ASSERT_TRUE(startRecordedGame(80));
        viewAttached = true;
        replayLog.slots[0] = slotRecord("Ann", 1180, 2, 500);
        replayLog.slots[1] = slotRecord("Bob", 345, 0, 120);
        replayLog.slots[4] = slotRecord("", 77, 7, 30);
        setSoftKeys(u"Exit", u"Menu");

        std::string error;
        const std::string script =
            replace(readTextFile(std::string(MARBOLO_SOURCE_DIR) + "/screenshots/replay.txt"), "@SIZE@", name);
        ASSERT_TRUE(headlessLoadScript(script, &error)) << error;
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        ASSERT_EQ(chdir(screenshotFolder().c_str()), 0);
        startPumpHook(5000);
        replayMenu();
        stopPumpHook();
        ASSERT_EQ(chdir(here), 0);
        stopTestServer();
        forgetServers();

        // Only the list was fetched; "Cancel" asked for no download.
        EXPECT_FALSE(quitRequested);
        for (const char* shot :
             {"-1-grid-filled-slot.png", "-4-list.png", "-6-list-further-down.png", "-7-grid-after-cancel.png"})
            EXPECT_FALSE(readTextFile(screenshotFolder() + "/replay-" + name + shot).empty()) << shot;

        // The save file the popup's shots start from (screenshots/replay.sh runs the desktop program on
        // it): this running game, which has points, and two filled slots.
        if (size.width == 240) {
            EXPECT_GT(currentScore(), 0);
            freeReplay(replayLog.slots[4]);
            replayLog.slots[4] = nullptr;
            saveState();
            const std::string state = readTextFile(testDataDir() + SaveFileName);
            ASSERT_FALSE(state.empty());
            FILE* out = std::fopen((screenshotFolder() + "/replay-popup-state.dat").c_str(), "wb");
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(std::fwrite(state.data(), 1, state.size(), out), state.size());
            std::fclose(out);
        }
    }
}

}   // namespace

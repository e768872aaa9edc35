// SPDX-License-Identifier: GPL-3.0-or-later
// The browser build in headless chromium: the headless scripts give the same dumps and pixels, the save comes
// back, the world table and an uploaded replay come from the server that served the page; played by hand,
// hiding the page pauses the game and keeps it, sound waits for the first key, and the text-entry and
// notice overlays work.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "persist/savestate.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/view.h"
#include "support/recorded_game.h"
#include "support/test_support.h"

namespace {

const std::string sourceDir = MARBOLO_SOURCE_DIR;
const std::string binaryDir = MARBOLO_BINARY_DIR;

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a shell command with its output in a log; returns its exit status (-1 when it did not end normally).
int run(const std::string& command, const std::string& log) {
    int status = std::system((command + " > '" + log + "' 2>&1").c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveCommand(const std::string& name) { return run("command -v " + name, "/dev/null") == 0; }

// A data folder whose saved game is the recorded game after its first moves that score: the browser test's
// upload script saves it in a replay slot and uploads it, so the server holds a replay the page can fetch.
// Answers the folder; *moves and *score are those of the replay.
std::string uploaderDataFolder(int* moves, int* score) {
    freshStart(240, 320);
    resetGameState();
    viewAttached = false;
    startRecordedGame(0);
    *moves = 0;
    // At least three moves (a shorter replay cannot be kept in a slot) and some points.
    while (*moves < 500 && (*moves < 3 || currentScore() == 0)) {
        if (!playRecordedMove(*moves)) return "";
        ++*moves;
    }
    *score = currentScore();
    return saveState() ? testDataDir() : "";
}

TEST(WebBuild, PlaysTheHeadlessScriptsAlikeAndKeepsTheSave) {
    ASSERT_TRUE(haveCommand("emcmake")) << "emscripten is missing (see the README's test command)";
    ASSERT_EQ(access("/usr/bin/chromium", X_OK), 0) << "chromium is missing (see the README's test command)";

    // The web build reuses this build's baked pictures and sounds; its own build folder stays for the next run.
    const std::string out = binaryDir + "/web";
    const std::string buildLog = binaryDir + "/web-build.log";
    int built = run("MARBOLO_HOST_BUILD='" + binaryDir + "' MARBOLO_WEB_BUILD='" + binaryDir +
                        "/web-cmake' timeout 1200 sh '" + sourceDir + "/platform/web/build.sh' '" + out + "'",
                    buildLog);
    ASSERT_EQ(built, 0) << readAll(buildLog);

    // The page comes from a local marbolo-server, which also answers the game's online requests.
    const std::string server = binaryDir + "/server/marbolo-server";
    ASSERT_EQ(access(server.c_str(), X_OK), 0) << "marbolo-server is not built";
    int moves = 0, score = 0;
    const std::string uploader = uploaderDataFolder(&moves, &score);
    ASSERT_FALSE(uploader.empty());
    ASSERT_GT(score, 0);
    const std::string testLog = binaryDir + "/web-browser-test.log";
    int checked = run("timeout 300 python3 '" + sourceDir + "/tests/web/run_browser_test.py' '" + out + "' '" +
                          binaryDir + "/marbolo-headless' --server '" + server + "' --uploader-data '" + uploader +
                          "' --replay " + std::to_string(moves) + "," + std::to_string(score),
                      testLog);
    std::string report = readAll(testLog);
    std::printf("%s", report.c_str());
    EXPECT_EQ(checked, 0) << report;
}

}   // namespace

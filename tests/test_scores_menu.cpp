// SPDX-License-Identifier: GPL-3.0-or-later
// The main menu's items reach their screens in the whole program, run by a headless script; "highscores"
// goes all the way to the world table of a loopback score server and back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "online/fetch.h"
#include "online/protocol.h"
#include "platform/platform.h"
#include "support/http_server.h"
#include "support/test_support.h"

namespace {

// These tests drive the whole program with scripts of key presses, have it dump its state as JSON
// at chosen moments, and look for fragments of that JSON with contains(). SetUp starts a loopback
// server whose first answer names two bases, /r and /s, and whose other answers are a fixed score
// reply. The server has to run before the platform options are filled in, since its URL is only
// known then. toMenuItem() builds the opening that the menu tests share, and each test appends its
// own steps and a final quit. The dumps land in the test's data folder, where dump() reads them
// back.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MainMenuScreens : public ::testing::Test {
protected:
    void SetUp() override {
        freshStart(240, 320);
        forgetServers();
        // The directory answer is two URLs with a blank between them, the replay base first. The
        // score reply is three groups of place, row count and rows: "4 2 0 900 Best 1 800 Next" is
        // place 4 with two rows, "0 0" is place 0 with none, and "7 1 3 50 Ann" is place 7 with
        // one row.
        ASSERT_NE(startTestServer([](const std::string& target) {
                      TestAnswer answer;
                      if (target == DirectoryPath) answer.body = testServerUrl() + "/r " + testServerUrl() + "/s";
                      else answer.body = "MarboloOK 4 2 0 900 Best 1 800 Next 0 0 7 1 3 50 Ann MarboloEND";
                      return answer;
                  }),
                  0);
        // The options in force are copied and only the server URL is replaced, so the other
        // settings stay as they were.
        PlatformOptions options = platformOptions();
        options.serverUrl = testServerUrl();
        platformSetOptions(options);
    }
    void TearDown() override {
        stopTestServer();
        forgetServers();
    }
    std::string dump(const char* name) { return readTextFile(testDataDir() + name); }
    // Skip the title, decline the tutorial, open the main menu and move down to item n.
    std::string toMenuItem(int n) {
        std::string script = "wait 5\nkey enter\nwait 5\nsoft right\nwait 40\nsoft right\nwait 5\n";
        // The highlight starts at item 0, so n presses reach item n.
        for (int i = 0; i < n; ++i) script += "key down\nwait 2\n";
        // The menu is dumped before Enter is pressed, so a test can still check which item was
        // chosen. The script is left open here, without a quit.
        return script + "dump " + testDataDir() + "menu.json\nkey enter\nwait 5\n";
    }
};

TEST_F(MainMenuScreens, HighscoresReachesTheWorldTable) {
    std::string d = testDataDir();
    std::string script = toMenuItem(2) + "dump " + d + "box.json\ntext Ann Lee 2\nsoft right\nwait 20\ndump " + d +
                         "table.json\nkey down\nwait 3\ndump " + d + "scrolled.json\nsoft left\nwait 5\ndump " + d +
                         "back.json\nquit\n";
    ASSERT_EQ(runScript(script), 0);
    EXPECT_TRUE(contains(dump("menu.json"), "\"highlight\":2")) << dump("menu.json");
    std::string box = dump("box.json");
    EXPECT_TRUE(contains(box, "\"screen\":\"message\""));
    EXPECT_TRUE(contains(box, "\"message\":\"Standard Mode : 10 pts\\r\\nAdvanced Mode : 10 pts"));
    EXPECT_TRUE(contains(box, "\"softKeys\":[\"OK\",\"Online...\"]"));
    std::string table = dump("table.json");
    EXPECT_TRUE(contains(table, "\"screen\":\"scores\"")) << table;
    EXPECT_TRUE(contains(table, "\"nickname\":\"AnnLee2\""));
    EXPECT_TRUE(contains(table,
                         "\"scores\":{\"tables\":[{\"place\":4,\"rows\":[[0,900,\"Best\"],[1,800,\"Next\"]]},"
                         "{\"place\":0,\"rows\":[]},{\"place\":7,\"rows\":[[3,50,\"Ann\"]]}],\"scroll\":0}"))
        << table;
    // Nothing to scroll on this screen: the offset stays 0.
    EXPECT_TRUE(contains(dump("scrolled.json"), "\"scroll\":0}"));
    std::string back = dump("back.json");
    EXPECT_TRUE(contains(back, "\"screen\":\"menu\"")) << back;
    EXPECT_FALSE(contains(back, "\"scores\""));
    EXPECT_EQ(testServerRequests().size(), 2u);
}

TEST_F(MainMenuScreens, EveryOtherItemReachesItsScreen) {
    // "new game" asks first; "options" opens the options menu; "replay" the replay slots.
    std::string d = testDataDir();
    ASSERT_EQ(runScript(toMenuItem(0) + "dump " + d + "new.json\nquit\n"), 0);
    EXPECT_TRUE(contains(dump("new.json"), "\"message\":\"Start a new game?\""));
    SetUp();   // a new data folder: the first-run question again
    // The path is read again because the folder has changed; with the old one the script and
    // dump() would use different folders.
    d = testDataDir();
    ASSERT_EQ(runScript(toMenuItem(1) + "dump " + d + "options.json\nquit\n"), 0);
    std::string options = dump("options.json");
    // The options menu reports the same screen name as the main menu, so only the missing
    // "highscores" item tells the two apart.
    EXPECT_TRUE(contains(options, "\"screen\":\"menu\"")) << options;
    EXPECT_FALSE(contains(options, "\"highscores\""));   // a different menu is running
    SetUp();
    d = testDataDir();
    ASSERT_EQ(runScript(toMenuItem(3) + "dump " + d + "replay.json\nquit\n"), 0);
    std::string replay = dump("replay.json");
    EXPECT_TRUE(contains(replay, "\"screen\":\"replaymenu\"")) << replay;
    EXPECT_TRUE(testServerRequests().empty());
}

// The program itself, pointed at the server by --server and by MARBOLO_SERVER.
TEST_F(MainMenuScreens, ServerOptionAndEnvironmentReachTheServer) {
    std::string d = testDataDir();
    std::string script = toMenuItem(2) + "text Ann\nsoft right\nwait 20\ndump " + d + "table.json\nquit\n";
    std::string scriptPath = d + "online.txt";
    // The program runs as a separate process here, so the script has to reach it as a file.
    FILE* f = std::fopen(scriptPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    std::string program = std::string(MARBOLO_BINARY_DIR) + "/marbolo-headless";
    // The first pass gives the good URL by --server while MARBOLO_SERVER names another port, so it
    // also proves that the option wins over the environment. The second pass has the environment
    // alone.
    for (int viaEnvironment = 0; viaEnvironment < 2; ++viaEnvironment) {
        // Each pass gets its own data folder, so the first-run question comes up both times and
        // the script's key presses still fit.
        std::string data = d + "data" + std::to_string(viaEnvironment);
        std::string command = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ";
        command += viaEnvironment ? "MARBOLO_SERVER=" + testServerUrl() + " " + program
                                  : "MARBOLO_SERVER=http://127.0.0.1:1 " + program + " --server " + testServerUrl();
        command += " --script " + scriptPath + " --data-dir " + data + " --frames 5000 > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string table = dump("table.json");
        EXPECT_TRUE(contains(table, "\"screen\":\"scores\"")) << table;
        EXPECT_TRUE(contains(table, "{\"place\":4,\"rows\":[[0,900,\"Best\"]")) << table;
        // Without this the second pass could succeed on the table the first one left behind.
        std::remove((d + "table.json").c_str());
    }
    std::vector<TestRequest> requests = testServerRequests();
    // Two passes of two requests each, directory then scores, so index 1 is the first pass's score
    // request.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].target.rfind("/s?a=Ann&b=", 0), 0u);
}

// The screenshot script of the online score screens at three sizes (shots to MARBOLO_SHOT_DIR, else the
// test's data folder); the directory page answers slowly so the busy notice is shot mid-light.
TEST_F(MainMenuScreens, OnlineScreenshots) {
    std::string text = readTextFile(std::string(MARBOLO_SOURCE_DIR) + "/screenshots/online.txt");
    ASSERT_FALSE(text.empty());
    for (const char* size : {"176x220", "240x320", "640x480"}) {
        int w = 0, h = 0;
        std::sscanf(size, "%dx%d", &w, &h);
        freshStart(w, h);
        forgetServers();
        ASSERT_NE(startTestServer([](const std::string& target) {
                      TestAnswer answer;
                      if (target == DirectoryPath) {
                          answer.body = testServerUrl() + "/r " + testServerUrl() + "/s";
                          answer.delayMs = 5000;
                          return answer;
                      }
                      answer.body = "MarboloOK";
                      const char* names[] = {"Marble", "Zoe", "Ann", "Bob7", "Quintus", "Lee",
                                             "Kai",    "Rob", "Eve", "Max",  "Ida",     "Ugo"};
                      int places[3] = {3, 0, 11};
                      for (int mode = 0; mode < 3; ++mode) {
                          answer.body += " " + std::to_string(places[mode]) + " 12";
                          for (int i = 0; i < 12; ++i)
                              answer.body += " " + std::to_string(i) + " " + std::to_string((3 - mode) * 900 - 61 * i) +
                                             " " + names[(i + 5 * mode) % 12];
                      }
                      answer.body += " MarboloEND";
                      return answer;
                  }),
                  0);
        PlatformOptions options = platformOptions();
        options.serverUrl = testServerUrl();
        platformSetOptions(options);
        std::string script = text;
        for (size_t at; (at = script.find("SIZE")) != std::string::npos;) script.replace(at, 4, size);
        const std::string folder = screenshotFolder() + "/";
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
        for (size_t at = 0; (at = script.find("\nshot ", at)) != std::string::npos; at += 7)
            script.insert(at + 6, folder);
        for (size_t at = 0; (at = script.find("\ndump ", at)) != std::string::npos; at += 7)
            script.insert(at + 6, folder);
        ASSERT_EQ(runScript(script), 0) << size;
        std::string prefix = folder + "online-" + size;
        std::string busy = readTextFile(prefix + "-2-busy.json");
        EXPECT_TRUE(contains(busy, "\"screen\":\"fetch\"")) << size << busy;
        EXPECT_TRUE(contains(busy, "\"fetch\":{\"busy\":true,\"light\":")) << size;
        std::string table = readTextFile(prefix + "-3-table.json");
        EXPECT_TRUE(contains(table, "\"screen\":\"scores\"")) << size << table;
        for (const char* shot : {"-1-best-scores.png", "-2-busy.png", "-3-table.png", "-4-table-scrolled.png"})
            EXPECT_FALSE(readTextFile(prefix + shot).empty()) << prefix + shot;
    }
}

}   // namespace

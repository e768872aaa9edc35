// The main menu's items reach their screens in the whole program, run by a headless script; "highscores"
// goes all the way to the world table of a loopback score server and back.
#include <gtest/gtest.h>

#include <string>

#include "online/fetch.h"
#include "online/protocol.h"
#include "platform/platform.h"
#include "support/http_server.h"
#include "support/test_support.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MainMenuScreens : public ::testing::Test {
protected:
    void SetUp() override {
        freshStart(240, 320);
        forgetServers();
        ASSERT_NE(startTestServer([](const std::string& target) {
                      TestAnswer answer;
                      if (target == DirectoryPath) answer.body = testServerUrl() + "/r " + testServerUrl() + "/s";
                      else answer.body = "MarboloOK 4 2 0 900 Best 1 800 Next 0 0 7 1 3 50 Ann MarboloEND";
                      return answer;
                  }),
                  0);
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
        for (int i = 0; i < n; ++i) script += "key down\nwait 2\n";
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
    EXPECT_TRUE(contains(table, "\"scores\":{\"tables\":[{\"place\":4,\"rows\":[[0,900,\"Best\"],[1,800,\"Next\"]]},"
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
    // "new game" asks first; "options" opens the options menu.
    std::string d = testDataDir();
    ASSERT_EQ(runScript(toMenuItem(0) + "dump " + d + "new.json\nquit\n"), 0);
    EXPECT_TRUE(contains(dump("new.json"), "\"message\":\"Start a new game?\""));
    SetUp();   // a new data folder: the first-run question again
    d = testDataDir();
    ASSERT_EQ(runScript(toMenuItem(1) + "dump " + d + "options.json\nquit\n"), 0);
    std::string options = dump("options.json");
    EXPECT_TRUE(contains(options, "\"screen\":\"menu\"")) << options;
    EXPECT_FALSE(contains(options, "\"highscores\""));   // a different menu is running
    EXPECT_TRUE(testServerRequests().empty());
}

}  // namespace

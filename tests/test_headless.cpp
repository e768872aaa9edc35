// SPDX-License-Identifier: GPL-3.0-or-later
// The headless program: script timeline, dump, screenshots, the frame limit and the main loop's endings.
#include <gtest/gtest.h>

#include "app/frame.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override { freshStart(); }
    std::string path(const char* name) { return testDataDir() + name; }
};

// A key ends the title; the first-run question is declined; the game screen runs from then on.
const char* const toGameScreen = "key space\nwait 3\nsoft right\nwait 3\n";

TEST_F(HeadlessTest, StartUpRunsTheTitleThenTheFirstRunQuestion) {
    std::string script = "wait 1\ndump " + path("t.json") + "\nkey space\nwait 2\ndump " + path("m.json") +
                         "\nsoft right\nwait 3\ndump " + path("g.json") + "\n";
    EXPECT_EQ(runScript(script), 0);
    std::string t = readTextFile(path("t.json"));
    std::string m = readTextFile(path("m.json"));
    std::string g = readTextFile(path("g.json"));
    EXPECT_NE(t.find("\"screen\":\"title\""), std::string::npos) << t;
    EXPECT_NE(m.find("\"screen\":\"message\""), std::string::npos) << m;
    EXPECT_NE(m.find("This is the very first time you run the game"), std::string::npos) << m;
    EXPECT_NE(m.find("\"softKeys\":[\"OK\",\"Cancel\"]"), std::string::npos) << m;
    EXPECT_NE(g.find("\"screen\":\"game\""), std::string::npos) << g;
    EXPECT_NE(g.find("\"softKeys\":[\"Exit\",\"Menu\"]"), std::string::npos) << g;
}

TEST_F(HeadlessTest, ScriptRunsOutThenTheProgramQuits) {
    std::string script =
        std::string(toGameScreen) + "dump " + path("a.json") + "\nwait 3\ndump " + path("b.json") + "\n";
    EXPECT_EQ(runScript(script), 0);
    std::string a = readTextFile(path("a.json"));
    std::string b = readTextFile(path("b.json"));
    ASSERT_NE(a.find("\"frame\":"), std::string::npos) << a;
    int frameA = std::stoi(a.substr(a.find("\"frame\":") + 8));
    int frameB = std::stoi(b.substr(b.find("\"frame\":") + 8));
    EXPECT_EQ(frameB, frameA + 3);
    EXPECT_NE(a.find("\"screen\":\"game\""), std::string::npos) << a;
    EXPECT_NE(a.find("\"width\":240,\"height\":296"), std::string::npos) << a;
    EXPECT_NE(a.find("\"quit\":false"), std::string::npos) << a;
    EXPECT_TRUE(quitRequested);
    // The run ended the way a player's does: the state was saved on the way out.
    EXPECT_NE(readTextFile(testDataDir() + "sstate.dat"), "");
}

TEST_F(HeadlessTest, LeftSoftKeyEndsTheMainLoopAfterItsIteration) {
    std::string script = std::string(toGameScreen) + "soft left\nwait 1\ndump " + path("d.json") + "\nwait 50\n";
    EXPECT_EQ(runScript(script), 0);
    // The soft key ends the loop after its iteration has drawn and presented one more frame, whose pump
    // runs the dump; the program then ends without waiting for the rest of the script.
    std::string d = readTextFile(path("d.json"));
    EXPECT_NE(d.find("\"frame\":" + std::to_string(frameCounter) + ","), std::string::npos) << d;
    EXPECT_NE(d.find("\"quit\":true"), std::string::npos) << d;
}

TEST_F(HeadlessTest, FrameLimitStopsAHungRun) { EXPECT_EQ(runScript("wait 100000\n", 50), 3); }

TEST_F(HeadlessTest, BadScriptLinesAreRefused) {
    std::string error;
    for (const char* bad : {"jump 3", "wait", "wait -1", "key f1", "key nosuchkey", "tap 1", "soft middle", "shot"}) {
        EXPECT_FALSE(headlessLoadScript(bad, &error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos);
    }
    EXPECT_TRUE(headlessLoadScript("key f24\nkey 65\nkey z\ntext hello world\npopup 2\nquit\n", &error));
}

TEST_F(HeadlessTest, ShotWritesAPngOfTheLastFrame) {
    EXPECT_EQ(runScript(std::string(toGameScreen) + "shot " + path("s.png") + "\n"), 0);
    std::string png = readTextFile(path("s.png"));
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // IHDR width and height, big-endian at bytes 16..23.
    auto be32 = [&](size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 240);
    EXPECT_EQ(be32(20), 296);
}

TEST_F(HeadlessTest, VirtualClockIsReproducible) {
    EXPECT_EQ(runScript("wait 10\n"), 0);
    uint32_t first = platformTicks();
    freshStart();
    EXPECT_EQ(runScript("wait 10\n"), 0);
    EXPECT_EQ(platformTicks(), first);
}

TEST_F(HeadlessTest, DoubledScreenHalvesTheBuffer) {
    freshStart(640, 480);
    EXPECT_EQ(runScript("wait 1\ndump " + path("d.json") + "\n"), 0);
    std::string d = readTextFile(path("d.json"));
    EXPECT_NE(d.find("\"layoutMode\":3"), std::string::npos) << d;
    EXPECT_NE(d.find("\"pixelDoubling\":true"), std::string::npos) << d;
    EXPECT_NE(d.find("\"width\":320,\"height\":216"), std::string::npos) << d;
}

}   // namespace

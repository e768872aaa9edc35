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

TEST_F(HeadlessTest, ScriptRunsOutThenTheProgramQuits) {
    std::string script = "# a comment\n\nwait 5\ndump " + path("a.json") + "\nwait 3\ndump " + path("b.json") + "\n";
    EXPECT_EQ(runScript(script), 0);
    std::string a = readTextFile(path("a.json"));
    std::string b = readTextFile(path("b.json"));
    EXPECT_NE(a.find("\"frame\":6"), std::string::npos) << a;
    EXPECT_NE(b.find("\"frame\":9"), std::string::npos) << b;
    EXPECT_NE(a.find("\"softKeys\":[\"Exit\",\"Menu\"]"), std::string::npos) << a;
    EXPECT_NE(a.find("\"screen\":\"game\""), std::string::npos) << a;
    EXPECT_NE(a.find("\"width\":240,\"height\":296"), std::string::npos) << a;
    EXPECT_NE(a.find("\"quit\":false"), std::string::npos) << a;
    EXPECT_TRUE(quitRequested);
}

TEST_F(HeadlessTest, LeftSoftKeyEndsTheMainLoopAfterItsIteration) {
    std::string script = "wait 2\nsoft left\nwait 1\ndump " + path("d.json") + "\nwait 50\n";
    EXPECT_EQ(runScript(script), 0);
    // The soft key arrives with pump 3; the loop's iteration still draws and presents one more frame,
    // whose pump runs the dump, and then the program ends without waiting for the rest of the script.
    EXPECT_EQ(frameCounter, 4);
    std::string d = readTextFile(path("d.json"));
    EXPECT_NE(d.find("\"frame\":4"), std::string::npos) << d;
    EXPECT_NE(d.find("\"quit\":true"), std::string::npos) << d;
}

TEST_F(HeadlessTest, FrameLimitStopsAHungRun) {
    EXPECT_EQ(runScript("wait 100000\n", 50), 3);
}

TEST_F(HeadlessTest, BadScriptLinesAreRefused) {
    std::string error;
    for (const char* bad : {"jump 3", "wait", "wait -1", "key f1", "key nosuchkey", "tap 1", "soft middle", "shot"}) {
        EXPECT_FALSE(headlessLoadScript(bad, &error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos);
    }
    EXPECT_TRUE(headlessLoadScript("key f24\nkey 65\nkey z\ntext hello world\npopup 2\nquit\n", &error));
}

TEST_F(HeadlessTest, ShotWritesAPngOfTheLastFrame) {
    EXPECT_EQ(runScript("wait 3\nshot " + path("s.png") + "\n"), 0);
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

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The frame pump: input drain rules, pacing, soft keys, hit tests and the screen-size table.
#include <gtest/gtest.h>

#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

// Queues events on the headless platform, runs one beginFrame/endFrame pair and checks what that
// leaves in the shared globals input, quitRequested and frameCounter. Events have to be queued
// before the pair runs, and input is read after it. The pacing test measures endFrame on the
// virtual clock, while the hit tests plant a tap in input by hand and need no frame at all.
void key(int code) { headlessQueueEvent(PlatformEvent{EventKeyDown, code, 0, 0}); }

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        freshStart();
        resizeFrameBuffer();
    }
};

TEST_F(FrameTest, DirectionsFromOneDrain) {
    struct Case {
        std::vector<int> keys;
        int dx, dy;
        int confirm;
    } cases[] = {
        {{37}, -1, 0, 0},        {{39}, 1, 0, 0}, {{37, 39}, 0, 0, 0},   // left and right cancel out
        {{39, 39, 39}, 1, 0, 0},                                         // a key counts once however often it went down
        {{38, 40}, 0, 0, 0},     {{40}, 0, 1, 0}, {{38, 37}, -1, -1, 0}, {{13}, 0, 0, 1}, {{65}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        for (int k : c.keys) key(k);
        beginFrame();
        endFrame();
        EXPECT_EQ(input.dx, c.dx);
        EXPECT_EQ(input.dy, c.dy);
        EXPECT_EQ(input.confirm, c.confirm);
        EXPECT_EQ(input.keyCode, c.keys.back());
    }
}

TEST_F(FrameTest, MappedKeysActLikeTheStandardOnes) {
    keyMap[KeyLeft] = 65;     // A
    keyMap[KeyAction] = 32;   // space
    key(65);
    key(32);
    beginFrame();
    endFrame();
    EXPECT_EQ(input.dx, -1);
    EXPECT_EQ(input.confirm, 1);
    // The arrow still works, and the default mapping of left to 37 does not count twice.
    keyMap[KeyLeft] = 37;
    key(37);
    beginFrame();
    endFrame();
    EXPECT_EQ(input.dx, -1);
}

TEST_F(FrameTest, KeyCodeIsTheLastKeyAndZeroWithoutKeys) {
    key(65);
    key(66);
    beginFrame();
    endFrame();
    EXPECT_EQ(input.keyCode, 66);
    // A frame without events must not leave the earlier 66 standing.
    beginFrame();
    endFrame();
    EXPECT_EQ(input.keyCode, 0);
    EXPECT_EQ(input.dx, 0);
}

TEST_F(FrameTest, SoftKeysTapsAndQuit) {
    headlessQueueEvent(PlatformEvent{EventCommand, CommandSoftLeft, 0, 0});
    // The last two fields carry the position, which arrives as tapX and tapY.
    headlessQueueEvent(PlatformEvent{EventStylusDown, 0, 17, 29});
    beginFrame();
    endFrame();
    EXPECT_EQ(input.softLeft, 1);
    EXPECT_EQ(input.softRight, 0);
    EXPECT_EQ(input.tapped, 1);
    EXPECT_EQ(input.tapX, 17);
    EXPECT_EQ(input.tapY, 29);
    EXPECT_FALSE(quitRequested);
    // Minimizing counts as a request to quit. The same frame shows that a soft key lasts for one
    // frame only.
    headlessQueueEvent(PlatformEvent{EventMinimized, 0, 0, 0});
    beginFrame();
    endFrame();
    EXPECT_EQ(input.softLeft, 0);
    EXPECT_TRUE(quitRequested);
}

TEST_F(FrameTest, DoubledModesHalveStylusPositions) {
    freshStart(480, 640);
    chooseLayout(480, 640, &layoutMode, &pixelDoubling);
    ASSERT_TRUE(pixelDoubling);
    // Halving rounds down, so the last screen pixel (479, 639) lands on (239, 319), the last pixel
    // of a 240x320 picture and not one past it.
    headlessQueueEvent(PlatformEvent{EventStylusDown, 0, 479, 639});
    beginFrame();
    endFrame();
    EXPECT_EQ(input.tapX, 239);
    EXPECT_EQ(input.tapY, 319);
}

TEST_F(FrameTest, PacingKeepsAFrameAtLeast33Milliseconds) {
    // A quick frame sleeps the rest of its 33 ms (the pump itself costs 1 virtual millisecond).
    beginFrame();
    uint32_t start = platformTicks();
    endFrame();
    // The total includes the pump's millisecond, so the sleep accounts for the other 32.
    EXPECT_EQ(platformTicks() - start, 33u);
    // A frame whose drawing took 40 ms does not sleep.
    beginFrame();
    start = platformTicks();
    platformSleep(40);
    endFrame();
    EXPECT_EQ(platformTicks() - start, 41u);
    // A stale frame start far in the past or ahead of the clock never sleeps more than 33 ms.
    frameStartMs = platformTicks() + 100000;
    start = platformTicks();
    endFrame();
    // No beginFrame runs before this endFrame, so the planted start time stays in force: 1 ms of
    // pump plus one full 33 ms sleep.
    EXPECT_EQ(platformTicks() - start, 1u + 33u);
}

TEST_F(FrameTest, FrameCounterAndClearInput) {
    int before = frameCounter;
    beginFrame();
    endFrame();
    EXPECT_EQ(frameCounter, before + 1);
    input.dx = 1;
    input.confirm = 1;
    input.keyCode = 99;
    clearInput();
    EXPECT_EQ(input.dx, 0);
    EXPECT_EQ(input.confirm, 0);
    EXPECT_EQ(input.keyCode, 99);   // clearInput keeps the key code
}

TEST_F(FrameTest, SoftKeyLabelsAreRemembered) {
    // A null label must read back as an empty string, because building a std::u16string from a
    // null pointer is undefined.
    setSoftKeys(u"Done", nullptr);
    const char16_t* left;
    const char16_t* right;
    softKeyLabels(&left, &right);
    EXPECT_EQ(std::u16string(left), u"Done");
    EXPECT_EQ(std::u16string(right), u"");
}

TEST_F(FrameTest, HitTests) {
    int column = -1, row = -1;
    input.tapped = 0;
    EXPECT_EQ(hitTestGrid(10, 20, 24, 24, 9, 9, &column, &row), 0);
    input.tapped = 1;
    struct Case {
        int x, y, hit, column, row;
    } cases[] = {
        {10, 20, 1, 0, 0},
        {9, 20, 0, -1, -1},
        {10 + 24 * 9 - 1, 20 + 24 * 9 - 1, 1, 8, 8},
        {10 + 24 * 9, 30, 0, -1, -1},
        {58, 45, 1, 2, 1},
    };
    for (const Case& c : cases) {
        column = row = -1;
        input.tapX = c.x;
        input.tapY = c.y;
        EXPECT_EQ(hitTestGrid(10, 20, 24, 24, 9, 9, &column, &row), c.hit) << c.x << "," << c.y;
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(row, c.row);
    }
    input.tapX = 5;
    input.tapY = 5;
    EXPECT_EQ(hitTestRect(5, 5, 1, 1), 1);
    EXPECT_EQ(hitTestRect(6, 5, 10, 10), 0);
    input.tapped = 0;
    EXPECT_EQ(hitTestRect(5, 5, 1, 1), 0);
}

TEST(ScreenSizeTable, LayoutAndDoubling) {
    struct Case {
        int w, h, mode;
        bool doubling;
    } cases[] = {
        {176, 220, 0, false}, {240, 320, 1, false}, {240, 240, 2, false}, {320, 240, 3, false},
        {480, 480, 2, true},  {640, 480, 3, true},  {480, 640, 1, true},  {800, 480, 1, false},
    };
    for (const Case& c : cases) {
        // Both start at values that expose a call that writes nothing: no row expects mode -1, and
        // the undoubled rows expect false.
        int32_t mode = -1;
        bool doubling = true;
        chooseLayout(c.w, c.h, &mode, &doubling);
        EXPECT_EQ(mode, c.mode) << c.w << "x" << c.h;
        EXPECT_EQ(doubling, c.doubling) << c.w << "x" << c.h;
    }
}

}   // namespace

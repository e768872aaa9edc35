// SPDX-License-Identifier: GPL-3.0-or-later
// The frame buffer's size rules, presentation and the viewport stack.
#include <gtest/gtest.h>

#include <vector>

#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "support/test_support.h"

namespace {

// Checks how the frame buffer chooses its size, how nested viewports narrow and restore the
// drawing area, and which pixels present() hands to the headless screen. The tests share the
// globals frameBuffer, viewport and pixelDoubling, so freshStart() runs before each one. After a
// resize, resetViewport() opens the viewport to the whole buffer; pushes then build on it, and
// pops undo them in reverse order.
class FrameBufferTest : public ::testing::Test {
protected:
    void SetUp() override { freshStart(); }
};

TEST_F(FrameBufferTest, SizeRules) {
    struct Case {
        int cw, ch, barTop;
        bool doubling;
        int w, h;
    } cases[] = {
        {240, 294, -1, false, 240, 296},    // rounded up, not down
        {240, 320, 294, false, 240, 296},   // stops at the soft-key bar
        {176, 220, 194, false, 176, 196}, {480, 536, -1, true, 240, 268}, {480, 640, 588, true, 240, 296},
        {240, 320, 90, false, 240, 320},   // a bar less than 100 pixels down is ignored
    };
    for (const Case& c : cases) {
        releaseFrameBuffer();
        pixelDoubling = c.doubling;
        EXPECT_TRUE(resizeFrameBufferTo(c.cw, c.ch, c.barTop));
        EXPECT_EQ(frameBuffer.width, c.w);
        EXPECT_EQ(frameBuffer.height, c.h);
    }
    pixelDoubling = false;
}

TEST_F(FrameBufferTest, TooSmallAreaKeepsTheOldBuffer) {
    releaseFrameBuffer();
    EXPECT_FALSE(resizeFrameBufferTo(90, 300, -1));
    EXPECT_EQ(frameBuffer.pixels, nullptr);
    ASSERT_TRUE(resizeFrameBufferTo(240, 240, -1));
    uint16_t* before = frameBuffer.pixels;
    EXPECT_FALSE(resizeFrameBufferTo(90, 300, -1));
    EXPECT_EQ(frameBuffer.pixels, before);
    EXPECT_EQ(frameBuffer.width, 240);
    EXPECT_FALSE(resizeFrameBufferTo(240, 240, -1));   // same size: nothing changes
    EXPECT_EQ(frameBuffer.pixels, before);
}

TEST_F(FrameBufferTest, PushClampsAndRebasesTheOrigin) {
    ASSERT_TRUE(resizeFrameBufferTo(240, 320, -1));
    resetViewport();
    EXPECT_TRUE(pushViewport(-10, -10, 50, 50));
    EXPECT_EQ(viewport.left, 0);
    EXPECT_EQ(viewport.top, 0);
    EXPECT_EQ(viewport.right, 40);
    EXPECT_EQ(viewport.bottom, 40);
    EXPECT_EQ(viewport.originX, 0);
    EXPECT_EQ(viewport.originY, 0);
    // Nested pushes are relative to the current origin and clipped by the current viewport.
    EXPECT_TRUE(pushViewport(30, 5, 100, 10));
    EXPECT_EQ(viewport.left, 30);
    EXPECT_EQ(viewport.right, 40);
    EXPECT_EQ(viewport.top, 5);
    EXPECT_EQ(viewport.bottom, 15);
    // Entirely to the left: right < left, nothing can be drawn.
    pushViewport(-50, 0, 10, 10);
    EXPECT_LT(viewport.right, viewport.left);
    popViewport();
    popViewport();
    popViewport();
    EXPECT_EQ(viewport.right, 240);
    EXPECT_EQ(viewportDepth(), 0);
    popViewport();   // at depth 0 nothing changes
    EXPECT_EQ(viewport.right, 240);
    EXPECT_FALSE(pushViewport(0, 0, 0, 0));
}

TEST_F(FrameBufferTest, DeepNestingNeverDrawsOutside) {
    ASSERT_TRUE(resizeFrameBufferTo(240, 320, -1));
    resetViewport();
    for (int i = 0; i < 40; ++i) pushViewport(1, 1, 200, 200);
    EXPECT_LE(viewport.right - viewport.left, 200);
    // As many pops as pushes must end at depth 0 with the full width back, however deep the
    // nesting went.
    for (int i = 0; i < 40; ++i) popViewport();
    EXPECT_EQ(viewport.left, 0);
    EXPECT_EQ(viewport.right, 240);
    EXPECT_EQ(viewportDepth(), 0);
}

std::vector<Viewport> painted;
// The painter gets no arguments, so it copies the global viewport in force at each call. A copy is
// needed because the viewport changes from band to band.
void recordPaint() { painted.push_back(viewport); }

TEST_F(FrameBufferTest, PaintAroundCallsThePainterForTheFourBands) {
    ASSERT_TRUE(resizeFrameBufferTo(176, 196, -1));
    resetViewport();
    painted.clear();
    paintAround(11, 25, 153, 153, recordPaint);
    ASSERT_EQ(painted.size(), 4u);
    // Each row is left, top, right, bottom. The hole ends at 11 + 153 = 164 and 25 + 153 = 178.
    // The side bands span only the hole's height, so no corner is painted twice.
    const int expected[4][4] = {{0, 0, 176, 25}, {0, 25, 11, 178}, {164, 25, 176, 178}, {0, 178, 176, 196}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(painted[i].left, expected[i][0]);
        EXPECT_EQ(painted[i].top, expected[i][1]);
        EXPECT_EQ(painted[i].right, expected[i][2]);
        EXPECT_EQ(painted[i].bottom, expected[i][3]);
        // With the origin left at 0 the painter keeps using whole-buffer coordinates, and a
        // picture runs on unbroken across the bands.
        EXPECT_EQ(painted[i].originX, 0);
        EXPECT_EQ(painted[i].originY, 0);
    }
    EXPECT_EQ(viewportDepth(), 0);
    painted.clear();
    // A hole without width leaves nothing to go around, so one call is enough.
    paintAround(10, 10, 0, 5, recordPaint);
    EXPECT_EQ(painted.size(), 1u);
}

TEST_F(FrameBufferTest, PresentCopiesOnlyTheViewport) {
    ASSERT_TRUE(resizeFrameBufferTo(240, 240, -1));
    for (int i = 0; i < 240 * 240; ++i) frameBuffer.pixels[i] = 0x1234;
    resetViewport();
    present();
    int w = 0, h = 0;
    EXPECT_EQ(headlessLastFrame(&w, &h)[0], 0x1234);
    for (int i = 0; i < 240 * 240; ++i) frameBuffer.pixels[i] = 0x4321;
    pushViewport(0, 0, 0, 0);
    present();   // an empty viewport presents nothing
    EXPECT_EQ(headlessLastFrame(&w, &h)[0], 0x1234);
    popViewport();
    pushViewport(10, 10, 5, 5);
    present();
    const std::vector<uint16_t>& frame = headlessLastFrame(&w, &h);
    EXPECT_EQ(frame[10 * 240 + 10], 0x4321);
    EXPECT_EQ(frame[15 * 240 + 15], 0x1234);
    EXPECT_EQ(w, 240);
}

}   // namespace

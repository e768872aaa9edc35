// SPDX-License-Identifier: GPL-3.0-or-later
// The title screen: its 300 frames, its early end, its draws from the auxiliary generator, its
// explosions, its labels, pictures and background.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "platform/platform.h"
#include "rules/board.h"
#include "screen/view.h"
#include "support/test_support.h"
#include "ui/title.h"

namespace {

// Runs at the start of every frame pump (the headless frame limit set to 0 calls its handler each pump);
// events queued here are drained by that pump. A screen that never returns fails the test instead of hanging.
std::function<void(long)> onPump;
void pumpHook() {
    if (headlessPumpCount() > 20000) throw std::runtime_error("the screen did not return");
    if (onPump) onPump(headlessPumpCount());
}

int assetCount() {
    int n = 0;
    for (AssetNode* node = assetList; node; node = node->next) ++n;
    return n;
}

int liveExplosions() {
    int n = 0;
    for (const Effect& e : effectPool)
        if (e.remaining != 0 && e.kind == EffectPointExplosion) ++n;
    return n;
}

uint32_t advancedBy(uint32_t state, int draws) {
    for (int i = 0; i < draws; ++i) advanceRandom(&state, 1);
    return state;
}

class TitleTest : public ::testing::Test {
protected:
    void start(int screenWidth, int screenHeight) {
        freshStart(screenWidth, screenHeight);
        HeadlessConfig config;
        config.maxFrames = 0;
        headlessReset(config);
        headlessFrameLimitHandler = pumpHook;
        onPump = nullptr;
        resizeFrameBuffer();
        resetGameState();
        initEffectPool();
        auxRandomState = 99991;
    }
    void SetUp() override { start(240, 320); }
    void TearDown() override {
        onPump = nullptr;
        headlessFrameLimitHandler = nullptr;
    }
};

TEST_F(TitleTest, WithoutInputItLastsExactly300Frames) {
    setSoftKeys(u"Exit", u"Menu");
    const char16_t* before[2];
    softKeyLabels(&before[0], &before[1]);
    int assetsBefore = assetCount();
    std::u16string leftDuring = u"?", rightDuring = u"?";
    std::string screenDuring;
    onPump = [&](long pump) {
        if (pump == 100) {
            const char16_t* l;
            const char16_t* r;
            softKeyLabels(&l, &r);
            leftDuring = l;
            rightDuring = r;
            screenDuring = currentScreenName();
        }
    };
    runTitleScreen();
    EXPECT_EQ(headlessPumpCount(), TitleFrameCount);
    EXPECT_EQ(leftDuring, u"");
    EXPECT_EQ(rightDuring, u"");
    EXPECT_EQ(screenDuring, "title");
    const char16_t* after[2];
    softKeyLabels(&after[0], &after[1]);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(assetCount(), assetsBefore);   // pictures 96, 97 and 98 were released
    EXPECT_STREQ(currentScreenName(), "");
    // Five bursts of ten explosions and the final shower of eighty, three draws each.
    EXPECT_EQ(auxRandomState, advancedBy(99991, 3 * (5 * 10 + 80)));
}

TEST_F(TitleTest, AnyKeySoftKeyTapOrQuitEndsItAfterThatFrame) {
    struct Case {
        const char* what;
        PlatformEvent event;
        long pump;
        int auxDraws;   // bursts before the end
    } cases[] = {
        {"letter key", {EventKeyDown, 65, 0, 0}, 10, 0},
        {"enter", {EventKeyDown, 13, 0, 0}, 1, 0},
        {"left soft key", {EventCommand, CommandSoftLeft, 0, 0}, 57, 0},
        {"right soft key", {EventCommand, CommandSoftRight, 0, 0}, 150, 30},
        {"tap", {EventStylusDown, 0, 100, 100}, 299, 390},
        {"key in the frame of burst 128", {EventKeyDown, 40, 0, 0}, 129, 30},
        {"key in the frame before it", {EventKeyDown, 40, 0, 0}, 128, 0},
        {"quit", {EventQuit, 0, 0, 0}, 200, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(240, 320);
        onPump = [&](long pump) {
            if (pump == c.pump) headlessQueueEvent(c.event);
        };
        runTitleScreen();
        EXPECT_EQ(headlessPumpCount(), c.pump);
        EXPECT_EQ(input.softLeft, 0);
        EXPECT_EQ(input.softRight, 0);
        EXPECT_EQ(input.tapped, 0);
        EXPECT_EQ(auxRandomState, advancedBy(99991, c.auxDraws));
    }
}

TEST_F(TitleTest, BallsBurstIntoTenExplosionsAndTheShowerFillsThePool) {
    std::vector<int> live(302, -1);
    onPump = [&](long pump) { live[pump] = liveExplosions(); };
    runTitleScreen();
    // Frame i is presented by the pump i + 1, after its explosions were spawned and aged once.
    EXPECT_EQ(live[128], 0);
    EXPECT_EQ(live[129], 10);
    EXPECT_EQ(live[161], 10);   // the first burst's have run out by the second
    EXPECT_EQ(live[261], EffectSlotCount);
}

// The motion as described for the title, worked out independently: where each ball is when it bursts.
struct Point {
    int x, y;
};
std::vector<Point> referenceBurstCentres(int w, int h) {
    float lx = 260.0f, ly = 120.0f, lvx = -6.0f, lvy = -0.5f;
    bool alive[5] = {};
    float x[5] = {}, y[5] = {}, vx[5] = {}, vy[5] = {};
    const float floorY = float(h - 24), leftWall = float((240 - w) / 2), rightWall = float((w - 240) / 2 + 216);
    std::vector<Point> centres;
    for (int i = 0; i < 260; ++i) {
        if (i < 60) {
            lx += lvx;
            ly += lvy;
            if (i > 20) {
                lvx = float(double(lvx) - 0.5);
                lvy = float(double(lvy) - 0.6);
            }
            if (i >= 21 && i <= 29 && i % 2 == 1) {
                int k = (i - 20) / 2;
                alive[k] = true;
                x[k] = lx + 20.0f;
                y[k] = ly + 40.0f;
                vx[k] = lvx;
                vy[k] = 1.0f;
            }
        }
        if (i >= 20)
            for (int j = 0; j < 5; ++j) {
                if (!alive[j]) continue;
                if (y[j] > floorY) y[j] = floorY, vy[j] = float(double(vy[j]) * -0.99);
                if (y[j] < 0.0f) y[j] = 0.0f, vy[j] = float(double(vy[j]) * -0.99);
                if (x[j] < leftWall) x[j] = leftWall, vx[j] = float(double(vx[j]) * -0.9);
                if (x[j] > rightWall) x[j] = rightWall, vx[j] = float(double(vx[j]) * -0.9);
                x[j] += vx[j];
                y[j] += vy[j];
                vx[j] = float(double(vx[j]) * 0.99);
                vy[j] = float(double(vy[j]) * 0.99 + 1.0);
            }
        if (i >= 128 && i % 32 == 0) {
            int e = ((i - 100) / 32 + 2) % 5;
            for (int j = 0; j < 5; ++j) {
                if (j == e) continue;
                float dx = x[j] - x[e], dy = y[j] - y[e];
                float d2 = dy * dy + dx * dx;
                float k = d2 > 0.5f ? 1000.0f / d2 : d2;
                vx[j] += k * dx;
                vy[j] += k * dy;
            }
            centres.push_back({int(x[e]), int(y[e])});
            alive[e] = false;
        }
    }
    return centres;
}

TEST_F(TitleTest, BallsBurstWhereTheirMotionTookThem) {
    for (int width : {240, 320, 176}) {
        SCOPED_TRACE(width);
        start(width, width == 176 ? 220 : 320);
        std::vector<Point> seen;
        uint32_t aux = auxRandomState;
        onPump = [&](long pump) {
            if (pump < 129 || (pump - 129) % 32 != 0 || pump > 257) return;
            // This frame's burst took slots 0..9 (the previous one's have all run out); the offsets come
            // from the auxiliary generator in the order a (y), b (x), t.
            Point centre = {0, 0};
            for (int n = 0; n < 10; ++n) {
                int a = int(advanceRandom(&aux, 24));
                int b = int(advanceRandom(&aux, 24));
                int t = int(advanceRandom(&aux, 10));
                const Effect& e = effectPool[n];
                EXPECT_EQ(e.kind, EffectPointExplosion);
                EXPECT_EQ(e.delay, t > 0 ? t - 1 : 0);
                Point p = {e.x - b, e.y - a};
                if (n == 0) centre = p;
                EXPECT_EQ(p.x, centre.x);
                EXPECT_EQ(p.y, centre.y);
            }
            seen.push_back(centre);
        };
        runTitleScreen();
        std::vector<Point> expected = referenceBurstCentres(frameBuffer.width, frameBuffer.height);
        ASSERT_EQ(seen.size(), 5u);
        ASSERT_EQ(expected.size(), 5u);
        const int leftWall = (240 - frameBuffer.width) / 2;
        for (size_t k = 0; k < 5; ++k) {
            EXPECT_EQ(seen[k].x, expected[k].x) << k;
            EXPECT_EQ(seen[k].y, expected[k].y) << k;
            EXPECT_GE(seen[k].x, leftWall - 30);   // the walls are the screen's edges
        }
    }
}

TEST_F(TitleTest, TheSceneIsCentredOverTheBackgroundColour) {
    struct Case {
        int screenWidth, screenHeight;
        int sceneLeft;
    } cases[] = {{320, 240, 40}, {240, 320, 0}, {176, 220, -32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenWidth);
        start(c.screenWidth, c.screenHeight);
        std::vector<uint16_t> first;
        int fw = 0, fh = 0;
        onPump = [&](long pump) {
            if (pump == 1) {   // frame 0 has just been presented
                first = headlessLastFrame(&fw, &fh);
                headlessQueueEvent(PlatformEvent{EventKeyDown, 65, 0, 0});
            }
        };
        runTitleScreen();
        ASSERT_EQ(fw, frameBuffer.width);
        // Left of the scene and below it the medium blue shows (the logo is still off to the right).
        for (int y = 0; y < fh; ++y)
            for (int x = 0; x < c.sceneLeft; ++x) ASSERT_EQ(first[y * fw + x], 0x0339) << x << "," << y;
        for (int y = 240; y < fh; ++y)
            for (int x = 0; x < fw; ++x) ASSERT_EQ(first[y * fw + x], 0x0339) << x << "," << y;
        for (int y = 0; y < fh; ++y)
            for (int x = c.sceneLeft + 240; x < fw; ++x) {
                if (x >= c.sceneLeft + 240 + 14) break;   // the logo starts at scene x 254
                ASSERT_EQ(first[y * fw + x], 0x0339) << x << "," << y;
            }
    }
}

}   // namespace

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

}  // namespace

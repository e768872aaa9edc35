// SPDX-License-Identifier: GPL-3.0-or-later
// The message box: answers and their precedence, the frame after the answer, labels, the panel's
// geometry and pixels, word-wrapped text, quit requests and the low-memory notices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/dump.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "ui/message.h"

namespace {

constexpr uint16_t PanelColour = 0x07E0;

// Position and size in pixels; w and h count both edge pixels, so columns 30 to 32 make a width of
// 3.
struct Box {
    int x, y, w, h;
};

// Bounding box of the pixels of one colour in the last presented frame; w = 0 when there are none.
Box boundsOf(uint16_t colour) {
    int fw = 0, fh = 0;
    const std::vector<uint16_t>& frame = headlessLastFrame(&fw, &fh);
    // The limits start inside out, so the first match sets all four, and a maxX still at -1 means
    // there was no match.
    int minX = fw, minY = fh, maxX = -1, maxY = -1;
    for (int y = 0; y < fh; ++y)
        for (int x = 0; x < fw; ++x)
            if (frame[static_cast<size_t>(y) * fw + x] == colour) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    if (maxX < 0) return {0, 0, 0, 0};
    return {minX, minY, maxX - minX + 1, maxY - minY + 1};
}

// Asks the platform, so the expected heights hold for whatever font it uses. A width of 1000 keeps
// the blank on one line.
int lineHeight() {
    int w = 0, h = 0;
    platformMeasureText(u" ", 1000, &w, &h);
    return h;
}

// Same scheme as in the menu tests: showMessage blocks, and onPump feeds it input from inside. The
// box needs just the panel picture and no game state.
class MessageTest : public ::testing::Test {
protected:
    // Tests here compare pump counts with plain numbers, so each has to begin with freshStart.
    // Panel pixels are found by colour, which is why the picture is flat.
    void SetUp() override {
        freshStart();
        startPumpHook();
        resizeFrameBuffer();
        panelPicture = createImage(24, 24);
        for (int i = 0; i < 24 * 24; ++i) panelPicture->pixels[i] = PanelColour;
    }
    // The hook goes first because it may hold references to locals of the finished test.
    void TearDown() override {
        stopPumpHook();
        freeImage(panelPicture);
        panelPicture = nullptr;
    }
};

// The panel's frame is pump 1 and the box first looks at input after pump 2; an answer seen after pump p
// returns after pump p + 1.
TEST_F(MessageTest, AnswersAndTheirPrecedence) {
    // All input of a case is queued in one pump, so the box finds it together and its order of
    // checks decides: confirm first, then the right soft key, then the left. The left key confirms
    // and the right one declines.
    struct Case {
        const char* what;
        std::vector<int> keys;
        std::vector<int> commands;
        int expected;
    } cases[] = {
        {"enter", {13}, {}, MessageConfirmed},
        {"right soft key", {}, {CommandSoftRight}, MessageDeclined},
        {"left soft key", {}, {CommandSoftLeft}, MessageConfirmed},
        {"confirm beats the right soft key", {13}, {CommandSoftRight}, MessageConfirmed},
        {"right beats left soft key", {}, {CommandSoftLeft, CommandSoftRight}, MessageDeclined},
        {"configured action key", {32}, {}, MessageConfirmed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Maps the action key to 32 for each case; the first case shows that enter confirms all
        // the same.
        keyMap[KeyAction] = 32;
        long start = headlessPumpCount();
        onPump = [&](long pump) {
            // Pump start + 3 falls while the box is already waiting. Input queued in the panel's
            // frame would be thrown away, and the call would not return.
            if (pump != start + 3) return;
            for (int k : c.keys) queueKey(k);
            for (int command : c.commands) queueSoft(command);
        };
        EXPECT_EQ(showMessage("Question?", u"OK", u"Cancel"), c.expected);
        EXPECT_EQ(headlessPumpCount(), start + 4);
    }
}

TEST_F(MessageTest, TapsArrowsLettersAndKeysDuringThePanelFrameAreIgnored) {
    onPump = [](long pump) {
        if (pump == 1) queueKey(13);   // drained by the panel's own frame, then cleared
        if (pump == 2) {
            queueTap(120, 150);
            queueKey(37);
            queueKey(40);
            queueKey(65);
        }
        if (pump == 6) queueSoft(CommandSoftRight);
    };
    EXPECT_EQ(showMessage("Question?", u"OK", u"Cancel"), MessageDeclined);
    // The decline at pump 6 gives 7. Had the early enter or any input of pump 2 been taken as an
    // answer, the count would be lower.
    EXPECT_EQ(headlessPumpCount(), 7);
}

TEST_F(MessageTest, InputOfTheFrameAfterTheAnswerDoesNotReachTheCaller) {
    onPump = [](long pump) {
        if (pump == 3) queueKey(13);
        // Enter at 3 settles the answer, and pump 4 is the frame that follows it. The right soft
        // key in that frame no longer turns the answer into a decline.
        if (pump == 4) {
            queueSoft(CommandSoftLeft);
            queueSoft(CommandSoftRight);
            queueKey(39);
            queueKey(65);
            queueTap(10, 10);
        }
    };
    EXPECT_EQ(showMessage("Question?", u"OK", u"Cancel"), MessageConfirmed);
    EXPECT_EQ(headlessPumpCount(), 4);
    // The box clears the input after its last frame. Otherwise the caller would act on these
    // presses as if they were meant for it, for example by moving a cursor with key 39.
    EXPECT_EQ(input.confirm, 0);
    EXPECT_EQ(input.softLeft, 0);
    EXPECT_EQ(input.softRight, 0);
    EXPECT_EQ(input.dx, 0);
    EXPECT_EQ(input.tapped, 0);
    EXPECT_EQ(input.keyCode, 0);
}

TEST_F(MessageTest, LabelsAreTheBoxsWhileItWaitsAndTheCallersAfterwards) {
    static const char16_t hint[] = u"Hint";
    static const char16_t exitLabel[] = u"Exit";
    struct Case {
        const char16_t* callerLeft;
        const char16_t* callerRight;
        const char16_t* confirmLabel;
        const char16_t* declineLabel;
    } cases[] = {
        {hint, exitLabel, u"OK", u"Cancel"},
        {hint, exitLabel, u"OK", nullptr},   // a null label shows empty, its key still declines
        {nullptr, nullptr, u"View", u"Modify"},
    };
    for (const Case& c : cases) {
        setSoftKeys(c.callerLeft, c.callerRight);
        const char16_t* before[2];
        // Remembers the pointers themselves. The comparison at the end is of addresses, so the box
        // must give back the very labels it found and not copies with equal text.
        softKeyLabels(&before[0], &before[1]);
        std::u16string seenLeft, seenRight;
        std::string seenScreen;
        long start = headlessPumpCount();
        onPump = [&](long pump) {
            // Copied while the box waits, because the labels change back when it returns. A null
            // label reads back as an empty string, not as a null pointer.
            if (pump == start + 2) {
                const char16_t* l;
                const char16_t* r;
                softKeyLabels(&l, &r);
                seenLeft = l;
                seenRight = r;
                seenScreen = currentScreenName();
            }
            if (pump == start + 3) queueSoft(CommandSoftRight);
        };
        EXPECT_EQ(showMessage("Question?", c.confirmLabel, c.declineLabel), MessageDeclined);
        EXPECT_EQ(seenLeft, std::u16string(c.confirmLabel));
        EXPECT_EQ(seenRight, c.declineLabel ? std::u16string(c.declineLabel) : std::u16string());
        EXPECT_EQ(seenScreen, "message");
        const char16_t* after[2];
        softKeyLabels(&after[0], &after[1]);
        EXPECT_EQ(after[0], before[0]);
        EXPECT_EQ(after[1], before[1]);
        // The box takes its own screen name off again; nothing was pushed before it, so the name
        // is empty.
        EXPECT_STREQ(currentScreenName(), "");
    }
}

TEST_F(MessageTest, NestedBoxesRestoreEachCallersLabelsAndText) {
    // A box opened while another waits (as when a screen nested in a box's frame asks a question).
    setSoftKeys(u"Exit", u"Menu");
    // The hook at pump 3 opens the second box, whose own pumps call this hook again from 4 on. It
    // is dumped at 5, confirmed at 6 and returns after 7. Then the call of pump 3 carries on and
    // looks at the outer box, which is declined at 10. The enter meant for the inner box must not
    // confirm the outer one.
    bool inner = false;
    std::string innerDump, outerDumpAfterInner;
    std::u16string outerLeftAfterInner;
    onPump = [&](long pump) {
        if (pump == 3 && !inner) {
            inner = true;
            EXPECT_EQ(showMessage("Inner", u"Yes", u"No"), MessageConfirmed);
            const char16_t* l;
            const char16_t* r;
            softKeyLabels(&l, &r);
            outerLeftAfterInner = l;
            appendUiDump(outerDumpAfterInner);
        }
        if (pump == 5) appendUiDump(innerDump);
        if (pump == 6) queueKey(13);
        if (pump == 10) queueSoft(CommandSoftRight);
    };
    EXPECT_EQ(showMessage("Outer", u"OK", u"Cancel"), MessageDeclined);
    EXPECT_EQ(innerDump, ",\"message\":\"Inner\"");
    EXPECT_EQ(outerLeftAfterInner, u"OK");
    EXPECT_EQ(outerDumpAfterInner, ",\"message\":\"Outer\"");
    const char16_t* l;
    const char16_t* r;
    softKeyLabels(&l, &r);
    EXPECT_EQ(std::u16string(l), u"Exit");
    EXPECT_EQ(std::u16string(r), u"Menu");
    std::string none;
    appendUiDump(none);
    EXPECT_EQ(none, "");
}

TEST_F(MessageTest, AQuitRequestDeclinesAWaitingBox) {
    onPump = [](long pump) {
        // A quit counts as a decline, so the action asked about does not go ahead, and the box
        // still completes one more frame as with any answer.
        if (pump == 4) headlessQueueEvent(PlatformEvent{EventQuit, 0, 0, 0});
    };
    EXPECT_EQ(showMessage("Start a new game?", u"OK", u"Cancel"), MessageDeclined);
    EXPECT_EQ(headlessPumpCount(), 5);
    // Once quit is requested, a further box answers at once (after its two frames).
    long start = headlessPumpCount();
    // No event is queued for this box: the request stays set after the first one.
    EXPECT_EQ(showMessage("Again?", u"OK", u"Cancel"), MessageDeclined);
    EXPECT_EQ(headlessPumpCount(), start + 2);
}

TEST_F(MessageTest, PanelSizeAndPlacementFollowTheText) {
    const int W = frameBuffer.width, H = frameBuffer.height;
    const int lh = lineHeight();
    ASSERT_GT(lh, 0);
    int tallW = 0, tallH = 0;
    std::string tall;
    for (int i = 0; i < 60; ++i) tall += "line\r\n";
    tall += "end";
    std::u16string tallWide(tall.begin(), tall.end());
    measureWrappedText(tallWide.c_str(), W - 24, H - 40, &tallW, &tallH);
    ASSERT_GT(tallH + 40, H);
    struct Case {
        const char* text;
        int panelW, panelH;
    } cases[] = {
        {nullptr, 114, lh + 40},   // a null text is one blank line
        {"OK", 114, lh + 40},      // one short word: the 90-pixel minimum
        {"first\r\nsecond\r\nthird", 114, 3 * lh + 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        std::memset(frameBuffer.pixels, 0, sizeof(uint16_t) * W * H);
        showTextPanel(c.text);
        Box b = boundsOf(PanelColour);
        EXPECT_EQ(b.w, c.panelW);
        EXPECT_EQ(b.h, c.panelH);
        EXPECT_EQ(b.x, (W - c.panelW) / 2);
        EXPECT_EQ(b.y, (H - c.panelH) / 2);
    }
    // A text taller than the screen: a centred panel cut off at the top and bottom, nothing else harmed.
    showTextPanel(tall.c_str());
    Box b = boundsOf(PanelColour);
    EXPECT_EQ(b.x, (W - (tallW + 24)) / 2);
    EXPECT_EQ(b.w, tallW + 24);
    EXPECT_EQ(b.y, 0);
    EXPECT_EQ(b.h, H);
}

TEST_F(MessageTest, TheWordIsCentredInThePanel) {
    const int W = frameBuffer.width, H = frameBuffer.height;
    std::memset(frameBuffer.pixels, 0, sizeof(uint16_t) * W * H);
    showTextPanel("WWW");
    Box panel = boundsOf(PanelColour);
    int fw = 0, fh = 0;
    const std::vector<uint16_t>& frame = headlessLastFrame(&fw, &fh);
    // Inside the panel, any pixel of another colour is ink. Its leftmost and rightmost columns
    // give the two margins.
    int minX = fw, maxX = -1;
    for (int y = panel.y; y < panel.y + panel.h; ++y)
        for (int x = panel.x; x < panel.x + panel.w; ++x)
            if (frame[static_cast<size_t>(y) * fw + x] != PanelColour) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    ASSERT_GE(maxX, minX);
    int left = minX - panel.x, right = panel.x + panel.w - 1 - maxX;
    // Two pixels allow for rounding and for blank columns at the sides of the letters. The next
    // check tells centring from left alignment, where the ink would begin near the 12-pixel
    // margin.
    EXPECT_LE(std::abs(left - right), 2);
    EXPECT_GT(left, 12);
}

TEST_F(MessageTest, NothingIsPresentedWhileTheBoxWaits) {
    const int W = frameBuffer.width, H = frameBuffer.height;
    std::vector<uint16_t> afterPanel;
    onPump = [&](long pump) {
        int fw, fh;
        if (pump == 2) afterPanel = headlessLastFrame(&fw, &fh);
        if (pump == 3)
            for (int i = 0; i < W * H; ++i) frameBuffer.pixels[i] = 0xF800;   // the buffer changes under the box
        if (pump == 8) queueKey(13);
    };
    EXPECT_EQ(showMessage("Question?", u"OK", u"Cancel"), MessageConfirmed);
    int fw, fh;
    // Neither the waiting frames nor the one after the answer presented anything, or the red
    // buffer would have replaced the panel.
    EXPECT_EQ(headlessLastFrame(&fw, &fh), afterPanel);
    EXPECT_EQ(boundsOf(0xF800).w, 0);
    EXPECT_GT(boundsOf(PanelColour).w, 0);
}

TEST_F(MessageTest, WrappedTextIsRelativeToTheOriginAndClippedToItsOwnRectangle) {
    const int W = frameBuffer.width, H = frameBuffer.height;
    for (int i = 0; i < W * H; ++i) frameBuffer.pixels[i] = 0xFFFF;
    // A tiny viewport: its origin applies, its clip rectangle does not.
    resetViewport();
    // With this origin the text's rectangle covers x 45 to 104 and y 55 to 68, while the
    // viewport's clip would end at x 43 and y 53. Ink beyond that shows which of the two limits
    // applies.
    pushViewport(40, 50, 4, 4);
    drawWrappedText(u"WWWW WWWW WWWW", 5, 5, 60, 14);
    popViewport();
    int minX = W, minY = H, maxX = -1, maxY = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (frameBuffer.pixels[y * W + x] != 0xFFFF) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    ASSERT_GE(maxX, 0);
    EXPECT_GE(minX, 45);
    EXPECT_LT(maxX, 105);
    EXPECT_GE(minY, 55);
    EXPECT_LT(maxY, 69);
    EXPECT_GT(maxX, 44 + 4);   // drawn beyond the viewport's clip rectangle

    // Partly off the buffer: clipped there, no fault.
    drawWrappedText(u"WWWW", -30, H - 5, 100, 40);
    drawWrappedText(u"WWWW", W - 10, -8, 100, 40);
}

TEST_F(MessageTest, MeasuringAgreesWithDrawingAndHasAMinimumWidth) {
    int w = 0, h = 0;
    // One letter is narrower than 90, so the minimum is reported. The maxHeight of 10 does not
    // matter, and a null text measures as one blank line.
    measureWrappedText(u"a", 200, 10, &w, &h);
    EXPECT_EQ(w, 90);
    EXPECT_EQ(h, lineHeight());
    measureWrappedText(nullptr, 200, 10, &w, &h);
    EXPECT_EQ(w, 90);
    EXPECT_EQ(h, lineHeight());
    // Words wrap at the allowance; the height is not limited by maxHeight.
    measureWrappedText(u"alpha beta gamma delta epsilon zeta eta theta iota kappa", 100, 1, &w, &h);
    EXPECT_GE(h, 3 * lineHeight());
    EXPECT_LE(w, 100);
    // A single word wider than the allowance is not broken: the width grows.
    measureWrappedText(u"Incomprehensibilities", 20, 100, &w, &h);
    // More than 90 shows that the word itself set the width and not the minimum, which would also
    // exceed the allowance of 20.
    EXPECT_GT(w, 90);
    EXPECT_EQ(h, lineHeight());
}

// The result is a new array that belongs to the caller, hence the delete[]. An empty text still
// gives a terminated array and not null, and line breaks are copied like other characters.
TEST_F(MessageTest, WidenTextCopiesEachCharacter) {
    const char* texts[] = {"", "A", "Start a new game?\r\n~"};
    for (const char* text : texts) {
        char16_t* wide = widenText(text);
        ASSERT_NE(wide, nullptr);
        std::u16string expected(text, text + std::strlen(text));
        EXPECT_EQ(std::u16string(wide), expected);
        delete[] wide;
    }
}

TEST_F(MessageTest, LowMemoryNotice) {
    // Works without a running box or a pump: the notice is there as soon as the call returns.
    notifyLowMemory();
    ASSERT_EQ(headlessNotices().size(), 1u);
    EXPECT_EQ(headlessNotices()[0], "Your device is low on memory, cannot proceed with this action");
}

TEST_F(MessageTest, FatalLowMemoryNoticeEndsTheProgramWithStatusZero) {
    // The call ends the process, so it has to run in a child. In this style the child starts the
    // test binary anew instead of going on from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(notifyLowMemoryFatal(), ::testing::ExitedWithCode(0), "");
}

}   // namespace

namespace {

// The box driven by a headless script, seen through the script's state dump.
TEST(MessageScriptTest, AWaitingBoxShowsInTheDump) {
    freshStart();
    resizeFrameBuffer();
    const std::string path = testDataDir() + "box.json";
    std::string error;
    // The dump runs in pump 4, when the box is already waiting, and the soft key in pump 6, so the
    // box returns after 7. The script still has a long wait left then, so it was the key that
    // ended the box.
    ASSERT_TRUE(headlessLoadScript("wait 3\ndump " + path + "\nwait 2\nsoft right\nwait 100\n", &error)) << error;
    setSoftKeys(u"Exit", u"Menu");
    EXPECT_EQ(showMessage("Start a new game?", u"OK", u"Cancel"), MessageDeclined);
    EXPECT_EQ(headlessPumpCount(), 7);
    const std::string dump = readTextFile(path);
    EXPECT_NE(dump.find("\"screen\":\"message\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"softKeys\":[\"OK\",\"Cancel\"]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"message\":\"Start a new game?\""), std::string::npos) << dump;
}

}   // namespace

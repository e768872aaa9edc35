// SPDX-License-Identifier: GPL-3.0-or-later
// The list menu (wrap, taps and their countdown, soft keys, redraws) and the main menu's "new game".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dump.h"
#include "app/frame.h"
#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "screen/view.h"
#include "support/test_support.h"
#include "ui/menu.h"
#include "ui/message.h"

namespace {

// Each picture gets a colour of its own, so a single presented pixel tells which picture was drawn
// there. The tests paint the buffer with 0xF800, a colour none of the three uses, to see whether a
// change in the buffer reaches the screen.
constexpr uint16_t PanelColour = 0x07E0;
constexpr uint16_t BarColour = 0x001F;
constexpr uint16_t SelectedBarColour = 0xFFE0;

// The menu covers a 176-pixel panel and 150-pixel bars from these 24 x 24 pictures; one flat
// colour looks the same however the picture is spread. The caller owns the image and has to give
// it to freeImage.
Image* solidImage(uint16_t colour) {
    Image* image = createImage(24, 24);
    for (int i = 0; i < 24 * 24; ++i) image->pixels[i] = colour;
    return image;
}

// Reads the last presented frame, not frameBuffer. The two differ as soon as a test writes to the
// buffer without a present, and several tests depend on that. The coordinates are not checked
// against the frame size.
uint16_t presentedPixel(int x, int y) {
    int w = 0, h = 0;
    const std::vector<uint16_t>& frame = headlessLastFrame(&w, &h);
    return frame[static_cast<size_t>(y) * w + x];
}

int countPresented(uint16_t colour) {
    int w = 0, h = 0;
    const std::vector<uint16_t>& frame = headlessLastFrame(&w, &h);
    return static_cast<int>(std::count(frame.begin(), frame.end(), colour));
}

// What the test menu's actions saw.
std::vector<int> chosen;
// Runs parallel to chosen: entry i is the pump count at the moment choice i was made.
std::vector<long> chosenAtPump;
// When false, the menu keeps running after a choice, so a test can watch a later choice arrive in
// the same run.
bool leaveOnChoice = true;

// Sets *leave to true or does not touch it, so with leaveOnChoice off the menu goes on with the
// value it passed in.
void recordChoice(int item, bool* leave) {
    chosen.push_back(item);
    chosenAtPump.push_back(headlessPumpCount());
    if (leaveOnChoice) *leave = true;
}

// Paints the whole buffer but presents nothing. Red reaches the screen only if the menu itself
// presents again after the action.
void fillRed(int item, bool* leave) {
    recordChoice(item, leave);
    for (int i = 0; i < frameBuffer.width * frameBuffer.height; ++i) frameBuffer.pixels[i] = 0xF800;
}

// There are six labels, so n may be at most 6. The tests pair 4 items with a height of 165 and 3
// items with 108.
ListMenu testMenu(int n, int height, int highlight) {
    static const char* labels[] = {"one", "two", "three", "four", "five", "six"};
    ListMenu menu;
    menu.itemCount = n;
    for (int i = 0; i < n; ++i) {
        menu.labels[i] = labels[i];
        menu.actions[i] = recordChoice;
    }
    menu.panelHeight = height;
    menu.highlight = highlight;
    return menu;
}

// Runs the menu's blocking loop from inside: a test sets onPump, starts the menu, and the hook
// queues input or looks at the screen at chosen pump numbers until some input makes the menu
// return.
class MenuTest : public ::testing::Test {
protected:
    // freshStart comes first: tests that compare pump with plain numbers such as 2 or 15 need the
    // count to begin at zero. The buffer must have its size before x0 is worked out from its
    // width.
    void SetUp() override {
        freshStart();
        startPumpHook();
        resizeFrameBuffer();
        resetGameState();
        initReplayLog();
        initEffectPool();
        panelPicture = solidImage(PanelColour);
        menuBarPicture = solidImage(BarColour);
        menuBarSelectedPicture = solidImage(SelectedBarColour);
        chosen.clear();
        chosenAtPump.clear();
        leaveOnChoice = true;
        x0 = (frameBuffer.width - 176) / 2;
    }
    // The hooks hold references to locals of the test body, which are gone by now, so the hook is
    // stopped before anything else. The picture pointers are globals and are cleared so that no
    // later test sees freed images.
    void TearDown() override {
        stopPumpHook();
        freeImage(panelPicture);
        freeImage(menuBarPicture);
        freeImage(menuBarSelectedPicture);
        panelPicture = menuBarPicture = menuBarSelectedPicture = nullptr;
    }
    // Top row of a centred panel. An odd remainder rounds down: a height of 165 in a buffer 320
    // high would give 77.
    int y0For(int height) const { return (frameBuffer.height - height) / 2; }
    int x0 = 0;
};

TEST_F(MenuTest, UpAndDownWrapAround) {
    struct Case {
        int start;
        std::vector<int> keys;   // one key per frame
        int expected;
    } cases[] = {
        {0, {38}, 3},                                               // up on the first item highlights the last
        {3, {40}, 0},                                               // down on the last highlights the first
        {1, {40, 40}, 3}, {2, {38, 38, 38}, 3}, {0, {37, 39}, 0},   // left and right do nothing
    };
    for (const Case& c : cases) {
        chosen.clear();
        ListMenu menu = testMenu(4, 165, c.start);
        long start = headlessPumpCount();
        onPump = [&](long pump) {
            long k = pump - start - 2;
            if (k >= 0 && k < static_cast<long>(c.keys.size())) queueKey(c.keys[k]);
            if (k == static_cast<long>(c.keys.size())) queueKey(13);
        };
        EXPECT_EQ(runListMenu(menu), c.expected);
        ASSERT_EQ(chosen.size(), 1u);
        EXPECT_EQ(chosen[0], c.expected);
    }
}

// The bars' column runs from x0 + 14 to x0 + 163 and starts at y0 + 20, with a row every 26
// pixels: 24 of bar and 2 of gap. An offset of 51 is still row 1 (51 / 26), so a gap belongs to
// the bar above it, and 104 is already past row 3. One pixel above the first bar the offset is -1,
// which plain integer division would turn into row 0.
TEST_F(MenuTest, ATapHighlightsAtOnceAndChoosesFiveFramesLater) {
    const int y0 = y0For(165);
    struct Case {
        const char* what;
        int x, y;
        int row;   // -1: no hit
    } cases[] = {
        {"middle of the third bar", x0 + 90, y0 + 20 + 52 + 12, 2},
        {"gap below the second bar", x0 + 14, y0 + 20 + 26 + 25, 1},
        {"last pixel of the column", x0 + 163, y0 + 20, 0},
        {"highlighted bar", x0 + 30, y0 + 25, 0},
        {"left of the column", x0 + 13, y0 + 30, -1},
        {"right of the column", x0 + 164, y0 + 30, -1},
        {"above the first bar", x0 + 50, y0 + 19, -1},
        {"below the last row", x0 + 50, y0 + 20 + 4 * 26, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chosen.clear();
        chosenAtPump.clear();
        ListMenu menu = testMenu(4, 165, 0);
        long start = headlessPumpCount();
        int highlightAfterTap = -1;
        // The tap goes in at start + 2, the highlight is read one pump later, and a hit is chosen
        // at start + 7. A miss chooses nothing and would leave the menu waiting for ever, so a
        // soft key ends it at start + 12, well after a countdown would have run out.
        onPump = [&](long pump) {
            if (pump == start + 2) queueTap(c.x, c.y);
            if (pump == start + 3) highlightAfterTap = runningListHighlight;
            if (pump == start + 12 && chosen.empty()) queueSoft(CommandSoftRight);
        };
        int last = runListMenu(menu);
        if (c.row >= 0) {
            EXPECT_EQ(highlightAfterTap, c.row);
            ASSERT_EQ(chosen.size(), 1u);
            EXPECT_EQ(chosen[0], c.row);
            // This holds for the bar that was already highlighted too: tapping it does not choose
            // any sooner.
            EXPECT_EQ(chosenAtPump[0], start + 2 + 5);
        } else {
            EXPECT_EQ(highlightAfterTap, 0);
            EXPECT_TRUE(chosen.empty());
            EXPECT_EQ(last, 0);
        }
    }
}

// The tap at pump 2 alone would choose row 1 at pump 7. The tap at 4 moves the highlight to row 3
// and the end of the countdown to 9. Enter at 6 chooses row 3 at once, and the countdown chooses
// it again at 9, so row 1 is never chosen.
TEST_F(MenuTest, ASecondTapRestartsTheCountdownAndConfirmDoesNotStopIt) {
    const int y0 = y0For(165);
    // The menu has to outlive the first choice for the second one to be seen; the soft key at pump
    // 15 ends it.
    leaveOnChoice = false;
    ListMenu menu = testMenu(4, 165, 0);
    onPump = [&](long pump) {
        if (pump == 2) queueTap(x0 + 50, y0 + 20 + 26 + 5);       // row 1
        if (pump == 4) queueTap(x0 + 50, y0 + 20 + 3 * 26 + 5);   // row 3, restarts the countdown
        if (pump == 6) queueKey(13);                              // chooses at once, countdown runs on
        if (pump == 15) queueSoft(CommandSoftLeft);
    };
    runListMenu(menu);
    EXPECT_EQ(chosen, (std::vector<int>{3, 3}));
    EXPECT_EQ(chosenAtPump, (std::vector<long>{6, 9}));
}

TEST_F(MenuTest, EitherSoftKeyOrAQuitRequestLeaves) {
    struct Case {
        PlatformEvent event;
    } cases[] = {
        {{EventCommand, CommandSoftLeft, 0, 0}},
        {{EventCommand, CommandSoftRight, 0, 0}},
        {{EventQuit, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        ListMenu menu = testMenu(4, 165, 0);
        long start = headlessPumpCount();
        onPump = [&](long pump) {
            if (pump == start + 3) headlessQueueEvent(c.event);
        };
        runListMenu(menu);
        EXPECT_EQ(headlessPumpCount(), start + 4);   // the leaving pass still completes its frame
        // Leaving runs no action, not even for the left soft key, which confirms in a message box.
        EXPECT_TRUE(chosen.empty());
        EXPECT_EQ(runningListMenu, nullptr);
    }
}

// The panel spans x0 to x0 + 175 and y0 to y0 + 164. The bars of rows 0, 1 and 2 start at y0 + 20,
// y0 + 46 and y0 + 72, so the pixels checked lie on both sides of each edge.
TEST_F(MenuTest, PanelAndBarsAreDrawnCentredAndNothingIsPresentedWhileWaiting) {
    const int y0 = y0For(165);
    ListMenu menu = testMenu(4, 165, 1);
    bool redPresented = false;
    onPump = [&](long pump) {
        if (pump == 2) {
            // The first frame: panel centred, the highlighted bar in its own picture.
            EXPECT_EQ(presentedPixel(x0, y0), PanelColour);
            EXPECT_EQ(presentedPixel(x0 + 175, y0 + 164), PanelColour);
            EXPECT_NE(presentedPixel(x0 - 1, y0), PanelColour);
            EXPECT_NE(presentedPixel(x0, y0 + 165), PanelColour);
            EXPECT_EQ(presentedPixel(x0 + 14, y0 + 20), BarColour);
            EXPECT_EQ(presentedPixel(x0 + 14 + 149, y0 + 20 + 23), BarColour);
            EXPECT_EQ(presentedPixel(x0 + 14 + 150, y0 + 20), PanelColour);
            EXPECT_EQ(presentedPixel(x0 + 14, y0 + 20 + 24), PanelColour);   // the 2-pixel gap
            EXPECT_EQ(presentedPixel(x0 + 14, y0 + 46), SelectedBarColour);
            EXPECT_EQ(presentedPixel(x0 + 14, y0 + 72), BarColour);
            // From here on any present would put red on the screen, which is how the next check
            // notices one between pumps 3 and 9.
            for (int i = 0; i < frameBuffer.width * frameBuffer.height; ++i) frameBuffer.pixels[i] = 0xF800;
        }
        if (pump > 2 && pump < 10 && countPresented(0xF800) > 0) redPresented = true;
        if (pump == 10) queueKey(40);   // a move redraws: the red buffer behind the panel shows
        if (pump == 12) {
            EXPECT_GT(countPresented(0xF800), 0);
            EXPECT_EQ(presentedPixel(x0 + 14, y0 + 72), SelectedBarColour);
            queueSoft(CommandSoftRight);
        }
    };
    runListMenu(menu);
    EXPECT_FALSE(redPresented);
}

TEST_F(MenuTest, AnActionRedrawsUnlessTheMenuSaysOtherwise) {
    for (bool redraw : {true, false}) {
        SCOPED_TRACE(redraw ? "redraw after action" : "no redraw after action");
        ListMenu menu = testMenu(3, 108, 0);
        menu.actions[0] = fillRed;
        menu.redrawAfterAction = redraw;
        leaveOnChoice = true;
        // The first round leaves red in the buffer, and the second round's opening frame would
        // present it and look like a redraw.
        for (int i = 0; i < frameBuffer.width * frameBuffer.height; ++i) frameBuffer.pixels[i] = 0;
        long start = headlessPumpCount();
        onPump = [&](long pump) {
            if (pump == start + 3) queueKey(13);
        };
        runListMenu(menu);
        // Even an action that makes the menu leave is followed by a redraw when the flag is set;
        // the panel covers just the middle, so red shows around it. Without the flag the last
        // frame is still the one from before the action.
        EXPECT_EQ(countPresented(0xF800) > 0, redraw);
    }
}

TEST_F(MenuTest, TitleAndItemsAppearInTheDump) {
    // Static, so the lambdas below can reach them without a capture. A static keeps its text
    // between runs and appendUiDump appends, hence the clear.
    static std::string dump;
    static std::string screen;
    dump.clear();
    ListMenu menu = testMenu(3, 108, 2);
    menu.actions[1] = [](int, bool* leave) {
        // Taken inside the action, while the menu is still the running one; once it returns, the
        // dump is empty and the screen name is back to "game".
        appendUiDump(dump);
        screen = currentScreenName();
        *leave = true;
    };
    onPump = [](long pump) {
        // Up moves the highlight from 2 to 1, so enter runs the action that was replaced.
        if (pump == 3) queueKey(38);
        if (pump == 4) queueKey(13);
    };
    pushScreenName("game");
    runListMenu(menu);
    EXPECT_EQ(dump, ",\"menu\":{\"items\":[\"one\",\"two\",\"three\"],\"highlight\":1}");
    EXPECT_EQ(screen, "menu");
    EXPECT_STREQ(currentScreenName(), "game");
    std::string after;
    appendUiDump(after);
    EXPECT_EQ(after, "");
}

TEST_F(MenuTest, AMenuItemIsABarWithItsLabelCentredOpaqueWhenHighlighted) {
    // The label is drawn with this global font, which the fixture does not load.
    largeFont = loadImage(8);
    if (!largeFont) GTEST_SKIP() << "no large font picture in this build";
    const int W = frameBuffer.width;
    struct Drawn {
        int minX, maxX, minY, count;
        std::vector<uint16_t> colours;
    };
    // The viewport's origin (20, 30) plus the item's (10, 10) puts the bar at x 30 to 179 and y 40
    // to 63. Inside it, each pixel that differs from the bar's colour counts as label. The black
    // fill shows up anything drawn just outside.
    auto drawAndRead = [&](bool highlighted) {
        resetViewport();
        for (int i = 0; i < W * frameBuffer.height; ++i) frameBuffer.pixels[i] = 0;
        pushViewport(20, 30, 200, 100);
        drawMenuItem(10, 10, 150, "options", highlighted);
        popViewport();
        uint16_t bar = highlighted ? SelectedBarColour : BarColour;
        Drawn d{W, -1, 1000, 0, {}};
        for (int y = 40; y < 64; ++y)
            for (int x = 30; x < 180; ++x) {
                uint16_t p = frameBuffer.pixels[y * W + x];
                if (p == bar) continue;
                d.minX = std::min(d.minX, x);
                d.maxX = std::max(d.maxX, x);
                d.minY = std::min(d.minY, y);
                ++d.count;
                d.colours.push_back(p);
            }
        // The bar covers exactly (30, 40, 150, 24) in frame-buffer pixels.
        EXPECT_EQ(frameBuffer.pixels[40 * W + 29], 0);
        EXPECT_EQ(frameBuffer.pixels[64 * W + 30], 0);
        EXPECT_EQ(frameBuffer.pixels[63 * W + 180], 0);
        return d;
    };
    Drawn lit = drawAndRead(true);
    Drawn dim = drawAndRead(false);
    ASSERT_GT(lit.count, 0);
    ASSERT_GT(dim.count, 0);
    EXPECT_LE(dim.count, lit.count);   // faint edges vanish at half opacity
    EXPECT_LE(std::abs(lit.minX - dim.minX), 1);
    EXPECT_GE(lit.minY, 44);   // 4 pixels below the bar's top
    // Compares the margins left and right of the label. A label with an odd number of pixels to
    // spare, say 40 on the left and 41 on the right, is still centred.
    EXPECT_LE(std::abs((lit.minX - 30) - (179 - lit.maxX)), 1);
    EXPECT_NE(lit.colours, dim.colours);   // half transparent when not highlighted
    freeImage(largeFont);
    largeFont = nullptr;
}

// The main menu over a running game: answering "Start a new game?" with each soft key.
TEST_F(MenuTest, NewGameConfirmAndDecline) {
    for (bool confirm : {true, false}) {
        SCOPED_TRACE(confirm ? "confirm" : "decline");
        resetGameState();
        // A seeded flag and a fixed state let both rounds start from the same generator state.
        gameRandomSeeded = true;
        game.randomState = 777;
        newGame();
        // The score is above the best, so a confirmed new game has to raise the best to 50, and a
        // declined one has to leave 20.
        currentScore() = 50;
        currentBest() = 20;
        auxRandomState = 4242;
        GameState before = game;
        // The seed is worked out on a copy, so the real auxRandomState is still 4242 when the menu
        // runs.
        uint32_t aux = auxRandomState;
        uint32_t expectedSeed = advanceRandom(&aux, 31273132);
        setSoftKeys(u"Exit", u"Menu");

        std::u16string boxLeft, boxRight, menuLeftAfterBox;
        std::string screenAfterBox;
        int phase = 0;   // 0: open the box, 1: answer it, 2: look at the menu, 3: done
        long answeredAt = 0;
        // The steps follow the screen name, not fixed pump numbers, because the box opens from
        // inside the menu's action. Both loops, the menu's and the box's, call this same hook.
        onPump = [&](long pump) {
            std::string screen = currentScreenName();
            if (phase == 0 && screen == "menu" && pump > 2) {
                queueKey(13);   // "new game" is highlighted
                phase = 1;
            } else if (phase == 1 && screen == "message") {
                const char16_t* l;
                const char16_t* r;
                softKeyLabels(&l, &r);
                boxLeft = l;
                boxRight = r;
                queueSoft(confirm ? CommandSoftLeft : CommandSoftRight);
                phase = 2;
                answeredAt = pump;
            } else if (phase == 2 && pump == answeredAt + 3) {
                const char16_t* l;
                const char16_t* r;
                softKeyLabels(&l, &r);
                menuLeftAfterBox = l;
                screenAfterBox = screen;
                queueSoft(CommandSoftRight);
                phase = 3;
            }
        };
        runMainMenu();
        EXPECT_EQ(boxLeft, u"OK");
        EXPECT_EQ(boxRight, u"Cancel");
        const char16_t* l;
        const char16_t* r;
        softKeyLabels(&l, &r);
        EXPECT_EQ(std::u16string(l), u"Exit");
        EXPECT_EQ(std::u16string(r), u"Menu");
        // The soft key that answered the box or closed the menu must not be seen again by the game
        // underneath.
        EXPECT_EQ(input.softLeft, 0);
        EXPECT_EQ(input.softRight, 0);
        if (confirm) {
            // The menu closed by itself; the old game's score became the best, a new game began.
            EXPECT_EQ(phase, 2);
            EXPECT_EQ(game.best[ModeStandard], 50);
            EXPECT_EQ(currentScore(), 0);
            EXPECT_EQ(game.gameOver, 0);
            EXPECT_EQ(replayLog.current.seed, expectedSeed);
            EXPECT_EQ(game.freeCount, CellCount - 3);
        } else {
            // The menu stayed with its own labels; the game is as it was.
            EXPECT_EQ(phase, 3);
            EXPECT_EQ(menuLeftAfterBox, u"Done");
            EXPECT_EQ(screenAfterBox, "menu");
            EXPECT_EQ(0, std::memcmp(game.board, before.board, sizeof game.board));
            EXPECT_EQ(game.randomState, before.randomState);
            EXPECT_EQ(currentScore(), 50);
            EXPECT_EQ(currentBest(), 20);
            // Declining draws no random number: the seed is taken after the answer, not when the
            // box opens.
            EXPECT_EQ(auxRandomState, 4242u);
        }
    }
}

TEST_F(MenuTest, MainMenuItemsAndLabels) {
    std::string dump;
    std::u16string left, right;
    onPump = [&](long pump) {
        // Read from inside the loop, since the dump entry and the labels last only as long as the
        // menu runs.
        if (pump == 2) {
            appendUiDump(dump);
            const char16_t* l;
            const char16_t* r;
            softKeyLabels(&l, &r);
            left = l;
            right = r;
            queueSoft(CommandSoftLeft);
        }
    };
    setSoftKeys(u"Exit", u"Menu");
    runMainMenu();
    EXPECT_EQ(dump, ",\"menu\":{\"items\":[\"new game\",\"options\",\"highscores\",\"replay\"],\"highlight\":0}");
    EXPECT_EQ(left, u"Done");
    EXPECT_EQ(right, u"");
}

}   // namespace

namespace {

// The main menu driven by a headless script, seen through the script's state dump.
TEST(MenuScriptTest, TheRunningMenuShowsInTheDump) {
    freshStart();
    resizeFrameBuffer();
    resetGameState();
    const std::string path = testDataDir() + "menu.json";
    std::string error;
    ASSERT_TRUE(headlessLoadScript(
        "wait 2\nkey down\nwait 1\nkey down\nwait 1\nkey up\nwait 1\ndump " + path + "\nsoft left\nwait 100\n", &error))
        << error;
    setSoftKeys(u"Exit", u"Menu");
    runMainMenu();
    EXPECT_EQ(headlessPumpCount(), 7);   // the soft key of pump 6 closes the menu after one more frame
    const std::string dump = readTextFile(path);
    EXPECT_NE(dump.find("\"screen\":\"menu\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"softKeys\":[\"Done\",\"\"]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"menu\":{\"items\":[\"new game\",\"options\",\"highscores\",\"replay\"],\"highlight\":1}"),
              std::string::npos)
        << dump;
    EXPECT_EQ(dump.find("\"message\""), std::string::npos) << dump;
}

}   // namespace

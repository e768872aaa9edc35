// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program on a real X server (Xvfb): minimising pauses it, a window destroyed by another client
// is a quit request, keys reach the idle game, a lost display saves and ends it, the quit signals end it
// while a notice shows, the window resizes and goes fullscreen with the picture scaled and centred, its
// size is remembered, a second start gives the running copy the keyboard focus, and a watched replay
// file says when it has finished.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "online/replayfile.h"
#include "replay/replaylog.h"
#include "support/desktop.h"
#include "support/recorded_game.h"
#include "support/test_support.h"

namespace {

void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// The game on the test's X server, without sound.
pid_t startGame(const std::string& display, const std::string& dataDir, const std::string& errorPath,
                std::vector<std::string> options = {"--scale", "1"}) {
    options.insert(options.begin(), "--mute");
    return startDesktopGame({dataDir, std::move(options), display, errorPath});
}

// The top-level window titled "Marbolo" (0 when there is none yet).
Window findGameWindow(Display* display) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (std::strcmp(name, "Marbolo") == 0) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// Errors of this test's own requests (a window that went meanwhile) are not fatal to the test.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The game's window once it shows (the renderer may replace the first window while the game starts).
Window waitForGameWindow(Display* display) {
    XSetErrorHandler(ignoreXError);
    for (int i = 0; i < 200; ++i) {
        Window w = findGameWindow(display);
        XWindowAttributes attributes;
        if (w && XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable) {
            pause(300);
            if (findGameWindow(display) == w) return w;
        }
        pause(50);
    }
    return 0;
}

// CPU time the process has used, in clock ticks.
long cpuTicks(pid_t pid) {
    const std::string stat = readTextFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    long utime = 0, stime = 0;
    // Fields after the name: state(3) ... utime(14) stime(15).
    const char* p = stat.c_str() + close + 2;
    for (int field = 3; field < 14; ++field) p = std::strchr(p, ' ') + 1;
    std::sscanf(p, "%ld %ld", &utime, &stime);
    return utime + stime;
}

// Marks the window hidden the way a window manager marks a minimised one (or takes the mark away).
void setMinimised(Display* display, Window window, bool minimised) {
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    if (minimised)
        XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&hidden),
                        1);
    else XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace, nullptr, 0);
    XSync(display, False);
}

// Presses Enter in the window (the title screen ends on any key).
void pressEnter(Display* display, Window window) {
    XKeyEvent key;
    std::memset(&key, 0, sizeof key);
    key.display = display;
    key.window = window;
    key.root = DefaultRootWindow(display);
    key.same_screen = True;
    key.keycode = XKeysymToKeycode(display, XStringToKeysym("Return"));
    for (int type : {KeyPress, KeyRelease}) {
        key.type = type;
        XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                   reinterpret_cast<XEvent*>(&key));
    }
    XSync(display, False);
}

// Presses a key in the window, given by its key-symbol name.
void pressKey(Display* display, Window window, const char* name) {
    XKeyEvent key;
    std::memset(&key, 0, sizeof key);
    key.display = display;
    key.window = window;
    key.root = DefaultRootWindow(display);
    key.same_screen = True;
    key.keycode = XKeysymToKeycode(display, XStringToKeysym(name));
    for (int type : {KeyPress, KeyRelease}) {
        key.type = type;
        XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                   reinterpret_cast<XEvent*>(&key));
    }
    XSync(display, False);
}

// The pixels of the bottom rows of the window (the soft-key bar), empty when they cannot be read.
std::vector<unsigned long> bottomRows(Display* display, Window window, int rows) {
    XWindowAttributes attributes;
    std::vector<unsigned long> pixels;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.height < rows) return pixels;
    XImage* image = XGetImage(display, window, 0, attributes.height - rows, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(rows), AllPlanes, ZPixmap);
    if (!image) return pixels;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < attributes.width; ++x) pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
}

// How many pixels of the window (or of its rectangle x, y, w, h) have the colour 0xRRGGBB.
long countColour(Display* display, Window window, unsigned long colour, int x = 0, int y = 0, int w = -1, int h = -1) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return -1;
    if (w < 0) w = attributes.width - x;
    if (h < 0) h = attributes.height - y;
    if (w <= 0 || h <= 0) return 0;
    XImage* image =
        XGetImage(display, window, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!image) return -1;
    long count = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) count += (XGetPixel(image, i, j) & 0xFFFFFF) == colour;
    XDestroyImage(image);
    return count;
}

// The window's client size.
void windowSize(Display* display, Window window, int* width, int* height) {
    XWindowAttributes attributes;
    *width = *height = 0;
    if (XGetWindowAttributes(display, window, &attributes)) {
        *width = attributes.width;
        *height = attributes.height;
    }
}

class DesktopOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
        if (access(desktopProgramPath.c_str(), X_OK) != 0) GTEST_SKIP() << "marbolo is not built";
        freshStart();
        ASSERT_TRUE(server.start());
        // A save file to start from, so the game opens on the game screen without the first-run question.
        ASSERT_TRUE(makeSavedGame(testDataDir()));
        errors = testDataDir() + "stderr.txt";
    }
    void TearDown() override { server.stop(); }
    PrivateXServer server;
    std::string errors;
};

TEST_F(DesktopOnX, MinimisingPausesTheGameAndRestoringResumesIt) {
    pid_t game = startGame(server.display, testDataDir(), errors);
    Display* display = XOpenDisplay(server.display.c_str());
    ASSERT_NE(display, nullptr);
    Window window = waitForGameWindow(display);
    ASSERT_NE(window, 0u);
    pause(1500);
    const long runningStart = cpuTicks(game);
    pause(1500);
    const long running = cpuTicks(game) - runningStart;

    setMinimised(display, window, true);
    pause(500);
    const long pausedStart = cpuTicks(game);
    pause(1500);
    const long paused = cpuTicks(game) - pausedStart;
    EXPECT_TRUE(stillRunning(game)) << "minimising no longer ends the game";
    EXPECT_LE(paused, 2) << "no frames while minimised (running used " << running << " ticks)";

    // Restored, the game draws again: an idle game uses too little CPU to count in ticks, so a key that
    // changes the picture (the menu's soft keys) shows that frames are drawn and presented.
    setMinimised(display, window, false);
    pause(500);
    pressEnter(display, window);   // past the title, onto the game screen
    pause(1000);
    const std::vector<unsigned long> before = bottomRows(display, window, 20);
    ASSERT_FALSE(before.empty());
    pressKey(display, window, "F2");
    bool changed = false;
    for (int i = 0; i < 100 && !changed; ++i) {
        pause(50);
        changed = bottomRows(display, window, 20) != before;
    }
    EXPECT_TRUE(changed) << "no frames once restored";
    XCloseDisplay(display);
    kill(game, SIGTERM);
    EXPECT_EQ(waitForExit(game), 0);
}

TEST_F(DesktopOnX, AWindowDestroyedByAnotherClientIsAQuitRequest) {
    pid_t game = startGame(server.display, testDataDir(), errors);
    Display* display = XOpenDisplay(server.display.c_str());
    ASSERT_NE(display, nullptr);
    Window window = waitForGameWindow(display);
    ASSERT_NE(window, 0u);
    pause(1000);
    std::remove((testDataDir() + "sstate.dat").c_str());
    XDestroyWindow(display, window);
    XSync(display, False);
    XCloseDisplay(display);
    EXPECT_EQ(waitForExit(game), 0) << readTextFile(errors);
    struct stat st;
    EXPECT_EQ(stat((testDataDir() + "sstate.dat").c_str(), &st), 0) << "the game ended through its save";
}

// The idle game only looks at its display connection between frames; a key pressed then must still
// reach it (here F2 opens the menu, whose soft keys replace the game's).
TEST_F(DesktopOnX, KeysReachTheIdleGame) {
    pid_t game = startGame(server.display, testDataDir(), errors);
    Display* display = XOpenDisplay(server.display.c_str());
    ASSERT_NE(display, nullptr);
    Window window = waitForGameWindow(display);
    ASSERT_NE(window, 0u);
    pause(1000);
    pressEnter(display, window);   // past the title, onto the game screen
    pause(1500);                   // idle on the board: nothing changes on the screen
    const std::vector<unsigned long> before = bottomRows(display, window, 20);
    ASSERT_FALSE(before.empty());
    pressKey(display, window, "F2");
    bool changed = false;
    for (int i = 0; i < 100 && !changed; ++i) {
        pause(50);
        changed = bottomRows(display, window, 20) != before;
    }
    EXPECT_TRUE(changed) << "the menu's soft keys never showed";
    XCloseDisplay(display);
    kill(game, SIGTERM);
    EXPECT_EQ(waitForExit(game), 0) << readTextFile(errors);
}

TEST_F(DesktopOnX, ALostDisplaySavesAndEnds) {
    pid_t game = startGame(server.display, testDataDir(), errors);
    Display* display = XOpenDisplay(server.display.c_str());
    ASSERT_NE(display, nullptr);
    Window window = waitForGameWindow(display);
    ASSERT_NE(window, 0u);
    pause(1000);
    pressEnter(display, window);   // past the title, onto the game screen
    XCloseDisplay(display);
    pause(1500);
    std::remove((testDataDir() + "sstate.dat").c_str());
    server.stop();
    EXPECT_EQ(waitForExit(game), 0);
    EXPECT_NE(readTextFile(errors).find("marbolo: the connection to the display was lost; saving and ending\n"),
              std::string::npos)
        << readTextFile(errors);
    struct stat st;
    EXPECT_EQ(stat((testDataDir() + "sstate.dat").c_str(), &st), 0) << "the game between turns was saved";
}

}   // namespace

namespace {

// The fill of a dialog's panel as the window shows it (236, 238, 244 through 16-bit colour).
constexpr unsigned long PanelFill = 0xEFEFF7;

// A folder the game cannot write to: the notice about it is on screen, and the quit signals still end
// the game at once, as they do on the title.
TEST_F(DesktopOnX, QuitSignalsEndTheGameWhileTheSaveNoticeShows) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        pid_t game = startGame(server.display, "/proc", errors);
        Display* display = XOpenDisplay(server.display.c_str());
        ASSERT_NE(display, nullptr);
        Window window = waitForGameWindow(display);
        ASSERT_NE(window, 0u);
        pause(500);
        pressEnter(display, window);   // past the title
        pause(700);
        pressKey(display, window, "F2");   // no tutorial: the first save comes, and fails
        bool shown = false;
        for (int i = 0; i < 100 && !shown; ++i) {
            pause(50);
            shown = countColour(display, window, PanelFill) > 2000;
        }
        ASSERT_TRUE(shown) << "the notice never showed: " << readTextFile(errors);
        pause(300);
        EXPECT_TRUE(stillRunning(game));
        XCloseDisplay(display);
        const auto sent = std::chrono::steady_clock::now();
        kill(game, signal);
        int status = -1;
        while (std::chrono::steady_clock::now() - sent < std::chrono::seconds(3)) {
            int raw = 0;
            if (waitpid(game, &raw, WNOHANG) == game) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            pause(10);
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        if (status < 0) {
            kill(game, SIGKILL);
            waitpid(game, nullptr, 0);
        }
        EXPECT_EQ(status, 0);
        EXPECT_LT(took.count(), 1000) << "the notice held the quit request";
    }
}

// Resizes the window as a window manager would, and waits until the game has drawn it again.
void resizeWindow(Display* display, Window window, int width, int height) {
    // At the top-left corner, so the whole window is on the screen and can be read back.
    XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display, False);
    for (int i = 0; i < 60; ++i) {
        int w = 0, h = 0;
        windowSize(display, window, &w, &h);
        if (w == width && h == height) break;
        pause(50);
    }
    pause(700);
}

// A pixel of the window as 0xRRGGBB.
unsigned long pixelAt(Display* display, Window window, int x, int y) {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xFFFFFFFFul;
    unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
}

// The picture takes the largest whole-number scale that fits and sits in the middle on black; in a window
// smaller than the screen it is shrunk whole (nothing cut off).
TEST_F(DesktopOnX, AResizedWindowScalesAndCentresThePicture) {
    pid_t game = startGame(server.display, testDataDir(), errors);
    Display* display = XOpenDisplay(server.display.c_str());
    ASSERT_NE(display, nullptr);
    Window window = waitForGameWindow(display);
    ASSERT_NE(window, 0u);
    pause(500);
    pressEnter(display, window);   // onto the game screen
    pause(700);
    struct Case {
        int width, height;     // the window
        int left, top, w, h;   // where the 240 x 320 picture must be
    };
    const Case cases[] = {
        {1000, 700, 260, 30, 480, 640},   // scale 2, a wide border left and right
        {1000, 330, 380, 5, 240, 320},    // scale 1: the height allows no more
        {240, 320, 0, 0, 240, 320},       // scale 1, no border
        {300, 200, 75, 0, 150, 200},      // below scale 1: shrunk to the height, proportions kept
        {160, 400, 0, 93, 160, 213},      // below scale 1: shrunk to the width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        resizeWindow(display, window, c.width, c.height);
        int w = 0, h = 0;
        windowSize(display, window, &w, &h);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        // Black all around the picture.
        EXPECT_EQ(countColour(display, window, 0, 0, 0, c.left, c.height), static_cast<long>(c.left) * c.height);
        const int right = c.width - c.left - c.w;
        EXPECT_EQ(countColour(display, window, 0, c.left + c.w, 0, right, c.height),
                  static_cast<long>(right) * c.height);
        EXPECT_EQ(countColour(display, window, 0, 0, 0, c.width, c.top), static_cast<long>(c.width) * c.top);
        const int below = c.height - c.top - c.h;
        EXPECT_EQ(countColour(display, window, 0, 0, c.top + c.h, c.width, below), static_cast<long>(c.width) * below);
        // The picture fills its place: its corners are drawn, and its last rows are the soft-key bar
        // (bluish), so nothing of the screen's bottom was cut off.
        EXPECT_LT(countColour(display, window, 0, c.left, c.top, c.w, c.h), static_cast<long>(c.w) * c.h / 2);
        const unsigned long bar = pixelAt(display, window, c.left + c.w / 2, c.top + c.h - 3);
        EXPECT_GT(bar & 0xFF, (bar >> 16) & 0xFF) << std::hex << bar;
        EXPECT_NE(bar, 0u);
    }
    XCloseDisplay(display);
    kill(game, SIGTERM);
    EXPECT_EQ(waitForExit(game), 0) << readTextFile(errors);
}

// Stands in for the window manager's part of fullscreen (Xvfb has none): waits for the window's request
// to add or remove the fullscreen state (an _NET_WM_STATE message to the root) and carries it out as a
// window manager would. The request's action: 1 add, 0 remove, -1 when none came.
int serveFullscreenRequest(Display* wm, Window window, int normalWidth, int normalHeight) {
    const Atom state = XInternAtom(wm, "_NET_WM_STATE", False);
    const Atom fullscreen = XInternAtom(wm, "_NET_WM_STATE_FULLSCREEN", False);
    for (int i = 0; i < 100; ++i) {
        while (XPending(wm)) {
            XEvent event;
            XNextEvent(wm, &event);
            if (event.type != ClientMessage || event.xclient.window != window || event.xclient.message_type != state ||
                (static_cast<Atom>(event.xclient.data.l[1]) != fullscreen &&
                 static_cast<Atom>(event.xclient.data.l[2]) != fullscreen))
                continue;
            const int action = static_cast<int>(event.xclient.data.l[0]);
            if (action == 1) {
                XChangeProperty(wm, window, state, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&fullscreen), 1);
                XMoveResizeWindow(wm, window, 0, 0, 1024, 768);
            } else {
                XDeleteProperty(wm, window, state);
                XMoveResizeWindow(wm, window, 0, 0, static_cast<unsigned>(normalWidth),
                                  static_cast<unsigned>(normalHeight));
            }
            XSync(wm, False);
            return action;
        }
        pause(30);
    }
    return -1;
}

// F11 and Alt+Enter ask for the desktop's fullscreen and back; the picture is scaled to the screen.
TEST_F(DesktopOnX, FullscreenComesAndGoesWithF11AndAltEnter) {
    pid_t game = startGame(server.display, testDataDir(), errors);
    Display* display = XOpenDisplay(server.display.c_str());
    Display* wm = XOpenDisplay(server.display.c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_NE(wm, nullptr);
    XSelectInput(wm, DefaultRootWindow(wm), SubstructureNotifyMask);
    XSync(wm, False);
    Window window = waitForGameWindow(display);
    ASSERT_NE(window, 0u);
    pause(500);
    int w = 0, h = 0;
    windowSize(display, window, &w, &h);
    ASSERT_EQ(w, 240);
    pressKey(display, window, "F11");
    ASSERT_EQ(serveFullscreenRequest(wm, window, 240, 320), 1);
    pause(800);
    windowSize(display, window, &w, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    // 1024 x 768 takes the 240 x 320 screen twice: 480 x 640 in the middle, black around it.
    EXPECT_EQ(countColour(display, window, 0, 0, 0, 272, 768), 272L * 768);
    EXPECT_EQ(countColour(display, window, 0, 0, 0, 1024, 64), 1024L * 64);
    EXPECT_LT(countColour(display, window, 0, 272, 64, 480, 640), 480L * 640 / 2);

    // Alt+Enter: the same switch, back to the window.
    XKeyEvent key;
    std::memset(&key, 0, sizeof key);
    key.display = display;
    key.window = window;
    key.root = DefaultRootWindow(display);
    key.same_screen = True;
    key.keycode = XKeysymToKeycode(display, XStringToKeysym("Alt_L"));
    key.type = KeyPress;
    XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
    key.keycode = XKeysymToKeycode(display, XStringToKeysym("Return"));
    key.state = Mod1Mask;
    XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
    key.type = KeyRelease;
    XSendEvent(display, window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&key));
    key.keycode = XKeysymToKeycode(display, XStringToKeysym("Alt_L"));
    key.state = 0;
    XSendEvent(display, window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&key));
    XSync(display, False);
    EXPECT_EQ(serveFullscreenRequest(wm, window, 240, 320), 0);
    pause(800);
    windowSize(display, window, &w, &h);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 320);
    EXPECT_TRUE(stillRunning(game)) << "Enter with Alt is not an answer or a move";
    XCloseDisplay(wm);
    XCloseDisplay(display);
    kill(game, SIGTERM);
    EXPECT_EQ(waitForExit(game), 0) << readTextFile(errors);
}

// The window's size comes back in the next run; --scale given on the command line wins over it, and a
// damaged or hostile placement file only means the usual first window.
TEST_F(DesktopOnX, TheWindowSizeIsRememberedAndTheCommandLineWins) {
    auto runOnce = [&](std::vector<std::string> options, int resizeTo[2], int* width, int* height) {
        pid_t game = startGame(server.display, testDataDir(), errors, options);
        Display* display = XOpenDisplay(server.display.c_str());
        ASSERT_NE(display, nullptr);
        Window window = waitForGameWindow(display);
        ASSERT_NE(window, 0u);
        pause(300);
        windowSize(display, window, width, height);
        if (resizeTo) resizeWindow(display, window, resizeTo[0], resizeTo[1]);
        XCloseDisplay(display);
        kill(game, SIGTERM);
        EXPECT_EQ(waitForExit(game), 0) << readTextFile(errors);
    };
    int w = 0, h = 0;
    int size[2] = {500, 600};
    runOnce({}, size, &w, &h);
    EXPECT_EQ(w, 480);   // the first run: the largest scale that fits 1024 x 768
    EXPECT_EQ(h, 640);
    runOnce({}, nullptr, &w, &h);
    EXPECT_EQ(w, 500);
    EXPECT_EQ(h, 600);
    runOnce({"--scale", "1"}, nullptr, &w, &h);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 320);

    const std::string file = testDataDir() + "window.txt";
    const char* hostile[] = {
        "marbolo-window 1\n0 0 99999999 99999999 0 0\n",
        "marbolo-window 1\n0 0 -500 600 0 0\n",
        "marbolo-window 1\n0 0 10 10 0 0\n",
        "marbolo-window 1\n0 0 500 600 7 0\n",
        "marbolo-window 1\n0 0 500 600 0 0 extra\n",
        "marbolo-window 2\n0 0 500 600 0 0\n",
        "",
        "\xff\xfe garbage",
    };
    for (const char* text : hostile) {
        SCOPED_TRACE(text);
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
        runOnce({}, nullptr, &w, &h);
        EXPECT_EQ(w, 480);
        EXPECT_EQ(h, 640);
        struct stat st;
        EXPECT_EQ(stat((testDataDir() + "sstate.dat").c_str(), &st), 0) << "the save is untouched";
    }
    // A place on a monitor that is gone: the size is kept, the window comes on the screen.
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("marbolo-window 1\n20000 20000 300 400 0 0\n", f);
        std::fclose(f);
        pid_t game = startGame(server.display, testDataDir(), errors, {});
        Display* display = XOpenDisplay(server.display.c_str());
        ASSERT_NE(display, nullptr);
        Window window = waitForGameWindow(display);
        ASSERT_NE(window, 0u);
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
        EXPECT_EQ(attributes.width, 300);
        EXPECT_LT(attributes.x, 1024);
        EXPECT_LT(attributes.y, 768);
        XCloseDisplay(display);
        kill(game, SIGTERM);
        EXPECT_EQ(waitForExit(game), 0);
    }
}

// A second start ("marbolo" or "marbolo --play FILE") while a copy runs: the running copy takes the keyboard
// focus, so the first press of a key (Stop) reaches the game and not the terminal it came from.
TEST_F(DesktopOnX, ASecondStartGivesTheRunningCopyTheKeyboardFocus) {
    pid_t game = startGame(server.display, testDataDir(), errors);
    Display* display = XOpenDisplay(server.display.c_str());
    ASSERT_NE(display, nullptr);
    Window window = waitForGameWindow(display);
    ASSERT_NE(window, 0u);
    pause(500);
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);   // as if a terminal had it
    XSync(display, False);
    // A second start (with or without --play FILE: both hand over the same way).
    pid_t second = startGame(server.display, testDataDir(), testDataDir() + "second.txt", {});
    EXPECT_EQ(waitForExit(second), 0) << readTextFile(testDataDir() + "second.txt");
    bool focused = false;
    for (int i = 0; i < 60 && !focused; ++i) {
        pause(50);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        focused = focus == window;
    }
    EXPECT_TRUE(focused);
    XCloseDisplay(display);
    kill(game, SIGTERM);
    EXPECT_EQ(waitForExit(game), 0) << readTextFile(errors);
}

// How many pixels of the window are as light as the message panel's fill (every channel 0xE0 or more):
// a pale grey that the board shows only in the balls' highlights.
long lightPixels(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return -1;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return -1;
    long count = 0;
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            count += ((p >> 16) & 0xFF) >= 0xE0 && ((p >> 8) & 0xFF) >= 0xE0 && (p & 0xFF) >= 0xE0;
        }
    }
    XDestroyImage(image);
    return count;
}

// A replay file named with --play: after its last move the playback says so over the final board (the
// message panel, the window's own pixels) and keeps saying it until "Stop" (F1) brings back the game.
TEST_F(DesktopOnX, AWatchedReplayFileSaysWhenItHasFinishedUntilStop) {
    const std::string file = testDataDir() + "short.mrp";
    ReplayRecord record;
    record.seed = RecordedGameSeed;
    record.mode = RecordedGameMode;
    record.entryCount = 3;
    std::vector<MoveEntry> moves(recordedGameMoves, recordedGameMoves + 3);
    record.entries = moves.data();
    std::string error;
    ASSERT_TRUE(writeReplayFile(file, record, &error)) << error;

    pid_t game = startGame(server.display, testDataDir(), errors, {"--scale", "1", "--play", file});
    Display* display = XOpenDisplay(server.display.c_str());
    ASSERT_NE(display, nullptr);
    Window window = waitForGameWindow(display);
    ASSERT_NE(window, 0u);
    pause(500);
    pressEnter(display, window);   // past the title: the playback starts
    pause(1000);
    // While the moves are played: the board alone.
    const long playing = lightPixels(display, window);
    ASSERT_GE(playing, 0);
    EXPECT_LT(playing, 1500) << "no notice while the moves are played";
    bool shown = false;
    for (int i = 0; i < 600 && !shown; ++i) {
        pause(50);
        shown = lightPixels(display, window) > playing + 3000;
    }
    ASSERT_TRUE(shown) << "the notice never showed: " << readTextFile(errors);
    pause(1500);
    EXPECT_GT(lightPixels(display, window), playing + 3000) << "the notice stays until Stop";
    pressKey(display, window, "F1");   // "Stop"
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        pause(50);
        gone = lightPixels(display, window) < playing + 1000;
    }
    EXPECT_TRUE(gone) << "Stop went back to the game";
    EXPECT_TRUE(stillRunning(game));
    XCloseDisplay(display);
    kill(game, SIGTERM);
    EXPECT_EQ(waitForExit(game), 0) << readTextFile(errors);
}

}   // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The SDL window: the emulated handset screen scaled up, its soft-key bar, input events and presentation.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/present.h"
#include "platform/sdl/sdlbackend.h"
#include "platform/systemtext.h"

int sdlRequestedScale = 0;
volatile std::sig_atomic_t sdlQuitSignalled = 0;

namespace {

struct ScreenWindow {
    SDL_Window* window = nullptr;
    int width = 0;   // the handset screen, in client pixels
    int height = 0;
    int barHeight = 0;
    int scale = 1;
    std::vector<uint16_t> image;   // what the window shows, at screen size (kept for exposes)
    std::vector<uint16_t> bar;     // the soft-key bar as last rendered (empty: render it again)
    std::u16string leftLabel;
    std::u16string rightLabel;
};

ScreenWindow screen;
std::deque<PlatformEvent> pendingEvents;

// The window as the player left it, kept in the data folder between runs (not in the save file).
struct WindowPlacement {
    int x = 0, y = 0, width = 0, height = 0;   // the window's normal (not maximised, not fullscreen) place
    bool known = false;                        // x, y, width and height hold a place
    bool fullscreen = false;
    bool maximised = false;
};
WindowPlacement placement;
const char* const PlacementFileName = "window.txt";
constexpr int PlacementLimit = 32768;   // no coordinate or size beyond this is believed
bool minimized = false;

// The X window of the main window (0 when it is not an X11 window), for the X error handler.
unsigned long x11Window = 0;
Display* x11Display = nullptr;
volatile std::sig_atomic_t x11WindowGone = 0;

// An X error about our own window means another client destroyed it: a quit request, not a crash.
// Other errors are passed over (the default handler would end the program without saving).
int onX11Error(Display*, XErrorEvent* error) {
    if (x11Window != 0 && error->resourceid == x11Window) {
        x11WindowGone = 1;
        return 0;
    }
    char line[96];
    int n = std::snprintf(line, sizeof line, "marbolo: X error %d (request %d) ignored\n", error->error_code,
                          error->request_code);
    if (n > 0) {
        ssize_t ignored =
            write(2, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
        (void)ignored;
    }
    return 0;
}

// The display connection is gone: nothing more can be shown, so the game is saved and the process ends.
int onX11IoError(Display*) {
    const char line[] = "marbolo: the connection to the display was lost; saving and ending\n";
    ssize_t ignored = write(2, line, sizeof line - 1);
    (void)ignored;
    platformEmergencySave();
    std::_Exit(0);
}

// Installs the X handlers once the video system runs (SDL sets its own while it starts).
void watchX11Window() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(screen.window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    x11Window = info.info.x11.window;
    x11Display = info.info.x11.display;
    XSetErrorHandler(onX11Error);
    XSetIOErrorHandler(onX11IoError);
    // The X events themselves, to see the window's destruction by another client.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

// True when an executable of this name is in one of the PATH folders.
bool onSearchPath(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string folders = path;
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string file = (end > start ? folders.substr(start, end - start) : std::string(".")) + "/" + name;
        if (access(file.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// SDL connects to the session bus when it starts (for the screen saver and input methods). Without a bus
// address libdbus tries to start one through dbus-launch, forking the whole process; when dbus-launch is
// not installed that can only fail, and costs more than everything else the window needs. Then the bus
// is marked as absent instead, so the connection fails at once. A desktop session with a bus always sets
// the address, and a system with dbus-launch keeps its usual start.
void skipHopelessBusLaunch() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return;
    if (!onSearchPath("dbus-launch")) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

// Reads the remembered placement: "marbolo-window 1" then "x y width height fullscreen maximised". Anything
// else (a damaged or foreign file) is passed over, and the window opens as on a first run.
bool readPlacement(WindowPlacement* out, int minimumWidth, int minimumHeight) {
    std::vector<uint8_t> bytes;
    if (!platformReadFile(platformDataDir() + PlacementFileName, &bytes, 256)) return false;
    std::string text(bytes.begin(), bytes.end());
    int x = 0, y = 0, w = 0, h = 0, full = 0, maximised = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "marbolo-window 1\n%d %d %d %d %d %d %c", &x, &y, &w, &h, &full, &maximised, &tail) !=
        6)
        return false;
    if (x <= -PlacementLimit || x >= PlacementLimit || y <= -PlacementLimit || y >= PlacementLimit ||
        w < minimumWidth || w > PlacementLimit || h < minimumHeight || h > PlacementLimit || (full != 0 && full != 1) ||
        (maximised != 0 && maximised != 1))
        return false;
    out->x = x;
    out->y = y;
    out->width = w;
    out->height = h;
    out->known = true;
    out->fullscreen = full == 1;
    out->maximised = maximised == 1;
    return true;
}

void writePlacement() {
    if (!placement.known) return;
    char text[128];
    int n = std::snprintf(text, sizeof text, "marbolo-window 1\n%d %d %d %d %d %d\n", placement.x, placement.y,
                          placement.width, placement.height, placement.fullscreen ? 1 : 0, placement.maximised ? 1 : 0);
    if (n <= 0 || n >= static_cast<int>(sizeof text)) return;
    // A data folder that cannot be written only loses the window's place; the save notice tells the rest.
    platformWriteFileAtomic(platformDataDir() + PlacementFileName, reinterpret_cast<const uint8_t*>(text),
                            static_cast<size_t>(n));
}

// True when some part of the rectangle lies on one of the displays (a place remembered on a monitor that
// has gone since is not used).
bool onSomeDisplay(int x, int y, int w, int h) {
    const int displays = SDL_GetNumVideoDisplays();
    SDL_Rect wanted = {x, y, w, h};
    for (int i = 0; i < displays; ++i) {
        SDL_Rect bounds, overlap;
        if (SDL_GetDisplayBounds(i, &bounds) == 0 && SDL_IntersectRect(&wanted, &bounds, &overlap) && overlap.w >= 32 &&
            overlap.h >= 32)
            return true;
    }
    return false;
}

// Notes the window's normal place whenever it is neither maximised nor fullscreen.
void notePlacement() {
    if (!screen.window) return;
    const Uint32 flags = SDL_GetWindowFlags(screen.window);
    placement.fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
    placement.maximised = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    if (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED)) return;
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(screen.window, &x, &y);
    SDL_GetWindowSize(screen.window, &w, &h);
    if (w <= 0 || h <= 0) return;
    placement.x = x;
    placement.y = y;
    placement.width = w;
    placement.height = h;
    placement.known = true;
}

// F11 and Alt+Enter: the desktop's own resolution, no mode change.
void toggleFullscreen() {
    if (!screen.window) return;
    notePlacement();
    const bool full = (SDL_GetWindowFlags(screen.window) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_SetWindowFullscreen(screen.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    placement.fullscreen = !full;
    sdlShowScreen();
}

// The largest scale at which the screen fits the usable desktop area (at least 1); 0 when unknown.
int largestFittingScale(int width, int height, SDL_Rect* usable) {
    if (SDL_GetDisplayUsableBounds(0, usable) != 0 || usable->w <= 0 || usable->h <= 0) return 0;
    const int titleAllowance = 40;   // room for the window manager's title bar
    int scale = 1;
    while (width * (scale + 1) <= usable->w && height * (scale + 1) + titleAllowance <= usable->h) ++scale;
    return scale;
}

// The doubled sizes get a bar of twice the height and twice the font.
bool isDoubledScreen(int width, int height) {
    int32_t mode = 0;
    bool doubled = false;
    chooseLayout(width, height, &mode, &doubled);
    return doubled;
}

int unitSize() { return isDoubledScreen(screen.width, screen.height) ? 2 : 1; }

std::string toUtf8(const char16_t* text) {
    std::string out;
    if (!text) return out;
    for (const char16_t* p = text; *p; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

uint16_t rgb565(int r, int g, int b) { return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); }

// Renders the soft-key bar into its own image: a dark band, the left label at the left, the right
// label at the right, and the keys that press them (F1, F2) in grey beside them.
void renderSoftKeyBar() {
    int unit = unitSize();
    int height = screen.barHeight;
    screen.bar.assign(static_cast<size_t>(screen.width) * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        uint16_t colour = y < unit ? rgb565(120, 136, 168)
                                   : rgb565(56 - 40 * y / height, 68 - 44 * y / height, 104 - 60 * y / height);
        std::fill_n(screen.bar.begin() + static_cast<ptrdiff_t>(y) * screen.width, screen.width, colour);
    }
    uint16_t* pixels = screen.bar.data();
    TextClip clip = {0, unit, screen.width, height};
    int labelSize = SystemTextPixelSize * unit;
    int hintSize = 9 * unit;
    int labelY = (height - systemTextLineHeight(labelSize)) / 2 + unit / 2;
    int hintY = (height - systemTextLineHeight(hintSize)) / 2 + unit;
    int margin = 6 * unit;
    int gap = 4 * unit;
    uint16_t labelColour = 0xFFFF;
    uint16_t hintColour = rgb565(150, 160, 180);

    int leftLength = static_cast<int>(screen.leftLabel.size());
    int leftWidth = systemTextLineWidth(screen.leftLabel.c_str(), leftLength, labelSize);
    systemTextDrawLine(pixels, screen.width, screen.leftLabel.c_str(), leftLength, margin, labelY, clip, labelColour,
                       labelSize);
    systemTextDrawLine(pixels, screen.width, u"F1", 2, margin + leftWidth + (leftWidth ? gap : 0), hintY, clip,
                       hintColour, hintSize);

    int rightLength = static_cast<int>(screen.rightLabel.size());
    int rightWidth = systemTextLineWidth(screen.rightLabel.c_str(), rightLength, labelSize);
    int rightX = screen.width - margin - rightWidth;
    systemTextDrawLine(pixels, screen.width, screen.rightLabel.c_str(), rightLength, rightX, labelY, clip, labelColour,
                       labelSize);
    int hintWidth = systemTextLineWidth(u"F2", 2, hintSize);
    systemTextDrawLine(pixels, screen.width, u"F2", 2, rightX - (rightWidth ? gap : 0) - hintWidth, hintY, clip,
                       hintColour, hintSize);
}

// Puts the soft-key bar over the bottom of the screen image (rendered again only when a label changed).
void drawSoftKeyBar() {
    if (screen.image.empty()) return;
    if (screen.bar.empty()) renderSoftKeyBar();
    std::copy(screen.bar.begin(), screen.bar.end(),
              screen.image.begin() + static_cast<ptrdiff_t>(screen.height - screen.barHeight) * screen.width);
}

void queueEvent(PlatformEventType type, int32_t code = 0, int32_t x = 0, int32_t y = 0) {
    PlatformEvent event;
    event.type = type;
    event.code = code;
    event.x = x;
    event.y = y;
    pendingEvents.push_back(event);
}

// The virtual-key code of an SDL key (0 for keys the game does not know); F1, F2 and Escape set
// *command to the soft-key command they stand for instead.
int32_t virtualKeyFor(SDL_Keycode key, int32_t* command) {
    *command = 0;
    if (key == SDLK_F1) {
        *command = CommandSoftLeft;
        return 0;
    }
    if (key == SDLK_F2 || key == SDLK_ESCAPE) {
        *command = CommandSoftRight;
        return 0;
    }
    if (key == SDLK_RETURN || key == SDLK_KP_ENTER) return VirtualKeyEnter;
    // The keypad: digits while Num Lock is on, otherwise its arrows.
    bool numLock = (SDL_GetModState() & KMOD_NUM) != 0;
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9 && numLock) return 49 + (key - SDLK_KP_1);
    if (key == SDLK_KP_0 && numLock) return 48;
    if (key == SDLK_KP_4) return VirtualKeyLeft;
    if (key == SDLK_KP_8) return VirtualKeyUp;
    if (key == SDLK_KP_6) return VirtualKeyRight;
    if (key == SDLK_KP_2) return VirtualKeyDown;
    if (key == SDLK_SPACE) return 32;
    if (key == SDLK_LEFT) return VirtualKeyLeft;
    if (key == SDLK_UP) return VirtualKeyUp;
    if (key == SDLK_RIGHT) return VirtualKeyRight;
    if (key == SDLK_DOWN) return VirtualKeyDown;
    if (key >= SDLK_0 && key <= SDLK_9) return 48 + (key - SDLK_0);
    if (key >= SDLK_a && key <= SDLK_z) return 65 + (key - SDLK_a);
    if (key >= SDLK_F3 && key <= SDLK_F12) return 114 + (key - SDLK_F3);
    if (key >= SDLK_F13 && key <= SDLK_F24) return 124 + (key - SDLK_F13);
    return 0;
}

// ---- Game controllers ----

constexpr int MaxPads = 4;
SDL_GameController* pads[MaxPads] = {};
// The left stick counts as a d-pad: beyond StickPress it presses that direction once; it must come back
// inside StickRelease before it presses again.
constexpr int StickPress = 20000;
constexpr int StickRelease = 10000;
int stickDirection[MaxPads][2] = {};   // per pad: x and y, -1, 0 or 1

void openPad(int deviceIndex) {
    if (!SDL_IsGameController(deviceIndex)) return;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    for (SDL_GameController* pad : pads)
        if (pad && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) == id) return;
    for (int i = 0; i < MaxPads; ++i) {
        if (pads[i]) continue;
        pads[i] = SDL_GameControllerOpen(deviceIndex);
        stickDirection[i][0] = stickDirection[i][1] = 0;
        return;
    }
}

int padSlot(SDL_JoystickID id) {
    for (int i = 0; i < MaxPads; ++i)
        if (pads[i] && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pads[i])) == id) return i;
    return -1;
}

void closePad(SDL_JoystickID id) {
    const int slot = padSlot(id);
    if (slot < 0) return;
    SDL_GameControllerClose(pads[slot]);
    pads[slot] = nullptr;
}

// A left click: on the bar it presses the soft key of that half, elsewhere it is the stylus.
void queueClick(int windowX, int windowY) {
    int x = 0, y = 0;
    if (!sdlWindowToScreen(windowX, windowY, &x, &y)) return;
    if (y >= screen.height - screen.barHeight)
        queueEvent(EventCommand, x < screen.width / 2 ? CommandSoftLeft : CommandSoftRight);
    else queueEvent(EventStylusDown, 0, x, y);
}

void translate(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            queueEvent(EventQuit);
            break;
        case SDL_KEYDOWN: {
            if (sdlIsFullscreenKey(event)) {
                if (!event.key.repeat) toggleFullscreen();
                break;
            }
            int32_t command = 0;
            int32_t code = virtualKeyFor(event.key.keysym.sym, &command);
            if (command && !event.key.repeat) queueEvent(EventCommand, command);
            else if (code) queueEvent(EventKeyDown, code);
            break;
        }
        case SDL_DROPFILE:
            // A file dropped on the window is watched as "--play FILE" would show it.
            if (event.drop.file) {
                platformRequestPlay(event.drop.file);
                SDL_free(event.drop.file);
            }
            break;
        case SDL_JOYDEVICEADDED:
            // A joystick SDL found without controller support running: with it, it comes back as a controller.
            sdlStartPads();
            break;
        case SDL_CONTROLLERDEVICEADDED:
            openPad(event.cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            closePad(event.cdevice.which);
            break;
        case SDL_CONTROLLERBUTTONDOWN: {
            SDL_Event key;
            if (sdlPadButtonAsKey(event, &key)) translate(key);
            break;
        }
        case SDL_CONTROLLERAXISMOTION: {
            const int slot = padSlot(event.caxis.which);
            if (slot < 0) break;
            const bool horizontal = event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX;
            if (!horizontal && event.caxis.axis != SDL_CONTROLLER_AXIS_LEFTY) break;
            int& held = stickDirection[slot][horizontal ? 0 : 1];
            const int value = event.caxis.value;
            if (held != 0 && value > -StickRelease && value < StickRelease) held = 0;
            const int pushed = value >= StickPress ? 1 : value <= -StickPress ? -1 : 0;
            if (pushed != 0 && held != pushed) {
                held = pushed;
                queueEvent(EventKeyDown, horizontal ? (pushed < 0 ? VirtualKeyLeft : VirtualKeyRight)
                                                    : (pushed < 0 ? VirtualKeyUp : VirtualKeyDown));
            }
            break;
        }
        case SDL_SYSWMEVENT:
            if (event.syswm.msg && event.syswm.msg->subsystem == SDL_SYSWM_X11 &&
                event.syswm.msg->msg.x11.event.type == DestroyNotify &&
                event.syswm.msg->msg.x11.event.xdestroywindow.window == x11Window && x11Window != 0)
                x11WindowGone = 1;
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button == SDL_BUTTON_LEFT && event.button.windowID == SDL_GetWindowID(screen.window))
                queueClick(event.button.x, event.button.y);
            break;
        case SDL_WINDOWEVENT:
            if (event.window.windowID != SDL_GetWindowID(screen.window)) break;
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                queueEvent(EventQuit);
            } else if (event.window.event == SDL_WINDOWEVENT_MINIMIZED) {
                // The game pauses while it cannot be seen (the pump waits); it does not end.
                minimized = true;
            } else if (event.window.event == SDL_WINDOWEVENT_RESTORED || event.window.event == SDL_WINDOWEVENT_SHOWN ||
                       event.window.event == SDL_WINDOWEVENT_MAXIMIZED) {
                minimized = false;
            } else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                       event.window.event == SDL_WINDOWEVENT_MOVED) {
                notePlacement();
                sdlShowScreen();
                queueEvent(EventPaint);
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                sdlShowScreen();
                queueEvent(EventPaint);
            }
            break;
        default:
            break;
    }
}

// Frames between two full rounds of SDL's event pump (about a quarter of a second).
constexpr int FullPumpInterval = 8;
int pumpRound = 0;
// The display's request number when its connection was last read to the end: while no request went out
// since, no reply was waited for, so every event not yet read still waits in the socket.
unsigned long readUpToRequest = 0;

// Looks, without waiting, whether the display connection and the second-start socket have anything.
// SDL's pump on X11 reads the connection several times over and is the larger part of an idle frame;
// one poll of both sockets answers the same question. Anything SDL has queued itself, typed text (an
// input method talks to SDL outside the X connection) and other video systems always go through SDL.
void lookForInput(bool* sdlHasWork, bool* raiseWaiting) {
    const int instanceSocket = sdlInstanceSocket();
    const bool onX11 = x11Display != nullptr;
    *sdlHasWork =
        !onX11 || SDL_IsTextInputActive() || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || XQLength(x11Display) > 0;
    // A request sent since the last read may have waited for its reply, and the events that came
    // before that reply were read then: Xlib is asked (it reads the connection once).
    if (!*sdlHasWork && XNextRequest(x11Display) != readUpToRequest) {
        *sdlHasWork = XEventsQueued(x11Display, QueuedAfterReading) > 0;
        readUpToRequest = XNextRequest(x11Display);
    }
    pollfd watch[2] = {{*sdlHasWork || !onX11 ? -1 : ConnectionNumber(x11Display), POLLIN, 0},
                       {instanceSocket, POLLIN, 0}};   // poll passes over negative descriptors
    *raiseWaiting = false;
    if ((watch[0].fd < 0 && watch[1].fd < 0) || poll(watch, 2, 0) <= 0) return;
    if (watch[0].revents) *sdlHasWork = true;
    if (watch[1].revents) *raiseWaiting = true;
}

}   // namespace

SDL_Window* sdlMainWindow() { return screen.window; }

SdlScreenInfo sdlScreenInfo() { return {screen.width, screen.height, screen.barHeight, unitSize()}; }

uint16_t* sdlScreenImage() { return screen.image.empty() ? nullptr : screen.image.data(); }

void sdlDrawSoftKeyBar() { drawSoftKeyBar(); }

void sdlQueueQuit() { queueEvent(EventQuit); }

void sdlSoftKeyLabels(std::u16string* left, std::u16string* right) {
    *left = screen.leftLabel;
    *right = screen.rightLabel;
}

bool sdlPadButtonAsKey(const SDL_Event& event, SDL_Event* key) {
    if (event.type != SDL_CONTROLLERBUTTONDOWN) return false;
    SDL_Keycode code = SDLK_UNKNOWN;
    switch (event.cbutton.button) {
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
            code = SDLK_LEFT;
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
            code = SDLK_RIGHT;
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
            code = SDLK_UP;
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
            code = SDLK_DOWN;
            break;
        case SDL_CONTROLLER_BUTTON_A:
            code = SDLK_RETURN;
            break;
        case SDL_CONTROLLER_BUTTON_B:
        case SDL_CONTROLLER_BUTTON_BACK:
            code = SDLK_F2;
            break;
        case SDL_CONTROLLER_BUTTON_START:
            code = SDLK_F1;
            break;
        default:
            return false;
    }
    std::memset(key, 0, sizeof *key);
    key->type = SDL_KEYDOWN;
    key->key.windowID = screen.window ? SDL_GetWindowID(screen.window) : 0;
    key->key.state = SDL_PRESSED;
    key->key.keysym.sym = code;
    return true;
}

const char* platformInputHelp() {
    static const char desktop[] =
        "F1: left soft key; F2, Esc: right soft key\r\n"
        "F11, Alt+Enter: fullscreen\r\n"
        "Mouse: click a cell to go there and select, click a soft key to press it\r\n"
        "Drop a replay file on the window to watch it";
    static const char withPad[] =
        "F1: left soft key; F2, Esc: right soft key\r\n"
        "F11, Alt+Enter: fullscreen\r\n"
        "Mouse: click a cell to go there and select, click a soft key to press it\r\n"
        "Drop a replay file on the window to watch it\r\n"
        "Pad: d-pad or left stick move, A select, Start left soft key, B or Back right soft key";
    return sdlPadConnected() ? withPad : desktop;
}

bool sdlPadConnected() {
    for (SDL_GameController* pad : pads)
        if (pad) return true;
    return false;
}

bool sdlIsFullscreenKey(const SDL_Event& event) {
    if (event.type != SDL_KEYDOWN) return false;
    const SDL_Keycode key = event.key.keysym.sym;
    return key == SDLK_F11 || ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && (event.key.keysym.mod & KMOD_ALT) != 0);
}

void sdlToggleFullscreen() { toggleFullscreen(); }

void sdlBringToFront() {
    if (!screen.window) return;
    SDL_RestoreWindow(screen.window);
    SDL_RaiseWindow(screen.window);
    // The player started the program again to reach this one: the keys must come here now, not to the
    // terminal it was started from (a window manager may refuse the raise's request for the focus).
    const Uint32 flags = SDL_GetWindowFlags(screen.window);
    if ((flags & SDL_WINDOW_SHOWN) && !(flags & SDL_WINDOW_MINIMIZED)) SDL_SetWindowInputFocus(screen.window);
}

bool sdlWindowToScreen(int windowX, int windowY, int* x, int* y) {
    if (!screen.window) return false;
    // As the picture is placed in the window (scaled, centred on black); a point on the border is nowhere.
    const int placed = sdlPlacedWindowToScreen(windowX, windowY, x, y);
    if (placed >= 0) return placed == 1;
    int windowWidth = 0, windowHeight = 0;
    SDL_GetWindowSize(screen.window, &windowWidth, &windowHeight);
    if (windowWidth <= 0 || windowHeight <= 0) return false;
    *x =
        std::clamp(static_cast<int>(static_cast<long long>(windowX) * screen.width / windowWidth), 0, screen.width - 1);
    *y = std::clamp(static_cast<int>(static_cast<long long>(windowY) * screen.height / windowHeight), 0,
                    screen.height - 1);
    return true;
}

void platformSetWindowIcon(const uint16_t* pixels, const uint8_t* alpha, int width, int height) {
    if (!screen.window || !pixels || width <= 0 || height <= 0) return;
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (!icon) return;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = static_cast<uint8_t*>(icon->pixels) + y * icon->pitch;
        for (int x = 0; x < width; ++x) {
            uint16_t p = pixels[y * width + x];
            int r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
            row[x * 4 + 0] = static_cast<uint8_t>((r << 3) | (r >> 2));
            row[x * 4 + 1] = static_cast<uint8_t>((g << 2) | (g >> 4));
            row[x * 4 + 2] = static_cast<uint8_t>((b << 3) | (b >> 2));
            row[x * 4 + 3] = alpha ? alpha[y * width + x] : 255;
        }
    }
    SDL_SetWindowIcon(screen.window, icon);
    SDL_FreeSurface(icon);
}

bool platformCreateWindow(const char16_t* title) {
    if (screen.window) return true;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    skipHopelessBusLaunch();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        SDL_Log("Marbolo: cannot start the video system: %s", SDL_GetError());
        return false;
    }
    platformScreenSize(&screen.width, &screen.height);
    screen.barHeight = isDoubledScreen(screen.width, screen.height) ? 52 : 26;

    SDL_Rect usable = {0, 0, 0, 0};
    int fitting = largestFittingScale(screen.width, screen.height, &usable);
    const int minimumWidth = screen.width / 2, minimumHeight = screen.height / 2;
    placement = WindowPlacement{};
    const bool remembered = readPlacement(&placement, minimumWidth, minimumHeight);
    int scale = sdlRequestedScale;
    if (scale <= 0) {
        scale = fitting > 0 ? fitting : 1;
    } else if (fitting > 0 && scale > fitting) {
        std::fprintf(stderr, "marbolo: --scale %d does not fit the desktop (%dx%d); using %d\n", scale, usable.w,
                     usable.h, fitting);
        scale = fitting;
    }
    screen.scale = scale;

    // Centred on the usable area, and never starting above or left of it, so the whole window shows.
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    if (fitting > 0) {
        x = usable.x + std::max(0, (usable.w - screen.width * scale) / 2);
        y = usable.y + std::max(0, (usable.h - screen.height * scale) / 2);
    }
    int width = screen.width * scale, height = screen.height * scale;
    Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
    // The window as it was left, unless --scale chose the size this time.
    if (remembered && sdlRequestedScale <= 0) {
        width = placement.width;
        height = placement.height;
        if (onSomeDisplay(placement.x, placement.y, width, height)) {
            x = placement.x;
            y = placement.y;
        } else if (fitting > 0) {
            x = usable.x + std::max(0, (usable.w - width) / 2);
            y = usable.y + std::max(0, (usable.h - height) / 2);
        }
        if (placement.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        if (placement.maximised) flags |= SDL_WINDOW_MAXIMIZED;
    }
    std::string caption = toUtf8(title);
    screen.window = SDL_CreateWindow(caption.c_str(), x, y, width, height, flags);
    if (!screen.window) {
        SDL_Log("Marbolo: cannot create the window: %s", SDL_GetError());
        platformDestroyWindow();
        return false;
    }
    SDL_SetWindowMinimumSize(screen.window, minimumWidth, minimumHeight);
    if (!(flags & (SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_MAXIMIZED))) {
        placement.x = x == SDL_WINDOWPOS_CENTERED ? 0 : x;
        placement.y = y == SDL_WINDOWPOS_CENTERED ? 0 : y;
        placement.width = width;
        placement.height = height;
        placement.known = true;
        notePlacement();
    }
    SDL_StopTextInput();   // typed text is only wanted inside the text-entry dialog
    sdlStartPadsWhenPresent();
    watchX11Window();
    screen.image.assign(static_cast<size_t>(screen.width) * static_cast<size_t>(screen.height), 0);
    drawSoftKeyBar();
    sdlShowScreen();
    return true;
}

void platformDestroyWindow() {
    bool existed = screen.window != nullptr;
    if (screen.window && !x11WindowGone) {
        notePlacement();
        writePlacement();
    }
    if (screen.window) SDL_DestroyWindow(screen.window);
    // Errors about a window another client destroyed reach our handler now, not the default one that
    // the video system puts back while it shuts down (and that would end the program).
    if (x11Display) XSync(x11Display, False);
    x11Display = nullptr;
    screen.window = nullptr;
    x11Window = 0;
    minimized = false;
    screen.image.clear();
    screen.bar.clear();
    for (SDL_GameController*& pad : pads) {
        if (pad) SDL_GameControllerClose(pad);
        pad = nullptr;
    }
    sdlStopPads();
    if (existed || SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void platformScreenSize(int* width, int* height) {
    const PlatformOptions& options = platformOptions();
    if (width) *width = options.screenWidth;
    if (height) *height = options.screenHeight;
}

void platformClientArea(int* width, int* height, int* barTop) {
    int w = 0, h = 0;
    platformScreenSize(&w, &h);
    if (width) *width = w;
    if (height) *height = h;
    if (barTop) *barTop = h - (isDoubledScreen(w, h) ? 52 : 26);
}

void platformPumpEvents() {
    if (sdlQuitSignalled) {
        sdlQuitSignalled = 0;
        queueEvent(EventQuit);
    }
    if (screen.window) sdlCheckForPads();
    bool sdlHasWork = true, raiseWaiting = true;
    lookForInput(&sdlHasWork, &raiseWaiting);
    if (raiseWaiting && sdlTakeRaiseRequest()) sdlBringToFront();
    if (!screen.window) return;
    // Every few frames SDL's pump runs whatever was seen: it also keeps the screen saver off and
    // finishes focus changes on its own timers.
    if (++pumpRound >= FullPumpInterval) {
        pumpRound = 0;
        sdlHasWork = true;
    }
    SDL_Event event;
    if (sdlHasWork) {
        while (SDL_PollEvent(&event)) translate(event);
    }
    // Minimised: no frames are drawn until the window comes back. The wait wakes now and then for the
    // quit signals and a second start's request to come to the front.
    while (minimized && !sdlQuitSignalled && !x11WindowGone) {
        if (sdlTakeRaiseRequest()) sdlBringToFront();
        if (SDL_WaitEventTimeout(&event, 250)) translate(event);
        bool quitQueued = false;
        for (const PlatformEvent& queued : pendingEvents) quitQueued = quitQueued || queued.type == EventQuit;
        if (quitQueued) break;
    }
    if (sdlQuitSignalled) {
        sdlQuitSignalled = 0;
        queueEvent(EventQuit);
    }
    if (x11WindowGone) {
        x11WindowGone = 0;
        queueEvent(EventQuit);
    }
}

bool platformPollEvent(PlatformEvent* event) {
    if (pendingEvents.empty()) return false;
    *event = pendingEvents.front();
    pendingEvents.pop_front();
    return true;
}

void platformSetSoftKeyLabels(const char16_t* left, const char16_t* right) {
    screen.leftLabel = left ? left : u"";
    screen.rightLabel = right ? right : u"";
    screen.bar.clear();
    if (!screen.window) return;
    drawSoftKeyBar();
    sdlShowScreen();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The browser backend: frames to a <canvas>, input from the page, sleeping through ASYNCIFY, sound by
// WebAudio, HTTP by fetch(), dialogs as page overlays. In script mode it runs the headless script on the
// headless backend's virtual clock, so a script gives the same dumps and pixels as marbolo-headless.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/headless/script.h"
#include "platform/platform.h"
#include "platform/web/web.h"

// ---- Page functions (the page's script, platform/web/marbolo.html, holds the overlays and the bar) ----

// The JavaScript bodies below are laid out by hand: clang-format would break their operators.
// clang-format off
EM_JS(void, jsPresent, (const uint16_t* pixels, int bufferWidth, int bufferHeight, int left, int top, int w, int h), {
    const frame = HEAPU16.subarray(pixels >> 1, (pixels >> 1) + bufferWidth * bufferHeight);
    marboloPage.present(frame, bufferWidth, bufferHeight, left, top, w, h);
});
EM_JS(void, jsSetSoftKeys, (const char16_t* left, const char16_t* right),
      { marboloPage.setSoftKeys(UTF16ToString(left), UTF16ToString(right)); });
EM_JS(void, jsPlaySound, (const char* name, const uint8_t* wave, int size),
      { marboloPage.playSound(UTF8ToString(name), HEAPU8.slice(wave, wave + size)); });
EM_JS(void, jsSlept, (int ms), { marboloPage.slept(ms); });
EM_JS(int, jsCanvasWidth, (), { return marboloPage.frameWidth(); });
EM_JS(int, jsCanvasCssWidth, (), { return marboloPage.canvas.getBoundingClientRect().width || 1; });
EM_JS(int, jsPageHidden, (), { return marboloPage.isHidden() ? 1 : 0; });
EM_JS(void, jsPaused, (int paused), { marboloPage.paused(paused !== 0); });
// Stores the data folder in IndexedDB and waits until it is stored.
EM_ASYNC_JS(void, jsStoreData, (), { await marboloStore.store(); });
// The page asks whether the run should end ("Exit" on a web page is one tap from the board); 1 to end it.
EM_ASYNC_JS(int, jsConfirmExit, (), { return (await marboloPage.confirmExit()) ? 1 : 0; });
// Sleeps the game until the time is up or input comes, whichever is first.
EM_ASYNC_JS(void, jsSleepUntilInput, (int ms), { await marboloPage.sleep(ms); });
EM_JS(void, jsWake, (), { marboloPage.wake(); });
// The board as the page may show it to the curious (and to the browser test that plays by touch).
EM_JS(void, jsBoardChanged, (const uint8_t* cells, int count, int over, int mode, int x, int y, int size), {
    marboloPage.boardChanged(Array.from(HEAPU8.subarray(cells, cells + count)), over !== 0, mode, [x, y, size]);
});
EM_JS(void, jsScreenChanged, (const char* name), { marboloPage.screenChanged(UTF8ToString(name)); });
extern "C" int marboloStoreChanged();
EM_JS(void, jsShot, (const char* name, const uint16_t* pixels, int width, int height), {
    marboloPage.shot(UTF8ToString(name), HEAPU16.slice(pixels >> 1, (pixels >> 1) + width * height), width, height);
});
EM_JS(void, jsDump, (const char* json), { marboloPage.dump(UTF8ToString(json)); });
EM_ASYNC_JS(int, jsFetch, (const char* url, uint8_t** body, int* size), {
    const bytes = await marboloPage.fetchBytes(UTF8ToString(url));
    if (!bytes) return 0;
    const copy = _malloc(bytes.length + 1);
    HEAPU8.set(bytes, copy);
    HEAP32[body >> 2] = copy;
    HEAP32[size >> 2] = bytes.length;
    return 1;
});
EM_ASYNC_JS(void, jsNotice, (const char* text), { await marboloPage.notice(UTF8ToString(text)); });
EM_ASYNC_JS(char16_t*, jsTextEntry, (const char16_t* prompt, const char16_t* text, int maxLength), {
    const answer = await marboloPage.textEntry(UTF16ToString(prompt), UTF16ToString(text), maxLength);
    if (answer === null) return 0;
    const room = (answer.length + 1) * 2;
    const copy = _malloc(room);
    stringToUTF16(answer, copy, room);
    return copy;
});
EM_ASYNC_JS(int, jsPopup, (const char16_t* items, int x, int y), {
    return await marboloPage.popup(UTF16ToString(items), x, y);
});
// clang-format on

namespace {

struct WebState {
    WebConfig config;
    bool scripted = false;
    uint32_t clock = 1000000;   // virtual milliseconds in script mode
    long pumps = 0;
    std::deque<PlatformEvent> pending;       // gathered since the last pump
    std::deque<PlatformEvent> deliverable;   // taken by platformPollEvent during this pump
    std::vector<std::string> notices;
    std::vector<uint16_t> lastFrame;
    int lastFrameWidth = 0;
    int lastFrameHeight = 0;
    std::deque<std::u16string> textAnswers;
    std::deque<int> popupAnswers;
    bool doubled = false;
    int keepPumps = 0;                       // pumps left that write what the last input changed
    std::u16string leftLabel;                // the soft keys as the game labels them now
    std::string screenName;                  // the screen the page was last told of
    uint8_t board[WebBoardCells + 2] = {};   // the board, game over and mode the page was last told of
    bool boardSent = false;
    bool pageHasFrame = false;   // the page shows lastFrame
    int unchangedPresents = 0;   // presents in a row that changed nothing
};

WebState state;

bool isDoubledScreen(int width, int height) {
    return (width == 480 && height == 480) || (width == 640 && height == 480) || (width == 480 && height == 640);
}

void queue(PlatformEventType type, int32_t code, int32_t x, int32_t y) {
    state.pending.push_back(PlatformEvent{type, code, x, y});
    if (!state.scripted) jsWake();
}

// Virtual-key code of a browser key event (the legacy keyCode numbering is the same), 0 when the game
// does not know the key; F1 and F2/Escape stand for the soft keys.
int32_t virtualKeyOf(const EmscriptenKeyboardEvent* event, int32_t* command) {
    *command = 0;
    unsigned long code = event->keyCode;
    if (code == 112) *command = CommandSoftLeft;
    if (code == 113 || code == 27) *command = CommandSoftRight;
    if (*command) return 0;
    if (code == 13 || code == 32 || (code >= 37 && code <= 40) || (code >= 48 && code <= 57) ||
        (code >= 65 && code <= 90) || (code >= 114 && code <= 135))
        return static_cast<int32_t>(code);
    return 0;
}

EM_BOOL onKeyDown(int, const EmscriptenKeyboardEvent* event, void*) {
    if (state.scripted || event->ctrlKey || event->altKey || event->metaKey) return EM_FALSE;
    int32_t command = 0;
    int32_t code = virtualKeyOf(event, &command);
    if (command) {
        queue(EventCommand, command, 0, 0);
        return EM_TRUE;
    }
    if (!code) return EM_FALSE;
    queue(EventKeyDown, code, 0, 0);
    return EM_TRUE;
}

// A point on the canvas in CSS pixels becomes a client pixel of the emulated screen.
void tapAt(double cssX, double cssY) {
    double ratio = static_cast<double>(jsCanvasWidth()) / jsCanvasCssWidth();
    int x = static_cast<int>(cssX * ratio), y = static_cast<int>(cssY * ratio);
    if (x < 0 || y < 0) return;
    if (state.doubled) {
        x *= 2;
        y *= 2;
    }
    queue(EventStylusDown, 0, x, y);
}

EM_BOOL onMouseDown(int, const EmscriptenMouseEvent* event, void*) {
    if (state.scripted || event->button != 0) return EM_FALSE;
    tapAt(event->targetX, event->targetY);
    return EM_TRUE;
}

EM_BOOL onTouchStart(int, const EmscriptenTouchEvent* event, void*) {
    if (state.scripted) return EM_FALSE;
    for (int i = 0; i < event->numTouches; ++i)
        if (event->touches[i].isChanged) tapAt(event->touches[i].targetX, event->touches[i].targetY);
    return EM_TRUE;   // no emulated mouse click after the touch
}

EM_BOOL onSoftKey(int, const EmscriptenMouseEvent*, void* command) {
    if (!state.scripted) queue(EventCommand, static_cast<int32_t>(reinterpret_cast<intptr_t>(command)), 0, 0);
    return EM_TRUE;
}

EM_BOOL onSoftKeyTouch(int, const EmscriptenTouchEvent*, void* command) {
    if (!state.scripted) queue(EventCommand, static_cast<int32_t>(reinterpret_cast<intptr_t>(command)), 0, 0);
    return EM_TRUE;
}

// A hidden page pauses the game as a minimised window does on the desktop: no frames, no game time. What
// has been played is saved and stored in IndexedDB first, since a hidden tab may be closed without a word.
void pauseWhileHidden() {
    platformSaveBeforePause();
    jsStoreData();
    jsPaused(1);
    while (jsPageHidden()) emscripten_sleep(100);
    jsPaused(0);
}

int barHeight() {
    const PlatformOptions& o = platformOptions();
    return isDoubledScreen(o.screenWidth, o.screenHeight) ? 52 : 26;
}

}   // namespace

// ---- Controls of the backend ----

void webStart(const WebConfig& config) {
    state = WebState();
    state.config = config;
    state.scripted = config.scripted;
    state.clock = config.clockStart;
    const PlatformOptions& o = platformOptions();
    state.doubled = isDoubledScreen(o.screenWidth, o.screenHeight);
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, onKeyDown);
    emscripten_set_mousedown_callback("#screen", nullptr, EM_FALSE, onMouseDown);
    emscripten_set_touchstart_callback("#screen", nullptr, EM_FALSE, onTouchStart);
    void* left = reinterpret_cast<void*>(static_cast<intptr_t>(CommandSoftLeft));
    void* right = reinterpret_cast<void*>(static_cast<intptr_t>(CommandSoftRight));
    emscripten_set_mousedown_callback("#softleft", left, EM_FALSE, onSoftKey);
    emscripten_set_mousedown_callback("#softright", right, EM_FALSE, onSoftKey);
    emscripten_set_touchstart_callback("#softleft", left, EM_FALSE, onSoftKeyTouch);
    emscripten_set_touchstart_callback("#softright", right, EM_FALSE, onSoftKeyTouch);
}

// The pieces of the headless backend that its script runner calls.
void headlessQueueEvent(const PlatformEvent& event) { state.pending.push_back(event); }
void headlessQueueTextAnswer(const std::u16string& text) { state.textAnswers.push_back(text); }
void headlessQueuePopupAnswer(int number) { state.popupAnswers.push_back(number); }

const std::vector<uint16_t>& headlessLastFrame(int* width, int* height) {
    *width = state.lastFrameWidth;
    *height = state.lastFrameHeight;
    return state.lastFrame;
}

// A "shot" line: the page keeps the picture as a PNG data URL instead of a file.
bool headlessWritePng(const std::string& path, const uint16_t* pixels, int width, int height) {
    jsShot(path.c_str(), pixels, width, height);
    return true;
}

// A "dump" line asks for the state as JSON and then writes it to a file of the in-memory file system;
// the page keeps each dump as it is taken.
std::string headlessDumpJson() {
    std::string json = webStateJson(state.notices);
    jsDump(json.c_str());
    return json;
}

// ---- Window and input ----

// The page holds a navigator.locks lock before it starts the game, so a second tab never gets here.
bool platformHandOverToRunningInstance() { return false; }

bool platformCreateWindow(const char16_t*) { return true; }

void platformDestroyWindow() {}

void platformSetWindowIcon(const uint16_t*, const uint8_t*, int, int) {}

void platformScreenSize(int* width, int* height) {
    *width = platformOptions().screenWidth;
    *height = platformOptions().screenHeight;
}

void platformClientArea(int* width, int* height, int* barTop) {
    *width = platformOptions().screenWidth;
    *height = platformOptions().screenHeight;
    *barTop = *height - barHeight();
}

// "Exit" asks first: a stray tap on the left soft key would otherwise end the run. Other meanings of
// the left soft key ("Done", "OK", "Stop") go through unasked.
bool exitConfirmed(const PlatformEvent& event) {
    if (state.scripted || event.type != EventCommand || event.code != CommandSoftLeft) return true;
    if (state.leftLabel != u"Exit") return true;
    return jsConfirmExit() != 0;
}

// What the game's screens changed after an input is written and stored before more input is taken: a
// page closed at any moment loses at most the move in flight.
void keepAfterInput() {
    if (state.keepPumps > 0) {
        --state.keepPumps;
        platformKeepChanges();
    }
    if (marboloStoreChanged()) jsStoreData();
}

void platformPumpEvents() {
    if (jsPageHidden()) pauseWhileHidden();
    keepAfterInput();
    WebGameView view;
    webGameView(&view);
    if (state.screenName != view.screen) {
        state.screenName = view.screen;
        jsScreenChanged(view.screen);
    }
    uint8_t board[WebBoardCells + 2];
    std::memcpy(board, view.cells, WebBoardCells);
    board[WebBoardCells] = static_cast<uint8_t>(view.gameOver);
    board[WebBoardCells + 1] = static_cast<uint8_t>(view.mode);
    if (!state.boardSent || std::memcmp(board, state.board, sizeof board) != 0) {
        std::memcpy(state.board, board, sizeof board);
        state.boardSent = true;
        jsBoardChanged(board, WebBoardCells, view.gameOver, view.mode, view.originX, view.originY, view.cellSize);
    }
    ++state.pumps;
    if (state.scripted) {
        state.clock += 1;
        if (state.pumps > state.config.maxFrames) {
            webReportFrameLimit();
            queue(EventQuit, 0, 0, 0);
        }
        scriptRunPump(state.pumps);
    }
    while (!state.pending.empty()) {
        const PlatformEvent event = state.pending.front();
        state.pending.pop_front();
        // Two pumps: the game handles the input in the first and may answer it with a dialog first.
        state.keepPumps = 2;
        state.unchangedPresents = 0;
        if (exitConfirmed(event)) state.deliverable.push_back(event);
    }
}

bool platformPollEvent(PlatformEvent* event) {
    if (state.deliverable.empty()) return false;
    *event = state.deliverable.front();
    state.deliverable.pop_front();
    return true;
}

void platformSetSoftKeyLabels(const char16_t* left, const char16_t* right) {
    state.leftLabel = left ? left : u"";
    jsSetSoftKeys(left ? left : u"", right ? right : u"");
}

void platformPresent(const uint16_t* pixels, int bufferWidth, int bufferHeight, int left, int top, int w, int h, bool) {
    if (!pixels || bufferWidth <= 0 || bufferHeight <= 0) return;
    if (state.lastFrameWidth != bufferWidth || state.lastFrameHeight != bufferHeight) {
        state.pageHasFrame = false;
        state.lastFrameWidth = bufferWidth;
        state.lastFrameHeight = bufferHeight;
        state.lastFrame.assign(static_cast<size_t>(bufferWidth) * bufferHeight, 0);
    }
    int x0 = left < 0 ? 0 : left, y0 = top < 0 ? 0 : top;
    int x1 = left + w > bufferWidth ? bufferWidth : left + w;
    int y1 = top + h > bufferHeight ? bufferHeight : top + h;
    if (x0 >= x1 || y0 >= y1) return;
    // Only rows that differ from what the page shows are sent: an idle screen costs the page nothing.
    const size_t span = static_cast<size_t>(x1 - x0) * 2;
    int first = -1, last = -1;
    for (int y = y0; y < y1; ++y) {
        size_t row = static_cast<size_t>(y) * bufferWidth;
        if (!state.pageHasFrame || std::memcmp(&state.lastFrame[row + x0], pixels + row + x0, span) != 0) {
            std::memcpy(&state.lastFrame[row + x0], pixels + row + x0, span);
            if (first < 0) first = y;
            last = y;
        }
    }
    if (first < 0 && state.pageHasFrame) {
        ++state.unchangedPresents;
        return;
    }
    state.unchangedPresents = 0;
    if (!state.pageHasFrame) {
        first = y0;
        last = y1 - 1;
    }
    state.pageHasFrame = true;
    jsPresent(state.lastFrame.data(), bufferWidth, bufferHeight, x0, first, x1 - x0, last - first + 1);
}

// ---- Time ----

constexpr int IdleAfterPresents = 15;
constexpr uint32_t IdleSleepMs = 250;

uint32_t platformTicks() {
    if (state.scripted) return state.clock;
    return static_cast<uint32_t>(static_cast<uint64_t>(emscripten_get_now()));
}

void platformSleep(uint32_t milliseconds) {
    if (state.scripted) {
        // The virtual clock moves on at once; the browser still gets its turn now and then.
        state.clock += milliseconds;
        if (state.pumps % 8 == 0) emscripten_sleep(0);
        return;
    }
    // A screen that has not changed for half a second waits for input, up to a quarter second at a time:
    // an idle board costs the page almost nothing (a phone's battery), and input still wakes it at once.
    if (state.unchangedPresents >= IdleAfterPresents && state.pending.empty()) milliseconds = IdleSleepMs;
    jsSlept(static_cast<int>(milliseconds));
    jsSleepUntilInput(static_cast<int>(milliseconds));
}

// ---- Sound, HTTP, dialogs ----

void platformPlaySound(const char* name, const uint8_t* wave, size_t size) {
    if (state.scripted || !wave || size == 0) return;
    jsPlaySound(name ? name : "", wave, static_cast<int>(size));
}

bool platformHttpGet(const char* url, std::vector<uint8_t>* body) {
    if (!url || !body) return false;
    uint8_t* bytes = nullptr;
    int size = 0;
    if (!jsFetch(url, &bytes, &size)) return false;
    body->assign(bytes, bytes + size);
    std::free(bytes);
    return true;
}

// The page has no threads: the body runs at once, to its end, on the game's own thread. Its blocking
// HTTP GET sleeps through ASYNCIFY meanwhile, so the page stays alive; the caller then finds the work done.
bool platformStartThread(void (*body)()) {
    if (!body) return false;
    body();
    return true;
}

void platformShowNotice(const char* text) {
    state.notices.push_back(text ? text : "");
    if (!state.scripted) jsNotice(text ? text : "");
}

bool platformTextEntry(const char16_t* prompt, std::u16string* text, int maxLength) {
    if (!text) return false;
    state.keepPumps = 2;
    if (state.scripted) {
        if (state.textAnswers.empty()) return false;
        *text = state.textAnswers.front();
        state.textAnswers.pop_front();
    } else {
        char16_t* answer = jsTextEntry(prompt ? prompt : u"", text->c_str(), maxLength);
        if (!answer) return false;
        *text = answer;
        std::free(answer);
    }
    if (maxLength >= 0 && text->size() > static_cast<size_t>(maxLength)) text->resize(maxLength);
    return true;
}

int platformPopupMenu(const std::vector<std::u16string>& items, const std::vector<int>& numbers, int x, int y) {
    state.keepPumps = 2;
    if (state.scripted) {
        if (state.popupAnswers.empty()) return 0;
        int n = state.popupAnswers.front();
        state.popupAnswers.pop_front();
        return n;
    }
    // Items go to the page as one text, separated by line feeds; it answers with the chosen index + 1.
    std::u16string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) joined.push_back(u'\n');
        joined += items[i];
    }
    int chosen = jsPopup(joined.c_str(), x, y);
    if (chosen <= 0 || static_cast<size_t>(chosen) > numbers.size()) return 0;
    return numbers[static_cast<size_t>(chosen) - 1];
}

// ---- Added for the desktop's key reference (a stub; the page's own help may fill it in) ----

const char* platformInputHelp() { return ""; }

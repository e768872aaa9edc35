// SPDX-License-Identifier: GPL-3.0-or-later
// The headless backend: no window, no sound, a virtual millisecond clock, input from a script or a test.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/headless/script.h"
#include "platform/platform.h"
#include "platform/threads.h"

void (*headlessFrameLimitHandler)() = nullptr;
void (*headlessPumpHook)() = nullptr;

namespace {

struct HeadlessState {
    HeadlessConfig config;
    uint32_t clock = 1000000;
    long pumps = 0;
    std::deque<PlatformEvent> pending;       // queued for the next pump
    std::deque<PlatformEvent> deliverable;   // taken by platformPollEvent during this pump
    std::vector<std::string> notices;
    std::vector<uint16_t> lastFrame;
    int lastFrameWidth = 0;
    int lastFrameHeight = 0;
    long changedPresents = 0;   // presents that changed at least one pixel of lastFrame
    std::deque<std::u16string> textAnswers;
    std::deque<int> popupAnswers;
    bool windowCreated = false;
};

HeadlessState state;

int barHeight() {
    // The doubled screen sizes (the layout table's rule) get a bar of twice the height.
    int32_t mode = 0;
    bool doubled = false;
    chooseLayout(platformOptions().screenWidth, platformOptions().screenHeight, &mode, &doubled);
    return doubled ? 52 : 26;
}

}   // namespace

// ---- Controls of the backend ----

void headlessReset(const HeadlessConfig& config) {
    // The last frame's memory is kept for the next run (its pixels are not): runs reset many times a second.
    std::vector<uint16_t> frameMemory = std::move(state.lastFrame);
    frameMemory.clear();
    state = HeadlessState();
    state.lastFrame = std::move(frameMemory);
    state.config = config;
    state.clock = config.clockStart;
    scriptReset();
}

bool headlessLoadScript(const std::string& text, std::string* error) { return scriptLoad(text, error); }

void headlessQueueEvent(const PlatformEvent& event) { state.pending.push_back(event); }

long headlessPumpCount() { return state.pumps; }

const std::vector<std::string>& headlessNotices() { return state.notices; }

const std::vector<uint16_t>& headlessLastFrame(int* width, int* height) {
    *width = state.lastFrameWidth;
    *height = state.lastFrameHeight;
    return state.lastFrame;
}

long headlessChangedPresentCount() { return state.changedPresents; }

void headlessQueueTextAnswer(const std::u16string& text) { state.textAnswers.push_back(text); }

void headlessQueuePopupAnswer(int number) { state.popupAnswers.push_back(number); }

// ---- Window and input ----

bool platformHandOverToRunningInstance() { return false; }

bool platformCreateWindow(const char16_t*) {
    state.windowCreated = true;
    return true;
}

void platformDestroyWindow() { state.windowCreated = false; }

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

// A running worker (an HTTP request) is waited for in real time, up to one frame's length per pump and up
// to the asked time per sleep, so that a quick reply is seen after the same number of frames however
// fast or slow the machine is; without workers nothing waits in real time.
constexpr uint32_t WorkerWaitPerPumpMs = 33;

void platformPumpEvents() {
    platformWaitThreads(WorkerWaitPerPumpMs);
    ++state.pumps;
    state.clock += 1;
    if (state.pumps > state.config.maxFrames) {
        if (headlessFrameLimitHandler) {
            headlessFrameLimitHandler();
        } else if (!scriptLoaded()) {
            // A run without a script simply ends after its frames, as if the window were closed.
            state.pending.push_back(PlatformEvent{EventQuit, 0, 0, 0});
        }
    }
    if (headlessPumpHook) headlessPumpHook();
    scriptRunPump(state.pumps);
    while (!state.pending.empty()) {
        state.deliverable.push_back(state.pending.front());
        state.pending.pop_front();
    }
}

bool platformPollEvent(PlatformEvent* event) {
    if (state.deliverable.empty()) return false;
    *event = state.deliverable.front();
    state.deliverable.pop_front();
    return true;
}

void platformSetSoftKeyLabels(const char16_t*, const char16_t*) {}

void platformPresent(const uint16_t* pixels, int bufferWidth, int bufferHeight, int left, int top, int w, int h, bool) {
    bool changed = false;
    if (state.lastFrameWidth != bufferWidth || state.lastFrameHeight != bufferHeight) {
        state.lastFrameWidth = bufferWidth;
        state.lastFrameHeight = bufferHeight;
        state.lastFrame.assign(static_cast<size_t>(bufferWidth) * bufferHeight, 0);
        changed = true;
    }
    // Row by row within the buffer: the changed test and the copy of each row's span.
    const int x0 = std::max(left, 0);
    const int x1 = std::min(left + w, bufferWidth);
    for (int y = std::max(top, 0); y < top + h && y < bufferHeight && x0 < x1; ++y) {
        const size_t i = static_cast<size_t>(y) * bufferWidth + x0;
        const size_t bytes = static_cast<size_t>(x1 - x0) * sizeof(uint16_t);
        if (std::memcmp(&state.lastFrame[i], &pixels[i], bytes) != 0) {
            changed = true;
            std::memcpy(&state.lastFrame[i], &pixels[i], bytes);
        }
    }
    if (changed) ++state.changedPresents;
}

// ---- Time ----

uint32_t platformTicks() { return state.clock; }

void platformSleep(uint32_t milliseconds) {
    platformWaitThreads(milliseconds);
    state.clock += milliseconds;
}

// ---- Sound, dialogs (HTTP is the common libcurl one) ----

// The headless backend has no sound output.
void platformPlaySound(const char*, const uint8_t*, size_t) {}

const char* platformInputHelp() { return "Soft keys: soft left, soft right (script)"; }

void platformShowNotice(const char* text) { state.notices.push_back(text ? text : ""); }

bool platformTextEntry(const char16_t*, std::u16string* text, int maxLength) {
    if (state.textAnswers.empty()) return false;
    *text = state.textAnswers.front();
    state.textAnswers.pop_front();
    if (maxLength >= 0 && text->size() > static_cast<size_t>(maxLength)) text->resize(maxLength);
    return true;
}

int platformPopupMenu(const std::vector<std::u16string>&, const std::vector<int>&, int, int) {
    if (state.popupAnswers.empty()) return 0;
    int n = state.popupAnswers.front();
    state.popupAnswers.pop_front();
    return n;
}

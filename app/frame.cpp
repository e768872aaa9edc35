// SPDX-License-Identifier: GPL-3.0-or-later
// The frame cycle: frame pump with input drain and pacing, the main window's message handling, soft keys.
#include "app/frame.h"

#include <cstring>
#include <vector>

#include "gfx/framebuffer.h"
#include "platform/platform.h"

// Runs the cycle the screen loops share: beginFrame notes the time, the screen draws, and endFrame
// presents the picture, drains the platform's events into the input state and sleeps for what is
// left of the frame. Input gathered by one endFrame is therefore what the next pass of the loop
// reads, and the following endFrame wipes it. Soft-key labels and the stack of running screens are
// kept here as well.
InputState input;
bool quitRequested = false;
int32_t keyMap[5] = {VirtualKeyLeft, VirtualKeyRight, VirtualKeyUp, VirtualKeyDown, VirtualKeyEnter};
uint32_t frameStartMs = 0;
int32_t frameCounter = 0;
int32_t layoutMode = 1;

namespace {

const char16_t emptyLabel[] = u"";
const char16_t* leftLabel = emptyLabel;
const char16_t* rightLabel = emptyLabel;
// Innermost screen last. Only the pointers are kept, so a name must outlive its stay on the stack;
// literals do.
std::vector<const char*> screenNames;

// Per-drain direction flags: a key counts once however often it went down.
struct DrainFlags {
    bool left, right, up, down;
};

// The standard arrows and Enter work whatever keyMap holds; configured keys come on top of them.
// With several keys in one drain, keyCode keeps the last.
void handleKeyDown(int32_t code, DrainFlags* flags) {
    if (code == VirtualKeyLeft || code == keyMap[KeyLeft]) flags->left = true;
    if (code == VirtualKeyRight || code == keyMap[KeyRight]) flags->right = true;
    if (code == VirtualKeyUp || code == keyMap[KeyUp]) flags->up = true;
    if (code == VirtualKeyDown || code == keyMap[KeyDown]) flags->down = true;
    if (code == VirtualKeyEnter || code == keyMap[KeyAction]) input.confirm = 1;
    input.keyCode = code;
}

// What the main window does with each drained message.
void handleEvent(const PlatformEvent& event, DrainFlags* flags) {
    switch (event.type) {
        case EventStylusDown: {
            // Only the low 16 bits count, so -1 becomes 65535, far outside the picture. With pixel
            // doubling a tap at 300, 200 lands on 150, 100.
            int32_t x = event.x & 0xFFFF;
            int32_t y = event.y & 0xFFFF;
            if (pixelDoubling) {
                x /= 2;
                y /= 2;
            }
            input.tapped = 1;
            input.tapX = x;
            input.tapY = y;
            break;
        }
        case EventKeyDown:
            handleKeyDown(event.code, flags);
            break;
        case EventCommand:
            if ((event.code & 0xFFFF) == CommandSoftLeft) input.softLeft = 1;
            if ((event.code & 0xFFFF) == CommandSoftRight) input.softRight = 1;
            break;
        case EventQuit:
        case EventMinimized:
            // Minimizing ends the main loop just as quitting does, and mainLoop saves on its way
            // out.
            quitRequested = true;
            break;
        case EventResized:
            resizeFrameBuffer();
            break;
        case EventPaint:
            resetViewport();
            present();
            break;
        case EventNone:
            break;
    }
}

}   // namespace

// Leaves keyCode alone, so a screen that drops its input midway can still read the last key;
// endFrame zeroes that itself.
void clearInput() {
    input.dx = 0;
    input.dy = 0;
    input.confirm = 0;
    input.softLeft = 0;
    input.softRight = 0;
    input.tapped = 0;
    input.tapX = 0;
    input.tapY = 0;
}

void beginFrame() {
    frameStartMs = platformTicks();
    resetViewport();
}

void endFrame() {
    present();
    ++frameCounter;
    input.keyCode = 0;
    // Must come before the drain, or the events just gathered would be lost.
    clearInput();

    DrainFlags flags = {false, false, false, false};
    platformPumpEvents();
    PlatformEvent event;
    while (platformPollEvent(&event)) handleEvent(event, &flags);

    // Opposite keys in the same drain cancel out to 0.
    input.dx = (flags.right ? 1 : 0) - (flags.left ? 1 : 0);
    input.dy = (flags.down ? 1 : 0) - (flags.up ? 1 : 0);

    // Unsigned arithmetic keeps this right when the tick counter wraps. Started at 1000 and now
    // 1010, 23 ms remain; at 1050 the result is -17 and there is no sleep.
    int32_t d = static_cast<int32_t>(frameStartMs + 33u - platformTicks());
    // A clock reading behind the frame's start would ask for more; the wait stays within one
    // frame.
    if (d > 33) d = 33;
    if (d > 0) platformSleep(static_cast<uint32_t>(d));
}

void setSoftKeys(const char16_t* left, const char16_t* right) {
    leftLabel = left ? left : emptyLabel;
    rightLabel = right ? right : emptyLabel;
    platformSetSoftKeyLabels(leftLabel, rightLabel);
}

void softKeyLabels(const char16_t** left, const char16_t** right) {
    *left = leftLabel;
    *right = rightLabel;
}

// Right and bottom edges are exclusive: with x 10 and three columns of 20, taps from 10 to 69 hit,
// and 45 gives column 1. On a miss column and row stay untouched. The tap is not used up, so later
// tests in the same pass see it too.
int hitTestGrid(int x, int y, int cellWidth, int cellHeight, int columns, int rows, int* column, int* row) {
    if (!input.tapped) return 0;
    int px = input.tapX, py = input.tapY;
    if (px < x || px >= x + cellWidth * columns || py < y || py >= y + cellHeight * rows) return 0;
    *column = (px - x) / cellWidth;
    *row = (py - y) / cellHeight;
    return 1;
}

int hitTestRect(int x, int y, int width, int height) {
    if (!input.tapped) return 0;
    return x <= input.tapX && input.tapX < x + width && y <= input.tapY && input.tapY < y + height ? 1 : 0;
}

// Sizes must match exactly, orientation included: 240 x 320 is mode 1, 320 x 240 is mode 3, and
// 480 x 640 is mode 1 doubled. Any other size keeps mode 1 without doubling.
void chooseLayout(int screenWidth, int screenHeight, int32_t* mode, bool* doubling) {
    static const int table[][4] = {
        {176, 220, 0, 0}, {240, 320, 1, 0}, {240, 240, 2, 0}, {320, 240, 3, 0},
        {480, 480, 2, 1}, {640, 480, 3, 1}, {480, 640, 1, 1},
    };
    *mode = 1;
    *doubling = false;
    for (const auto& row : table) {
        if (row[0] == screenWidth && row[1] == screenHeight) {
            *mode = row[2];
            *doubling = row[3] != 0;
            return;
        }
    }
}

void resetShellState() {
    input = InputState();
    quitRequested = false;
    keyMap[KeyLeft] = VirtualKeyLeft;
    keyMap[KeyRight] = VirtualKeyRight;
    keyMap[KeyUp] = VirtualKeyUp;
    keyMap[KeyDown] = VirtualKeyDown;
    keyMap[KeyAction] = VirtualKeyEnter;
    frameStartMs = 0;
    frameCounter = 0;
    layoutMode = 1;
    pixelDoubling = false;
    leftLabel = emptyLabel;
    rightLabel = emptyLabel;
    screenNames.clear();
}

void pushScreenName(const char* name) { screenNames.push_back(name); }

void popScreenName() {
    if (!screenNames.empty()) screenNames.pop_back();
}

// Compares the text, not the pointers, as equal literals in different files may have different
// addresses.
bool screenOnStack(const char* name) {
    for (const char* n : screenNames)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

const char* currentScreenName() { return screenNames.empty() ? "" : screenNames.back(); }

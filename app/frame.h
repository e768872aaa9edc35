// SPDX-License-Identifier: GPL-3.0-or-later
// The frame cycle every screen runs: input state, frame pump, soft keys and stylus hit tests.
#pragma once

#include <cstdint>

#include "gfx/framebuffer.h"     // pixelDoubling
#include "platform/platform.h"   // chooseLayout

struct InputState {
    int32_t dx = 0;   // -1, 0, +1 cursor step
    int32_t dy = 0;
    uint8_t confirm = 0;     // Enter or the configured action key
    uint8_t softLeft = 0;    // command 40001
    uint8_t softRight = 0;   // command 40002
    int32_t tapped = 0;      // a stylus-down was drained
    int32_t tapX = 0;        // its position in frame-buffer pixels
    int32_t tapY = 0;
    int32_t keyCode = 0;   // last key of the drain; 0 when none
};

enum KeyMapIndex { KeyLeft = 0, KeyRight = 1, KeyUp = 2, KeyDown = 3, KeyAction = 4 };

extern InputState input;
extern bool quitRequested;
extern int32_t keyMap[5];
extern uint32_t frameStartMs;
extern int32_t frameCounter;
extern int32_t layoutMode;

void beginFrame();
void endFrame();
void clearInput();

// Labels are wide strings owned by the caller (literals in practice); null stands for "".
void setSoftKeys(const char16_t* left, const char16_t* right);
void softKeyLabels(const char16_t** left, const char16_t** right);

int hitTestGrid(int x, int y, int cellWidth, int cellHeight, int columns, int rows, int* column, int* row);
int hitTestRect(int x, int y, int width, int height);

// chooseLayout (platform/platform.h), the screen-size table, is defined in app/frame.cpp.

// Resets the shell's process-wide state to its program-start values (tests run many starts in one process).
void resetShellState();

// Name of the innermost screen loop running ("game", "title", "menu", ...), for the headless dump.
void pushScreenName(const char* name);
void popScreenName();
const char* currentScreenName();
// True when a screen of this name runs, on top or below others.
bool screenOnStack(const char* name);

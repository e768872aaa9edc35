// SPDX-License-Identifier: GPL-3.0-or-later
// The modal message box, the one-frame text panel, word-wrapped system-font text.
#pragma once

#include <cstdint>
#include <string>

#include "gfx/panels.h"   // panelPicture

struct Image;

constexpr int MessageConfirmed = 1;
constexpr int MessageDeclined = 2;

// Lays the wide text out in a block maxWidth wide (words wrapped, "\r\n" breaks); returns the widest line
// (at least 90) and the total height. maxHeight does not limit the height.
void measureWrappedText(const char16_t* text, int maxWidth, int maxHeight, int* width, int* height);
// Draws the wide text in (x, y, width, height) relative to the viewport origin, each line centred, black,
// clipped to that rectangle and to the frame buffer (not to the viewport's clip rectangle).
void drawWrappedText(const char16_t* text, int x, int y, int width, int height);
// A new 16-bit copy of an 8-bit text (same code values); the caller releases it with delete[].
// Null when no memory is left. text must not be null.
char16_t* widenText(const char* text);

// Draws the panel with the text over the frame being drawn, centred across the screen with its middle at
// centreY (moved up or down as far as needed to stay on the screen); presents nothing.
void drawTextPanelW(const char16_t* text, int centreY);
// Draws the panel with the text centred over the current screen and presents one frame.
void showTextPanel(const char* text);
void showTextPanelW(const char16_t* text);

// The modal box: left soft key or confirm answers MessageConfirmed, right soft key MessageDeclined.
// A quit request while it waits answers MessageDeclined. Labels are kept and restored around the box.
int showMessage(const char* text, const char16_t* confirmLabel, const char16_t* declineLabel);
int showMessageW(const char16_t* text, const char16_t* confirmLabel, const char16_t* declineLabel);

// The low-memory notices, notifyLowMemory and notifyLowMemoryFatal, are platform notices: app/assets.h.

// The text of the box now waiting for an answer, null when none (for the headless dump).
extern const char16_t* waitingMessageText;

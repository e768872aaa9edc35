// SPDX-License-Identifier: GPL-3.0-or-later
// The replay menu: the slot grid, its popup menu and what each item does (the records: replay/slotstore.h).
#pragma once

#include <string>

// The replay menu, opened by the main menu's "replay"; returns to it.
void replayMenu();
// Draws the game screen, the panel, the grid and the details of slot c (outside 0..8 taken as 0).
// Does not present the frame.
void drawSlotGrid(int c);
// Copies the running game's record into slot s (asking before an overwrite, refusing short games).
void saveReplayToSlot(int s);

// Popup item numbers.
enum SlotMenuItem { SlotSaveHere = 1, SlotPlay = 2, SlotDelete = 3, SlotUpload = 4, SlotDownload = 5 };

// The popup menu of slot c as shown: labels in order, an empty label for a separator (number 0).
constexpr int SlotPopupMaxItems = 7;
struct SlotPopup {
    int count = 0;
    const char* labels[SlotPopupMaxItems] = {};
    int numbers[SlotPopupMaxItems] = {};
};
void slotPopupItems(int c, SlotPopup* popup);
// Where the popup of slot c opens, in frame-buffer pixels: the right part of the button's lower edge.
void slotPopupPoint(int c, int* x, int* y);

// The name of a game mode; "?" for a value outside 0..2.
const char* modeName(int mode);

// The replay menu's state while it runs (for the headless dump).
struct ReplayMenuView {
    bool active = false;
    int slot = 0;
};
extern ReplayMenuView replayMenuView;

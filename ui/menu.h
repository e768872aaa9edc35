// SPDX-License-Identifier: GPL-3.0-or-later
// Menu bars, the list menu shared by all vertical menus, and the main menu.
#pragma once

#include <cstdint>

#include "gfx/panels.h"   // menuBarPicture, menuBarSelectedPicture

constexpr int MenuPanelWidth = 176;
constexpr int MenuBarHeight = 24;
constexpr int MenuRowHeight = 26;
constexpr int MenuBarLeft = 14;
constexpr int MenuBarTop = 20;
constexpr int MenuColumnWidth = 150;   // the stylus grid's width, whatever the bars' width
constexpr int MenuMaxItems = 8;

// An item's action: item is the chosen (highlighted) index; set *leave to close the menu after this pass.
typedef void (*ListMenuAction)(int item, bool* leave);

// Everything that differs between list menus.
struct ListMenu {
    int itemCount = 0;   // 1..MenuMaxItems
    const char* labels[MenuMaxItems] = {};
    ListMenuAction actions[MenuMaxItems] = {};   // null: choosing the item does nothing
    int panelHeight = 0;
    int highlight = 0;             // the item highlighted at the start
    const char* title = nullptr;   // drawn with drawSmallText at (15, 4) of the panel; null none
    int barWidth = MenuColumnWidth;
    bool redrawAfterAction = true;   // false: a pass redraws after an action only if the highlight moved
};

// One menu bar of the given width, 24 high, at (x, y) relative to the viewport; label centred in the large font.
void drawMenuItem(int x, int y, int width, const char* label, bool highlighted);

// Runs the list menu until a soft key, an action's leave flag or a quit request ends it; returns the
// highlight at the end. The caller owns the soft-key labels and clears the input around it.
int runListMenu(const ListMenu& menu);

// The menu opened by the game screen's "Menu" soft key: new game, options, highscores, replay.
void runMainMenu();

// The screens reached from the main menu (filled in by their own topics).
void runOptionsMenu();
void showScores();
void replayMenu();

// The innermost list menu running and its highlight (null when none); for the headless dump.
extern const ListMenu* runningListMenu;
extern int runningListHighlight;

// SPDX-License-Identifier: GPL-3.0-or-later
// The options menu and its settings screens: game mode, visual styles, key assignment, About box.
#pragma once

#include <cstdint>
#include <string>

// The options menu (game mode, visuals, keyboard, tutorial, about); runs until a soft key or a quit request.
void runOptionsMenu();
// Lists the three modes; choosing another mode ends the running game and starts one in the new mode (after
// asking, when the running game has a move in it).
void runGameModeMenu();
// The four visual styles with their rolling previews; leaves on a soft key or a quit request.
void runVisualsMenu();
// Shows the configured keys; "Modify" captures all five in turn.
void runKeyboardSetup();

constexpr int RefusedKeyCount = 8;
// Prompts "Press a key for <name>" and waits for a key that is none of the refused codes (0 entries are
// unused). Returns the key, or 0 when a quit request ended the wait.
int32_t captureKey(const char* name, const int32_t refused[RefusedKeyCount]);
// A short name for a key code ("A", "F12", "<enter>", "?"). Generated names live in one small buffer
// that the next call overwrites.
const char* keyName(int32_t code);
// The key reference (the About box's second page): the game's keys as set now and the platform's own.
std::string keyReferenceText();

// The About box's text.
extern const char* const aboutText;

// Appends the headless dump keys of the settings, the tutorial and the playback, each as ,"key":value.
void appendPlayDump(std::string& out);

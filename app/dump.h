// SPDX-License-Identifier: GPL-3.0-or-later
// The process state as one JSON object, for the headless program's "dump" script line.
#pragma once

#include <string>
#include <vector>

std::string stateDumpJson(const std::vector<std::string>& notices);

// The keys each part adds to the dump, each as ,"key":value.
// The game screen's (app/screendump.cpp).
void appendGameDump(std::string& out);
// The waiting message box and the running list menu (app/uidump.cpp).
void appendUiDump(std::string& out);
// ,"savePath":"<full path of sstate.dat>" (app/dump.cpp).
void appendSaveDump(std::string& out);
// The online screens ("nickname", "scores", "fetch") (app/onlinedump.cpp).
void appendOnlineDump(std::string& out);
// The slots, the running replay menu and the running online list (app/replaydump.cpp).
void appendReplayDump(std::string& out);

// Small JSON writing helpers shared by the dump and the tools.
std::string jsonString(const std::string& text);
std::string jsonWide(const char16_t* text);

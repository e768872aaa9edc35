// SPDX-License-Identifier: GPL-3.0-or-later
// Sound cues: short recordings played by name, one at a time, never waited for.
#pragma once

#include <string>
#include <vector>

// Starts the cue asynchronously, cutting off the one playing; null does nothing.
void playCue(const char16_t* name);

// While set, playCue does nothing at all (silent re-plays of recorded games).
extern bool cuesSilenced;

// Every cue name passed to playCue, in order (the headless dump and the rules tool read it).
extern std::vector<std::string> cueHistory;

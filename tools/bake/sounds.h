// SPDX-License-Identifier: GPL-3.0-or-later
// The game's sound cues, synthesised: 8000 Hz mono 16-bit PCM of fixed lengths.
#pragma once

#include <cstdint>
#include <vector>

struct CueEntry {
    const char* name;   // resource name, in capitals
    int milliseconds;
};

const int cueCount = 10;
extern const CueEntry cueTable[cueCount];
const int cueSampleRate = 8000;

// The samples of cue i of the table: exactly milliseconds * 8 of them.
std::vector<int16_t> synthesiseCue(int index);

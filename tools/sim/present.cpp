// SPDX-License-Identifier: GPL-3.0-or-later
// What marbolo-sim reports of a turn: the cue names and banner numbers in order; no view, no sound.
#include "rules/present.h"

#include "replay/replaylog.h"
#include "tools/sim/protocol.h"

std::vector<std::string> simCues;
std::vector<int> simBanners;

namespace {

// One command's turn plays a few dozen cues at most; a runaway list stops growing here.
constexpr size_t SimListLimit = 4096;

}   // namespace

void presentCue(const char16_t* name) {
    if (!name || simCues.size() >= SimListLimit) return;
    std::string narrow;
    for (const char16_t* p = name; *p; ++p) narrow.push_back(static_cast<char>(*p & 0xFF));
    simCues.push_back(narrow);
}

void presentGlide(const Game&, int, int, int, int, int) { presentCue(u"PlaceBall"); }

void presentBanner(int number, int) {
    if (simBanners.size() < SimListLimit) simBanners.push_back(number);
}

void presentNewGame(const Game&) { startReplayLog(); }

void presentFrames(int) {}
void presentWaitSettled(int, int) {}
void presentVanish(int, int, int) {}
void presentBlast(int, int) {}
void presentDrop(int, int, int) {}
void presentReset() {}

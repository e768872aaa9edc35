// SPDX-License-Identifier: GPL-3.0-or-later
// Sound cues: looked up among the WAVE resources by name, in any letter case, and handed to the platform.
#include "app/cues.h"

#include <cstring>

#include "app/assets.h"
#include "platform/platform.h"
#include "resources/resources.h"

std::vector<std::string> cueHistory;
bool cuesSilenced = false;

namespace {

// The history is for inspection only; a long session keeps just the most recent names.
constexpr size_t CueHistoryLimit = 4096;

// The game plays a handful of distinct cues thousands of times: each name's narrow form and recording
// are found once and remembered. The built-in resources never change while the program runs, so a
// remembered answer (a missing recording included) stays right. Longer names, and names past the
// table's room, are looked up every time.
constexpr int CueNameRoom = 32;
constexpr int KnownCueCount = 48;

struct KnownCue {
    const char16_t* source;       // the text last looked up under this name (names are mostly literals)
    char16_t name[CueNameRoom];   // zero-terminated
    std::string narrow;
    const uint8_t* wave;
    uint32_t size;
};

KnownCue knownCues[KnownCueCount];
int knownCueCount = 0;
KnownCue unlistedCue;   // the answer for a name the table has no room for

// True when the zero-terminated texts are equal (the first one is at most CueNameRoom long).
bool sameText(const char16_t* known, const char16_t* name) {
    for (;; ++known, ++name) {
        if (*known != *name) return false;
        if (*known == 0) return true;
    }
}

// The recording of the name: from the table when known, else looked up (and remembered when there is room).
const KnownCue* knownCue(const char16_t* name) {
    for (int i = 0; i < knownCueCount; ++i) {
        if (knownCues[i].source == name && sameText(knownCues[i].name, name)) return &knownCues[i];
    }
    for (int i = 0; i < knownCueCount; ++i) {
        if (sameText(knownCues[i].name, name)) {
            knownCues[i].source = name;
            return &knownCues[i];
        }
    }
    size_t length = 0;
    while (name[length]) ++length;
    KnownCue* cue =
        (length < CueNameRoom && knownCueCount < KnownCueCount) ? &knownCues[knownCueCount++] : &unlistedCue;
    cue->narrow.clear();
    for (const char16_t* p = name; *p; ++p) cue->narrow.push_back(static_cast<char>(*p & 0xFF));
    cue->size = 0;
    cue->wave = findNamedResource(ResourceTypeWave, name, &cue->size);
    if (cue != &unlistedCue) {
        cue->source = name;
        std::memcpy(cue->name, name, (length + 1) * sizeof(char16_t));
    }
    return cue;
}

}   // namespace

void playCue(const char16_t* name) {
    if (!name || cuesSilenced) return;
    const KnownCue* cue = knownCue(name);
    if (cueHistory.size() >= CueHistoryLimit)
        cueHistory.erase(cueHistory.begin(), cueHistory.begin() + CueHistoryLimit / 2);
    if (cueHistory.capacity() < CueHistoryLimit) cueHistory.reserve(CueHistoryLimit);
    cueHistory.push_back(cue->narrow);
    // A missing recording is silently skipped; playback itself never blocks (the platform queues it).
    if (cue->wave) platformPlaySound(cue->narrow.c_str(), cue->wave, cue->size);
}

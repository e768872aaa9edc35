// Sound cues: looked up among the WAVE resources by name, in any letter case, and handed to the platform.
#include "app/cues.h"

#include "app/assets.h"
#include "platform/platform.h"
#include "resources/resources.h"

std::vector<std::string> cueHistory;
bool cuesSilenced = false;

// The history is for inspection only; a long session keeps just the most recent names.
constexpr size_t CueHistoryLimit = 4096;

void playCue(const char16_t* name) {
    if (!name || cuesSilenced) return;
    std::string narrow;
    for (const char16_t* p = name; *p; ++p) narrow.push_back(static_cast<char>(*p & 0xFF));
    if (cueHistory.size() >= CueHistoryLimit)
        cueHistory.erase(cueHistory.begin(), cueHistory.begin() + CueHistoryLimit / 2);
    cueHistory.push_back(narrow);
    uint32_t size = 0;
    const uint8_t* wave = findNamedResource(ResourceTypeWave, name, &size);
    // A missing recording is silently skipped; playback itself never blocks (the platform queues it).
    if (wave) platformPlaySound(narrow.c_str(), wave, size);
}

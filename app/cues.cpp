// Sound cues: looked up among the WAVE resources by name, in any letter case, and handed to the platform.
#include "app/cues.h"

#include "app/assets.h"
#include "platform/platform.h"
#include "resources/resources.h"

std::vector<std::string> cueHistory;

void playCue(const char16_t* name) {
    if (!name) return;
    std::string narrow;
    for (const char16_t* p = name; *p; ++p) narrow.push_back(static_cast<char>(*p & 0xFF));
    cueHistory.push_back(narrow);
    uint32_t size = 0;
    const uint8_t* wave = findNamedResource(ResourceTypeWave, name, &size);
    // A missing recording is silently skipped; playback itself never blocks (the platform queues it).
    if (wave) platformPlaySound(narrow.c_str(), wave, size);
}

// Sound cues: looked up among the WAVE resources by name, in any letter case, and handed to the platform.
#include "app/cues.h"

#include <cctype>
#include <cstring>

#include "platform/platform.h"
#include "resources/resources.h"

std::vector<std::string> cueHistory;

void playCue(const char16_t* name) {
    if (!name) return;
    std::string narrow;
    for (const char16_t* p = name; *p; ++p) narrow.push_back(static_cast<char>(*p & 0xFF));
    cueHistory.push_back(narrow);
    std::string upper = narrow;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int i = 0; i < resourceCount; ++i) {
        const ResourceEntry& r = resourceTable[i];
        if (r.type == ResourceTypeWave && r.name && upper == r.name) {
            platformPlaySound(narrow.c_str(), r.bytes, r.size);
            return;
        }
    }
    // A missing recording is silently skipped.
}

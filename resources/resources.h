// SPDX-License-Identifier: GPL-3.0-or-later
// The resources built into the executable: compressed pictures ("kart", by number) and sound cues ("WAVE", by name).
#pragma once

#include <cstdint>

struct ResourceEntry {
    uint32_t type;          // four letters, most significant byte first: 0x6B617274 "kart", 0x57415645 "WAVE"
    int32_t number;         // picture number; -1 for named resources
    const char* name;       // cue name in capitals; null for numbered resources
    const uint8_t* bytes;   // the resource's bytes, used in place
    uint32_t size;
};

constexpr uint32_t ResourceTypeKart = 0x6B617274u;
constexpr uint32_t ResourceTypeWave = 0x57415645u;

extern const ResourceEntry resourceTable[];
extern const int resourceCount;

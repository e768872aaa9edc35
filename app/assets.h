// SPDX-License-Identifier: GPL-3.0-or-later
// The asset store: pictures from the executable's resources or loose files, unpacked on request.
#pragma once

#include <cstdint>
#include <string>

struct AssetNode {
    AssetNode* next = nullptr;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    uintptr_t resourceHandle = 0;   // non-zero: data lies in the resources and is never freed here
    uint8_t flags = 0;              // bit 0: compressed
};

constexpr uint32_t AssetTypeKart = 0x6B617274u;
constexpr uint8_t AssetCompressed = 1;
constexpr uint32_t PackedSizeBias = 0x949A7D5Du;
// Loose files are untrusted: a declared unpacked size beyond this is refused before allocating.
constexpr uint32_t MaxUnpackedSize = 4u << 20;

extern AssetNode* assetList;

AssetNode* openAsset(uint32_t type, int number, uint8_t flags);
void releaseAsset(AssetNode* node);
void releaseAllAssets();
// Unpacks a compressed asset (source points at its 4-byte header, sourceSize counts the header too)
// into destination, which has room for capacity bytes. Returns the bytes written, or -1 for a stream
// that would read past its data, write past capacity, reach back before the output's start, or use
// the repeat form before any offset.
long unpack(const uint8_t* source, size_t sourceSize, uint8_t* destination, size_t capacity);
// The path of the first loose file of this name in the sub-folders "Extra", "Meshes", "Sprites", "Music",
// "Levels" of the program's folder, then of the data folder; "" when there is none.
std::string findLooseFile(const char* name);
// The bytes (in place) of the built-in resource of this type and name, the name compared without regard
// to letter case; null when there is none.
const uint8_t* findNamedResource(uint32_t type, const char16_t* name, uint32_t* size);
const std::string& programFolder();
std::string programFilePath(const char* name);
void showNotice(const char* text);
// Platform notice "Your device is low on memory, ..."; the caller then gives up its action.
void notifyLowMemory();
// Platform notice about the save state, then ends the program with exit status 0 without saving.
[[noreturn]] void notifyLowMemoryFatal();

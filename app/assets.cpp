// SPDX-License-Identifier: GPL-3.0-or-later
// The asset store: built-in pictures, re-skinned by sound loose files, every handed-out asset kept on one list.
#include "app/assets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "resources/resources.h"

AssetNode* assetList = nullptr;

namespace {

// Loose files can be replaced by anyone: nothing larger is read (packed data may exceed its unpacked size).
constexpr size_t MaxLooseFileSize = 2 * size_t{MaxUnpackedSize};

const char* const LooseFolders[] = {"Extra", "Meshes", "Sprites", "Music", "Levels"};

AssetNode* pushNode(uint8_t* data, uint32_t size, uintptr_t resourceHandle, uint8_t flags) {
    AssetNode* node = new (std::nothrow) AssetNode;
    if (!node) return nullptr;
    node->data = data;
    node->size = size;
    node->resourceHandle = resourceHandle;
    node->flags = flags;
    node->next = assetList;
    assetList = node;
    return node;
}

void freeNode(AssetNode* node) {
    if (node->resourceHandle == 0) std::free(node->data);
    delete node;
}

const ResourceEntry* findResource(uint32_t type, int number) {
    for (int i = 0; i < resourceCount; ++i) {
        const ResourceEntry& r = resourceTable[i];
        if (r.type == type && r.number == number && r.bytes) return &r;
    }
    return nullptr;
}

// Reads a loose file (found by findLooseFile) through the platform's bounded reader into a new allocation;
// false when it cannot be read or is implausibly large.
bool readLooseBytes(const std::string& path, uint8_t** data, uint32_t* size) {
    std::vector<uint8_t> bytes;
    if (!platformReadFile(path, &bytes, MaxLooseFileSize)) return false;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (!copy) return false;
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    *data = copy;
    *size = static_cast<uint32_t>(bytes.size());
    return true;
}

// The asset file name: the type's four letters, the number as at least four hex digits, ".bin".
void looseFileName(uint32_t type, int number, char* fileName, size_t room) {
    char typeName[5];
    for (int i = 0; i < 4; ++i) typeName[i] = static_cast<char>((type >> (24 - 8 * i)) & 0xFF);
    typeName[4] = 0;
    std::snprintf(fileName, room, "%s%.4x.bin", typeName, static_cast<unsigned>(number));
}

AssetNode* openRaw(uint32_t type, int number) {
    if (const ResourceEntry* r = findResource(type, number)) {
        return pushNode(const_cast<uint8_t*>(r->bytes), r->size, reinterpret_cast<uintptr_t>(r), 0);
    }
    char fileName[64];
    looseFileName(type, number, fileName, sizeof fileName);
    const std::string path = findLooseFile(fileName);
    if (path.empty()) {
        showNotice("warning: cannot open file");
        showNotice(fileName);
        return nullptr;
    }
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!readLooseBytes(path, &data, &size)) return nullptr;
    AssetNode* node = pushNode(data, size, 0, 0);
    if (!node) std::free(data);
    return node;
}

// The bytes of a loose file of this asset, if there is one that can be read (no notices).
bool readLooseAsset(uint32_t type, int number, uint8_t** data, uint32_t* size) {
    char fileName[64];
    looseFileName(type, number, fileName, sizeof fileName);
    const std::string path = findLooseFile(fileName);
    return !path.empty() && readLooseBytes(path, data, size);
}

// Unpacks compressed asset bytes (header included) into a new allocation of the declared size.
bool unpackBytes(const uint8_t* data, uint32_t size, uint8_t** bytes, uint32_t* unpackedSize) {
    if (size < 4) return false;
    uint32_t word = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                    static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    uint32_t declared = word - PackedSizeBias;
    if (declared == 0 || declared > MaxUnpackedSize) return false;
    // Zeroed, so that a stream that stops short still leaves defined bytes behind it.
    uint8_t* out = static_cast<uint8_t*>(std::calloc(declared, 1));
    if (!out) return false;
    if (unpack(data, size, out, declared) < 0) {
        std::free(out);
        return false;
    }
    *bytes = out;
    *unpackedSize = declared;
    return true;
}

uint32_t readWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A picture's unpacked form starts with its width (bit 16: alpha plane) and height and holds all its pixels.
// True when the loose picture has the built-in's width, height and alpha plane and all its bytes.
bool sameShape(uint32_t type, const ResourceEntry* builtIn, const uint8_t* bytes, uint32_t size) {
    if (type != AssetTypeKart) return true;
    uint8_t* reference = nullptr;
    uint32_t referenceSize = 0;
    if (!unpackBytes(builtIn->bytes, builtIn->size, &reference, &referenceSize)) return true;
    bool same = referenceSize >= 8 && size >= 8 && readWord(bytes) == readWord(reference) &&
                readWord(bytes + 4) == readWord(reference + 4);
    std::free(reference);
    if (!same) return false;
    uint32_t w0 = readWord(bytes);
    uint64_t count = static_cast<uint64_t>(w0 & 0xFFFFu) * readWord(bytes + 4);
    return 8 + count * ((w0 & 0x10000u) ? 3 : 2) <= size;
}

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when the wide name and the resource name are the same letters, ignoring case. Characters
// outside ASCII never match (resource names are plain capitals).
bool sameName(const char16_t* wide, const char* name) {
    for (;; ++wide, ++name) {
        if (*wide > 0x7F) return false;
        char c = static_cast<char>(*wide);
        if (upperAscii(c) != upperAscii(*name)) return false;
        if (c == 0) return true;
    }
}

}   // namespace

const uint8_t* findNamedResource(uint32_t type, const char16_t* name, uint32_t* size) {
    if (!name) return nullptr;
    for (int i = 0; i < resourceCount; ++i) {
        const ResourceEntry& r = resourceTable[i];
        if (r.type == type && r.name && r.bytes && sameName(name, r.name)) {
            if (size) *size = r.size;
            return r.bytes;
        }
    }
    return nullptr;
}

AssetNode* openAsset(uint32_t type, int number, uint8_t flags) {
    if (number < 0 || number > 0xFFFF) return nullptr;
    if (!(flags & AssetCompressed)) {
        AssetNode* node = openRaw(type, number);
        if (node) node->flags = flags;
        return node;
    }
    // A loose file of the same number re-skins the built-in picture; one that does not unpack to a
    // picture of the built-in's shape is passed over.
    if (const ResourceEntry* builtIn = findResource(type, number)) {
        uint8_t* data = nullptr;
        uint32_t size = 0;
        if (readLooseAsset(type, number, &data, &size)) {
            uint8_t* bytes = nullptr;
            uint32_t unpackedSize = 0;
            bool ok = unpackBytes(data, size, &bytes, &unpackedSize);
            std::free(data);
            if (ok && !sameShape(type, builtIn, bytes, unpackedSize)) {
                std::free(bytes);
                ok = false;
            }
            if (ok) {
                AssetNode* node = pushNode(bytes, unpackedSize, 0, flags);
                if (!node) std::free(bytes);
                return node;
            }
        }
    }
    AssetNode* raw = openRaw(type, number);
    if (!raw) return nullptr;
    uint8_t* bytes = nullptr;
    uint32_t unpackedSize = 0;
    bool ok = unpackBytes(raw->data, raw->size, &bytes, &unpackedSize);
    releaseAsset(raw);
    if (!ok) return nullptr;
    AssetNode* node = pushNode(bytes, unpackedSize, 0, flags);
    if (!node) std::free(bytes);
    return node;
}

void releaseAsset(AssetNode* node) {
    if (!node) return;
    for (AssetNode** link = &assetList; *link; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            break;
        }
    }
    freeNode(node);
}

void releaseAllAssets() {
    while (assetList) {
        AssetNode* node = assetList;
        assetList = node->next;
        freeNode(node);
    }
}

std::string findLooseFile(const char* name) {
    if (!name) return std::string();
    const std::string* bases[] = {&platformExecutableDir(), &platformDataDir()};
    for (const std::string* base : bases) {
        for (const char* folder : LooseFolders) {
            std::string path = *base + folder + "/" + name;
            if (platformFileExists(path)) return path;
        }
    }
    return std::string();
}

const std::string& programFolder() { return platformDataDir(); }

std::string programFilePath(const char* name) { return programFolder() + (name ? name : ""); }

void showNotice(const char* text) { platformShowNotice(text ? text : ""); }

void notifyLowMemory() { showNotice("Your device is low on memory, cannot proceed with this action"); }

void notifyLowMemoryFatal() {
    showNotice(
        "Your device is low on memory, cannot proceed with this loading the save-state. If this problem "
        "persists, please delete sstate.dat - but you will lose all your save-data. If it still happens, "
        "please tell us at https://github.com/marbolo-game/marbolo/issues");
    std::exit(0);
}

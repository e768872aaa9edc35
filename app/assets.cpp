// The asset store: built-in resources first, loose files second, every handed-out asset kept on one list.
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

AssetNode* openRaw(uint32_t type, int number) {
    if (const ResourceEntry* r = findResource(type, number)) {
        return pushNode(const_cast<uint8_t*>(r->bytes), r->size, reinterpret_cast<uintptr_t>(r), 0);
    }
    char typeName[5];
    for (int i = 0; i < 4; ++i) typeName[i] = static_cast<char>((type >> (24 - 8 * i)) & 0xFF);
    typeName[4] = 0;
    char fileName[64];
    std::snprintf(fileName, sizeof fileName, "%s%.4x.bin", typeName, static_cast<unsigned>(number));
    const std::string path = findLooseFile(fileName);
    if (path.empty()) {
        showNotice("warning: cannot open file");
        showNotice(fileName);
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    if (!platformReadFile(path, &bytes, MaxLooseFileSize)) return nullptr;
    uint8_t* data = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (!data) return nullptr;
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    AssetNode* node = pushNode(data, size, 0, 0);
    if (!node) std::free(data);
    return node;
}

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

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

}  // namespace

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
    AssetNode* raw = openRaw(type, number);
    if (!raw) return nullptr;
    if (raw->size < 4) {
        releaseAsset(raw);
        return nullptr;
    }
    uint32_t word = static_cast<uint32_t>(raw->data[0]) | static_cast<uint32_t>(raw->data[1]) << 8 |
                    static_cast<uint32_t>(raw->data[2]) << 16 | static_cast<uint32_t>(raw->data[3]) << 24;
    uint32_t unpackedSize = word - PackedSizeBias;
    if (unpackedSize == 0 || unpackedSize > MaxUnpackedSize) {
        releaseAsset(raw);
        return nullptr;
    }
    // Zeroed, so that a stream that stops short still leaves defined bytes behind it.
    uint8_t* bytes = static_cast<uint8_t*>(std::calloc(unpackedSize, 1));
    if (!bytes) {
        releaseAsset(raw);
        return nullptr;
    }
    long written = unpack(raw->data, raw->size, bytes, unpackedSize);
    releaseAsset(raw);
    if (written < 0) {
        std::free(bytes);
        return nullptr;
    }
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

const std::string& programFolder() {
    return platformDataDir();
}

std::string programFilePath(const char* name) {
    return programFolder() + (name ? name : "");
}

void showNotice(const char* text) {
    platformShowNotice(text ? text : "");
}

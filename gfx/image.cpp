// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures: loaded from the asset store (their sizes checked against the bytes really there), or blank.
#include "gfx/image.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "app/assets.h"

namespace {

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}   // namespace

Image* loadImage(int number) {
    AssetNode* node = openAsset(AssetTypeKart, number, AssetCompressed);
    if (!node) return nullptr;
    // The payload may come from a loose file: every size must fit the bytes that are really there.
    bool valid = node->data && node->size >= 8 && reinterpret_cast<uintptr_t>(node->data) % alignof(uint16_t) == 0;
    uint32_t w0 = valid ? readLe32(node->data) : 0;
    uint32_t h0 = valid ? readLe32(node->data + 4) : 0;
    bool hasAlpha = (w0 & 0x10000u) != 0;
    uint32_t width = w0 & 0xFFFFu;
    if ((w0 >> 17) != 0 || width == 0 || h0 == 0 || h0 > 0x7FFFFFFFu) valid = false;
    uint64_t count = uint64_t(width) * h0;
    if (valid && 8 + count * (hasAlpha ? 3 : 2) > node->size) valid = false;
    if (valid && std::endian::native != std::endian::little) {
        // Pixels are stored little-endian; turn them around in place once (only possible in our own copy).
        if (node->resourceHandle != 0) {
            valid = false;
        } else {
            uint8_t* p = node->data + 8;
            for (uint64_t i = 0; i < count; ++i, p += 2) {
                uint8_t t = p[0];
                p[0] = p[1];
                p[1] = t;
            }
        }
    }
    Image* image = valid ? static_cast<Image*>(std::malloc(sizeof(Image))) : nullptr;
    if (!image) {
        releaseAsset(node);
        return nullptr;
    }
    new (image) Image;
    image->width = int32_t(width);
    image->height = int32_t(h0);
    image->pixels = reinterpret_cast<uint16_t*>(node->data + 8);
    image->alpha = hasAlpha ? node->data + 8 + 2 * count : nullptr;
    image->node = node;
    return image;
}

void freeImage(Image* image) {
    if (!image) return;
    releaseAsset(image->node);
    std::free(image);
}

Image* createImage(int w, int h) {
    if (w <= 0 || h <= 0) return nullptr;
    constexpr size_t header = (sizeof(Image) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    uint64_t bytes = uint64_t(w) * uint64_t(h) * 2;
    if (bytes > (uint64_t(1) << 40)) return nullptr;
    uint8_t* memory = static_cast<uint8_t*>(std::malloc(header + size_t(bytes)));
    if (!memory) return nullptr;
    Image* image = new (memory) Image;
    image->width = w;
    image->height = h;
    image->pixels = reinterpret_cast<uint16_t*>(memory + header);
    return image;
}

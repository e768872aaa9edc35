// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in that replaces the owner code in every replay the server hands out.
#include "server/standin.h"

#include <vector>

#include "online/payload.h"
#include "replay/replaylog.h"

namespace {

constexpr int OwnerOffset = 32;   // the owner code's place in the record's header image

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

// SipHash-2-4 of a message shorter than 8 bytes.
uint64_t sipHashShort(const uint64_t key[2], const uint8_t* bytes, int size) {
    uint64_t v0 = 0x736f6d6570736575ULL ^ key[0], v1 = 0x646f72616e646f6dULL ^ key[1];
    uint64_t v2 = 0x6c7967656e657261ULL ^ key[0], v3 = 0x7465646279746573ULL ^ key[1];
    uint64_t m = static_cast<uint64_t>(size) << 56;
    for (int i = 0; i < size; ++i) m |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    v3 ^= m;
    sipRound(v0, v1, v2, v3);
    sipRound(v0, v1, v2, v3);
    v0 ^= m;
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) sipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

int letterValue(char c) { return c >= 'A' && c <= 'P' ? c - 'A' : -1; }

}   // namespace

uint32_t ownerStandIn(const uint64_t key[2], uint32_t owner) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(owner), static_cast<uint8_t>(owner >> 8),
                              static_cast<uint8_t>(owner >> 16), static_cast<uint8_t>(owner >> 24)};
    const uint64_t h = sipHashShort(key, bytes, 4);
    uint32_t standIn = static_cast<uint32_t>(h) ^ static_cast<uint32_t>(h >> 32);
    if (standIn == owner) standIn ^= 1u;
    return standIn;
}

bool replaceOwnerInLetters(const uint64_t key[2], std::string* letters) {
    const size_t size = letters->size() / 2;
    if (letters->size() % 2 != 0 || size < static_cast<size_t>(ReplayHeaderSize)) return false;
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        const int low = letterValue((*letters)[2 * i]), high = letterValue((*letters)[2 * i + 1]);
        if (low < 0 || high < 0) return false;
        bytes[i] = static_cast<uint8_t>(low | (high << 4));
    }
    unscrambleReplayPayload(bytes.data(), size);
    uint32_t owner = 0;
    for (int i = 0; i < 4; ++i) owner |= static_cast<uint32_t>(bytes[OwnerOffset + i]) << (8 * i);
    const uint32_t standIn = ownerStandIn(key, owner);
    for (int i = 0; i < 4; ++i) bytes[OwnerOffset + i] = static_cast<uint8_t>(standIn >> (8 * i));
    scrambleReplayPayload(bytes.data(), size);
    for (size_t i = 0; i < size; ++i) {
        (*letters)[2 * i] = static_cast<char>('A' + (bytes[i] & 15));
        (*letters)[2 * i + 1] = static_cast<char>('A' + (bytes[i] >> 4));
    }
    return true;
}

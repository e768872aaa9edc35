// SPDX-License-Identifier: GPL-3.0-or-later
// The byte chain scramble of the save file and the replay exchange.
#include "persist/savestate.h"

void chainScramble(uint8_t* bytes, size_t length, uint8_t key) {
    if (!bytes) return;
    uint8_t k = key;
    for (size_t i = 0; i < length; ++i) {
        k = static_cast<uint8_t>((bytes[i] ^ k) + ScrambleAddend);
        bytes[i] = k;
    }
}

void chainUnscramble(uint8_t* bytes, size_t length, uint8_t key) {
    if (!bytes) return;
    uint8_t p = key;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t stored = bytes[i];
        bytes[i] = static_cast<uint8_t>(static_cast<uint8_t>(stored - ScrambleAddend) ^ p);
        p = stored;
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Owner codes never leave the server: a served replay carries a keyed hash of its owner code instead.
#pragma once

#include <cstdint>
#include <string>

// SipHash-2-4 of the owner code's four little-endian bytes under the server's key, folded to 32 bits and
// never equal to the owner code itself.
uint32_t ownerStandIn(const uint64_t key[2], uint32_t owner);

// Rewrites the owner field of a scrambled letter payload (as kept and served) with its stand-in and
// scrambles it again, so the payload still reads and re-plays as before. False (letters unchanged) when
// the letters are not a payload.
bool replaceOwnerInLetters(const uint64_t key[2], std::string* letters);

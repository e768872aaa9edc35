// SPDX-License-Identifier: GPL-3.0-or-later
// The picture packer: bytes to a compressed asset (4-byte size header, then an aPLib-format stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Packs size bytes into out (replacing its contents): the header word (size + 0x949A7D5D, little-endian)
// followed by the stream, found by a cheapest-path parse over the stream's bit costs (a bounded search, not
// an exhaustive one). False for an empty input, which the format cannot describe (its first byte is always
// a literal).
bool packAsset(const uint8_t* data, size_t size, std::vector<uint8_t>* out);

// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the picture decompressor: both the stream's length and the declared unpacked size come from the input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/assets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t word = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                          static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    const uint32_t declared = word - PackedSizeBias;
    // The store refuses sizes beyond MaxUnpackedSize; the fuzzer keeps to a quarter of that for speed.
    if (declared > MaxUnpackedSize / 4) return 0;
    // The exact input length and the exact declared room: ASan sees any step outside either.
    std::vector<uint8_t> source(data, data + size);
    uint8_t* destination = static_cast<uint8_t*>(std::malloc(declared > 0 ? declared : 1));
    const long written = unpack(source.data(), source.size(), destination, declared);
    if (written > static_cast<long>(declared)) std::abort();
    std::free(destination);
    return 0;
}

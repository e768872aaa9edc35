// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the save-file checks and their application on an unscrambled file image.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "persist/savestate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzStartProcess();
    // A copy of exactly the input's length, so that a read past its end is caught.
    std::vector<uint8_t> image(data, data + size);
    if (applySaveImage(image.data(), image.size())) {
        // What was applied must be writable again within the largest file there can be.
        std::vector<uint8_t> out(SaveMaxSize);
        if (buildSaveImage(out.data(), out.size()) == 0) __builtin_trap();
    }
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the whole load of "sstate.dat": the input (an unscrambled image) is scrambled, written and loaded.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "persist/savestate.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4 * SaveMaxSize) return 0;
    fuzzStartProcess();
    std::vector<uint8_t> file(data, data + size);
    chainScramble(file.data(), file.size(), SaveKeyByte);
    if (!fuzzWriteFile(fuzzDataDir() + SaveFileName, file.data(), file.size())) return 0;
    loadState();
    if (headlessNotices().size() > 1000) headlessReset(HeadlessConfig{});
    return 0;
}

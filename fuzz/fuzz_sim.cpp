// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the marbolo-sim line reader: every input line is run as a command from a fresh start.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/sim/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzStartProcess();
    simStart();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string reply;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        simReply(text.substr(start, end - start), &reply);
        start = end + 1;
    }
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the headless script parser on any text.
#include <cstdint>
#include <string>

#include "platform/headless/headless.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    headlessLoadScript(std::string(reinterpret_cast<const char*>(data), size), &error);
    return 0;
}

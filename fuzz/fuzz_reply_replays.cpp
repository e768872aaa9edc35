// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the replay list and the replay download as the replay menu reads them: the input is the list
// reply, a NUL byte, then the download reply (letters, unscramble, record checks and the re-play check).
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "online/exchange.h"
#include "platform/headless/headless.h"
#include "replay/replaylog.h"
#include "ui/exchangemenu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzStartScreens();
    headlessReset(HeadlessConfig{});
    fuzzClearReplies();
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t listSize = split ? static_cast<size_t>(split - data) : size;
    fuzzQueueReply(data, listSize);
    if (split) fuzzQueueReply(split + 1, size - listSize - 1);
    // The list's first row is chosen (the left soft key), then downloaded and checked.
    freeReplay(downloadReplay());
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes a downloaded replay: the exchange's unscramble, the payload's record checks and the re-play check.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "online/payload.h"
#include "replay/replaylog.h"
#include "replay/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzStartProcess();
    // The input is the payload as it arrives (scrambled twice); an exactly sized copy is undone in place.
    std::vector<uint8_t> bytes(data, data + size);
    unscrambleReplayPayload(bytes.data(), bytes.size());
    ReplayRecord* record = nullptr;
    if (parseReplayPayload(bytes.data(), bytes.size(), &record) == PayloadOk) {
        verifyReplay(*record);
        // What was read must be writable again.
        std::vector<uint8_t> again;
        if (!buildReplayPayload(*record, &again)) __builtin_trap();
        freeReplay(record);
    }
    return 0;
}

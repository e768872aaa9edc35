// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the score table reply: the input is the body the server answers, read as the score screen reads it.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "online/fetch.h"
#include "platform/headless/headless.h"
#include "ui/scoretable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzStartScreens();
    headlessReset(HeadlessConfig{});
    fuzzClearReplies();
    fuzzQueueReply(data, size);
    if (fetchQuery(ScoreBase, "?fuzz")) {
        char word[16];
        readToken(word, sizeof word);
        ScoreTable tables[ScoreModeCount];
        if (readScoreTables(tables) == 1) {
            // Every row the reader says it holds must be there.
            int64_t sum = 0;
            for (const ScoreTable& table : tables) {
                for (int32_t i = 0; i < table.count; ++i) sum += table.rows[i].score + table.rows[i].name[15];
            }
            if (sum == 1) headlessReset(HeadlessConfig{});
            releaseScoreTables(tables);
        }
        closeReply();
    }
    return 0;
}

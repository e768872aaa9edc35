// SPDX-License-Identifier: GPL-3.0-or-later
// Headless dump keys of the replay slots, the running replay menu and the running online list.
#include <string>

#include "app/dump.h"
#include "online/exchange.h"
#include "replay/replaylog.h"
#include "ui/exchangemenu.h"
#include "ui/replaymenu.h"

namespace {

// Stops at the first zero byte or after size bytes, so a field filled to its end without a
// terminator is not read past. With size 4, the bytes 'a', 'b', 0, 'c' give "ab".
std::string boundedText(const char* text, int size) {
    std::string out;
    for (int i = 0; i < size && text[i] != 0; ++i) out.push_back(text[i]);
    return out;
}

}   // namespace

void appendReplayDump(std::string& out) {
    out += ",\"slots\":[";
    for (int s = 0; s < ReplaySlotCount; ++s) {
        if (s) out += ",";
        const ReplayRecord* record = replayLog.slots[s];
        // An empty slot still takes its place as null, which keeps the array index equal to the
        // slot number: with only slot 1 filled, the text begins [null,{.
        if (!record) {
            out += "null";
            continue;
        }
        out += "{\"nickname\":" + jsonString(boundedText(record->nickname, NicknameSize - 1)) +
               ",\"score\":" + std::to_string(record->score) + ",\"mode\":" + std::to_string(record->mode) +
               ",\"entryCount\":" + std::to_string(record->entryCount) + "}";
    }
    out += "]";
    if (replayMenuView.active) out += ",\"replayMenu\":{\"slot\":" + std::to_string(replayMenuView.slot) + "}";
    // The key depends on the row pointer, not the count: a list with no rows still appears, as
    // "rows":[].
    if (onlineListView.rows) {
        out += ",\"onlineList\":{\"rows\":[";
        for (int i = 0; i < onlineListView.count; ++i) {
            const OnlineRow& row = onlineListView.rows[i];
            if (i) out += ",";
            // Rows are positional: score, name, mode, id. Reordering them would break readers that
            // go by index.
            out += "[" + std::to_string(row.score) + "," + jsonString(boundedText(row.name, sizeof row.name - 1)) +
                   "," + std::to_string(row.mode) + "," + std::to_string(row.id) + "]";
        }
        out += "],\"chosen\":" + std::to_string(onlineListView.chosen) +
               ",\"scroll\":" + std::to_string(onlineListView.scroll) + "}";
    }
}

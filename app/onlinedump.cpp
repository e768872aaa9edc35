// SPDX-License-Identifier: GPL-3.0-or-later
// The headless dump keys of the online screens: the nickname, the world table while it runs, the busy notice.
#include <string>

#include "app/dump.h"
#include "online/fetch.h"
#include "replay/replaylog.h"
#include "ui/fetchnotice.h"
#include "ui/scoretable.h"

// Adds keys to a JSON object the caller has already opened: each starts with a comma, and closing
// the object is left to the caller. A null table pointer drops the "scores" key altogether, so a
// reader must test for its presence.
void appendOnlineDump(std::string& out) {
    out += ",\"nickname\":" + jsonString(nickname);
    if (runningScoreTables) {
        out += ",\"scores\":{\"tables\":[";
        for (int mode = 0; mode < ScoreModeCount; ++mode) {
            const ScoreTable& table = runningScoreTables[mode];
            // The separator is wrapped in std::string because two plain literals cannot be joined
            // with +. Mode 0 gets none, later modes a comma.
            out += std::string(mode ? "," : "") + "{\"place\":" + std::to_string(table.place) + ",\"rows\":[";
            for (int i = 0; i < table.count; ++i) {
                const ScoreRow& row = table.rows[i];
                out += std::string(i ? "," : "") + "[" + std::to_string(row.standing) + "," +
                       std::to_string(row.score) + "," + jsonString(row.name) + "]";
            }
            out += "]}";
        }
        out += "],\"scroll\":" + std::to_string(runningScoreScroll) + "}";
    }
    if (fetchWaiting)
        out += ",\"fetch\":{\"busy\":" + std::string(fetchBusy() ? "true" : "false") +
               ",\"light\":" + std::to_string(fetchLightPosition) + "}";
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Headless dump keys of the settings (keys, visual styles), the running tutorial step and the playback.
#include <string>

#include "app/frame.h"
#include "persist/styles.h"
#include "rules/board.h"
#include "screen/playback.h"
#include "ui/options.h"
#include "ui/tutorial.h"

namespace {

// A JSON string of a notice: its line breaks and quotes escaped (the notices are plain ASCII).
std::string quotedNotice(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '"' || c == '\\') out += std::string("\\") + c;
        else out += c;
    }
    return out + "\"";
}

}   // namespace

void appendPlayDump(std::string& out) {
    out += ",\"keyMap\":[";
    for (int i = 0; i < 5; ++i) out += (i ? "," : "") + std::to_string(keyMap[i]);
    out += "]";
    out += ",\"styles\":{\"cursor\":" + std::to_string(visualStyles.cursor) +
           ",\"select\":" + std::to_string(visualStyles.select) + ",\"tile\":" + std::to_string(visualStyles.tile) +
           ",\"path\":" + std::to_string(visualStyles.path) + "}";
    if (tutorialStep > 0) out += ",\"tutorialStep\":" + std::to_string(tutorialStep);
    if (playback.active) {
        out += ",\"playback\":{\"index\":" + std::to_string(playback.index) + ",\"phase\":\"" +
               (playback.targetPhase ? "target" : "source") + "\",\"paused\":" + (playback.paused ? "true" : "false") +
               ",\"done\":" + (playback.done ? "true" : "false");
        if (playback.finishedNotice) out += ",\"notice\":" + quotedNotice(finishedNoticeText(currentScore()));
        out += "}";
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Builds the headless dump: the shell's state and, as they exist, each subsystem's state under stable keys.
#include "app/dump.h"

#include "app/assets.h"
#include "app/cues.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "persist/savestate.h"
#include "screen/view.h"
#include "ui/message.h"
#include "ui/options.h"
#include "ui/replaymenu.h"
#include "ui/scoretable.h"

// Assembles one JSON object as text: the shell's own values are written first, then the append
// functions add their keys to the same string before the closing brace. Everything is read at the
// moment of the call and nothing is changed.
static std::string jsonStringList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + jsonString(items[i]);
    return out + "]";
}

std::string stateDumpJson(const std::vector<std::string>& notices) {
    // setSoftKeys swaps null for an empty text, so both labels can go to jsonWide without a check.
    const char16_t* left;
    const char16_t* right;
    softKeyLabels(&left, &right);
    std::string out = "{";
    // The one key without a leading comma. It has to stay first, since what follows brings its own
    // comma.
    out += "\"frame\":" + std::to_string(frameCounter);
    out += ",\"softKeys\":[" + jsonWide(left) + "," + jsonWide(right) + "]";
    out += ",\"layoutMode\":" + std::to_string(layoutMode);
    out += ",\"pixelDoubling\":" + std::string(pixelDoubling ? "true" : "false");
    out += ",\"width\":" + std::to_string(frameBuffer.width);
    out += ",\"height\":" + std::to_string(frameBuffer.height);
    out += ",\"quit\":" + std::string(quitRequested ? "true" : "false");
    out += ",\"notices\":" + jsonStringList(notices);
    out += ",\"screen\":" + jsonString(currentScreenName());
    out += ",\"cues\":" + jsonStringList(cueHistory);
    appendGameDump(out);
    appendUiDump(out);
    appendSaveDump(out);
    appendPlayDump(out);
    appendOnlineDump(out);
    appendReplayDump(out);
    out += "}";
    return out;
}

void appendSaveDump(std::string& out) { out += ",\"savePath\":" + jsonString(programFilePath(SaveFileName)); }

// SPDX-License-Identifier: GPL-3.0-or-later
// Headless dump keys of the message box and the list menus.
#include <string>

#include "app/dump.h"
#include "ui/menu.h"
#include "ui/message.h"

void appendUiDump(std::string& out) {
    if (waitingMessageText) out += ",\"message\":" + jsonWide(waitingMessageText);
    if (runningListMenu) {
        out += ",\"menu\":{\"items\":[";
        for (int i = 0; i < runningListMenu->itemCount; ++i) {
            if (i) out += ",";
            const char* label = runningListMenu->labels[i];
            out += jsonString(label ? label : "");
        }
        out += "],\"highlight\":" + std::to_string(runningListHighlight) + "}";
    }
}

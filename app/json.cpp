// SPDX-License-Identifier: GPL-3.0-or-later
// JSON text writing shared by the dump and the tools (kept apart so the tools need nothing else of the dump).
#include "app/dump.h"

#include <cstdio>

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c >= 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
            out += buffer;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

std::string jsonWide(const char16_t* text) {
    std::string narrow;
    for (const char16_t* p = text; p && *p; ++p) narrow.push_back(static_cast<char>(*p < 0x80 ? *p : '?'));
    return jsonString(narrow);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The headless script: a timeline of frame pumps with input, waits, screenshots and state dumps.
#pragma once

#include <string>

void scriptReset();
bool scriptLoad(const std::string& text, std::string* error);
bool scriptLoaded();
// Runs the script lines due at this pump (input lines queue events for it).
void scriptRunPump(long pump);
// The state dump as the "dump" line writes it: defined above the platform (app/headless/dump.cpp), or
// by the server's silent set, which runs no scripts.
std::string headlessDumpJson();

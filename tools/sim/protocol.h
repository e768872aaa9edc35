// SPDX-License-Identifier: GPL-3.0-or-later
// The marbolo-sim line protocol: a fresh rules state and the reply to one command line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The cue names and banner numbers of the command being run (tools/sim/present.cpp records them).
extern std::vector<std::string> simCues;
extern std::vector<int> simBanners;

// A fresh program start as the protocol defines it (layout 1, no view, generator state 0).
void simStart();
// Runs one command line. False for a blank line or a comment (no reply); otherwise the JSON reply.
bool simReply(const std::string& line, std::string* reply);
// The reply to a line that cannot be run: {"ok":false,"error":REASON}.
std::string errorReply(const std::string& reason);
// Lines longer than this are not read into memory; they get an error reply.
constexpr size_t SimMaxLineLength = 65536;

// SPDX-License-Identifier: GPL-3.0-or-later
// Shared set-up of the fuzz programs: a headless process with its own temporary data folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Once per process: headless backend, a fresh temporary data folder, the game state at program start.
void fuzzStartProcess();
// The temporary data folder (ends with '/').
const std::string& fuzzDataDir();
// Writes bytes to a file, replacing it; false when it cannot.
bool fuzzWriteFile(const std::string& path, const void* bytes, size_t size);
// The fake HTTP of the fuzz programs: bodies answered in order to the requests that follow (the
// directory page is answered by itself); the addresses asked for since the last clear.
void fuzzQueueReply(const uint8_t* bytes, size_t size);
void fuzzClearReplies();
std::vector<std::string> fuzzRequestedUrls();
// The game screen's frame buffer and pictures, and a pump hook that answers every box and list with
// the left soft key while no request is waiting (for readers that run behind screens).
void fuzzStartScreens();

// Shared set-up of the fuzz programs: a headless process with its own temporary data folder.
#pragma once

#include <string>

// Once per process: headless backend, a fresh temporary data folder, the game state at program start.
void fuzzStartProcess();
// The temporary data folder (ends with '/').
const std::string& fuzzDataDir();
// Writes bytes to a file, replacing it; false when it cannot.
bool fuzzWriteFile(const std::string& path, const void* bytes, size_t size);

// Helpers shared by the tests: a fresh headless start, scripted runs, pixel and file utilities.
#pragma once

#include <cstdint>
#include <string>

#include "platform/headless/headless.h"

// A fresh process state for a test: headless backend reset (clock at clockStart), screen size, a new
// empty temporary data folder, the shell's state at program start.
void freshStart(int screenWidth = 240, int screenHeight = 320, uint32_t clockStart = 1000000);
// A fresh start for the rules alone: no view attached, layout 1 with its 240x296 buffer; seeded says
// whether the game generator counts as seeded already (so its state is used as it stands).
void rulesStart(bool seeded);
// The temporary data folder of the current test (ends with '/').
const std::string& testDataDir();
// Runs the whole program on a script (as marbolo-headless --script would); returns the exit code.
int runScript(const std::string& script, long maxFrames = 200000);
// Reads a whole text file ("" when missing).
std::string readTextFile(const std::string& path);

// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the tests: a fresh headless start, scripted runs, pixel and file utilities.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/headless/headless.h"

// A fresh process state for a test: headless backend reset (clock at clockStart), screen size, a new
// empty temporary data folder, the shell's state at program start.
void freshStart(int screenWidth = 240, int screenHeight = 320, uint32_t clockStart = 1000000);
// A fresh start for the rules alone: no view attached, layout 1 with its 240x296 buffer; seeded says
// whether the game generator counts as seeded already (so its state is used as it stands).
void rulesStart(bool seeded);
// A fresh start with the game screen ready behind the screens under test: frame buffer and layout for the
// screen size, effects and pictures loaded, the view not attached to the rules.
void startGameScreen(int screenWidth = 240, int screenHeight = 320);
// Board set-ups written as nine rows of letters, top row first: '.' empty, '1'..'9' kinds 1..9, 'a' 10,
// 'b' 11, 'c' 12, 'B' bomb, 'G' grenade, 'R' rock, 'W' wild, 'P' paint bucket, 'x' x3, 'y' x6, 'z' x9.
int kindOf(char letter);
// Fills the board from the rows; freeCount follows the board.
void setBoard(const std::vector<std::string>& rows);
int emptyCells();
// Banner numbers started since the mark (screen/view.h bannerMark).
std::vector<int> bannersFrom(uint32_t mark);
// The game generator written out independently: state' = state * 214013 + 2531011 (mod 2^32).
uint32_t lcgNext(uint32_t state);
// The temporary data folder of the current test (ends with '/').
const std::string& testDataDir();
// Runs the whole program on a script (as marbolo-headless --script would); returns the exit code.
int runScript(const std::string& script, long maxFrames = 200000);
// Runs at the start of every frame pump once startPumpHook is called; events queued there are drained by
// that pump. After pumpLimit pumps the screen under test counts as hung: the test fails instead of hanging.
extern std::function<void(long pump)> onPump;
void startPumpHook(long pumpLimit = 20000);
void stopPumpHook();
void queueKey(int code);
void queueSoft(int command);
void queueTap(int x, int y);
// Loads a script of the repository's screenshots folder into the headless backend and makes the shot
// folder (MARBOLO_SHOT_DIR when set, else the test's data folder) the working folder, so the script's
// shots land there. Returns the working folder to go back to, "" when the script could not be loaded.
std::string startScreenshotScript(const char* name, std::string* error);
std::string screenshotFolder();
// The pictures built into the game: number, size and whether an alpha plane follows the pixels.
struct CataloguePicture {
    int number, width, height;
    bool alpha;
};
extern const CataloguePicture pictureCatalogue[21];
// Reads a whole text file ("" when missing).
std::string readTextFile(const std::string& path);
// Reads a whole file's bytes (none when missing or unreadable).
std::vector<uint8_t> readFileBytes(const std::string& path);
// Writes the bytes as the whole file.
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

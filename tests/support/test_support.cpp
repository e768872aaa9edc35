// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the tests: a fresh headless start, scripted runs, file utilities.
#include "support/test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "app/alone.h"
#include "app/app.h"
#include "app/assets.h"
#include "app/cues.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "persist/savestate.h"
#include "persist/styles.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "screen/view.h"

namespace {

// Puts the program's global state back to a known start before a test and then drives it through
// the headless platform. Tests either call rules and screens directly after a fresh start, with
// queued events and a hook that runs on the platform's pumps, or run the whole application from a
// script with a frame limit. Both ways bound a screen that never returns, by an exception if need
// be. The data folder chosen by the last fresh start is shared by the helpers that follow it.
std::string dataDir;
std::vector<std::string> madeFolders;
// The process that made the first folder; a forked child inherits the exit handler but has another
// id.
pid_t folderOwner = 0;

// The temporary data folders of a test program go when it ends (not when a forked child, such as a
// death test's, exits).
void removeMadeFolders() {
    if (getpid() != folderOwner) return;
    std::error_code ignored;
    for (const std::string& folder : madeFolders) std::filesystem::remove_all(folder, ignored);
}

struct FrameLimitReached : std::runtime_error {
    FrameLimitReached() : std::runtime_error("frame limit") {}
};

// A run past its frame limit is asked to quit, as when the window closes, so that every screen returns
// through its own exits and frees what it holds. Only a screen that ignores the request for this many
// more pumps is torn down by an exception.
constexpr long QuitGracePumps = 20000;
long frameLimitPumps = 0;
bool frameLimitHit = false;

void stopAtFrameLimit() {
    frameLimitHit = true;
    // With a limit of 500, calls up to pump 20500 queue a quit event and a later one throws.
    if (headlessPumpCount() > frameLimitPumps + QuitGracePumps) throw FrameLimitReached();
    headlessQueueEvent(PlatformEvent{EventQuit, 0, 0, 0});
}

long pumpHookLimit = 20000;

void runPumpHook() {
    // Checked before the test's own hook, so a hook that keeps feeding events cannot prolong the
    // run.
    if (headlessPumpCount() > pumpHookLimit) throw std::runtime_error("the screen under test did not return");
    if (onPump) onPump(headlessPumpCount());
}

}   // namespace

std::function<void(long pump)> onPump;

void startPumpHook(long pumpLimit) {
    pumpHookLimit = pumpLimit;
    // Clears the callback, so a test has to set onPump after this call, not before.
    onPump = nullptr;
    headlessPumpHook = runPumpHook;
}

void stopPumpHook() {
    onPump = nullptr;
    headlessPumpHook = nullptr;
}

// A key or command code travels in the second field, a tap's position in the last two.
void queueKey(int code) { headlessQueueEvent(PlatformEvent{EventKeyDown, code, 0, 0}); }
void queueSoft(int command) { headlessQueueEvent(PlatformEvent{EventCommand, command, 0, 0}); }
void queueTap(int x, int y) { headlessQueueEvent(PlatformEvent{EventStylusDown, 0, x, y}); }

void freshStart(int screenWidth, int screenHeight, uint32_t clockStart) {
    char pattern[] = "/tmp/marbolo-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    // When no folder can be made, /tmp itself serves as the data folder. It is not added to
    // madeFolders, so the cleanup at exit never deletes it.
    dataDir = std::string(made ? made : "/tmp") + "/";
    if (made) {
        // Only the first folder registers the exit handler, which then removes all of them.
        if (madeFolders.empty()) {
            folderOwner = getpid();
            std::atexit(removeMadeFolders);
        }
        madeFolders.push_back(made);
    }
    PlatformOptions options;
    options.screenWidth = screenWidth;
    options.screenHeight = screenHeight;
    options.dataDir = dataDir;
    platformSetOptions(options);
    HeadlessConfig config;
    config.clockStart = clockStart;
    headlessReset(config);
    // Hooks left by an earlier test would otherwise go on acting in this one.
    headlessFrameLimitHandler = nullptr;
    stopPumpHook();
    resetSaveNotice();
    releaseAllAssets();
    releaseFrameBuffer();
    resetShellState();
    cueHistory.clear();
    resetGameState();
    initEffectPool();
    initReplayLog();
    nickname[0] = 0;
    ownerCode = 0;
    visualStyles = VisualStyles();
    resetGameView();
    viewAttached = false;
}

void rulesStart(bool seeded) {
    freshStart();
    startRulesAlone(seeded);
}

void startGameScreen(int screenWidth, int screenHeight) {
    // Has to come first: it releases the frame buffer and resets the view that the following calls
    // set up.
    freshStart(screenWidth, screenHeight);
    resizeFrameBuffer();
    chooseLayout(screenWidth, screenHeight, &layoutMode, &pixelDoubling);
    initEffects();
    initGameScreen();
    viewAttached = false;
}

int kindOf(char letter) {
    if (letter >= '1' && letter <= '9') return letter - '0';
    switch (letter) {
        case 'a':
            return 10;
        case 'b':
            return 11;
        case 'c':
            return 12;
        case 'B':
            return 13;
        case 'G':
            return 14;
        case 'R':
            return 15;
        case 'W':
            return 16;
        case 'P':
            return 17;
        case 'x':
            return 18;
        case 'y':
            return 19;
        case 'z':
            return 20;
        default:
            return 0;
    }
}

void setBoard(const std::vector<std::string>& rows) {
    // Counted anew so that freeCount agrees with the board. rows needs nine strings of at least
    // nine characters, as nothing checks their size; "12a......" sets kinds 1, 2 and 10 and adds 6
    // to the count.
    game.freeCount = 0;
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x) {
            const int k = kindOf(rows[y][x]);
            game.board[cellIndex(x, y)] = static_cast<uint8_t>(k);
            if (k == 0) ++game.freeCount;
        }
    }
}

int emptyCells() {
    int n = 0;
    // Counts on the board itself and not from freeCount, so a test can compare the two.
    for (uint8_t c : game.board) n += c == 0;
    return n;
}

std::vector<int> bannersFrom(uint32_t mark) {
    // Room for 64 banner numbers, the most one call can return.
    int numbers[64];
    int n = bannerSince(mark, numbers, 64);
    return std::vector<int>(numbers, numbers + n);
}

uint32_t lcgNext(uint32_t state) {
    // Works modulo 2^32: state 0 gives 2531011, state 1 gives 2745024, and 0xFFFFFFFF wraps round
    // to 2316998.
    return static_cast<uint32_t>((static_cast<uint64_t>(state) * 214013u + 2531011u) & 0xFFFFFFFFu);
}

const std::string& testDataDir() { return dataDir; }

int runScript(const std::string& script, long maxFrames) {
    HeadlessConfig config;
    config.maxFrames = maxFrames;
    // Only the headless platform is reset, not the data folder, so a second run finds the files
    // the first one left.
    headlessReset(config);
    std::string error;
    if (!headlessLoadScript(script, &error)) return 2;
    frameLimitPumps = maxFrames;
    frameLimitHit = false;
    headlessFrameLimitHandler = stopAtFrameLimit;
    int code = 0;
    try {
        code = runApplication();
    } catch (const FrameLimitReached&) {
        code = 3;
    }
    headlessFrameLimitHandler = nullptr;
    // The limit decides over the program's own code: a run that quit in good order after being
    // asked to still gives 3. A script that cannot be loaded gives 2.
    return frameLimitHit ? 3 : code;
}

std::string startScreenshotScript(const char* name, std::string* error) {
    if (!headlessLoadScript(readTextFile(std::string(MARBOLO_SOURCE_DIR) + "/screenshots/" + name), error)) return "";
    const std::string folder = screenshotFolder();
    char here[4096];
    if (!getcwd(here, sizeof(here)) || chdir(folder.c_str()) != 0) {
        *error = "cannot enter the shot folder " + folder;
        return "";
    }
    return here;
}

std::string screenshotFolder() {
    const char* shotDir = std::getenv("MARBOLO_SHOT_DIR");
    // An empty variable counts as unset.
    return shotDir && *shotDir ? std::string(shotDir) : testDataDir();
}

const CataloguePicture pictureCatalogue[21] = {
    {2, 28, 28, true},    {7, 144, 78, true},   {8, 500, 21, true},   {16, 28, 112, true},   {17, 24, 96, false},
    {18, 24, 144, false}, {20, 20, 120, false}, {22, 17, 102, false}, {19, 24, 96, false},   {21, 20, 80, false},
    {23, 17, 68, false},  {32, 24, 480, true},  {33, 20, 400, true},  {34, 17, 340, true},   {48, 192, 24, true},
    {80, 108, 75, true},  {81, 30, 24, true},   {82, 30, 24, true},   {96, 240, 240, false}, {97, 94, 66, true},
    {98, 96, 72, true},
};

std::string readTextFile(const std::string& path) {
    // Binary mode keeps line breaks as they are; a file that cannot be opened gives an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    // A failed read drops whatever was put in bytes, so it looks the same as an empty file.
    if (!platformReadFile(path, &bytes)) bytes.clear();
    return bytes;
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

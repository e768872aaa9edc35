// Helpers shared by the tests: a fresh headless start, scripted runs, file utilities.
#include "support/test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "app/app.h"
#include "app/assets.h"
#include "app/cues.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "screen/styles.h"
#include "screen/view.h"

namespace {

std::string dataDir;
std::vector<std::string> madeFolders;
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

void throwFrameLimit() { throw FrameLimitReached(); }

}  // namespace

void freshStart(int screenWidth, int screenHeight, uint32_t clockStart) {
    char pattern[] = "/tmp/marbolo-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    dataDir = std::string(made ? made : "/tmp") + "/";
    if (made) {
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
    headlessFrameLimitHandler = nullptr;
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
    layoutMode = 1;
    selectBoardLayout();
    resizeFrameBufferTo(240, 320, 294);
    gameRandomSeeded = seeded;
}

const std::string& testDataDir() { return dataDir; }

int runScript(const std::string& script, long maxFrames) {
    HeadlessConfig config;
    config.maxFrames = maxFrames;
    headlessReset(config);
    std::string error;
    if (!headlessLoadScript(script, &error)) return 2;
    headlessFrameLimitHandler = throwFrameLimit;
    int code = 0;
    try {
        code = runApplication();
    } catch (const FrameLimitReached&) {
        code = 3;
    }
    headlessFrameLimitHandler = nullptr;
    return code;
}

std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

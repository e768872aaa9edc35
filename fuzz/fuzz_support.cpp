// SPDX-License-Identifier: GPL-3.0-or-later
// Shared set-up of the fuzz programs: a headless process with its own temporary data folder.
#include "fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "online/fetch.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "screen/view.h"
#include "ui/fetchnotice.h"

namespace {

std::string dataDir;

void removeDataDir() {
    std::error_code ignored;
    if (!dataDir.empty()) std::filesystem::remove_all(dataDir, ignored);
}

}   // namespace

void fuzzStartProcess() {
    if (!dataDir.empty()) return;
    // In memory where the system offers it: the file readers write and rename a file for every input.
    std::error_code ignored;
    const char* base = std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/marbolo-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    dataDir = std::string(made ? made : "/tmp") + "/";
    if (made) std::atexit(removeDataDir);
    PlatformOptions options;
    options.dataDir = dataDir;
    platformSetOptions(options);
    headlessReset(HeadlessConfig{});
    resetShellState();
    resetGameState();
    initReplayLog();
}

const std::string& fuzzDataDir() { return dataDir; }

namespace {

// Every box and list is answered with the left soft key, except while a request waits (a soft key there
// would cancel it).
void answerWithLeftSoftKey() {
    if (!fetchWaiting) headlessQueueEvent(PlatformEvent{EventCommand, CommandSoftLeft, 0, 0});
}

}   // namespace

void fuzzStartScreens() {
    static bool started = false;
    fuzzStartProcess();
    if (started) return;
    started = true;
    chooseLayout(240, 320, &layoutMode, &pixelDoubling);
    resizeFrameBuffer();
    initEffects();
    initGameScreen();
    headlessPumpHook = answerWithLeftSoftKey;
}

bool fuzzWriteFile(const std::string& path, const void* bytes, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = size == 0 || std::fwrite(bytes, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

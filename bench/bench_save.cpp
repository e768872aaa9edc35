// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of one save of the game state: building the image alone, and the whole atomic write to disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "persist/savestate.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"

namespace {

// The largest state there is: a running record and nine slots of 500 moves each (10,829 bytes on disk).
void fillLargestState() {
    initReplayLog();
    for (int i = 0; i < ReplayCapacity; ++i) replayLog.current.entries[i] = static_cast<MoveEntry>(i * 37);
    replayLog.current.entryCount = ReplayCapacity;
    for (int s = 0; s < ReplaySlotCount; ++s) {
        freeReplay(replayLog.slots[s]);
        replayLog.slots[s] = copyReplay(&replayLog.current);
    }
}

// A data folder of its own under /tmp (removed at the end), as the game's save would use.
std::string useTemporaryDataFolder() {
    char pattern[] = "/tmp/marbolo-bench-save-XXXXXX";
    const char* made = mkdtemp(pattern);
    PlatformOptions options;
    options.dataDir = made ? made : "/tmp";
    platformSetOptions(options);
    headlessReset(HeadlessConfig{});
    return options.dataDir;
}

void BM_BuildSaveImage(benchmark::State& state) {
    fillLargestState();
    std::vector<uint8_t> area(SaveMaxSize);
    for (auto _ : state) {
        size_t length = buildSaveImage(area.data(), area.size());
        chainScramble(area.data(), length, SaveKeyByte);
        benchmark::DoNotOptimize(area.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(SaveMaxSize));
}
BENCHMARK(BM_BuildSaveImage);

// The save made after every turn: image, scramble, temporary file, flush to disk, rename.
void BM_SaveState(benchmark::State& state) {
    const std::string folder = useTemporaryDataFolder();
    fillLargestState();
    for (auto _ : state) saveState();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(SaveMaxSize));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_SaveState)->Unit(benchmark::kMicrosecond)->UseRealTime();

}   // namespace

BENCHMARK_MAIN();

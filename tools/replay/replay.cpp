// SPDX-License-Identifier: GPL-3.0-or-later
// marbolo-replay: replays as files: export from and import into the save file, info, verify, render.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "online/replayfile.h"
#include "persist/savestate.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "replay/verify.h"
#include "rules/board.h"
#include "screen/playback.h"
#include "screen/view.h"
#include "tools/replay/gif.h"

namespace {

// Runs one command on replay records per start of the program. main collects the options and file
// names, sets the platform options and hands over to one run function, whose return value becomes
// the exit status. Export and import go through the save file: loadSaveFile fills the process-wide
// state, and import changes one slot there and writes everything back. Info and verify need just
// the replay file. Render plays the record on the real game screen while renderPump, hooked into
// the frame loop, passes pictures to the GIF writer and keeps its progress in the shared render
// state.
const char usage[] =
    "Usage: marbolo-replay [--data-dir DIR] COMMAND ...\n"
    "Keeps and shares Marbolo replays as files.\n"
    "\n"
    "Commands:\n"
    "  export --slot N FILE   write replay slot N (1..9) of the save file, or the running game's record\n"
    "                         with --slot current, to FILE\n"
    "  import FILE --slot N   put the replay in FILE into slot N (1..9) of the save file (not while the\n"
    "                         game runs on that data folder)\n"
    "  info FILE              print the replay's nickname, mode, score and number of moves\n"
    "  verify FILE            re-play FILE with the rules: exit status 0 when every move is legal and the\n"
    "                         final score matches, 1 otherwise\n"
    "  render FILE OUT.gif    draw the replay on the game screen as an animated GIF\n"
    "\n"
    "Options:\n"
    "  --data-dir DIR     the game's data folder (default: $XDG_DATA_HOME/marbolo)\n"
    "  --screen WxH       render: the handset screen profile (default 240x320; as marbolo --screen)\n"
    "  --speed X          render: playback speed factor, 0.25..16 (default 1)\n"
    "  --max-seconds S    render: the longest animation in seconds, 1..3600 (default 120)\n"
    "  --version          print the version and exit\n"
    "  --help             print this help and exit\n";

// Indexed by a record's mode, so the order must follow the mode numbers.
const char* const modeNames[ModeCount] = {"Standard", "Advanced", "Extended"};

// Rendering: output frames per second of the animation, and how long the final board stays.
constexpr int RenderFramesPerSecond = 10;
// Measured in game time like the sampling, so the hold shrinks in the output as the speed rises:
// at speed 2 these 1500 ms fill about 750 ms of animation.
constexpr uint32_t RenderHoldMs = 1500;

struct Options {
    std::string command;
    std::vector<std::string> files;
    std::string slot;   // "1".."9" or "current"
    double speed = 1.0;
    int maxSeconds = 120;
};

// Returns the exit status, so that callers can report and leave in one statement. 1 stands for a
// command that failed, 2 from usageError for a wrong command line.
int failure(const std::string& message) {
    std::fprintf(stderr, "marbolo-replay: %s\n", message.c_str());
    return 1;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "marbolo-replay: %s\n(see marbolo-replay --help)\n", message.c_str());
    return 2;
}

// Slot "1".."9" as the player counts them; -1 when not one of them.
int slotIndex(const std::string& text) {
    // "3" gives index 2; "0", "10" and the empty text give -1.
    if (text.size() != 1 || text[0] < '1' || text[0] > '9') return -1;
    return text[0] - '1';
}

// Reads the save file of the data folder into the process-wide state; false with a reason.
bool loadSaveFile(std::string* error) {
    // The name is appended without a separator, so the data folder's path has to end with one.
    const std::string path = platformDataDir() + SaveFileName;
    if (!platformFileExists(path)) {
        *error = "no saved game in " + platformDataDir() + " (start the game once first)";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!platformReadFile(path, &bytes)) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (bytes.size() < SaveMinSize || bytes.size() > SaveMaxSize) {
        *error = path + " is damaged";
        return false;
    }
    // Works in place on the bytes just read. runImport applies chainScramble with the same key
    // byte before writing, and the two must stay a pair.
    chainUnscramble(bytes.data(), bytes.size(), SaveKeyByte);
    // The replay log is set up before the image is applied, since export and import read the slots
    // from it afterwards.
    initReplayLog();
    if (!applySaveImage(bytes.data(), bytes.size())) {
        *error = path + " is damaged";
        return false;
    }
    return true;
}

int runExport(const Options& options) {
    if (options.files.size() != 1 || options.slot.empty()) return usageError("export needs --slot N and a FILE");
    const int slot = slotIndex(options.slot);
    if (slot < 0 && options.slot != "current") return usageError("--slot needs 1..9 or current");
    std::string error;
    if (!loadSaveFile(&error)) return failure(error);
    // The record still belongs to replayLog, so it is not freed here. A negative slot can only
    // mean "current" at this point, as other texts were refused above.
    const ReplayRecord* record = slot < 0 ? &replayLog.current : replayLog.slots[slot];
    if (!record) return failure("replay slot " + options.slot + " is empty");
    if (!writeReplayFile(options.files[0], *record, &error)) return failure(error);
    return 0;
}

int runImport(const Options& options) {
    if (options.files.size() != 1 || options.slot.empty()) return usageError("import needs a FILE and --slot N");
    const int slot = slotIndex(options.slot);
    // "current" is refused as well: slotIndex gives -1 for it, and an import goes into a numbered
    // slot.
    if (slot < 0) return usageError("--slot needs a slot number from 1 to 9");
    std::string error;
    // The replay is read before the lock is taken and the save file loaded, so a bad input file
    // ends the command with the save untouched.
    ReplayRecord* record = readReplayFile(options.files[0], &error);
    if (!record) return failure(options.files[0] + ": " + error);

    // The game's single-instance lock: while a game holds it, its next save would undo the import.
    const std::string lockPath = platformDataDir() + "marbolo.lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // LOCK_NB makes a held lock fail at once instead of waiting for the game to end.
    if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0) {
        close(lock);
        freeReplay(record);
        return failure("the game is running on " + platformDataDir() + "; close it before importing");
    }
    int status = 0;
    // The whole save has to be loaded first, because the image written below is built from the
    // process-wide state and would otherwise lack the player's other data.
    if (!loadSaveFile(&error)) {
        status = failure(error);
        freeReplay(record);
    } else {
        // The slot's old record is released before its pointer is overwritten. From the next line
        // on replayLog owns the new record, so this branch does not free it.
        freeReplay(replayLog.slots[slot]);
        replayLog.slots[slot] = record;
        std::vector<uint8_t> image(saveImageSize());
        // A length of 0 means that no image could be built; it is tested below before anything is
        // written.
        const size_t length = buildSaveImage(image.data(), image.size());
        chainScramble(image.data(), length, SaveKeyByte);
        const std::string path = platformDataDir() + SaveFileName;
        if (length == 0 || !platformWriteFileAtomic(path, image.data(), length))
            status = failure("cannot write " + path + ": " + std::strerror(errno));
    }
    // Closing the descriptor releases the lock, so it must come after the save file has been
    // written.
    if (lock >= 0) close(lock);
    return status;
}

int runInfo(const Options& options) {
    if (options.files.size() != 1) return usageError("info needs one FILE");
    std::string error;
    ReplayRecord* record = readReplayFile(options.files[0], &error);
    if (!record) return failure(options.files[0] + ": " + error);
    std::printf("nickname: %s\nmode: %s\nscore: %d\nmoves: %d\n", record->nickname[0] ? record->nickname : "(none)",
                modeNames[record->mode], record->score, record->entryCount);
    freeReplay(record);
    return 0;
}

int runVerify(const Options& options) {
    if (options.files.size() != 1) return usageError("verify needs one FILE");
    std::string error;
    ReplayRecord* record = readReplayFile(options.files[0], &error);
    if (!record) return failure(options.files[0] + ": " + error);
    int32_t score = 0, failed = -1;
    const ReplayVerdict verdict = verifyReplay(*record, &score, &failed);
    int status = 0;
    if (verdict == ReplayValid) {
        std::printf("%s: valid: %d moves, score %d\n", options.files[0].c_str(), record->entryCount, score);
    } else if (verdict == ReplayIllegalMove) {
        std::printf("%s: invalid: move %d is refused by the rules\n", options.files[0].c_str(), failed + 1);
        status = 1;
    } else if (verdict == ReplayScoreMismatch) {
        std::printf("%s: invalid: the moves reach the score %d, the record says %d\n", options.files[0].c_str(), score,
                    record->score);
        status = 1;
    } else {
        std::printf("%s: invalid: the record's header is out of bounds\n", options.files[0].c_str());
        status = 1;
    }
    freeReplay(record);
    return status;
}

// ---- Rendering: the real game screen on the headless backend, sampled into an animation ----

struct RenderState {
    GifWriter gif;
    std::vector<uint16_t> scaled;   // the frame at screen size (doubled sizes are drawn at half and enlarged)
    uint32_t sampleEveryMs = 100;   // game time between two output frames
    uint32_t nextSampleAt = 0;
    int frameLimit = 0;
    bool started = false;
    bool finished = false;   // every move has been played
    uint32_t finishedAt = 0;
    bool stopping = false;
    int32_t finalScore = 0;
    std::string error;
};

// Global because the pump hook takes no arguments. It is never reset, which suits a process that
// renders once.
RenderState render;

// Adds the frame presented last as one output frame.
void sampleFrame() {
    int width = 0, height = 0;
    const std::vector<uint16_t>& frame = headlessLastFrame(&width, &height);
    if (frame.empty() || !render.error.empty()) return;
    // With doubling, each frame pixel covers a 2 x 2 block of the output: (4, 2) to (5, 3) all
    // read frame pixel (2, 1). Positions beyond the presented frame become black.
    const int factor = pixelDoubling ? 2 : 1;
    render.scaled.resize(static_cast<size_t>(render.gif.width) * static_cast<size_t>(render.gif.height));
    for (int y = 0; y < render.gif.height; ++y)
        for (int x = 0; x < render.gif.width; ++x) {
            const int sx = x / factor, sy = y / factor;
            render.scaled[static_cast<size_t>(y) * render.gif.width + x] =
                sx < width && sy < height ? frame[static_cast<size_t>(sy) * width + sx] : 0;
        }
    // The result can be ignored because a failure leaves its message in render.error, which
    // renderPump checks right after sampling.
    gifAddFrame(&render.gif, render.scaled.data(), &render.error);
}

// Every frame pump of the playback: a sample when its time has come; "Stop" once the finished board has
// been held, the animation is long enough, or the output failed.
void renderPump() {
    // Once the stop has been queued, further pumps must neither sample nor queue it again.
    if (render.stopping || !playback.active) return;
    const uint32_t now = platformTicks();
    if (!render.started) {
        // The clock is read at the first pump of the playback, so that pump gives the first output
        // frame and time spent on setup does not count.
        render.started = true;
        render.nextSampleAt = now;
    }
    // The signed difference keeps the comparison right when the 32-bit tick counter wraps: now = 5
    // and nextSampleAt = 0xFFFFFFFB differ by 10, so the sample is due.
    if (static_cast<int32_t>(now - render.nextSampleAt) >= 0 && render.gif.frames < render.frameLimit) {
        sampleFrame();
        // Advancing from the planned time instead of from now keeps late pumps from adding up to a
        // drift; missed samples are made up one per pump.
        render.nextSampleAt += render.sampleEveryMs;
    }
    // The last move has run once the settled board shows with every entry played and no turn pending.
    if (playback.done && !render.finished && !game.selected) {
        render.finished = true;
        render.finishedAt = now;
    }
    const bool held = render.finished && now - render.finishedAt >= RenderHoldMs;
    if (held || render.gif.frames >= render.frameLimit || !render.error.empty()) {
        render.stopping = true;
        // Taken while the replayed board is still in play, for the summary line that runRender
        // prints after the playback has ended.
        render.finalScore = currentScore();
        // Playback ends the way a player would end it, by the left soft key, so playReplay returns
        // through its normal path.
        headlessQueueEvent(PlatformEvent{EventCommand, CommandSoftLeft, 0, 0});
    }
}

int runRender(const Options& options, const PlatformOptions& platform) {
    if (options.files.size() != 2) return usageError("render needs a replay FILE and an OUT.gif");
    std::string error;
    ReplayRecord* record = readReplayFile(options.files[0], &error);
    if (!record) return failure(options.files[0] + ": " + error);
    if (record->entryCount < 3) {
        freeReplay(record);
        return failure(options.files[0] + ": the replay has fewer than 3 moves; there is nothing to show");
    }

    // The game screen runs on the headless backend in a data folder of its own, gone afterwards.
    char pattern[] = "/tmp/marbolo-render-XXXXXX";
    // mkdtemp fills in the name inside pattern and returns a pointer to it, so folder stays valid
    // until the clean-up at the end of this function.
    const char* folder = mkdtemp(pattern);
    if (!folder) {
        freeReplay(record);
        return failure(std::string("cannot make a temporary folder: ") + std::strerror(errno));
    }
    // A copy, so the user's other options, such as the screen profile, still apply while the data
    // folder is replaced.
    PlatformOptions screen = platform;
    screen.dataDir = folder;
    platformSetOptions(screen);
    HeadlessConfig config;
    config.maxFrames = 10000000;
    headlessReset(config);
    platformCreateWindow(u"Marbolo");
    setSoftKeys(u"Exit", u"Menu");
    int screenWidth = 0, screenHeight = 0;
    platformScreenSize(&screenWidth, &screenHeight);
    // Order matters from here: the layout follows from the screen size, the frame buffer is sized
    // for that layout, and the GIF below takes its size from the frame buffer.
    chooseLayout(screenWidth, screenHeight, &layoutMode, &pixelDoubling);
    resizeFrameBuffer();
    initEffects();
    initGameScreen();
    newGame();

    const int factor = pixelDoubling ? 2 : 1;
    // Speed changes how much game time passes between samples, not the GIF's frame rate: speed 1
    // samples every 100 ms, 0.25 every 25 ms and 16 every 1600 ms.
    render.sampleEveryMs = static_cast<uint32_t>(std::lround(1000.0 / RenderFramesPerSecond * options.speed));
    // Counts output frames, so the limit applies to the animation's length and not to game time:
    // 120 seconds allow 1200 frames.
    render.frameLimit = options.maxSeconds * RenderFramesPerSecond;
    int status = 0;
    // The delay is in hundredths of a second, 100 / 10 = 10 here. The division is in whole
    // numbers, so a frame rate that does not divide 100 would change the playback speed.
    if (!gifOpen(&render.gif, options.files[1], frameBuffer.width * factor, frameBuffer.height * factor,
                 100 / RenderFramesPerSecond, &error)) {
        status = failure(error);
    } else {
        // The hook is set just for the playback, because renderPump writes to the GIF, which is
        // open from here until gifClose.
        headlessPumpHook = renderPump;
        playReplay(record);
        headlessPumpHook = nullptr;
        // gifClose comes first in the condition so that it runs even after a failed frame. Its own
        // error is kept only when there is no earlier one, which is nearer to the cause.
        if (!gifClose(&render.gif, &error) && render.error.empty()) render.error = error;
        if (!render.error.empty()) {
            status = failure(render.error);
        } else {
            std::printf("%s: %d frames of %dx%d, %s, score %d%s\n", options.files[1].c_str(), render.gif.frames,
                        render.gif.width, render.gif.height, modeNames[record->mode], render.finalScore,
                        render.finished ? "" : " (cut at --max-seconds)");
        }
    }
    platformDestroyWindow();
    std::error_code ignored;
    // The error_code overload does not throw, and a folder that cannot be removed leaves the exit
    // status as it is.
    std::filesystem::remove_all(folder, ignored);
    freeReplay(record);
    return status;
}

bool parseNumber(const char* text, double low, double high, double* value) {
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    // Refuses text without a number, trailing characters as in "2x", and values out of range.
    // Writing the range test as a negated "inside" also refuses NaN, for which both comparisons
    // are false. The caller's value is left alone on failure.
    if (end == text || *end != 0 || !(parsed >= low && parsed <= high)) return false;
    *value = parsed;
    return true;
}

}   // namespace

int main(int argc, char** argv) {
    Options options;
    PlatformOptions platform;
    // The loop header does not advance i; each branch adds the number of arguments it used, one or
    // two.
    for (int i = 1; i < argc;) {
        std::string error;
        // Negative means a faulty common option, 0 that the argument is not a common option, and a
        // positive result how many arguments it took.
        const int used = parseCommonOption(argc, argv, i, &platform, &error);
        if (used < 0) return usageError(error);
        if (used > 0) {
            i += used;
            continue;
        }
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("marbolo-replay %s\n", MARBOLO_VERSION);
            return 0;
        }
        if (arg == "--slot") {
            if (!hasValue) return usageError("--slot needs a slot number");
            options.slot = argv[i + 1];
            i += 2;
        } else if (arg == "--speed") {
            if (!hasValue || !parseNumber(argv[i + 1], 0.25, 16, &options.speed))
                return usageError("--speed needs a factor from 0.25 to 16");
            i += 2;
        } else if (arg == "--max-seconds") {
            double seconds = 0;
            // Parsed as a double, so the comparison with floor is what refuses 1.5. The cast below
            // is exact for the values that remain.
            if (!hasValue || !parseNumber(argv[i + 1], 1, 3600, &seconds) || seconds != std::floor(seconds))
                return usageError("--max-seconds needs a whole number from 1 to 3600");
            options.maxSeconds = static_cast<int>(seconds);
            i += 2;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option '" + arg + "'");
        } else if (options.command.empty()) {
            // The first bare word is the command and later ones are files in their given order, so
            // options may stand before, between or after them. A lone "-" counts as a bare word
            // too.
            options.command = arg;
            ++i;
        } else {
            options.files.push_back(arg);
            ++i;
        }
    }
    // Has to precede the commands, which ask the platform for the data folder. runRender sets the
    // options again with its temporary folder.
    platformSetOptions(platform);
    if (options.command == "export") return runExport(options);
    if (options.command == "import") return runImport(options);
    if (options.command == "info") return runInfo(options);
    if (options.command == "verify") return runVerify(options);
    if (options.command == "render") return runRender(options, platform);
    if (options.command.empty()) return usageError("no command given");
    return usageError("unknown command '" + options.command + "'");
}

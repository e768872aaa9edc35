// SPDX-License-Identifier: GPL-3.0-or-later
// marbolo-headless: the game on the headless backend, driven by a script, for tests and screenshots.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"

// Turns the command line into PlatformOptions and a HeadlessConfig, prepares the backend and hands
// control to runApplication, whose result becomes the exit status. Options shared with other
// backends go through parseCommonOption first, and only those it does not know are tried here.
// Setup has a fixed order: options are stored, the backend is reset, and then the script is
// loaded, because the reset would discard a script loaded earlier. Bad arguments and unreadable or
// faulty scripts end the program with status 2 before the game starts.
static void usage() {
    std::fprintf(stderr,
                 "usage: marbolo-headless [--screen WxH] [--data-dir DIR] [--server URL] [--script FILE] "
                 "[--frames N] [--clock MS] [--play FILE]\n");
}

static const char helpText[] =
    "Usage: marbolo-headless [OPTION]...\n"
    "Runs the Marbolo game without a window or sound, on a virtual clock, driven by a script.\n"
    "\n"
    "  --screen WxH    handset screen: 176x220, 240x320 (default), 240x240, 320x240,\n"
    "                  480x480, 640x480 or 480x640\n"
    "  --data-dir DIR  where the save data lives (default: $XDG_DATA_HOME/marbolo)\n"
    "  --server URL    the game server's root (default: $MARBOLO_SERVER, else http://127.0.0.1:8080)\n"
    "  --script FILE   the input script (lines: wait N, key NAME, soft left|right, tap X Y, text S,\n"
    "                  popup N, shot FILE.png, dump FILE.json, quit, # comments)\n"
    "  --frames N      stop a run that has not ended after N frame pumps, exit status 3 (default 200000)\n"
    "  --clock MS      the virtual clock's start in milliseconds (default 1000000)\n"
    "  --play FILE     watch a replay file before play goes on\n"
    "  --version       print the version and exit\n"
    "  --help          print this help and exit\n";

static void stopHungRun() {
    std::fprintf(stderr, "marbolo-headless: stopped after the frame limit: the script did not end the program\n");
    // _Exit flushes no streams and runs no exit handlers or static destructors, so the message is
    // flushed by hand.
    std::fflush(stderr);
    std::_Exit(3);
}

int main(int argc, char** argv) {
    PlatformOptions options;
    HeadlessConfig config;
    std::string scriptPath;
    // The loop has no step of its own: each branch advances i by the one option and value it used,
    // or returns.
    for (int i = 1; i < argc;) {
        std::string error;
        int used = parseCommonOption(argc, argv, i, &options, &error);
        if (used < 0) {
            std::fprintf(stderr, "marbolo-headless: %s\n", error.c_str());
            return 2;
        }
        if (used > 0) {
            i += used;
            continue;
        }
        std::string arg = argv[i];
        if (arg == "--play" && !optionValueMissing(argc, argv, i)) {
            options.playFile = argv[i + 1];
            i += 2;
            continue;
        }
        if (arg == "--version") {
            std::printf("marbolo-headless %s\n", MARBOLO_VERSION);
            return 0;
        }
        // An option without its value fails this test and falls through to the "needs a value"
        // message further down.
        if ((arg == "--script" || arg == "--frames" || arg == "--clock") && !optionValueMissing(argc, argv, i)) {
            std::string value = argv[i + 1];
            char* end = nullptr;
            if (arg == "--script") {
                scriptPath = value;
            } else if (arg == "--frames") {
                long n = std::strtol(value.c_str(), &end, 10);
                // *end is nonzero when text follows the digits, so "10x" is refused, as are 0 and
                // negative counts.
                if (*end || n <= 0) {
                    std::fprintf(stderr, "marbolo-headless: --frames needs a positive number\n");
                    return 2;
                }
                config.maxFrames = n;
            } else {
                unsigned long ms = std::strtoul(value.c_str(), &end, 10);
                if (*end || value.empty()) {
                    std::fprintf(stderr, "marbolo-headless: --clock needs a number of milliseconds\n");
                    return 2;
                }
                // The clock is 32 bits wide, so only the low 32 bits of a larger number are kept.
                config.clockStart = static_cast<uint32_t>(ms);
            }
            i += 2;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(helpText, stdout);
            return 0;
        }
        if ((arg == "--play" || arg == "--script" || arg == "--frames" || arg == "--clock") &&
            optionValueMissing(argc, argv, i)) {
            std::fprintf(stderr, "marbolo-headless: %s needs a value\n", arg.c_str());
            return 2;
        }
        std::fprintf(stderr, "marbolo-headless: unknown option '%s'\n", arg.c_str());
        usage();
        return 2;
    }
    platformSetOptions(options);
    // Clears queues, records and any script as well as starting the clock, so it has to come
    // before headlessLoadScript.
    headlessReset(config);
    if (!scriptPath.empty()) {
        std::vector<uint8_t> bytes;
        if (!platformReadFile(scriptPath, &bytes)) {
            std::fprintf(stderr, "marbolo-headless: cannot read script %s\n", scriptPath.c_str());
            return 2;
        }
        std::string error;
        if (!headlessLoadScript(std::string(bytes.begin(), bytes.end()), &error)) {
            std::fprintf(stderr, "marbolo-headless: %s\n", error.c_str());
            return 2;
        }
        // Installed only for scripted runs, where passing the frame limit counts as a hang with
        // status 3. Without a script the backend queues a quit event at the limit, and the run
        // ends normally.
        headlessFrameLimitHandler = stopHungRun;
    }
    return runApplication();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Entry of the desktop game: command-line options, quit signals, then the application.
#include <SDL.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "online/replayfile.h"
#include "platform/platform.h"
#include "platform/sdl/sdlbackend.h"
#include "replay/replaylog.h"

namespace {

// Goes to stdout for --help, and to stderr after the name of an unknown option. The text is kept
// by hand, so an option added to the parsing in main needs its own lines here too.
const char usage[] =
    "Usage: marbolo [OPTION]...\n"
    "The Marbolo ball puzzle game.\n"
    "\n"
    "  --screen WxH    handset screen: 176x220, 240x320 (default), 240x240, 320x240,\n"
    "                  480x480, 640x480 or 480x640\n"
    "  --scale N       window enlargement 1..16 (default: the window's size when the game\n"
    "                  last ended, else the largest that fits the desktop)\n"
    "  --data-dir DIR  where the save data lives (default: $XDG_DATA_HOME/marbolo,\n"
    "                  else ~/.local/share/marbolo)\n"
    "  --server URL    the game server's root (default: $MARBOLO_SERVER, else http://127.0.0.1:8080)\n"
    "  --mute          play no sound at all\n"
    "  --volume N      sound volume in percent, 0..100 (default 100)\n"
    "  --play FILE     watch a replay file (made by marbolo-replay export), then play on\n"
    "  --version       print the version and exit\n"
    "  --help          print this help and exit\n"
    "\n"
    "Keys: arrows (or the keypad) move, Enter selects, F1 left soft key, F2 or Escape\n"
    "right soft key, F11 or Alt+Enter fullscreen; the mouse is the stylus and clicks the\n"
    "soft-key labels. A game controller works too. A replay file dropped on the window is played.\n";

// Runs in the middle of whatever the signal interrupted, so it only sets a flag; anything more,
// such as saving, has to happen later in ordinary code.
void onQuitSignal(int) { sdlQuitSignalled = 1; }

// A whole number from low to high, the whole text used.
bool parseWholeNumber(const char* text, int low, int high, int* value) {
    char* end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    // An empty text or one without digits leaves end at text, and "4x" leaves it at the x. A
    // number too large for long comes back as the nearest long, which the range check then
    // refuses. *value is written only on success.
    if (end == text || *end != 0 || parsed < low || parsed > high) return false;
    *value = static_cast<int>(parsed);
    return true;
}

}   // namespace

// Exit codes: 0 after --help or --version, 2 for a bad command line, 1 for a replay file that
// cannot be played, otherwise whatever runApplication returns.
int main(int argc, char** argv) {
    PlatformOptions options;
    // The loop has no step of its own: each branch moves i past the words it used, one for --mute,
    // two for --scale 3.
    for (int i = 1; i < argc;) {
        std::string error;
        // Negative means a bad option with error filled in, positive is the number of words used,
        // and zero leaves the word to the comparisons below.
        int used = parseCommonOption(argc, argv, i, &options, &error);
        if (used < 0) {
            std::fprintf(stderr, "marbolo: %s\n", error.c_str());
            return 2;
        }
        if (used > 0) {
            i += used;
            continue;
        }
        // Acts as soon as it is reached: "--help --scale 99" prints the help, while "--scale 99
        // --help" ends with the scale error.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("marbolo %s\n", MARBOLO_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--scale") == 0) {
            // The order matters: argv[i + 1] is read only once a value is known to be there.
            if (optionValueMissing(argc, argv, i) || !parseWholeNumber(argv[i + 1], 1, 16, &sdlRequestedScale)) {
                std::fprintf(stderr, "marbolo: --scale needs a whole number from 1 to 16\n");
                return 2;
            }
            i += 2;
            continue;
        }
        if (std::strcmp(argv[i], "--volume") == 0) {
            if (optionValueMissing(argc, argv, i) || !parseWholeNumber(argv[i + 1], 0, 100, &sdlSoundVolume)) {
                std::fprintf(stderr, "marbolo: --volume needs a whole number from 0 to 100\n");
                return 2;
            }
            i += 2;
            continue;
        }
        if (std::strcmp(argv[i], "--mute") == 0) {
            sdlSoundMuted = true;
            i += 1;
            continue;
        }
        if (std::strcmp(argv[i], "--play") == 0) {
            if (optionValueMissing(argc, argv, i)) {
                std::fprintf(stderr, "marbolo: --play needs a replay file\n");
                return 2;
            }
            // Only the path is kept here, so a repeated --play replaces the earlier one and just
            // the last file is checked after the loop.
            options.playFile = argv[i + 1];
            i += 2;
            continue;
        }
        std::fprintf(stderr, "marbolo: unknown option '%s'\n%s", argv[i], usage);
        return 2;
    }
    // A replay file is checked before any window opens, so a damaged one is refused with a clear line.
    if (!options.playFile.empty()) {
        std::string error;
        ReplayRecord* record = readReplayFile(options.playFile, &error);
        if (!record) {
            std::fprintf(stderr, "marbolo: %s: %s\n", options.playFile.c_str(), error.c_str());
            return 1;
        }
        // Read before freeReplay, since the record is gone afterwards. Two entries are refused,
        // three are enough.
        const bool tooShort = record->entryCount < 3;
        freeReplay(record);
        if (tooShort) {
            std::fprintf(stderr, "marbolo: %s: the replay has fewer than 3 moves; there is nothing to watch\n",
                         options.playFile.c_str());
            return 1;
        }
    }
    // Must come before runApplication: the hand-over to a running copy takes playFile from these
    // stored options.
    platformSetOptions(options);

    // Quit signals are ours: SDL must not replace the handlers when it starts. Closing the terminal the
    // game was started from (SIGHUP) is a quit request too, so the game ends through its save.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action;
    // Zeroing also leaves sa_flags without SA_RESTART, so a blocking system call cut short by one
    // of these signals can return with EINTR instead of resuming.
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A closed terminal must not end the game through a write to it either.
    signal(SIGPIPE, SIG_IGN);

    return runApplication();
}

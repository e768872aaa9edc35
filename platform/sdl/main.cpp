// Entry of the desktop game: command-line options, quit signals, then the application.
#include <SDL.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "platform/platform.h"
#include "platform/sdl/sdlbackend.h"

namespace {

const char usage[] =
    "Usage: marbolo [--screen WxH] [--scale N] [--data-dir DIR] [--server URL] [--help]\n"
    "  --screen WxH    handset screen: 176x220, 240x320 (default), 240x240, 320x240,\n"
    "                  480x480, 640x480 or 480x640\n"
    "  --scale N       window enlargement factor (default: the largest that fits the desktop)\n"
    "  --data-dir DIR  where the save data lives (default: $XDG_DATA_HOME/marbolo,\n"
    "                  else ~/.local/share/marbolo)\n"
    "  --server URL    the game server's root (default: $MARBOLO_SERVER, else http://127.0.0.1:8080)\n"
    "Keys: arrows move, Enter selects, F1 left soft key, F2 or Escape right soft key;\n"
    "the mouse is the stylus and clicks the soft-key labels.\n";

void onQuitSignal(int) { sdlQuitSignalled = 1; }

bool parseScale(const char* text, int* scale) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || value < 1 || value > 16) return false;
    *scale = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    PlatformOptions options;
    for (int i = 1; i < argc;) {
        std::string error;
        int used = parseCommonOption(argc, argv, i, &options, &error);
        if (used < 0) {
            std::fprintf(stderr, "marbolo: %s\n", error.c_str());
            return 2;
        }
        if (used > 0) {
            i += used;
            continue;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--scale") == 0) {
            if (i + 1 >= argc || !parseScale(argv[i + 1], &sdlRequestedScale)) {
                std::fprintf(stderr, "marbolo: --scale needs a whole number from 1 to 16\n");
                return 2;
            }
            i += 2;
            continue;
        }
        std::fprintf(stderr, "marbolo: unknown option '%s'\n%s", argv[i], usage);
        return 2;
    }
    platformSetOptions(options);

    // Quit signals are ours: SDL must not replace the handlers when it starts.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    return runApplication();
}

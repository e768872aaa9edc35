// SPDX-License-Identifier: GPL-3.0-or-later
// Game controller support started only when a controller is there: SDL's controller subsystem (its
// device monitor, mapping table and per-frame polling) costs about half a megabyte and some work every
// frame, which a desktop without a controller does without. A controller present at start starts it at
// once; a later one is seen arriving among the input devices, or reported by SDL itself.
#include <SDL.h>
#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sdl/sdlbackend.h"

namespace {

// The button codes of joysticks and gamepads: BTN_JOYSTICK (0x120) up to the last gamepad button (0x13E).
constexpr int FirstPadButton = 0x120;
constexpr int LastPadButton = 0x13E;

bool startsWith(const char* name, const char* prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

// The key capability words of an input device (hexadecimal, most significant word first, one bit per
// key code, as the kernel writes them) name a joystick or gamepad button.
bool hasPadButtons(const std::string& capabilities) {
    std::istringstream in(capabilities);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    constexpr int WordBits = static_cast<int>(sizeof(unsigned long) * 8);
    for (int code = FirstPadButton; code <= LastPadButton; ++code) {
        const size_t fromEnd = static_cast<size_t>(code / WordBits);
        if (fromEnd >= words.size()) return false;
        const std::string& w = words[words.size() - 1 - fromEnd];
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(w.c_str(), &end, 16);
        if (errno != 0 || end == w.c_str() || *end != 0) continue;
        if (value & (1ul << (code % WordBits))) return true;
    }
    return false;
}

SdlInputWatch liveWatch;
bool padsStarted = false;

}   // namespace

bool sdlPadAmongInputDevices(const std::string& systemInputFolder) {
    DIR* folder = opendir(systemInputFolder.c_str());
    if (!folder) return false;
    bool found = false;
    while (dirent* entry = readdir(folder)) {
        if (startsWith(entry->d_name, "js")) found = true;
        if (!found && startsWith(entry->d_name, "event")) {
            std::ifstream in(systemInputFolder + "/" + entry->d_name + "/device/capabilities/key");
            std::string capabilities;
            std::getline(in, capabilities);
            found = hasPadButtons(capabilities);
        }
        if (found) break;
    }
    closedir(folder);
    return found;
}

bool sdlOpenInputWatch(SdlInputWatch* watch, const std::string& deviceFolder) {
    sdlCloseInputWatch(watch);
    watch->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch->fd < 0) return false;
    watch->deviceFolder = deviceFolder;
    // The input folder itself when it is there; else its parent, until the first input device makes it.
    watch->inputWatch = inotify_add_watch(watch->fd, (deviceFolder + "/input").c_str(), IN_CREATE | IN_ATTRIB);
    if (watch->inputWatch < 0) watch->parentWatch = inotify_add_watch(watch->fd, deviceFolder.c_str(), IN_CREATE);
    if (watch->inputWatch < 0 && watch->parentWatch < 0) {
        sdlCloseInputWatch(watch);
        return false;
    }
    return true;
}

bool sdlInputDeviceArrived(SdlInputWatch* watch) {
    if (watch->fd < 0) return false;
    bool arrived = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(watch->fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const char* name = event->len ? event->name : "";
            if (event->wd == watch->inputWatch && (startsWith(name, "js") || startsWith(name, "event"))) arrived = true;
            if (event->wd == watch->parentWatch && std::strcmp(name, "input") == 0 && watch->inputWatch < 0) {
                watch->inputWatch =
                    inotify_add_watch(watch->fd, (watch->deviceFolder + "/input").c_str(), IN_CREATE | IN_ATTRIB);
                // Devices made before the watch was in place are not reported: the folder is looked at once.
                if (DIR* folder = opendir((watch->deviceFolder + "/input").c_str())) {
                    while (dirent* entry = readdir(folder))
                        arrived = arrived || startsWith(entry->d_name, "js") || startsWith(entry->d_name, "event");
                    closedir(folder);
                }
            }
            at += static_cast<ssize_t>(sizeof(inotify_event)) + event->len;
        }
    }
    return arrived;
}

void sdlCloseInputWatch(SdlInputWatch* watch) {
    if (watch->fd >= 0) close(watch->fd);
    *watch = SdlInputWatch{};
}

bool sdlStartPads() {
    if (padsStarted) return true;
    sdlCloseInputWatch(&liveWatch);
    // The controllers present now arrive as "added" events, and so do later ones.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        SDL_Log("Marbolo: no game controller support: %s", SDL_GetError());
        return false;
    }
    padsStarted = true;
    return true;
}

void sdlStartPadsWhenPresent() {
    if (padsStarted) return;
    // Without a way to see devices arrive, controller support starts at once as the only way to find one.
    if (sdlPadAmongInputDevices("/sys/class/input") || !sdlOpenInputWatch(&liveWatch, "/dev")) sdlStartPads();
}

void sdlCheckForPads() {
    if (padsStarted || liveWatch.fd < 0) return;
    if (sdlInputDeviceArrived(&liveWatch) && sdlPadAmongInputDevices("/sys/class/input")) sdlStartPads();
}

bool sdlPadsStarted() { return padsStarted; }

void sdlStopPads() {
    sdlCloseInputWatch(&liveWatch);
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    padsStarted = false;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// State the SDL backend's files share: the window scale option, the window itself, quit and raise requests.
#pragma once

#include <SDL.h>

#include <csignal>
#include <cstdint>
#include <string>

// Window scale chosen on the command line (0: the largest that fits the desktop).
extern int sdlRequestedScale;
// Set by the SIGINT/SIGTERM/SIGHUP handler; the next event pump turns it into a quit event.
extern volatile std::sig_atomic_t sdlQuitSignalled;
// Sound volume in percent (--volume) and --mute (no audio device is opened at all).
extern int sdlSoundVolume;
extern bool sdlSoundMuted;

// The main window while it exists (dialogs use it as their owner), else null.
SDL_Window* sdlMainWindow();
// Called by the event pump: true once for each request of a second start to bring us to the front.
bool sdlTakeRaiseRequest();
// The socket a second start connects to (-1 when there is none), for the pump to watch.
int sdlInstanceSocket();
// A second start asked for this copy: restore, raise and give the window the keyboard focus.
void sdlBringToFront();
// Re-shows the kept screen image (after a dialog drawn over it ends).
void sdlShowScreen();

// The screen image the window shows (screen size, RGB565); dialogs draw over it.
struct SdlScreenInfo {
    int width;
    int height;
    int barHeight;
    int unit;   // 2 on the doubled screen sizes, else 1
};
SdlScreenInfo sdlScreenInfo();
uint16_t* sdlScreenImage();
// Repaints the soft-key bar into the screen image with the current labels.
void sdlDrawSoftKeyBar();
// A window position in screen pixels (false when there is no window).
bool sdlWindowToScreen(int windowX, int windowY, int* x, int* y);
// The soft-key labels now shown (a dialog sets its own and puts these back).
void sdlSoftKeyLabels(std::u16string* left, std::u16string* right);
// A game controller's button as the key it stands for: the d-pad the arrows, A Enter, B and Back F2 (the
// right soft key), Start F1 (the left one). False for the other buttons and events.
bool sdlPadButtonAsKey(const SDL_Event& event, SDL_Event* key);
// True while a game controller is connected.
bool sdlPadConnected();

// Game controller support, started only once a controller is there (padwatch.cpp). At window creation:
// started when one is present, else the input devices are watched (or, when they cannot be, started).
void sdlStartPadsWhenPresent();
// Each frame: started when a controller has arrived among the input devices since.
void sdlCheckForPads();
// Started now (a joystick SDL reported itself); false when SDL has no controller support.
bool sdlStartPads();
bool sdlPadsStarted();
// At window destruction: the watch closed and controller support ended.
void sdlStopPads();
// A joystick or gamepad among the input devices of the folder (/sys/class/input): a joystick node
// ("js*"), or an event device ("event*") whose key capabilities hold a joystick or gamepad button.
bool sdlPadAmongInputDevices(const std::string& systemInputFolder);
// A watch of the device folder's "input" folder for new device nodes (of the device folder itself until
// "input" is made). Non-blocking; sdlInputDeviceArrived drains it and says whether a "js*" or "event*"
// node came.
struct SdlInputWatch {
    int fd = -1;
    int inputWatch = -1;
    int parentWatch = -1;
    std::string deviceFolder;
};
bool sdlOpenInputWatch(SdlInputWatch* watch, const std::string& deviceFolder);
bool sdlInputDeviceArrived(SdlInputWatch* watch);
void sdlCloseInputWatch(SdlInputWatch* watch);
// F11 or Alt+Enter: the key that switches between the window and fullscreen.
bool sdlIsFullscreenKey(const SDL_Event& event);
void sdlToggleFullscreen();
// Queues a quit for the game (a dialog that sees the window closed ends and passes it on).
void sdlQueueQuit();

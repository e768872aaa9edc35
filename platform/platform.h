// SPDX-License-Identifier: GPL-3.0-or-later
// The one door between the game and the operating system: window, input, time, files, sound, HTTP, dialogs, text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Start-up options (parsed by each backend's main, read by the game) ----

struct PlatformOptions {
    int screenWidth = 240;   // the emulated handset screen
    int screenHeight = 320;
    std::string dataDir;     // where everything the program writes lives
    std::string playFile;    // a replay file to watch before play goes on (empty: none)
    std::string serverUrl;   // the game server's root (--server); empty: platformServerUrl's default
    int32_t watchId = -1;    // an uploaded replay to download and watch before play goes on (-1: none)
};

const PlatformOptions& platformOptions();
void platformSetOptions(const PlatformOptions& options);

// The game server's root without a trailing '/': --server, else $MARBOLO_SERVER, else http://127.0.0.1:8080.
std::string platformServerUrl();

// Parses the options both backends share (--screen WxH, --data-dir DIR, --server URL). Returns the number of
// argv entries consumed at index i (0 when argv[i] is not one of them, -1 on a bad value).
int parseCommonOption(int argc, char** argv, int i, PlatformOptions* options, std::string* error);
// True when the option at argv[i] has no value after it: the end of the line, an empty word, or the next
// option ("--screen --mute" is a --screen without its size, not a size named "--mute").
bool optionValueMissing(int argc, char** argv, int i);

// The program's last words: set by the game, called by a backend that must end the process at once
// (the display connection is gone). Runs the function once; later calls do nothing.
void platformSetEmergencySave(void (*save)());
void platformEmergencySave();
// Runs the same save but keeps it for later: for a backend that pauses the game where the system may then
// end it without a word (a hidden browser tab).
void platformSaveBeforePause();
// Writes at once whatever the player changed since the last save (slots, nickname, options, scores), when
// the game is at a point it can be resumed from: set by the game, called by a backend whose process may
// vanish at any moment (a closed browser tab) after each input the game has handled.
void platformSetKeepChanges(void (*keep)());
void platformKeepChanges();

// A replay file that a second start of the program handed over to this one (false when none waits).
bool platformTakePlayRequest(std::string* path);
void platformRequestPlay(const std::string& path);

// ---- Window and input ----

// The screen-size table: the layout mode and doubling for a screen of this size. Defined by the game
// (app/frame.cpp); the backends size their window with it.
void chooseLayout(int screenWidth, int screenHeight, int32_t* mode, bool* doubling);

enum PlatformEventType {
    EventNone = 0,
    EventKeyDown,      // code: virtual-key code
    EventStylusDown,   // x, y: client pixels
    EventCommand,      // code: 40001 left soft key, 40002 right soft key
    EventQuit,         // close, SIGINT/SIGTERM, end of a headless script
    EventMinimized,
    EventResized,   // the client area changed size
    EventPaint,     // the window must be repainted
};

struct PlatformEvent {
    PlatformEventType type = EventNone;
    int32_t code = 0;
    int32_t x = 0;
    int32_t y = 0;
};

// Virtual-key codes (EventKeyDown) of the keys the game names: Enter and the four arrows.
constexpr int32_t VirtualKeyEnter = 13;
constexpr int32_t VirtualKeyLeft = 37;
constexpr int32_t VirtualKeyUp = 38;
constexpr int32_t VirtualKeyRight = 39;
constexpr int32_t VirtualKeyDown = 40;

constexpr int32_t CommandSoftLeft = 40001;
constexpr int32_t CommandSoftRight = 40002;

// Single instance: when another copy runs for the same data folder, asks it to come to the front
// and returns true (this process should then exit with 0). Otherwise claims the instance, returns false.
bool platformHandOverToRunningInstance();

bool platformCreateWindow(const char16_t* title);
void platformDestroyWindow();
void platformScreenSize(int* width, int* height);
// The client area and where the soft-key bar's top edge lies, both relative to the client's top
// (barTop < 0 when there is no bar).
void platformClientArea(int* width, int* height, int* barTop);

// Gathers what the system has queued; called once at the start of every frame pump's drain.
void platformPumpEvents();
// The window's icon: an RGB565 picture with an optional alpha plane (null: opaque).
void platformSetWindowIcon(const uint16_t* pixels, const uint8_t* alpha, int width, int height);
// Takes one queued event without waiting; false when the queue is empty.
bool platformPollEvent(PlatformEvent* event);

// Soft-key labels (wide text, never null here).
void platformSetSoftKeyLabels(const char16_t* left, const char16_t* right);

// Copies the rectangle (left, top, w, h) of an RGB565 buffer of bufferWidth x bufferHeight pixels to
// the window, 1:1 or doubled.
void platformPresent(const uint16_t* pixels, int bufferWidth, int bufferHeight, int left, int top, int w, int h,
                     bool doubled);

// What the input devices do beyond the game's own keys (soft keys, window, mouse, controllers), for the
// key reference: lines separated by "\r\n", "" when there is nothing to add.
const char* platformInputHelp();

// ---- Time ----

uint32_t platformTicks();   // monotonic milliseconds, 32-bit wrap-around
void platformSleep(uint32_t milliseconds);

// ---- Files ----

// The data folder, ending with '/', created when first asked for.
const std::string& platformDataDir();
// The folder of the executable, ending with '/'.
const std::string& platformExecutableDir();
// Every file the program reads is bounded: nothing larger than this is read unless a caller asks
// for less (a link to an endless device must not exhaust memory).
constexpr size_t PlatformMaxReadSize = 16u << 20;
// Reads the whole file; false (bytes empty) when it cannot be read or holds more than maxSize bytes.
bool platformReadFile(const std::string& path, std::vector<uint8_t>* bytes, size_t maxSize = PlatformMaxReadSize);
// Writes to a temporary file in the same folder, flushes it to disk, renames it over path and flushes
// the folder. True once the complete file has replaced path; on false errno tells why, and the previous
// file at path is untouched.
bool platformWriteFileAtomic(const std::string& path, const uint8_t* bytes, size_t size);
// Test-only fault injection: when set, called before every step of platformWriteFileAtomic ("open",
// "write" before each piece of at most 4096 bytes, "fsync", "close", "rename", "syncfolder"); a
// non-zero result fails that step with that errno value. Null in the program.
extern int (*platformWriteFault)(const char* step);
// After platformWriteFileAtomic failed: the step that failed, one of the names above.
const char* platformWriteFailedStep();
bool platformFileExists(const std::string& path);
bool platformRenameFile(const std::string& from, const std::string& to);
// 32 random bits from the operating system's random source.
uint32_t platformRandom32();

// ---- Sound ----

// Plays a WAVE recording asynchronously, cutting off the one playing. name is for the record only.
void platformPlaySound(const char* name, const uint8_t* wave, size_t size);

// ---- HTTP ----

// One blocking GET of an http or https URL (at most 5 redirects, a body of at most 4 MB, 10 s to connect);
// true with the reply body on a 2xx answer.
bool platformHttpGet(const char* url, std::vector<uint8_t>* body);

// ---- Threads ----

// Runs body on a new detached thread; false when no thread could be started.
bool platformStartThread(void (*body)());

// ---- Dialogs ----

// Modal notice with the caption "Info" and one OK button.
void platformShowNotice(const char* text);
// Modal text-entry dialog; true with the entered text, false when cancelled.
bool platformTextEntry(const char16_t* prompt, std::u16string* text, int maxLength);
// Popup menu of items (an empty item is a separator) at a frame-buffer point; the chosen item's
// number (items[i] has number numbers[i]) or 0 when dismissed.
int platformPopupMenu(const std::vector<std::u16string>& items, const std::vector<int>& numbers, int x, int y);

// ---- System-font text (word-wrapped, each line centred, black, transparent background) ----

void platformMeasureText(const char16_t* text, int maxWidth, int* width, int* height);
// Draws into an RGB565 buffer, clipped to the rectangle (x, y, w, h) and to the buffer.
void platformDrawText(uint16_t* pixels, int bufferWidth, int bufferHeight, const char16_t* text, int x, int y, int w,
                      int h);

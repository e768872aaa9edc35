// SPDX-License-Identifier: GPL-3.0-or-later
// The headless backend's own controls: virtual clock, scripted input, recorded notices and frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct HeadlessConfig {
    uint32_t clockStart = 1000000;   // virtual milliseconds at start
    long maxFrames = 200000;         // frame pumps before the run is stopped as hung (exit status 3)
};

// Back to a fresh start: clock, queues, script, records. Options (screen size, data folder) are kept.
void headlessReset(const HeadlessConfig& config);
// Loads a script (the lines of a --script file). Returns false with a message on a bad line.
bool headlessLoadScript(const std::string& text, std::string* error);
// Queues an event for the next frame pump (tests use it to inject input directly).
void headlessQueueEvent(const PlatformEvent& event);
long headlessPumpCount();
// Presents that changed at least one pixel of the last presented frame (a new buffer size counts too).
long headlessChangedPresentCount();
const std::vector<std::string>& headlessNotices();
// The frame buffer as last presented, at frame-buffer size.
const std::vector<uint16_t>& headlessLastFrame(int* width, int* height);
bool headlessWritePng(const std::string& path, const uint16_t* pixels, int width, int height);
// Called at the start of every frame pump, before the script's lines for it (tests inject input there).
extern void (*headlessPumpHook)();
// Called when --frames pumps have passed without the program ending (the backend's main exits with 3).
extern void (*headlessFrameLimitHandler)();
// Answers for the next text-entry dialog and popup menu (script lines "text" and "popup").
void headlessQueueTextAnswer(const std::u16string& text);
void headlessQueuePopupAnswer(int number);

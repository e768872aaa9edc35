// The browser backend's own controls: script mode with its virtual clock, and the end of a run.
#pragma once

#include <cstdint>

struct WebConfig {
    bool scripted = false;            // input from a script (?script=URL), clock virtual
    uint32_t clockStart = 1000000;    // virtual milliseconds at start (&clock=MS)
    long maxFrames = 200000;          // frame pumps before a scripted run is stopped as hung
};

// Installs the input handlers and takes the configuration; options must be set before.
void webStart(const WebConfig& config);
// Tells the page that a scripted run was stopped at the frame limit.
void webReportFrameLimit();

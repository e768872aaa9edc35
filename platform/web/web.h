// SPDX-License-Identifier: GPL-3.0-or-later
// The browser backend's own controls: script mode with its virtual clock, and the end of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WebConfig {
    bool scripted = false;           // input from a script (?script=URL), clock virtual
    uint32_t clockStart = 1000000;   // virtual milliseconds at start (&clock=MS)
    long maxFrames = 200000;         // frame pumps before a scripted run is stopped as hung
};

// Installs the input handlers and takes the configuration; options must be set before.
void webStart(const WebConfig& config);
// Tells the page that a scripted run was stopped at the frame limit.
void webReportFrameLimit();

// What the page is told of the game: the screen's name, and the board for touch and for the curious. The
// game fills it in (app/webview.cpp); the backend sends it to the page when it changes.
constexpr int WebBoardCells = 81;
struct WebGameView {
    const char* screen = "";
    uint8_t cells[WebBoardCells] = {};
    int gameOver = 0;
    int mode = 0;
    int originX = 0;
    int originY = 0;
    int cellSize = 0;
};
void webGameView(WebGameView* view);
// The game's state as one JSON object for a "dump" line, with the backend's notices; app/webview.cpp.
std::string webStateJson(const std::vector<std::string>& notices);

// SPDX-License-Identifier: GPL-3.0-or-later
// Animated GIF output for rendered replays: frames added one by one, each storing only what changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GifFileType;

struct GifWriter {
    GifFileType* file = nullptr;
    int width = 0;
    int height = 0;
    int frames = 0;
    int delayCentiseconds = 10;
    std::vector<uint16_t> previous;   // the frame added last
};

// Opens path for a looping animation of width x height; false with a one-line reason.
bool gifOpen(GifWriter* writer, const std::string& path, int width, int height, int delayCentiseconds,
             std::string* error);
// Adds one RGB565 frame of the writer's size.
bool gifAddFrame(GifWriter* writer, const uint16_t* pixels, std::string* error);
// Finishes and closes the file.
bool gifClose(GifWriter* writer, std::string* error);

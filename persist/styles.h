// SPDX-License-Identifier: GPL-3.0-or-later
// The visual-aid settings of the game screen (which cursor, selection marker, board tile and path mark),
// kept here with the save file that stores them.
#pragma once

#include <cstdint>

struct VisualStyles {
    int32_t cursor = 0;   // 0..3, frame of picture 16
    int32_t select = 0;   // 0..3, frame of picture 17
    int32_t tile = 0;     // 0..5, frame of the tile sheet
    int32_t path = 0;     // 0..3, frame of the path sheet
};

constexpr int32_t CursorStyleCount = 4;
constexpr int32_t SelectStyleCount = 4;
constexpr int32_t TileStyleCount = 6;
constexpr int32_t PathStyleCount = 4;

extern VisualStyles visualStyles;

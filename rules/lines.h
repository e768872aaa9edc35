// SPDX-License-Identifier: GPL-3.0-or-later
// Line detection through one cell, scoring and removal of lines, and the removal of single balls.
#pragma once

#include <cstdint>

#include "rules/board.h"

struct LineRun {
    int32_t startX = 0, startY = 0;   // first cell (reached by stepping against the direction)
    int32_t endX = 0, endY = 0;       // last cell
    int32_t colour = 0;               // line colour 1..8
    int32_t direction = 0;            // 1 row, 2 column, 3 down-right diagonal, 4 down-left diagonal
    int32_t count = 0;                // 5..9
};

// Step (dx, dy) of directions 1..4 (index 0 unused).
extern const int lineStepX[5];
extern const int lineStepY[5];

// The longest run of five or more through (x, y); ties go to the run found last. False when none.
bool findLine(const Game& g, int x, int y, LineRun* run);
// Scores and removes the line through (x, y); false (and nothing changed) when there is none.
bool resolveLine(Game& g, int x, int y);
// Removes the ball at (x, y): for a line (vanish, and a bomb's colour sweep) when run is given,
// blown up (explosion and shock wave) when run is null. Empty or off-board cells are left alone.
void clearCell(Game& g, int x, int y, const LineRun* run);

// The same for the running game.
inline bool findLine(int x, int y, LineRun* run) { return findLine(liveGame, x, y, run); }
inline bool resolveLine(int x, int y) { return resolveLine(liveGame, x, y); }
inline void clearCell(int x, int y, const LineRun* run) { clearCell(liveGame, x, y, run); }

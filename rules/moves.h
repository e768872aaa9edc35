// One turn: path search, the move and its glide, the drop of the announced balls, the game-over step.
#pragma once

#include <cstdint>

struct PathCell {
    int16_t x = 0;
    int16_t y = 0;
};

// The current path from source (cells[0]) to target (cells[count - 1]); count 0 when there is none.
struct PathList {
    int32_t count = 0;
    PathCell cells[81];
};

extern PathList pathList;

// A shortest path of horizontal and vertical steps through empty cells; fills pathList.
bool findPath(int fx, int fy, int tx, int ty);
// The whole turn for a move; false when nothing happened (empty source, rock, no path).
bool tryMove(int fx, int fy, int tx, int ty);
// Moves the ball at (fx, fy) along pathList to (tx, ty).
void animateMove(int fx, int fy, int tx, int ty);
void dropThree();
void endGame();

// SPDX-License-Identifier: GPL-3.0-or-later
// One turn: path search, the move and its glide, the drop of the announced balls, the game-over step.
#pragma once

#include <cstdint>

#include "rules/board.h"

// The running game's path (liveGame.path).
extern PathList& pathList;

// A shortest path of horizontal and vertical steps through empty cells; fills g.path.
bool findPath(Game& g, int fx, int fy, int tx, int ty);
// The whole turn for a move; false when nothing happened (empty source, rock, no path).
bool tryMove(Game& g, int fx, int fy, int tx, int ty);
// Moves the ball at (fx, fy) along g.path to (tx, ty).
void animateMove(Game& g, int fx, int fy, int tx, int ty);
void dropThree(Game& g);
void endGame(Game& g);

// The same for the running game.
inline bool findPath(int fx, int fy, int tx, int ty) { return findPath(liveGame, fx, fy, tx, ty); }
inline bool tryMove(int fx, int fy, int tx, int ty) { return tryMove(liveGame, fx, fy, tx, ty); }
inline void animateMove(int fx, int fy, int tx, int ty) { animateMove(liveGame, fx, fy, tx, ty); }
inline void dropThree() { dropThree(liveGame); }
inline void endGame() { endGame(liveGame); }

// SPDX-License-Identifier: GPL-3.0-or-later
// The two thrown balls: the grenade's blast and the paint bucket's repaint around the target cell.
#pragma once

#include "rules/board.h"

void grenadeAction(Game& g, int tx, int ty);
void paintBucketAction(Game& g, int tx, int ty);
inline void grenadeAction(int tx, int ty) { grenadeAction(liveGame, tx, ty); }
inline void paintBucketAction(int tx, int ty) { paintBucketAction(liveGame, tx, ty); }

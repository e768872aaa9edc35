// SPDX-License-Identifier: GPL-3.0-or-later
// The grenade blows up the 3 x 3 block around its target; the paint bucket repaints its neighbours.
#include "rules/thrown.h"

#include "rules/lines.h"
#include "rules/present.h"

void grenadeAction(Game& g, int tx, int ty) {
    if (g.shown) {
        presentWaitSettled(tx, ty);
        presentCue(u"Granade");
    }
    clearCell(g, tx, ty, nullptr);
    // Column by column from the left, top to bottom; empty and off-board cells change nothing.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (g.shown) presentCue(u"Granade");
            clearCell(g, tx + i - 1, ty + j - 1, nullptr);
        }
    }
}

void paintBucketAction(Game& g, int tx, int ty) {
    if (g.shown) {
        presentWaitSettled(tx, ty);
        presentCue(u"Paint");
    }
    // The colour is drawn before anything changes, so a replay draws it at the same point.
    const int colour = 1 + gameRandom(g, 8);
    clearCell(g, tx, ty, nullptr);
    for (int x = tx - 1; x <= tx + 1; ++x) {
        for (int y = ty - 1; y <= ty + 1; ++y) {
            if (!onBoard(x, y) || kindAt(g, x, y) == KindEmpty) continue;
            if (g.shown) presentVanish(kindAt(g, x, y), x, y);
            g.state.board[cellIndex(x, y)] = static_cast<uint8_t>(colour);
        }
    }
}

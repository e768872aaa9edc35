// The grenade blows up the 3 x 3 block around its target; the paint bucket repaints its neighbours.
#include "rules/thrown.h"

#include "app/cues.h"
#include "rules/board.h"
#include "rules/lines.h"
#include "screen/view.h"

void grenadeAction(int tx, int ty) {
    waitSettled(tx, ty);
    playCue(u"Granade");
    clearCell(tx, ty, nullptr);
    // Column by column from the left, top to bottom; empty and off-board cells change nothing.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            playCue(u"Granade");
            clearCell(tx + i - 1, ty + j - 1, nullptr);
        }
    }
}

void paintBucketAction(int tx, int ty) {
    waitSettled(tx, ty);
    playCue(u"Paint");
    // The colour is drawn before anything changes, so a replay draws it at the same point.
    const int colour = 1 + gameRandom(8);
    clearCell(tx, ty, nullptr);
    for (int x = tx - 1; x <= tx + 1; ++x) {
        for (int y = ty - 1; y <= ty + 1; ++y) {
            if (!onBoard(x, y) || kindAt(x, y) == KindEmpty) continue;
            spawnEffect(EffectVanish, 0, kindAt(x, y), static_cast<int16_t>(x), static_cast<int16_t>(y));
            game.board[cellIndex(x, y)] = static_cast<uint8_t>(colour);
        }
    }
}

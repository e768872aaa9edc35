// SPDX-License-Identifier: GPL-3.0-or-later
// Play controls: the cursor follows keys and taps, a confirm selects a ball or moves the selected one.
#include "screen/controls.h"

#include "app/cues.h"
#include "app/frame.h"
#include "persist/bestgames.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/moves.h"

namespace {

// Back onto the board after a step; a cursor that was already off the board (a damaged save) is
// brought back too.
int32_t wrapCoordinate(int32_t value) {
    value %= BoardSize;
    return value < 0 ? value + BoardSize : value;
}

}   // namespace

void updateCursor() {
    int column = 0, row = 0;
    const int cell = boardLayout.cellSize;
    if (hitTestGrid(boardLayout.originX, boardLayout.originY, cell, cell, BoardSize, BoardSize, &column, &row)) {
        // The steps that land the cursor on the tapped cell, and a confirm there.
        input.dx = column - game.cursorX;
        input.dy = row - game.cursorY;
        input.confirm = 1;
    }
    game.cursorX = wrapCoordinate(game.cursorX + input.dx);
    game.cursorY = wrapCoordinate(game.cursorY + input.dy);
}

void refreshPath() {
    if (input.dx == 0 && input.dy == 0) return;
    if (game.selected) {
        findPath(game.selX, game.selY, game.cursorX, game.cursorY);   // count 0 when there is no path
    } else {
        pathList.count = 0;
    }
}

void confirmAtCursor() {
    const int x = game.cursorX;
    const int y = game.cursorY;
    if (kindAt(x, y) != KindEmpty) {
        game.selected = 1;
        game.selX = x;
        game.selY = y;
        pathList.count = 0;
        playCue(u"BallSelect");
        return;
    }
    if (!game.selected) {
        playCue(u"Error");
        return;
    }
    // The turn's own frames move the cursor, so the move is logged with the cells it started from.
    const int fromX = game.selX;
    const int fromY = game.selY;
    if (!tryMove(fromX, fromY, x, y)) return;
    game.selected = 0;
    recordMove(fromX, fromY, x, y);
    // A game that ended with this move may be the mode's best game yet: its record proves it online.
    if (game.gameOver && !replayLog.playing) keepBestGame(replayLog.current);
}

void playStep() {
    updateCursor();
    refreshPath();
    if (input.confirm) confirmAtCursor();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The game as the browser page is told of it: the screen's name and the board with its place on screen.
#include <cstring>

#include "app/dump.h"
#include "app/frame.h"
#include "platform/web/web.h"
#include "rules/board.h"
#include "screen/view.h"

static_assert(WebBoardCells == CellCount);

void webGameView(WebGameView* view) {
    view->screen = currentScreenName();
    std::memcpy(view->cells, game.board, CellCount);
    view->gameOver = game.gameOver;
    view->mode = game.mode;
    view->originX = boardLayout.originX;
    view->originY = boardLayout.originY;
    view->cellSize = boardLayout.cellSize;
}

std::string webStateJson(const std::vector<std::string>& notices) { return stateDumpJson(notices); }

// SPDX-License-Identifier: GPL-3.0-or-later
// The game screen's keys of the headless dump: the game state as marbolo-sim reports it, plus the view.
#include <string>

#include "app/dump.h"
#include "app/statejson.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/view.h"

void appendGameDump(std::string& out) {
    appendGameStateJson(out);
    out += ",\"cursor\":[" + std::to_string(game.cursorX) + "," + std::to_string(game.cursorY) + "]";
    out += ",\"selected\":" + std::to_string(game.selected);
    out += ",\"sel\":[" + std::to_string(game.selX) + "," + std::to_string(game.selY) + "]";
    out += ",\"pathCount\":" + std::to_string(pathList.count);
    out += ",\"displayedScore\":" + std::to_string(displayedScore);
}

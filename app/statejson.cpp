// SPDX-License-Identifier: GPL-3.0-or-later
// The game state as JSON keys, shared by the rules tool's replies and the headless dump.
#include "app/statejson.h"

#include "replay/replaylog.h"
#include "rules/board.h"

namespace {

// Elements go through std::to_string, so even char-sized types come out as numbers, not
// characters. A count of 0 gives "[]"; the values 3, 0, 5 give "[3,0,5]".
template <typename T>
std::string numberList(const T* values, int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (i) out += ",";
        out += std::to_string(values[i]);
    }
    return out + "]";
}

}   // namespace

void appendGameStateJson(std::string& out) {
    out += ",\"mode\":" + std::to_string(game.mode);
    // Both lists hold one entry per mode, so "mode" is the index of the current game's score and
    // best.
    out += ",\"score\":" + numberList(game.score, ModeCount);
    out += ",\"best\":" + numberList(game.best, ModeCount);
    out += ",\"free\":" + std::to_string(game.freeCount);
    const int32_t announced[3] = {game.announced[0], game.announced[1], game.announced[2]};
    out += ",\"announced\":" + numberList(announced, 3);
    out += ",\"over\":" + std::to_string(game.gameOver);
    out += ",\"rng\":" + std::to_string(game.randomState);
    // Each cell is converted to int32_t first, so the list does not depend on how the board stores
    // its cells.
    int32_t board[CellCount];
    for (int i = 0; i < CellCount; ++i) board[i] = game.board[i];
    out += ",\"board\":" + numberList(board, CellCount);
    // The record's mode and score are nested under "replay" to keep them apart from the game's
    // keys of the same names; they come from separate state.
    const ReplayRecord& r = replayLog.current;
    out += ",\"replay\":{\"seed\":" + std::to_string(r.seed) + ",\"mode\":" + std::to_string(r.mode) +
           ",\"count\":" + std::to_string(r.entryCount) + ",\"score\":" + std::to_string(r.score) + "}";
}

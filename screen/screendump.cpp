// The game screen's keys of the headless dump: the game state as marbolo-sim reports it, plus the view.
#include <string>

#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/view.h"

namespace {

// Commas go in front of every element but the first, so {3, 0, 7} with a count of 3 gives
// "[3,0,7]" and a count of 0 gives "[]".
std::string numberList(const int32_t* values, int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (i) out += ",";
        out += std::to_string(values[i]);
    }
    return out + "]";
}

}  // namespace

// Every key written here starts with a comma, so out must already hold an open JSON object with at
// least one key, and the caller closes that object.
void appendGameDump(std::string& out) {
    out += ",\"mode\":" + std::to_string(game.mode);
    out += ",\"score\":" + numberList(game.score, ModeCount);
    out += ",\"best\":" + numberList(game.best, ModeCount);
    out += ",\"free\":" + std::to_string(game.freeCount);
    // numberList reads through an int32_t pointer, so the three values are first copied into an
    // array of that type.
    const int32_t announced[3] = {game.announced[0], game.announced[1], game.announced[2]};
    out += ",\"announced\":" + numberList(announced, 3);
    out += ",\"over\":" + std::to_string(game.gameOver);
    out += ",\"rng\":" + std::to_string(game.randomState);
    out += ",\"board\":[";
    for (int i = 0; i < CellCount; ++i) {
        if (i) out += ",";
        out += std::to_string(game.board[i]);
    }
    out += "]";
    const ReplayRecord& r = replayLog.current;
    out += ",\"replay\":{\"seed\":" + std::to_string(r.seed) + ",\"mode\":" + std::to_string(r.mode) +
           ",\"count\":" + std::to_string(r.entryCount) + ",\"score\":" + std::to_string(r.score) + "}";
    // Cursor and selection are written as [x,y] pairs, column first.
    out += ",\"cursor\":[" + std::to_string(game.cursorX) + "," + std::to_string(game.cursorY) + "]";
    out += ",\"selected\":" + std::to_string(game.selected);
    out += ",\"sel\":[" + std::to_string(game.selX) + "," + std::to_string(game.selY) + "]";
    out += ",\"pathCount\":" + std::to_string(pathList.count);
    // This can differ from the score above while the counter is still rolling toward it.
    out += ",\"displayedScore\":" + std::to_string(displayedScore);
}

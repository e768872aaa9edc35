// SPDX-License-Identifier: GPL-3.0-or-later
// The board, the ball kinds' line colours, the game state, both random generators, new games.
#include "rules/board.h"

#include "platform/platform.h"
#include "rules/moves.h"
#include "rules/present.h"

// The functions here work on whichever Game they are given, so the running game and a replay check
// share the same rules. The names game and gameRandomSeeded are references into liveGame, not
// copies. newGame fills the announced balls through nextKind, empties the board and then drops
// three. The number and order of generator draws are part of the rules: changing them would make
// recorded seeds lead to different games.
Game liveGame{.state = {}, .path = {}, .randomSeeded = false, .shown = true};
GameState& game = liveGame.state;
bool& gameRandomSeeded = liveGame.randomSeeded;
uint32_t auxRandomState = 0;

const uint8_t kindColourMask[KindCount] = {
    0,   // empty
    1u << 0,
    1u << 1,
    1u << 2,
    1u << 3,
    1u << 4,
    1u << 5,
    1u << 6,
    1u << 7,                 // the eight plain colours
    (1u << 2) | (1u << 3),   // orange/red
    (1u << 1) | (1u << 4),   // yellow/green
    (1u << 5) | (1u << 6),   // cyan/blue
    (1u << 0) | (1u << 7),   // black/white
    0xFF,                    // bomb: all eight
    0,                       // grenade
    0,                       // rock
    0xFF,                    // multi-colour: all eight
    0,                       // paint bucket
    (1u << 3) | (1u << 4),   // x3 (red/green)
    (1u << 3) | (1u << 4),   // x6
    (1u << 3) | (1u << 4),   // x9
};

int modeIndex(const Game& g) { return (g.state.mode >= 0 && g.state.mode < ModeCount) ? g.state.mode : ModeExtended; }
int32_t& currentScore(Game& g) { return g.state.score[modeIndex(g)]; }
int32_t& currentBest(Game& g) { return g.state.best[modeIndex(g)]; }

void seedGameRandom(Game& g) {
    g.randomSeeded = true;
    g.state.randomState = platformTicks();
}

int32_t auxRandom(int32_t bound) {
    // Zero doubles as the unseeded mark here, whereas a Game has a separate flag and may hold a
    // state of 0.
    if (auxRandomState == 0) auxRandomState = platformTicks();
    return static_cast<int32_t>(advanceRandom(&auxRandomState, bound));
}

int nextKind(Game& g) {
    switch (g.state.mode) {
        case ModeStandard:
            return 1 + gameRandom(g, 8);
        case ModeAdvanced:
            return 1 + gameRandom(g, 12);
        default:
            break;
    }
    // Extended (and any other mode value): the plain colour is always drawn first.
    int p = gameRandom(g, 8);
    // At 77 free cells 77 % 6 is 5, giving kinds 9 to 12. Such counts leave remainder 2 by 3, so
    // this case never overlaps the next one.
    if (g.state.freeCount % 6 == 5) return KindOrangeRed + gameRandom(g, 4);
    if (g.state.freeCount % 3 == 1) {
        // Of the 48 values 16 give a special ball and 32 fall back to the plain colour p drawn
        // earlier.
        int c = gameRandom(g, 48);
        if (c <= 2) return KindWild;
        if (c <= 4) return KindRock;
        if (c <= 9) return 1 + p;
        if (c <= 12) return KindBomb;
        if (c <= 14) return KindGrenade;
        if (c <= 16) return KindPaint;
        if (c <= 39) return 1 + p;
        if (c <= 41) return KindTimes3;
        if (c == 42) return KindTimes6;
        if (c == 43) return 1 + p;
        if (c == 44) return KindTimes9;
        return 1 + p;
    }
    return 1 + p;
}

void newGame(Game& g) {
    GameState& s = g.state;
    currentScore(g) = 0;
    s.selected = 0;
    s.gameOver = 0;
    s.cursorX = 4;
    s.cursorY = 4;
    // Set before nextKind, which reads it in Extended mode: 81 leaves 3 by 6 and 0 by 3, so a new
    // game announces plain colours.
    s.freeCount = CellCount;
    if (g.shown) presentNewGame(g);
    for (int j = 0; j < 3; ++j) s.announced[j] = static_cast<uint8_t>(nextKind(g) - 1);
    for (uint8_t& cell : s.board) cell = KindEmpty;
    dropThree(g);
}

void clearBoard(Game& g) {
    for (uint8_t& cell : g.state.board) cell = KindEmpty;
    // The result is dropped, but the state advances, and later draws depend on that.
    gameRandom(g, 1);
}

void resetGameState() {
    // Assigned in place, so the game reference stays valid.
    liveGame.state = GameState{};
    liveGame.randomSeeded = false;
    liveGame.path.count = 0;
    auxRandomState = 0;
    presentReset();
}

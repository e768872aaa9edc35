// The board, the ball kinds' line colours, the game state, both random generators, new games.
#include "rules/board.h"

#include "gfx/framebuffer.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/moves.h"

GameState game;
CellMotion cellMotion[CellCount];
bool gameRandomSeeded = false;
uint32_t auxRandomState = 0;

const uint8_t kindColourMask[KindCount] = {
    0,                          // empty
    1u << 0, 1u << 1, 1u << 2, 1u << 3, 1u << 4, 1u << 5, 1u << 6, 1u << 7,   // the eight plain colours
    (1u << 2) | (1u << 3),      // orange/red
    (1u << 1) | (1u << 4),      // yellow/green
    (1u << 5) | (1u << 6),      // cyan/blue
    (1u << 0) | (1u << 7),      // black/white
    0xFF,                       // bomb: all eight
    0,                          // grenade
    0,                          // rock
    0xFF,                       // multi-colour: all eight
    0,                          // paint bucket
    (1u << 3) | (1u << 4),      // x3 (red/green)
    (1u << 3) | (1u << 4),      // x6
    (1u << 3) | (1u << 4),      // x9
};

int modeIndex() { return (game.mode >= 0 && game.mode < ModeCount) ? game.mode : ModeExtended; }
int32_t& currentScore() { return game.score[modeIndex()]; }
int32_t& currentBest() { return game.best[modeIndex()]; }

uint32_t advanceRandom(uint32_t* state, int32_t bound) {
    *state = *state * 214013u + 2531011u;
    uint32_t value = *state >> 16;
    // A bound below 1 would divide by zero; it behaves as 1 (the state still advances).
    if (bound < 1) return 0;
    return value % static_cast<uint32_t>(bound);
}

int32_t gameRandom(int32_t bound) {
    if (!gameRandomSeeded) {
        gameRandomSeeded = true;
        game.randomState = platformTicks();
    }
    return static_cast<int32_t>(advanceRandom(&game.randomState, bound));
}

int32_t auxRandom(int32_t bound) {
    if (auxRandomState == 0) auxRandomState = platformTicks();
    return static_cast<int32_t>(advanceRandom(&auxRandomState, bound));
}

int nextKind() {
    switch (game.mode) {
        case ModeStandard:
            return 1 + gameRandom(8);
        case ModeAdvanced:
            return 1 + gameRandom(12);
        default:
            break;
    }
    // Extended (and any other mode value): the plain colour is always drawn first.
    int p = gameRandom(8);
    if (game.freeCount % 6 == 5) return KindOrangeRed + gameRandom(4);
    if (game.freeCount % 3 == 1) {
        int c = gameRandom(48);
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

void newGame() {
    currentScore() = 0;
    game.selected = 0;
    game.gameOver = 0;
    game.cursorX = 4;
    game.cursorY = 4;
    game.freeCount = CellCount;
    startReplayLog();
    for (int j = 0; j < 3; ++j) game.announced[j] = static_cast<uint8_t>(nextKind() - 1);
    for (uint8_t& cell : game.board) cell = KindEmpty;
    dropThree();
}

void initBoard() {
    for (int y = 0; y < BoardSize; ++y) {
        for (int x = 0; x < BoardSize; ++x) {
            game.board[cellIndex(x, y)] = KindEmpty;
            CellMotion& m = cellMotion[cellIndex(x, y)];
            m.x = static_cast<float>(auxRandom(frameBuffer.width));
            m.y = static_cast<float>(auxRandom(frameBuffer.height));
            m.vx = 0.0f;
            m.vy = 0.0f;
        }
    }
    gameRandom(1);
}

void resetGameState() {
    game = GameState{};
    gameRandomSeeded = false;
    auxRandomState = 0;
    for (CellMotion& m : cellMotion) m = CellMotion{};
    pathList.count = 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The board, the twenty ball kinds, the game record and the two random generators.
#pragma once

#include <cstdint>

constexpr int BoardSize = 9;
constexpr int CellCount = 81;
constexpr int ModeCount = 3;

// Kind codes stored in the board (0 = empty cell).
enum BallKind : uint8_t {
    KindEmpty = 0,
    KindWhite = 1,
    KindYellow = 2,
    KindOrange = 3,
    KindRed = 4,
    KindGreen = 5,
    KindCyan = 6,
    KindBlue = 7,
    KindBlack = 8,
    KindOrangeRed = 9,
    KindYellowGreen = 10,
    KindCyanBlue = 11,
    KindBlackWhite = 12,
    KindBomb = 13,
    KindGrenade = 14,
    KindRock = 15,
    KindWild = 16,
    KindPaint = 17,
    KindTimes3 = 18,
    KindTimes6 = 19,
    KindTimes9 = 20,
};
constexpr int KindCount = 21;   // codes 0..20

enum GameMode : int32_t { ModeStandard = 0, ModeAdvanced = 1, ModeExtended = 2 };

struct GameState {
    uint8_t board[CellCount] = {};   // kind codes, cell (x, y) at x * 9 + y
    uint8_t announced[3] = {};       // next three balls, each kind code - 1
    int32_t score[ModeCount] = {};   // per mode; the current mode's is the running game's
    int32_t best[ModeCount] = {10, 10, 10};
    int32_t mode = ModeStandard;
    int32_t freeCount = 0;   // number of empty cells
    int32_t cursorX = 0;
    int32_t cursorY = 0;
    int32_t selected = 0;
    int32_t selX = 0;
    int32_t selY = 0;
    int32_t gameOver = 0;
    uint32_t randomState = 0;   // state of the game generator
};

// The current path from source (cells[0]) to target (cells[count - 1]); count 0 when there is none.
struct PathCell {
    int16_t x = 0;
    int16_t y = 0;
};

struct PathList {
    int32_t count = 0;
    PathCell cells[81];
};

// Everything a turn reads and changes: one value per game. The running game is liveGame; a re-play or a
// check runs on a Game of its own and leaves liveGame alone. Only a shown Game reports its steps to the
// presentation (rules/present.h): sounds, effects, the glide of a moved ball, frames.
struct Game {
    GameState state;
    PathList path;               // from the last path search
    bool randomSeeded = false;   // false until the first draw (or a restored state) seeds the generator
    bool shown = false;
};

extern Game liveGame;   // shown
// The running game's parts by their long-standing names.
extern GameState& game;
extern bool& gameRandomSeeded;
extern uint32_t auxRandomState;   // the other generator (title, menus, view); 0 means "not seeded yet"

inline int cellIndex(int x, int y) { return x * BoardSize + y; }
inline bool onBoard(int x, int y) { return x >= 0 && x < BoardSize && y >= 0 && y < BoardSize; }

// The index into score/best for the current mode (a mode value outside 0..2 uses the Extended entry).
int modeIndex(const Game& g);
int32_t& currentScore(Game& g);
int32_t& currentBest(Game& g);
inline int modeIndex() { return modeIndex(liveGame); }
inline int32_t& currentScore() { return currentScore(liveGame); }
inline int32_t& currentBest() { return currentBest(liveGame); }

// Both generators: state = state * 214013 + 2531011; result = (state >> 16) % bound.
// A bound below 1 would divide by zero; it behaves as 1 (the state still advances).
inline uint32_t advanceRandom(uint32_t* state, int32_t bound) {
    *state = *state * 214013u + 2531011u;
    const uint32_t value = *state >> 16;
    if (bound < 1) return 0;
    return value % static_cast<uint32_t>(bound);
}
// Seeds g's generator from the clock (its first draw, when nothing restored a state).
void seedGameRandom(Game& g);
inline int32_t gameRandom(Game& g, int32_t bound) {
    if (!g.randomSeeded) seedGameRandom(g);
    return static_cast<int32_t>(advanceRandom(&g.state.randomState, bound));
}
inline int32_t gameRandom(int32_t bound) { return gameRandom(liveGame, bound); }
int32_t auxRandom(int32_t bound);

// Bit c - 1 set: the kind counts for line colour c.
extern const uint8_t kindColourMask[KindCount];

inline int kindAt(const Game& g, int x, int y) {
    return onBoard(x, y) ? static_cast<int>(g.state.board[cellIndex(x, y)]) : 0;
}
inline int kindAt(int x, int y) { return kindAt(liveGame, x, y); }

inline bool kindMatchesColour(int kind, int colour) {
    if (colour < 1 || colour > 8 || kind < 0 || kind >= KindCount) return false;
    return (kindColourMask[kind] >> (colour - 1)) & 1u;
}

inline bool matchesColour(const Game& g, int x, int y, int colour) {
    return onBoard(x, y) && kindMatchesColour(g.state.board[cellIndex(x, y)], colour);
}
inline bool matchesColour(int x, int y, int colour) { return matchesColour(liveGame, x, y, colour); }

int nextKind(Game& g);
// A new game of g's mode from g's generator: score 0, three balls announced, the board emptied, three dropped.
void newGame(Game& g);
// The board emptied and one draw of the generator (the start-up's; screen/view.h's initBoard calls it).
void clearBoard(Game& g);
inline int nextKind() { return nextKind(liveGame); }
inline void newGame() { newGame(liveGame); }

// Back to the program-start values of the running game, both generators (unseeded), the path and the
// view's motion records (tests and the rules tool run many starts in one process).
void resetGameState();

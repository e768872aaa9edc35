// The board, the twenty ball kinds, the game state record and the two random generators.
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
    uint8_t board[CellCount] = {};    // kind codes, cell (x, y) at x * 9 + y
    uint8_t announced[3] = {};        // next three balls, each kind code - 1
    int32_t score[ModeCount] = {};    // per mode; the current mode's is the running game's
    int32_t best[ModeCount] = {10, 10, 10};
    int32_t mode = ModeStandard;
    int32_t freeCount = 0;            // number of empty cells
    int32_t cursorX = 0;
    int32_t cursorY = 0;
    int32_t selected = 0;
    int32_t selX = 0;
    int32_t selY = 0;
    int32_t gameOver = 0;
    uint32_t randomState = 0;         // state of the game generator
};

// A ball's drawn position and velocity in screen pixels; one per cell, same index as the board.
struct CellMotion {
    float x = 0.0f;
    float y = 0.0f;
    float vx = 0.0f;
    float vy = 0.0f;
};

extern GameState game;
extern CellMotion cellMotion[CellCount];
extern bool gameRandomSeeded;    // false until the first draw (or a restored state) seeds it
extern uint32_t auxRandomState;  // 0 means "not seeded yet"

inline int cellIndex(int x, int y) { return x * BoardSize + y; }
inline bool onBoard(int x, int y) { return x >= 0 && x < BoardSize && y >= 0 && y < BoardSize; }

// The index into score/best for the current mode (a mode value outside 0..2 uses the Extended entry).
int modeIndex();
int32_t& currentScore();
int32_t& currentBest();

// Both generators: state = state * 214013 + 2531011; result = (state >> 16) % bound.
uint32_t advanceRandom(uint32_t* state, int32_t bound);
int32_t gameRandom(int32_t bound);
int32_t auxRandom(int32_t bound);

// Bit c - 1 set: the kind counts for line colour c.
extern const uint8_t kindColourMask[KindCount];

inline int kindAt(int x, int y) { return onBoard(x, y) ? static_cast<int>(game.board[cellIndex(x, y)]) : 0; }

inline bool kindMatchesColour(int kind, int colour) {
    if (colour < 1 || colour > 8 || kind < 0 || kind >= KindCount) return false;
    return (kindColourMask[kind] >> (colour - 1)) & 1u;
}

inline bool matchesColour(int x, int y, int colour) {
    return onBoard(x, y) && kindMatchesColour(game.board[cellIndex(x, y)], colour);
}

int nextKind();
void newGame();
void initBoard();

// Back to the program-start values of the game state, both generators (unseeded), the motion records
// and the path (tests and the rules tool run many starts in one process).
void resetGameState();

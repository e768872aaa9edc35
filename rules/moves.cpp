// SPDX-License-Identifier: GPL-3.0-or-later
// One turn of the game: path search, the move with its glide, the drop of three balls, game over.
#include "rules/moves.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rules/board.h"
#include "rules/lines.h"
#include "rules/present.h"
#include "rules/thrown.h"

PathList& pathList = liveGame.path;

namespace {

// The search works on sets of cells held as 81-bit masks, bit x * 9 + y for cell (x, y). Spreading
// one step from a set of cells is then a handful of shifts, and a breadth-first search is one set per
// distance: the cells whose distance from the source is 1, 2, 3, ... (the source has distance 1).
using CellSet = unsigned __int128;

constexpr CellSet bit(int index) { return static_cast<CellSet>(1) << index; }

constexpr CellSet rowMask(int y) {
    CellSet m = 0;
    for (int x = 0; x < BoardSize; ++x) m |= bit(x * BoardSize + y);
    return m;
}

constexpr CellSet AllCells = (static_cast<CellSet>(1) << CellCount) - 1;
constexpr CellSet NotTopRow = AllCells & ~rowMask(0);
constexpr CellSet NotBottomRow = AllCells & ~rowMask(BoardSize - 1);

// Every cell one horizontal or vertical step away from a cell of the set.
inline CellSet spread(CellSet s) {
    return ((s & NotBottomRow) << 1) | ((s & NotTopRow) >> 1) | ((s << BoardSize) & AllCells) | (s >> BoardSize);
}

// Bit i set where the byte p[i] (i = 0..7) is zero, eight bytes at a time: the high bit of each byte
// of "nonzero" tells whether the byte is non-zero, and the multiplication gathers the eight flags.
[[maybe_unused]] inline uint64_t zeroBytes8(const uint8_t* p) {   // the path without SSE2
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full, high = 0x8080808080808080ull;
    const uint64_t nonzero = (((v & low7) + low7) | v) & high;
    return (((nonzero ^ high) >> 7) * 0x0102040810204080ull) >> 56;
}

// The empty cells of the board.
inline CellSet emptyCells(const uint8_t* board) {
#if defined(__SSE2__)
    // Sixteen cells per compare; the last cell on its own, so nothing past the board is read.
    const __m128i zero = _mm_setzero_si128();
    uint64_t masks[5];
    for (int chunk = 0; chunk < 5; ++chunk) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(board + 16 * chunk));
        masks[chunk] = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    }
    uint64_t lowPart = masks[0] | masks[1] << 16 | masks[2] << 32 | masks[3] << 48;
    uint64_t highPart = masks[4];
    if (board[80] == KindEmpty) highPart |= static_cast<uint64_t>(1) << 16;
    return (static_cast<CellSet>(highPart) << 64) | lowPart;
#else
    uint64_t lowPart = 0, highPart = 0;
    for (int chunk = 0; chunk < 8; ++chunk) lowPart |= zeroBytes8(board + 8 * chunk) << (8 * chunk);
    highPart = zeroBytes8(board + 64) | (zeroBytes8(board + 72) << 8);
    if (board[80] == KindEmpty) highPart |= static_cast<uint64_t>(1) << 16;
    return (static_cast<CellSet>(highPart) << 64) | lowPart;
#endif
}

}   // namespace

bool findPath(Game& g, int fx, int fy, int tx, int ty) {
    PathList& path = g.path;
    path.count = 0;
    // Coordinates come from replays and scripts too: anything off the board has no path.
    if (!onBoard(fx, fy) || !onBoard(tx, ty)) return false;
    if ((fx == tx && fy == ty) || kindAt(g, tx, ty) != KindEmpty) return false;

    // Open cells: the empty ones (the target among them), never the source.
    CellSet open = emptyCells(g.state.board);
    const CellSet target = bit(cellIndex(tx, ty));
    open &= ~bit(cellIndex(fx, fy));

    // ring[d] holds the cells at distance d + 1; a path has at most 81 cells.
    CellSet ring[CellCount];
    ring[0] = bit(cellIndex(fx, fy));
    CellSet reached = ring[0];
    int last = 0;
    while (!(ring[last] & target)) {
        const CellSet next = spread(ring[last]) & open & ~reached;
        if (next == 0 || last + 1 >= CellCount) return false;
        reached |= next;
        ring[++last] = next;
    }

    // Walk back from the target: to a neighbour one step nearer the source, trying left first, then
    // up, right, down. The four neighbours of cell i are bits i - 9, i - 1, i + 1 and i + 9: one shift
    // brings them to bits 0, 8, 10 and 18 of a small window (the set is first moved up nine bits so
    // that i - 9 is never negative; a cell past the right edge reads as a zero bit). Up and down wrap
    // into the next column at the top and bottom rows and are masked there.
    int x = tx, y = ty;
    for (int d = last; d > 0; --d) {
        path.cells[d] = PathCell{static_cast<int16_t>(x), static_cast<int16_t>(y)};
        const uint32_t window = static_cast<uint32_t>((ring[d - 1] << BoardSize) >> cellIndex(x, y));
        if (window & 1u) {
            --x;
        } else if (y > 0 && (window & (1u << 8))) {
            --y;
        } else if (window & (1u << 18)) {
            ++x;
        } else if (y < BoardSize - 1 && (window & (1u << 10))) {
            ++y;
        }
    }
    path.cells[0] = PathCell{static_cast<int16_t>(fx), static_cast<int16_t>(fy)};
    path.count = last + 1;
    return true;
}

bool tryMove(Game& g, int fx, int fy, int tx, int ty) {
    const int kind = kindAt(g, fx, fy);
    if (kind == KindEmpty || kind == KindRock) return false;
    if (!findPath(g, fx, fy, tx, ty)) return false;
    if (g.shown) presentCue(u"BallMove");
    animateMove(g, fx, fy, tx, ty);
    if (kind == KindGrenade) {
        grenadeAction(g, tx, ty);
        return true;
    }
    if (kind == KindPaint) {
        paintBucketAction(g, tx, ty);
        return true;
    }
    if (!resolveLine(g, tx, ty)) dropThree(g);
    return true;
}

void animateMove(Game& g, int fx, int fy, int tx, int ty) {
    if (!onBoard(fx, fy) || !onBoard(tx, ty)) return;
    uint8_t* board = g.state.board;
    const int kind = board[cellIndex(fx, fy)];
    board[cellIndex(fx, fy)] = KindEmpty;
    // The glide along the path and the landing sound; the ball is back on the board after it.
    if (g.shown) presentGlide(g, kind, fx, fy, tx, ty);
    board[cellIndex(tx, ty)] = static_cast<uint8_t>(kind);
    if (g.shown) presentFrames(10);
}

void dropThree(Game& g) {
    GameState& s = g.state;
    uint8_t kept[3] = {s.announced[0], s.announced[1], s.announced[2]};
    if (g.shown) presentCue(u"BallDrop");
    for (int j = 0; j < 3; ++j) {
        if (s.freeCount <= 0) {
            if (g.shown) presentCue(u"GameOver");
            endGame(g);
            return;
        }
        int x = -1, y = -1;
        for (int attempt = 0; attempt < 400; ++attempt) {
            int ax = gameRandom(g, 9);
            int ay = gameRandom(g, 9);
            if (s.board[cellIndex(ax, ay)] == KindEmpty) {
                x = ax;
                y = ay;
                break;
            }
        }
        if (x < 0) {
            for (int sy = 0; sy < BoardSize && x < 0; ++sy) {
                for (int sx = 0; sx < BoardSize; ++sx) {
                    if (s.board[cellIndex(sx, sy)] == KindEmpty) {
                        x = sx;
                        y = sy;
                        break;
                    }
                }
            }
        }
        if (x < 0) {
            s.freeCount = 0;
            endGame(g);
            return;
        }
        int fresh = nextKind(g);
        --s.freeCount;
        s.board[cellIndex(x, y)] = static_cast<uint8_t>(kept[j] + 1);
        s.announced[j] = static_cast<uint8_t>(fresh - 1);
        // The ball flies in from its place among the announced ones.
        if (g.shown) presentDrop(j, x, y);
        resolveLine(g, x, y);
    }
    if (s.freeCount <= 0) endGame(g);
}

void endGame(Game& g) {
    GameState& s = g.state;
    if (s.gameOver == 1) return;
    s.gameOver = 1;
    if (currentScore(g) > currentBest(g)) currentBest(g) = currentScore(g);
    if (!g.shown) return;
    presentBanner(BannerGameOver, BannerSpotGameOver);
    if (currentBest(g) == currentScore(g)) presentBanner(BannerHighscore, BannerSpotBelowGameOver);
}

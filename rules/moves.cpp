// One turn of the game: path search, the move with its glide, the drop of three balls, game over.
#include "rules/moves.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/cues.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "rules/board.h"
#include "rules/lines.h"
#include "rules/thrown.h"
#include "screen/view.h"

PathList pathList;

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

inline bool has(CellSet s, int x, int y) { return onBoard(x, y) && ((s >> cellIndex(x, y)) & 1u); }

// Bit i set where the byte p[i] (i = 0..7) is zero, eight bytes at a time: the high bit of each byte
// of "nonzero" tells whether the byte is non-zero, and the multiplication gathers the eight flags.
inline uint64_t zeroBytes8(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full, high = 0x8080808080808080ull;
    const uint64_t nonzero = (((v & low7) + low7) | v) & high;
    return (((nonzero ^ high) >> 7) * 0x0102040810204080ull) >> 56;
}

// The empty cells of the board.
inline CellSet emptyCells() {
#if defined(__SSE2__)
    // Sixteen cells per compare; the last cell on its own, so nothing past the board is read.
    const __m128i zero = _mm_setzero_si128();
    uint64_t masks[5];
    for (int chunk = 0; chunk < 5; ++chunk) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(game.board + 16 * chunk));
        masks[chunk] = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    }
    uint64_t lowPart = masks[0] | masks[1] << 16 | masks[2] << 32 | masks[3] << 48;
    uint64_t highPart = masks[4];
    if (game.board[80] == KindEmpty) highPart |= static_cast<uint64_t>(1) << 16;
    return (static_cast<CellSet>(highPart) << 64) | lowPart;
#else
    uint64_t lowPart = 0, highPart = 0;
    for (int chunk = 0; chunk < 8; ++chunk) lowPart |= zeroBytes8(game.board + 8 * chunk) << (8 * chunk);
    highPart = zeroBytes8(game.board + 64) | (zeroBytes8(game.board + 72) << 8);
    if (game.board[80] == KindEmpty) highPart |= static_cast<uint64_t>(1) << 16;
    return (static_cast<CellSet>(highPart) << 64) | lowPart;
#endif
}

}  // namespace

bool findPath(int fx, int fy, int tx, int ty) {
    pathList.count = 0;
    // Coordinates come from replays and scripts too: anything off the board has no path.
    if (!onBoard(fx, fy) || !onBoard(tx, ty)) return false;
    if ((fx == tx && fy == ty) || kindAt(tx, ty) != KindEmpty) return false;

    // Open cells: the empty ones (the target among them), never the source.
    CellSet open = emptyCells();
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
    // up, right, down.
    static const int backX[4] = {-1, 0, 1, 0};
    static const int backY[4] = {0, -1, 0, 1};
    int x = tx, y = ty;
    for (int d = last; d > 0; --d) {
        pathList.cells[d] = PathCell{static_cast<int16_t>(x), static_cast<int16_t>(y)};
        for (int n = 0; n < 4; ++n) {
            if (has(ring[d - 1], x + backX[n], y + backY[n])) {
                x += backX[n];
                y += backY[n];
                break;
            }
        }
    }
    pathList.cells[0] = PathCell{static_cast<int16_t>(fx), static_cast<int16_t>(fy)};
    pathList.count = last + 1;
    return true;
}

bool tryMove(int fx, int fy, int tx, int ty) {
    const int kind = kindAt(fx, fy);
    if (kind == KindEmpty || kind == KindRock) return false;
    if (!findPath(fx, fy, tx, ty)) return false;
    playCue(u"BallMove");
    animateMove(fx, fy, tx, ty);
    if (kind == KindGrenade) {
        grenadeAction(tx, ty);
        return true;
    }
    if (kind == KindPaint) {
        paintBucketAction(tx, ty);
        return true;
    }
    if (!resolveLine(tx, ty)) dropThree();
    return true;
}

void animateMove(int fx, int fy, int tx, int ty) {
    if (!onBoard(fx, fy) || !onBoard(tx, ty)) return;
    const int kind = game.board[cellIndex(fx, fy)];
    game.board[cellIndex(fx, fy)] = KindEmpty;

    CellMotion moving;
    moving.x = static_cast<float>(cellScreenX(fx));
    moving.y = static_cast<float>(cellScreenY(fy));
    // The spring's target jumps one cell per frame; without a view the steps are still taken so the
    // ball lands with the same motion either way.
    for (int i = 1; i < pathList.count; ++i) {
        int32_t prevX = static_cast<int32_t>(moving.x);
        int32_t prevY = static_cast<int32_t>(moving.y);
        springStep(&moving, cellScreenX(pathList.cells[i].x), cellScreenY(pathList.cells[i].y));
        if (viewAttached) {
            beginFrame();
            updateCursor();
            drawGameFrame();
            drawMovingBall(kind, prevX, prevY, static_cast<int32_t>(moving.x), static_cast<int32_t>(moving.y));
            endFrame();
        }
    }
    playCue(u"PlaceBall");
    cellMotion[cellIndex(tx, ty)] = moving;
    game.board[cellIndex(tx, ty)] = static_cast<uint8_t>(kind);
    runFrames(10);
}

void dropThree() {
    uint8_t kept[3] = {game.announced[0], game.announced[1], game.announced[2]};
    playCue(u"BallDrop");
    for (int j = 0; j < 3; ++j) {
        if (game.freeCount <= 0) {
            playCue(u"GameOver");
            endGame();
            return;
        }
        int x = -1, y = -1;
        for (int attempt = 0; attempt < 400; ++attempt) {
            int ax = gameRandom(9);
            int ay = gameRandom(9);
            if (game.board[cellIndex(ax, ay)] == KindEmpty) {
                x = ax;
                y = ay;
                break;
            }
        }
        if (x < 0) {
            for (int sy = 0; sy < BoardSize && x < 0; ++sy) {
                for (int sx = 0; sx < BoardSize; ++sx) {
                    if (game.board[cellIndex(sx, sy)] == KindEmpty) {
                        x = sx;
                        y = sy;
                        break;
                    }
                }
            }
        }
        if (x < 0) {
            game.freeCount = 0;
            endGame();
            return;
        }
        int fresh = nextKind();
        --game.freeCount;
        game.board[cellIndex(x, y)] = static_cast<uint8_t>(kept[j] + 1);
        game.announced[j] = static_cast<uint8_t>(fresh - 1);
        CellMotion& m = cellMotion[cellIndex(x, y)];
        m.x = static_cast<float>(boardLayout.previewX[j]);
        m.y = static_cast<float>(boardLayout.previewY[j]);
        m.vx = 0.0f;
        m.vy = 0.0f;
        previewPos[j].x = -100.0f;
        previewPos[j].y = 0.0f;
        resolveLine(x, y);
    }
    if (game.freeCount <= 0) endGame();
}

void endGame() {
    if (game.gameOver == 1) return;
    game.gameOver = 1;
    if (currentScore() > currentBest()) currentBest() = currentScore();
    const int w = frameBuffer.width;
    const int h = frameBuffer.height;
    spawnEffect(EffectBanner, 0, BannerGameOver, static_cast<int16_t>(w / 2), static_cast<int16_t>(h / 2 - 22));
    if (currentBest() == currentScore()) {
        spawnEffect(EffectBanner, 0, BannerHighscore, static_cast<int16_t>(w / 2), static_cast<int16_t>(h / 2 + 12));
    }
}

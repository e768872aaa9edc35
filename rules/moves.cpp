// One turn of the game: path search, the move with its glide, the drop of three balls, game over.
#include "rules/moves.h"

#include "app/cues.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "rules/board.h"
#include "rules/lines.h"
#include "rules/specials.h"
#include "screen/view.h"

PathList pathList;

namespace {

constexpr int QueueSize = 128;

// The search runs on the board with a one-cell border that is never open and never reached, so
// neighbours are plain index steps: column-major, 11 cells per column.
constexpr int Pad = 11;
constexpr int PadCells = Pad * Pad;
constexpr int StepDown = 1, StepUp = -1, StepRight = Pad, StepLeft = -Pad;

inline int padIndex(int x, int y) { return (x + 1) * Pad + (y + 1); }

}  // namespace

bool findPath(int fx, int fy, int tx, int ty) {
    pathList.count = 0;
    // Coordinates come from replays and scripts too: anything off the board has no path.
    if (!onBoard(fx, fy) || !onBoard(tx, ty)) return false;
    if ((fx == tx && fy == ty) || kindAt(tx, ty) != KindEmpty) return false;

    int8_t distance[PadCells] = {};
    bool open[PadCells] = {};
    for (int x = 0; x < BoardSize; ++x) {
        for (int y = 0; y < BoardSize; ++y) open[padIndex(x, y)] = game.board[cellIndex(x, y)] == KindEmpty;
    }
    const int source = padIndex(fx, fy);
    const int target = padIndex(tx, ty);
    open[source] = false;
    open[target] = true;
    distance[source] = 1;

    // Each cell enters the ring at most once, so it never overflows.
    uint8_t queue[QueueSize];
    int head = 0, tail = 0;
    queue[tail++] = static_cast<uint8_t>(source);
    // Neighbours in search order: below, above, right, left.
    static const int searchSteps[4] = {StepDown, StepUp, StepRight, StepLeft};
    bool found = false;
    while (head != tail) {
        const int c = queue[head];
        head = (head + 1) % QueueSize;
        if (c == target) {
            found = true;
            break;
        }
        for (int step : searchSteps) {
            const int n = c + step;
            if (!open[n]) continue;
            distance[n] = static_cast<int8_t>(distance[c] + 1);
            open[n] = false;
            queue[tail] = static_cast<uint8_t>(n);
            tail = (tail + 1) % QueueSize;
        }
    }
    if (!found) return false;

    // Walk back from the target: left first, then up, right, down.
    static const int backSteps[4] = {StepLeft, StepUp, StepRight, StepDown};
    const int length = distance[target];
    int c = target;
    for (int i = length - 1; i >= 0; --i) {
        pathList.cells[i] = PathCell{static_cast<int16_t>(c / Pad - 1), static_cast<int16_t>(c % Pad - 1)};
        if (i == 0) break;
        const int here = distance[c];
        int next = -1;
        for (int step : backSteps) {
            const int d = distance[c + step];
            if (d > 0 && d < here) {
                next = c + step;
                break;
            }
        }
        if (next < 0) return false;   // cannot happen after a successful search
        c = next;
    }
    pathList.count = length;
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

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

}  // namespace

bool findPath(int fx, int fy, int tx, int ty) {
    pathList.count = 0;
    // Coordinates come from replays and scripts too: anything off the board has no path.
    if (!onBoard(fx, fy) || !onBoard(tx, ty)) return false;
    if ((fx == tx && fy == ty) || kindAt(tx, ty) != KindEmpty) return false;

    int8_t distance[CellCount];
    bool open[CellCount];
    for (int i = 0; i < CellCount; ++i) {
        distance[i] = 0;
        open[i] = game.board[i] == KindEmpty;
    }
    open[cellIndex(fx, fy)] = false;
    open[cellIndex(tx, ty)] = true;
    distance[cellIndex(fx, fy)] = 1;

    // Each cell enters the ring at most once, so it never overflows.
    uint8_t queueX[QueueSize], queueY[QueueSize];
    int head = 0, tail = 0;
    queueX[tail] = static_cast<uint8_t>(fx);
    queueY[tail] = static_cast<uint8_t>(fy);
    tail = (tail + 1) % QueueSize;

    static const int searchX[4] = {0, 0, 1, -1};
    static const int searchY[4] = {1, -1, 0, 0};
    bool found = false;
    while (head != tail) {
        int cx = queueX[head], cy = queueY[head];
        head = (head + 1) % QueueSize;
        if (cx == tx && cy == ty) {
            found = true;
            break;
        }
        for (int n = 0; n < 4; ++n) {
            int nx = cx + searchX[n], ny = cy + searchY[n];
            if (!onBoard(nx, ny) || !open[cellIndex(nx, ny)]) continue;
            distance[cellIndex(nx, ny)] = static_cast<int8_t>(distance[cellIndex(cx, cy)] + 1);
            open[cellIndex(nx, ny)] = false;
            queueX[tail] = static_cast<uint8_t>(nx);
            queueY[tail] = static_cast<uint8_t>(ny);
            tail = (tail + 1) % QueueSize;
        }
    }
    if (!found) return false;

    // Walk back from the target: left first, then up, right, down.
    static const int backX[4] = {-1, 0, 1, 0};
    static const int backY[4] = {0, -1, 0, 1};
    PathCell reversed[CellCount];
    int length = 0;
    int cx = tx, cy = ty;
    reversed[length++] = PathCell{static_cast<int16_t>(cx), static_cast<int16_t>(cy)};
    while (!(cx == fx && cy == fy)) {
        int here = distance[cellIndex(cx, cy)];
        bool stepped = false;
        for (int n = 0; n < 4; ++n) {
            int nx = cx + backX[n], ny = cy + backY[n];
            if (!onBoard(nx, ny)) continue;
            int d = distance[cellIndex(nx, ny)];
            if (d > 0 && d < here) {
                cx = nx;
                cy = ny;
                stepped = true;
                break;
            }
        }
        if (!stepped || length >= CellCount) return false;   // cannot happen after a successful search
        reversed[length++] = PathCell{static_cast<int16_t>(cx), static_cast<int16_t>(cy)};
    }
    for (int i = 0; i < length; ++i) pathList.cells[i] = reversed[length - 1 - i];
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

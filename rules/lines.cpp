// SPDX-License-Identifier: GPL-3.0-or-later
// Lines of five or more through one cell: finding, scoring and clearing them; single-ball removal.
#include "rules/lines.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "rules/board.h"
#include "rules/present.h"

const int lineStepX[5] = {0, 1, 0, 1, -1};
const int lineStepY[5] = {0, 0, 1, 1, 1};

namespace {

// The line colours a board byte counts for (none for bytes that are no kind).
inline unsigned coloursOf(uint8_t kind) { return kind < KindCount ? kindColourMask[kind] : 0u; }

}   // namespace

bool findLine(const Game& g, int x, int y, LineRun* run) {
    if (!onBoard(x, y)) return false;
    const uint8_t* board = g.state.board;
    const int cell = cellIndex(x, y);
    // Only the colours the ball itself counts for can make a line through it, in rising order.
    const unsigned ballColours = coloursOf(board[cell]);
    if (ballColours == 0) return false;
    // Per direction: the board index step (cells are x * 9 + y) and how many cells lie behind and ahead
    // of (x, y) before the edge, so the walks below need no bounds checks.
    const int last = BoardSize - 1;
    const int step[5] = {0, BoardSize, 1, BoardSize + 1, 1 - BoardSize};
    const int room[5][2] = {{0, 0},
                            {x, last - x},
                            {y, last - y},
                            {std::min(x, y), std::min(last - x, last - y)},
                            {std::min(last - x, y), std::min(x, last - y)}};
    LineRun best;
    for (unsigned colours = ballColours; colours != 0; colours &= colours - 1) {
        const unsigned bit = colours & (0u - colours);
        for (int direction = 1; direction <= 4; ++direction) {
            const int d = step[direction];
            int behind = 0;
            while (behind < room[direction][0] && (coloursOf(board[cell - (behind + 1) * d]) & bit)) ++behind;
            int ahead = 0;
            while (ahead < room[direction][1] && (coloursOf(board[cell + (ahead + 1) * d]) & bit)) ++ahead;
            const int count = behind + ahead + 1;
            // ">=": among runs of equal length the one found last wins.
            if (count >= 5 && count >= best.count) {
                const int dx = lineStepX[direction];
                const int dy = lineStepY[direction];
                best.startX = x - behind * dx;
                best.startY = y - behind * dy;
                best.endX = x + ahead * dx;
                best.endY = y + ahead * dy;
                best.colour = 1 + std::countr_zero(bit);
                best.direction = direction;
                best.count = count;
            }
        }
    }
    if (best.count == 0) return false;
    if (run) *run = best;
    return true;
}

bool resolveLine(Game& g, int x, int y) {
    LineRun run;
    if (!findLine(g, x, y, &run)) return false;
    if (g.shown) {
        presentWaitSettled(x, y);
        presentCue(u"Line");
    }

    const int dx = lineStepX[run.direction];
    const int dy = lineStepY[run.direction];
    int multiplier = 1;
    for (int i = 0; i < run.count; ++i) {
        int kind = kindAt(g, run.startX + i * dx, run.startY + i * dy);
        if (kind == KindTimes3 && multiplier < 3) multiplier = 3;
        if (kind == KindTimes6 && multiplier < 6) multiplier = 6;
        if (kind == KindTimes9 && multiplier < 9) multiplier = 9;
    }
    int32_t& score = currentScore(g);
    int32_t old = score;
    // Taken in 64 bits and kept within int32: a score near the limit stays there instead of wrapping.
    const int64_t sum = static_cast<int64_t>(old) + run.count * multiplier;
    int32_t now = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
    score = now;

    if (g.shown) {
        if (old < currentBest(g) && now >= currentBest(g)) presentBanner(BannerHighscore, BannerSpotHighscore);
        if (run.count >= 6 && run.count <= 9) presentBanner(run.count - 6, BannerSpotLine);
    }

    // Bombs go last, after every other ball of the line has vanished.
    for (int i = 0; i < run.count; ++i) {
        int cx = run.startX + i * dx, cy = run.startY + i * dy;
        if (kindAt(g, cx, cy) != KindBomb) clearCell(g, cx, cy, &run);
    }
    if (g.shown) presentFrames(4);
    for (int i = 0; i < run.count; ++i) {
        int cx = run.startX + i * dx, cy = run.startY + i * dy;
        if (kindAt(g, cx, cy) == KindBomb) clearCell(g, cx, cy, &run);
    }
    return true;
}

void clearCell(Game& g, int x, int y, const LineRun* run) {
    if (!onBoard(x, y) || kindAt(g, x, y) == KindEmpty) return;
    GameState& s = g.state;
    const int kind = s.board[cellIndex(x, y)];
    s.board[cellIndex(x, y)] = KindEmpty;
    if (s.freeCount < INT32_MAX) ++s.freeCount;

    if (kind == KindBomb && run) {
        // The colour sweep: every plain ball of the line's colour on the board, column by column.
        for (int i = 0; i < BoardSize; ++i) {
            for (int j = 0; j < BoardSize; ++j) {
                if (s.board[cellIndex(i, j)] == run->colour) {
                    if (g.shown) presentCue(u"Granade");
                    clearCell(g, i, j, nullptr);
                }
            }
        }
    }

    if (!g.shown) return;
    if (run) presentVanish(kind, x, y);
    else presentBlast(x, y);
    presentFrames(3);
}

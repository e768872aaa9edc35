// SPDX-License-Identifier: GPL-3.0-or-later
// The board view: the game screen's pictures, its per-frame drawing and the view state of the drawing.
#include <cstdlib>

#include "app/assets.h"
#include "app/frame.h"
#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "gfx/panels.h"
#include "persist/styles.h"
#include "replay/replaylog.h"
#include "rules/moves.h"
#include "screen/view.h"

// Draws one frame of the game screen from the running game and, in the same pass, advances what
// moves on it: ball springs, announced balls, cursor, shown score and effects. Motion is therefore
// counted in drawn frames, and drawing an extra frame speeds it up. Layout and pictures must be
// set up before the first frame; each frame then starts by dropping pictures whose asset data has
// gone. The rules' frame runners come through here as well, so a turn in progress looks the same
// as idle play.
DrawnPoint cursorPos = {200.0f, 200.0f};
int32_t displayedScore = 0;
GamePictures gamePictures;

namespace {

constexpr int TrailOpacity = 256;
constexpr int TrailSteps = 20;
constexpr int CursorSize = 28;
constexpr int SelectionFrameHeight = 24;
// Share of the remaining gap closed per frame: at 0.2, a gap of 100 pixels shrinks to 80, then 64,
// then 51.2.
constexpr float PreviewPull = 0.2f;
constexpr float CursorPull = 0.3f;

// Looks the picture's node up in the asset list by address and reads the node only once it is
// found there, because a node the store has released must not be dereferenced. The pixels must
// also still point 8 bytes into that node's data.
bool pictureLive(const Image* image) {
    if (!image || !image->node) return false;
    for (const AssetNode* node = assetList; node; node = node->next) {
        if (node == image->node) return node->data && image->pixels == reinterpret_cast<uint16_t*>(node->data + 8);
    }
    return false;
}

// Releases a picture of ours. When the asset store has already released everything (a restart in the
// same process), only the record is left to free.
void releasePicture(Image*& image) {
    if (!image) return;
    if (pictureLive(image)) {
        freeImage(image);
    } else {
        std::free(image);
    }
    image = nullptr;
}

// The shared pictures are handed out through other screens' pointers; ours are the ones we loaded.
Image* sharedSmallFont = nullptr;
Image* sharedLargeFont = nullptr;
Image* sharedPanel = nullptr;
Image* sharedMenuBar = nullptr;
Image* sharedMenuBarSelected = nullptr;

// The published pointer is compared before the release, which nulls ours. If another screen has
// put its own picture there, that pointer stays as it is.
void releaseShared(Image*& ours, Image*& published) {
    if (published == ours) published = nullptr;
    releasePicture(ours);
}

// The explosion strip is left out: initEffects loads it separately and keeps it when the game
// screen is set up again.
void releaseGamePictures() {
    releasePicture(gamePictures.balls);
    releasePicture(gamePictures.tiles);
    releasePicture(gamePictures.paths);
    releasePicture(gamePictures.cursor);
    releasePicture(gamePictures.selection);
    releasePicture(gamePictures.onlineLight);
    releaseShared(sharedSmallFont, smallFont);
    releaseShared(sharedLargeFont, largeFont);
    releaseShared(sharedPanel, panelPicture);
    releaseShared(sharedMenuBar, menuBarPicture);
    releaseShared(sharedMenuBarSelected, menuBarSelectedPicture);
}

// A style from the save file may be anything: outside its range the first style is used.
int32_t styleIndex(int32_t style, int32_t count) { return style >= 0 && style < count ? style : 0; }

// Moves a drawn point `pull` of the way to (tx, ty); the product and the sum in double.
void pullToward(DrawnPoint& p, int32_t tx, int32_t ty, float pull) {
    const float dx = static_cast<float>(tx) - p.x;
    const float dy = static_cast<float>(ty) - p.y;
    p.x = static_cast<float>(static_cast<double>(p.x) + static_cast<double>(pull) * static_cast<double>(dx));
    p.y = static_cast<float>(static_cast<double>(p.y) + static_cast<double>(pull) * static_cast<double>(dy));
}

void paintBlack() { fillRect(0, 0, frameBuffer.width, frameBuffer.height, 0); }

// Occupied cells alone step their springs, so a ball moves only while frames are drawn;
// waitSettled relies on this. The position before the step is kept as the other end of the trail.
void drawBalls(int pulse) {
    const int cell = boardLayout.cellSize;
    for (int y = 0; y < BoardSize; ++y) {
        for (int x = 0; x < BoardSize; ++x) {
            const int kind = game.board[cellIndex(x, y)];
            if (kind == KindEmpty) continue;
            CellMotion& m = cellMotion[cellIndex(x, y)];
            const int32_t prevX = truncatePosition(m.x);
            const int32_t prevY = truncatePosition(m.y);
            springStep(&m, cellScreenX(x), cellScreenY(y));
            const int32_t bx = truncatePosition(m.x);
            const int32_t by = truncatePosition(m.y);
            // Kinds start at 1 while sheet rows start at 0, so kind 3 is read from row 2.
            const int sourceY = (kind - 1) * cell;
            drawTrail(bx, by, cell, cell, 0, sourceY, gamePictures.balls, prevX, prevY, TrailOpacity, TrailSteps);
            if (x == game.cursorX && y == game.cursorY)
                drawAdditive(bx, by, cell, cell, 0, sourceY, gamePictures.balls, pulse);
        }
    }
}

void drawAnnounced() {
    const int cell = boardLayout.cellSize;
    for (int j = 0; j < 3; ++j) {
        DrawnPoint& p = previewPos[j];
        const int32_t prevX = truncatePosition(p.x);
        const int32_t prevY = truncatePosition(p.y);
        pullToward(p, boardLayout.previewX[j], boardLayout.previewY[j], PreviewPull);
        // Announced balls are stored as kind minus one, which is already the sheet row, so nothing
        // is subtracted here.
        drawTrail(truncatePosition(p.x), truncatePosition(p.y), cell, cell, 0, game.announced[j] * cell,
                  gamePictures.balls, prevX, prevY, TrailOpacity, TrailSteps);
    }
}

void drawCursor() {
    // Centres the 28-pixel cursor on its cell: with 24-pixel cells it starts 2 pixels further left
    // and up.
    const int32_t inset = (CursorSize - boardLayout.cellSize) / 2;
    const int32_t prevX = truncatePosition(cursorPos.x);
    const int32_t prevY = truncatePosition(cursorPos.y);
    pullToward(cursorPos, cellScreenX(game.cursorX) - inset, cellScreenY(game.cursorY) - inset, CursorPull);
    const int style = styleIndex(visualStyles.cursor, CursorStyleCount);
    drawTrail(truncatePosition(cursorPos.x), truncatePosition(cursorPos.y), CursorSize, CursorSize, 0,
              style * CursorSize, gamePictures.cursor, prevX, prevY, TrailOpacity, TrailSteps);
}

// 11 per frame while the gap exceeds 10, then 1 per frame.
void rollScore() {
    const int32_t actual = currentScore();
    // The gap in 64 bits: any two int32 scores have a difference that fits there.
    const int64_t gap = static_cast<int64_t>(actual) - displayedScore;
    // The gap is not recomputed before the single step below, and the total still never
    // overshoots: the smallest gap that gets here, 11, is closed exactly by 10 + 1. From 0 to 25
    // the display shows 11, 22, 23, 24, 25.
    if (gap > 10) displayedScore += 10;
    if (gap < -10) displayedScore -= 10;
    if (displayedScore < actual) {
        ++displayedScore;
    } else if (displayedScore > actual) {
        --displayedScore;
    }
}

}   // namespace

// Clamps first, since converting a float outside the int32 range is undefined. The fraction is cut
// toward zero: 100.9 already counts as 100, but 99.9 is still 99.
int32_t truncatePosition(float value) {
    if (!(value > -1.0e9f)) return -1000000000;   // NaN too
    if (value > 1.0e9f) return 1000000000;
    return static_cast<int32_t>(value);
}

void forgetStalePictures() {
    // One picture stands for the whole set, which is loaded together; tiles are asked when there
    // is no ball sheet. The explosion strip has its own lifetime and is checked by itself.
    Image* probe = gamePictures.balls ? gamePictures.balls : gamePictures.tiles;
    if (probe && !pictureLive(probe)) releaseGamePictures();
    if (gamePictures.explosion && !pictureLive(gamePictures.explosion)) releasePicture(gamePictures.explosion);
}

void resetGameView() {
    for (DrawnPoint& p : previewPos) p = DrawnPoint{};
    cursorPos = {200.0f, 200.0f};
    displayedScore = 0;
}

void initGameScreen() {
    // The layout comes first because it supplies the sheet numbers loaded below. Releasing the old
    // set before loading lets this run again without leaking it.
    selectBoardLayout();
    releaseGamePictures();
    gamePictures.balls = loadImage(boardLayout.ballSheet);
    gamePictures.tiles = loadImage(boardLayout.tileSheet);
    gamePictures.paths = loadImage(boardLayout.pathSheet);
    gamePictures.cursor = loadImage(16);
    gamePictures.selection = loadImage(17);
    gamePictures.onlineLight = loadImage(2);
    smallFont = sharedSmallFont = loadImage(7);
    largeFont = sharedLargeFont = loadImage(8);
    panelPicture = sharedPanel = loadImage(80);
    menuBarPicture = sharedMenuBar = loadImage(81);
    menuBarSelectedPicture = sharedMenuBarSelected = loadImage(82);
    initBoard();
    initReplayLog();
    // Set last: until then runFrames and waitSettled return at once, so no frame is drawn with
    // half the screen set up.
    viewAttached = true;
}

void drawGameFrame() {
    forgetStalePictures();
    const int cell = boardLayout.cellSize;
    const int boardX = boardLayout.originX;
    const int boardY = boardLayout.originY;
    const int boardSide = BoardSize * cell;
    const int f = frameCounter & 31;

    paintAround(boardX, boardY, boardSide, boardSide, paintBlack);
    drawTiled(boardX, boardY, boardSide, boardSide, 0, styleIndex(visualStyles.tile, TileStyleCount) * cell, cell, cell,
              gamePictures.tiles, 0, 0);

    if (game.selected) {
        // A saw-tooth from 124 down to 0 every 32 frames; at 0 the marker is not drawn.
        drawFaded(cellScreenX(game.selX), cellScreenY(game.selY), cell, cell, 0,
                  styleIndex(visualStyles.select, SelectStyleCount) * SelectionFrameHeight, gamePictures.selection,
                  4 * (31 - f));
        const int count = pathList.count < 0 ? 0 : (pathList.count > CellCount ? CellCount : pathList.count);
        const int pathY = styleIndex(visualStyles.path, PathStyleCount) * cell;
        for (int i = 0; i < count; ++i) {
            drawHalfBlend(cellScreenX(pathList.cells[i].x), cellScreenY(pathList.cells[i].y), cell, cell, 0, pathY,
                          gamePictures.paths);
        }
    }

    drawBalls(31 - f);
    drawAnnounced();
    drawCursor();
    rollScore();
    drawLargeNumber(boardLayout.scoreRightX, boardLayout.scoreTopY, displayedScore);
    tickEffects();
}

void drawMovingBall(int kind, int32_t fromX, int32_t fromY, int32_t x, int32_t y) {
    // Any other kind would select a row outside the ball sheet.
    if (kind <= KindEmpty || kind >= KindCount) return;
    const int cell = boardLayout.cellSize;
    drawTrail(x, y, cell, cell, 0, (kind - 1) * cell, gamePictures.balls, fromX, fromY, TrailOpacity, TrailSteps);
}

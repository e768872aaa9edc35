// SPDX-License-Identifier: GPL-3.0-or-later
// The game screen: board layout, pictures, view state, effect pool, springs and the frame runners.
//
// Main loop use: at start-up initEffects() (before the title screen), then initGameScreen() (after the
// layout mode is known; it takes the layout itself and runs initBoard and initReplayLog); each frame of
// the game screen: playStep() (screen/controls.h), beginFrame(), drawGameFrame(), endFrame(). The
// headless dump adds the game's keys with appendGameDump(out) (app/dump.h). Tests restarting in one process can put
// the view back to its program-start values with resetGameView().
#pragma once

#include <cstdint>
#include <string>

#include "rules/board.h"
#include "rules/present.h"

struct Image;

// Per-screen-size layout of the game screen (chosen by layoutMode).
struct BoardLayout {
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t cellSize = 0;
    int32_t scoreRightX = 0;
    int32_t scoreTopY = 0;
    int32_t previewX[3] = {};
    int32_t previewY[3] = {};
    int32_t ballSheet = 0;
    int32_t tileSheet = 0;
    int32_t pathSheet = 0;
};

extern const BoardLayout boardLayouts[4];
extern BoardLayout boardLayout;   // the one in use

// Takes the layout for layoutMode (a value outside 0..3 takes layout 1).
void selectBoardLayout();
// Nominal screen position of a cell's top-left corner.
int32_t cellScreenX(int x);
int32_t cellScreenY(int y);

// Drawn positions of the three announced balls.
struct DrawnPoint {
    float x = 0.0f;
    float y = 0.0f;
};
extern DrawnPoint previewPos[3];
// Drawn position of the cursor picture; (200, 200) at program start.
extern DrawnPoint cursorPos;
// The value the score counter shows; rolls toward the current mode's score, never reset by a new game.
extern int32_t displayedScore;

// The game screen's pictures (null when missing: that piece is simply not drawn).
struct GamePictures {
    Image* balls = nullptr;         // ball sheet for the cell size, one row per kind code - 1
    Image* tiles = nullptr;         // six board tile styles
    Image* paths = nullptr;         // four path mark styles
    Image* cursor = nullptr;        // 16: four 28 x 28 cursor frames
    Image* selection = nullptr;     // 17: four selection marker styles
    Image* explosion = nullptr;     // 48: eight 24 x 24 frames side by side
    Image* onlineLight = nullptr;   // 2: the online screens' light segment and arrows
};
extern GamePictures gamePictures;

// Loads the explosion strip (once) and frees every effect slot. Before the title screen.
void initEffects();
// Layout for layoutMode, the game screen's pictures and the fonts and panels other screens share
// (smallFont, largeFont, panelPicture, menuBarPicture, menuBarSelectedPicture), then the board, the
// replay log, and attaches the view. Pictures of an earlier call are released first.
void initGameScreen();
// The view's program-start values: preview and cursor positions, displayed score (tests).
void resetGameView();
// One frame of the game screen (not presented).
void drawGameFrame();
// When the asset store was emptied under the game screen (a restart inside one process), forgets the
// pictures whose pixels went with it, so nothing reads freed memory until the next initGameScreen.
void forgetStalePictures();
// A drawn position truncated toward zero, held inside +-1e9 (NaN gives the low end).
int32_t truncatePosition(float value);

// ---- Effects ----

enum EffectKind : uint8_t {
    EffectVanish = 0,           // (x, y) a cell; param the ball's kind code
    EffectCellExplosion = 1,    // (x, y) a cell
    EffectPointExplosion = 2,   // (x, y) a screen point
    EffectBanner = 4,           // (x, y) centre x and top y; param the banner number
};

struct Effect {
    uint8_t kind = 0;
    uint8_t remaining = 0;   // frames still to draw; 0 = slot free
    uint8_t delay = 0;       // frames to wait before the first drawing
    uint8_t param = 0;       // vanish: ball sheet row; banner: banner number
    int16_t x = 0;
    int16_t y = 0;
};

constexpr int EffectSlotCount = 80;
extern Effect effectPool[EffectSlotCount];

// Frees all slots (and forgets the banner log); loads nothing.
void initEffectPool();
void spawnEffect(int kind, int delay, int param, int16_t x, int16_t y);
// Advances every live effect by one frame and draws it (vanish, explosion, banner).
void tickEffects();
// The text of banner number n ("" outside 0..5).
const char* bannerText(int number);

// Banner log: every banner started, numbered from 0 in order. bannerMark() is the number of banners
// started so far; bannerSince() copies the numbers of those started at or after mark (up to max, the
// most recent 256 are kept) and returns how many it copied.
uint32_t bannerMark();
int bannerSince(uint32_t mark, int* numbers, int max);

// ---- Motion and frames ----

// A ball's drawn position and velocity in screen pixels; one per cell, same index as the board.
struct CellMotion {
    float x = 0.0f;
    float y = 0.0f;
    float vx = 0.0f;
    float vy = 0.0f;
};
extern CellMotion cellMotion[CellCount];

// The rules' steps on screen (app/present.cpp hands them over): a blast with its shock wave pushing the
// balls around (x, y) outwards; a banner at its spot; a moved ball's glide along g.path, which leaves it
// with its landing motion in cell (tx, ty); announced ball `slot` starting its fall into (x, y) (the
// preview shows the slot empty); every ball's motion back to program start.
void showBlast(int x, int y);
void showBanner(int number, int spot);
void showGlide(const Game& g, int kind, int fx, int fy, int tx, int ty);
void showDrop(int slot, int x, int y);
void resetBallMotion();

// The start-up board: every ball's drawn position scattered over the screen (the other generator), then
// the running game's board emptied (clearBoard).
void initBoard();

// One frame of a ball's spring toward (tx, ty).
void springStep(CellMotion* motion, int32_t tx, int32_t ty);

// True while the game screen shows the rules' frames; with false, the frame runners return at once.
extern bool viewAttached;

// n frames of the game screen.
void runFrames(int n);
// Runs frames until the ball of cell (x, y) is drawn exactly on its cell.
void waitSettled(int x, int y);

// Cursor input during the rules' frames (screen/controls.h).
void updateCursor();
// The ball in flight during a move: kind, its position before and after this frame's spring step.
void drawMovingBall(int kind, int32_t fromX, int32_t fromY, int32_t x, int32_t y);

// SPDX-License-Identifier: GPL-3.0-or-later
// What a shown game reports while it changes: sounds, effects, the glide of a moved ball, the frames
// between steps. Declared here, defined by app/present.cpp (which hands them to the game screen and the
// cues), by the simulator's own (tools/sim/present.cpp) or, in programs with no screen, by the silent set
// (rules/silent/present.cpp); the program's link chooses. Only a Game with `shown` set makes these calls,
// in the order its steps happen.
#pragma once

struct Game;

enum BannerNumber {
    BannerNeat = 0,
    BannerNice = 1,
    BannerAwesome = 2,
    BannerFullLine = 3,
    BannerHighscore = 4,
    BannerGameOver = 5,
};

// Where a banner stands on the game screen.
enum BannerSpot {
    BannerSpotHighscore = 0,       // a new best reached by a line: upper third
    BannerSpotLine = 1,            // a long line's praise: the middle
    BannerSpotGameOver = 2,        // "Game Over"
    BannerSpotBelowGameOver = 3,   // a best that ends the game, below "Game Over"
};

// A sound cue by name.
void presentCue(const char16_t* name);
// n frames of the game screen.
void presentFrames(int n);
// Frames until the ball of cell (x, y) stands on its cell.
void presentWaitSettled(int x, int y);
// The ball of kind `kind` at cell (x, y) vanishes in a line (or under the paint bucket).
void presentVanish(int kind, int x, int y);
// The ball at cell (x, y) blows up; the balls around it are thrown outwards.
void presentBlast(int x, int y);
void presentBanner(int number, int spot);
// The ball of kind `kind` glides from (fx, fy) along g.path to (tx, ty) and lands with a sound; the
// board holds neither cell's ball meanwhile.
void presentGlide(const Game& g, int kind, int fx, int fy, int tx, int ty);
// Announced ball number `slot` (0..2) drops into cell (x, y).
void presentDrop(int slot, int x, int y);
// A new game starts (its generator state and mode are set, nothing drawn yet).
void presentNewGame(const Game& g);
// The running game went back to its program-start values (the view's ball motion with it).
void presentReset();

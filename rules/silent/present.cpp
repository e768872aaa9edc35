// SPDX-License-Identifier: GPL-3.0-or-later
// The presentation of programs with no screen (the server): a shown game's steps go nowhere.
#include "rules/present.h"

void presentCue(const char16_t*) {}
void presentFrames(int) {}
void presentWaitSettled(int, int) {}
void presentVanish(int, int, int) {}
void presentBlast(int, int) {}
void presentBanner(int, int) {}
void presentGlide(const Game&, int, int, int, int, int) {}
void presentDrop(int, int, int) {}
void presentNewGame(const Game&) {}
void presentReset() {}

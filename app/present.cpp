// SPDX-License-Identifier: GPL-3.0-or-later
// The running game's steps handed to the cues, the game screen and the replay record.
#include "rules/present.h"

#include "app/cues.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "screen/view.h"

void presentCue(const char16_t* name) { playCue(name); }

void presentFrames(int n) { runFrames(n); }

void presentWaitSettled(int x, int y) { waitSettled(x, y); }

// Both coordinates are narrowed to 16 bits, so they must lie within -32768 to 32767 to arrive
// unchanged.
void presentVanish(int kind, int x, int y) {
    spawnEffect(EffectVanish, 0, kind, static_cast<int16_t>(x), static_cast<int16_t>(y));
}

void presentBlast(int x, int y) { showBlast(x, y); }

void presentBanner(int number, int spot) { showBanner(number, spot); }

// The cue is requested after showGlide returns, so whatever that call does comes before the sound.
void presentGlide(const Game& g, int kind, int fx, int fy, int tx, int ty) {
    showGlide(g, kind, fx, fy, tx, ty);
    playCue(u"PlaceBall");
}

void presentDrop(int slot, int x, int y) { showDrop(slot, x, y); }

// The game argument is ignored; the log is started without being handed any state.
void presentNewGame(const Game&) { startReplayLog(); }

void presentReset() { resetBallMotion(); }

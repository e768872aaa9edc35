// SPDX-License-Identifier: GPL-3.0-or-later
// The rules with no view attached: the one start-up that the simulator, the tests and the benchmarks share.
#include "app/alone.h"

#include "app/cues.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "screen/view.h"

void startRulesAlone(bool seeded) {
    layoutMode = 1;
    selectBoardLayout();
    resizeFrameBufferTo(240, 320, 294);
    viewAttached = false;
    resetGameState();
    gameRandomSeeded = seeded;
    initEffectPool();
    initReplayLog();
    cueHistory.clear();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The rules with no view attached: the one start-up that the simulator, the tests and the benchmarks share.
#pragma once

// Layout 1 with its 240 x 294 game area, no view, a reset game state, effects and replay log, no cues.
// seeded says whether the game generator counts as seeded (its state, 0 after the reset, is then used
// as it stands).
void startRulesAlone(bool seeded);

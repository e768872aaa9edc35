// SPDX-License-Identifier: GPL-3.0-or-later
// The animated title shown once at start-up: logo, bouncing balls, bursts and a final shower of explosions.
#pragma once

constexpr int TitleFrameCount = 300;

// Runs the title for 300 frames or until a key, a soft key, a tap or a quit request ends it.
void runTitleScreen();

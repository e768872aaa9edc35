// SPDX-License-Identifier: GPL-3.0-or-later
// Process start-up, the main loop of the game screen, and shutdown.
#pragma once

// The process entry after the backend has parsed its options; returns the exit code (0).
int runApplication();
void mainLoop();

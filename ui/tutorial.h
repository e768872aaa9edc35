// SPDX-License-Identifier: GPL-3.0-or-later
// The scripted tutorial: 53 steps that set up positions, explain them and ask for moves on the real board.
#pragma once

#include <cstdint>

constexpr int TutorialStepCount = 53;

// Targets of an action step besides a single cell.
constexpr int TargetAnyCell = -1;
constexpr int TargetAnyBall = -2;
constexpr int TargetEmptyCell = -3;

// The script step running (1..53); 0 when no tutorial runs.
extern int tutorialStep;

// Runs the whole script: ends the running game first, sets the mode's best score aside meanwhile and
// starts a new game at the end, whether completed or left with "Exit" (or a quit request).
void runTutorial();
// Empties the board and brings every cell's motion to rest on its cell; no announced balls, no selection,
// no path. Scores, cursor, freeCount and gameOver stay.
void tutorialClearBoard();
// The three announced balls fly from the preview onto the three cells; announced itself stays.
void tutorialDropNext(int c1, int r1, int c2, int r2, int c3, int r3);
// A message box over the board with "OK" and "Exit"; returns 1 to leave the tutorial, 0 to go on.
int tutorialMessage(const char* text);
// An action step: waits until the confirm lands on the target (a cell, or TargetAnyCell / TargetAnyBall /
// TargetEmptyCell in both coordinates), then performs it. "Hint" repeats the text (null: no text, no hint);
// "Exit" or a quit request returns 1, done returns 0.
int tutorialAwaitClick(int targetColumn, int targetRow, const char* text);

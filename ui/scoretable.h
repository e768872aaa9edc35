// SPDX-License-Identifier: GPL-3.0-or-later
// The best scores box, the world score table screen and the nickname dialog.
#pragma once

#include <cstdint>
#include <string>

#include "online/scorerequest.h"

// The score screen, opened by the main menu's "highscores".
void showScores();
// True when a valid nickname exists afterwards, asking for it once if it is empty.
bool ensureNickname();
// The text-entry dialog: stores the typed text (at most 15 characters) as the candidate nickname;
// false when the player cancelled.
bool nicknameDialog();

// The header line of a mode: its name and place + 1 as an ordinal ("Standard 12th"); text holds 48 bytes.
void formatScoreHeader(char* text, int mode, int32_t place);
// Content height and the largest scroll offset of the table screen for the visible height t.
int32_t scoreContentHeight(const ScoreTable tables[ScoreModeCount]);
int32_t scoreMaxScroll(const ScoreTable tables[ScoreModeCount], int32_t visibleHeight);

// While the table screen runs: its tables and scroll offset (null otherwise), for the headless dump.
extern const ScoreTable* runningScoreTables;
extern int32_t runningScoreScroll;

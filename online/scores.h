// The best scores, the world score table and the player's nickname.
#pragma once

// The score screen, opened by the main menu's "highscores".
void showScores();
// True when a valid nickname exists afterwards, asking for it once if it is empty.
bool ensureNickname();

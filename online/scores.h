// The best scores, the world score table and the player's nickname.
#pragma once

#include <cstdint>
#include <string>

// The score screen, opened by the main menu's "highscores".
void showScores();
// True when a valid nickname exists afterwards, asking for it once if it is empty.
bool ensureNickname();
// The text-entry dialog: stores the typed text (at most 15 characters) as the candidate nickname;
// false when the player cancelled.
bool nicknameDialog();

// One row of the world table; standing counted from 0.
struct ScoreRow {
    int32_t standing = 0;
    int32_t score = 0;
    char name[16] = {};
};

// One mode's part of the reply: the player's place (from 0) and the rows.
struct ScoreTable {
    int32_t place = 0;
    int32_t count = 0;
    ScoreRow* rows = nullptr;
};

constexpr int ScoreModeCount = 3;
constexpr int32_t MaxScoreRows = 1000;   // a larger count per mode is a broken reply

// Reads the reply after its "MarboloOK" word: place, count and rows per mode, then "MarboloEND".
// 1 on success (tables filled; release them with releaseScoreTables), 0 on a broken reply ("Server error"),
// -1 when the rows could not be allocated; on failure nothing stays allocated.
int readScoreTables(ScoreTable tables[ScoreModeCount]);
void releaseScoreTables(ScoreTable tables[ScoreModeCount]);
// The header line of a mode: its name and place + 1 as an ordinal ("Standard 12th"); text holds 48 bytes.
void formatScoreHeader(char* text, int mode, int32_t place);
// Content height and the largest scroll offset of the table screen for the visible height t.
int32_t scoreContentHeight(const ScoreTable tables[ScoreModeCount]);
int32_t scoreMaxScroll(const ScoreTable tables[ScoreModeCount], int32_t visibleHeight);

// While the table screen runs: its tables and scroll offset (null otherwise), for the headless dump.
extern const ScoreTable* runningScoreTables;
extern int32_t runningScoreScroll;

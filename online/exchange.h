// SPDX-License-Identifier: GPL-3.0-or-later
// Sharing replays through the server: upload, the online list, download.
#pragma once

#include <cstdint>

struct ReplayRecord;

// Uploads the record (its nickname is set to the player's when empty) and tells the player the outcome.
void uploadReplay(ReplayRecord* record);
// Sends a best game under the player's nickname (the record's nickname is set to it) with no message of
// its own: proven (the server's world table holds it, or an equal or better game of the player's),
// refused for another reason, refused because the nickname belongs to another owner, or stopped (cancelled
// or no connection; the player was told).
enum BestUpload { BestUploadProven, BestUploadRefused, BestUploadNicknameTaken, BestUploadStopped };
BestUpload sendBestGame(ReplayRecord* record);
// After the reply's first word: the rest of its words, joined by single blanks (text holds size bytes).
void readReplyRest(char* text, int size);
// True when a refusal's reason says the nickname belongs to another owner code.
bool reasonIsNicknameTaken(const char* rest);

// Fetches and shows the list of uploaded replays; the chosen replay's id + 1, or 0.
int browseOnlineReplays();
// Lets the player choose an uploaded replay and downloads it; a new record the caller owns, or null.
ReplayRecord* downloadReplay();
// Downloads the uploaded replay with this id and checks it as downloadReplay does; null (the player told
// why) when it cannot be had.
ReplayRecord* downloadReplayById(int32_t id);

// One row of the online list: an uploaded replay as the server describes it.
struct OnlineRow {
    int32_t score = 0;
    char name[16] = {};
    int32_t mode = 0;   // 0..2 (rows with another mode are refused before the list is shown)
    int32_t id = 0;
};

constexpr int OnlineListMaxRows = 1000;   // a longer list is refused as a server error
constexpr int OnlineRowHeight = 24;

// The list screen over rows already read ("View" / "Cancel"); the chosen row's index, or -1 when the
// player cancelled or the program is quitting.
int runOnlineList(const OnlineRow* rows, int count);

// The list screen's state while it runs (for the headless dump); rows is null when no list runs.
struct OnlineListView {
    const OnlineRow* rows = nullptr;
    int count = 0;
    int chosen = 0;
    int scroll = 0;
};
extern OnlineListView onlineListView;

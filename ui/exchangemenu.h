// SPDX-License-Identifier: GPL-3.0-or-later
// The replay exchange as the player sees it: the upload and its outcome, the online list, the download.
#pragma once

#include <cstdint>

#include "online/exchange.h"

struct ReplayRecord;

// Uploads the record (its nickname is set to the player's when empty) and tells the player the outcome.
void uploadReplay(ReplayRecord* record);

// Fetches and shows the list of uploaded replays; the chosen replay's id + 1, or 0.
int browseOnlineReplays();
// Lets the player choose an uploaded replay and downloads it; a new record the caller owns, or null.
ReplayRecord* downloadReplay();
// Downloads the uploaded replay with this id and checks it as downloadReplay does; null (the player told
// why) when it cannot be had.
ReplayRecord* downloadReplayById(int32_t id);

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

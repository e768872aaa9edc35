// Sharing replays through the server: upload, the online list, download.
#pragma once

struct ReplayRecord;

// Uploads the record (its nickname is set to the player's when empty) and tells the player the outcome.
void uploadReplay(ReplayRecord* record);
// Fetches and shows the list of uploaded replays; the chosen replay's id + 1, or 0.
int browseOnlineReplays();
// Lets the player choose an uploaded replay and downloads it; a new record the caller owns, or null.
ReplayRecord* downloadReplay();

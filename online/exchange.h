// SPDX-License-Identifier: GPL-3.0-or-later
// Sharing replays through the server: the upload request, the list and download replies read and checked.
#pragma once

#include <cstdint>

struct ReplayRecord;

// Sends the record's upload request (under its own nickname, which must be set); true when a reply is
// ready to read.
bool sendUpload(const ReplayRecord& record);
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

// What reading a reply of the exchange came to. The reply is closed in every case.
enum OnlineReply {
    OnlineReplyRead,          // what was asked for is there
    OnlineReplyEmpty,         // the list holds no replays
    OnlineReplyServerError,   // not the reply of a working server
    OnlineReplyCorrupt,       // a row or replay the game refuses
    OnlineReplyNoMemory,
};

// One row of the online list: an uploaded replay as the server describes it.
struct OnlineRow {
    int32_t score = 0;
    char name[16] = {};
    int32_t mode = 0;   // 0..2 (rows with another mode are refused before the list is shown)
    int32_t id = 0;
};

constexpr int OnlineListMaxRows = 1000;   // a longer list is refused as a server error

// The list request's query.
constexpr char OnlineListQuery[] = "?z=2";
// Reads the list reply; when read, *rows holds *count rows (1..OnlineListMaxRows), released with delete[].
OnlineReply readOnlineList(OnlineRow** rows, int32_t* count);

// The download request for the uploaded replay with this id (id >= 0), masked with a number drawn from
// the shell's generator.
constexpr int DownloadRequestSize = 96;
void buildDownloadRequest(int32_t id, char request[DownloadRequestSize]);
// Reads the download reply; when read, *record is a new record the caller owns, which the rules accept
// move by move and which reaches its recorded score.
OnlineReply readDownloadedReplay(ReplayRecord** record);

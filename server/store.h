// Where the server keeps nicknames, best scores and kept replays: SQLite or PostgreSQL behind one set of calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Store;

constexpr int StoreModes = 3;

enum StoreResult {
    StoreOk = 0,
    StoreNicknameTaken,   // the nickname belongs to another owner code
    StoreNotInTop,        // the replay would not be among the top rows of its mode
    StoreUnknownId,
    StoreFailed,          // the database refused or could not be reached
};

struct StoreScoreRow {
    int32_t score = 0;
    std::string name;
};

struct StoreTable {
    int32_t place = 0;                 // players ahead of the submitting one (ties: who reached it first)
    std::vector<StoreScoreRow> rows;   // best first
};

struct StoreReplayRow {
    int32_t score = 0;
    std::string name;
    int32_t mode = 0;
    int32_t id = 0;
};

struct StoreNewReplay {
    int32_t mode = 0;
    int32_t score = 0;
    std::string nickname;
    uint32_t ownerCode = 0;
    int32_t byteCount = 0;
    std::string letters;   // the scrambled payload exactly as uploaded
};

// "sqlite:PATH" or a PostgreSQL URI. Creates or upgrades the schema in one transaction and trims every
// mode's replays to top. connections: the most database connections held at once (one per worker).
// Null with *error on failure.
Store* openStore(const std::string& url, int connections, int top, std::string* error);
void closeStore(Store* store);
bool storeIsPostgres(const Store* store);

// Claims the nickname for the owner code, keeps each mode's best ever (scores of 0 are not entered) and
// reads back the player's place and the top rows of every mode.
StoreResult storeSubmitScores(Store* store, const std::string& nickname, uint32_t ownerCode,
                              const int32_t scores[StoreModes], int top, StoreTable tables[StoreModes]);
// The top rows of every mode (places 0), for the web page.
StoreResult storeReadTables(Store* store, int top, StoreTable tables[StoreModes]);
// Keeps a verified replay when it ranks among the top of its mode (ties: the earlier one ranks first) and
// trims the mode to top rows in the same transaction. An identical replay already kept counts as kept.
StoreResult storeKeepReplay(Store* store, const StoreNewReplay& replay, int top, int32_t* id);
// Every kept replay, best first (at most 1,000).
StoreResult storeListReplays(Store* store, std::vector<StoreReplayRow>* rows);
StoreResult storeFetchReplay(Store* store, int32_t id, int32_t* byteCount, std::string* letters);

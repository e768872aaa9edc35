// SPDX-License-Identifier: GPL-3.0-or-later
// Where the server keeps nicknames, best scores and kept replays: SQLite or PostgreSQL behind one set of calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct Store;

constexpr int StoreModes = 3;
constexpr int32_t StoreMaxScore = 1000000;   // the highest score a row can hold

enum StoreResult {
    StoreOk = 0,
    StoreNicknameTaken,   // the nickname belongs to another owner code
    StoreNotInTop,        // the replay would not be among the top rows of its mode
    StoreUnknownId,
    StoreBanned,       // the nickname is banned (admin ban)
    StoreFailed,       // the database refused or could not be reached
    StoreWouldWrite,   // storeSubmitScoresReading only: the answer needs a write or a wait; ask storeSubmitScores
};

struct StoreScoreRow {
    int32_t score = 0;
    std::string name;
    int32_t replayId = 0;   // the kept replay that proves the row
};

struct StoreTable {
    int32_t place = 0;                 // players ahead of the submitting one (ties: who reached it first)
    std::vector<StoreScoreRow> rows;   // best first (storeReadTables only)
    // The same rows as the score reply writes them ("index score name" lines), shared by every reply
    // until the world table changes.
    int32_t rowCount = 0;
    std::shared_ptr<const std::string> rowLines;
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
// What the database held that the server's settings disagree with (replays beyond --top), one line each.
const std::vector<std::string>& storeWarnings(const Store* store);
// The schema this server makes and reads (marbolo_schema.version).
int storeSchemaVersion();

// The world table holds one row per nickname and mode: the best score a verified replay of that nickname
// (and its owner) reached. A score request makes no row: it claims a nickname nobody holds yet for its owner
// code, and reads the player's place and the top rows of every mode. The place is that of the better of the player's
// verified best and the claimed score; a claim above the verified best is placed behind every equal verified score and
// never becomes a row. StoreNicknameTaken when the nickname belongs to another owner code. Fills rowCount and rowLines,
// not rows.
StoreResult storeSubmitScores(Store* store, const std::string& nickname, uint32_t ownerCode,
                              const int32_t scores[StoreModes], int top, StoreTable tables[StoreModes]);
// The same answer without writing and without waiting for a writer, for a caller that must not block (an HTTP
// poll thread): on a SQLite store, from a read-only connection of the calling thread's own (WAL readers never
// wait for the writer). StoreWouldWrite when the answer needs more: a nickname to claim, the rank index to
// rebuild, a busy or failing database, or a PostgreSQL store. Nothing is counted as a database error then.
StoreResult storeSubmitScoresReading(Store* store, const std::string& nickname, uint32_t ownerCode,
                                     const int32_t scores[StoreModes], int top, StoreTable tables[StoreModes]);
// PostgreSQL: the same answer read by a caller that must not block (an HTTP poll thread) on a connection of
// its own. storeAsyncSend sends the player's one statement (for a player the store remembers, a cheaper one
// that checks their rows still hold, followed by the full one when they do not); once the socket is readable,
// storeAsyncRead reads what came (1: all of the answer, 0: more to come, -1: the connection failed);
// storeAsyncFinish then makes the answer, or says StoreWouldWrite when it needs more statements (a nickname
// to claim, the rank index or the top rows behind the database) or the statement failed: the request then
// goes to storeSubmitScores on a worker. One statement at a time per connection (storeAsyncIdle).
// storeOpenAsync blocks while it connects; null for a SQLite store or when it cannot connect.
struct StoreAsync;
StoreAsync* storeOpenAsync(Store* store);
void storeCloseAsync(StoreAsync* async);
int storeAsyncSocket(const StoreAsync* async);
bool storeAsyncIdle(const StoreAsync* async);
bool storeAsyncBroken(const StoreAsync* async);
bool storeAsyncSend(StoreAsync* async, const std::string& nickname);
int storeAsyncRead(StoreAsync* async);
StoreResult storeAsyncFinish(StoreAsync* async, const std::string& nickname, uint32_t ownerCode,
                             const int32_t scores[StoreModes], int top, StoreTable tables[StoreModes]);
// The top rows of every mode (places 0), for the web page.
StoreResult storeReadTables(Store* store, int top, StoreTable tables[StoreModes]);
struct StoreKept {
    int32_t id = 0;
    bool listed = false;      // among the exchange's top rows of its mode
    bool worldBest = false;   // now the proof of the player's world table row
};

// Takes a verified replay: it becomes the player's world row when it beats the player's verified best of
// its mode, and it is listed when it ranks among the top of its mode (ties: the earlier one ranks first).
// A replay that is neither is refused (StoreNotInTop). Replays that are neither listed nor the proof of a
// row are removed in the same transaction. An identical replay already kept counts as kept.
// Replays are kept by the store's writer thread, in batches: every replay queued while the last batch was
// committing goes into the next transaction, under a savepoint of its own, so one sync makes them all
// durable. storeKeepReplay waits for its answer; storeKeepReplayThen hands it to done (on the writer's
// thread) once the batch's commit returned.
StoreResult storeKeepReplay(Store* store, const StoreNewReplay& replay, int top, StoreKept* kept);
void storeKeepReplayThen(Store* store, StoreNewReplay replay, int top,
                         std::function<void(StoreResult, const StoreKept&)> done);
// Without writing: when the identical replay is kept already under the same owner code (and the nickname
// is not banned), what storeKeepReplay would answer (StoreOk and *kept); otherwise StoreUnknownId (or
// StoreFailed), and the replay must go through storeKeepReplay.
StoreResult storeFindKept(Store* store, const StoreNewReplay& replay, int top, StoreKept* kept);
// The exchange's list: the top replays of every mode (as many as the store was opened with), best first.
StoreResult storeListReplays(Store* store, std::vector<StoreReplayRow>* rows);
// Any kept replay: listed, or the proof of a world row.
StoreResult storeFetchReplay(Store* store, int32_t id, int32_t* byteCount, std::string* letters);
// The server's secret key (made at the database's first start, kept in it), for owner-code stand-ins.
void storeSecret(const Store* store, uint64_t key[2]);
// A trivial query: whether the database answers at all.
StoreResult storePing(Store* store);
// World table rows and kept replays of each mode (-1 each when they cannot be read).
StoreResult storeCountRows(Store* store, int64_t worldRows[StoreModes], int64_t replays[StoreModes]);

// Every change of the world table is logged, so that servers sharing the database bring their rank index
// up to date by reading only what changed. The log keeps its newest entries (StoreLogKeep unless set); a
// server further behind than that rebuilds its index from the world table, which is exact but slower.
constexpr int64_t StoreLogKeep = 100000;
void storeSetLogKeep(Store* store, int64_t entries);
// The log's entries now, and how many times this store had to rebuild its index since it was opened.
StoreResult storeLogState(Store* store, int64_t* entries, int64_t* rebuilds);

// SQLite: the log (-wal file) is copied into the database file by a thread of the store's and starts again
// from its beginning once it passed 32 MiB (past 64 MiB the writer sees to it before its next batch);
// storeSetLogRestart moves the first figure (the second is twice it). The log's frames after the newest
// commit of this store, the most it held since the store was opened, and how many times it was made to
// start again. StoreFailed on PostgreSQL.
void storeSetLogRestart(Store* store, int64_t bytes);
StoreResult storeLogFrames(Store* store, int64_t* frames, int64_t* most, int64_t* restarts);

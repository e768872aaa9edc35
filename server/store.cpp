// SPDX-License-Identifier: GPL-3.0-or-later
// The server's storage: one fixed set of parameterised statements, run on SQLite or on PostgreSQL (libpq).
// No statement text is ever built from request data; every value travels as a bound parameter.
#include "server/store.h"

#include "server/metrics.h"
#include "server/walgather.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace {

// 1: nicknames, claimed scores, replays. 2: the world table of verified bests and its change log; the
// claimed scores of version 1 stay in their table but are never read. 3: when each replay was kept, and
// banned nicknames with their rows set aside (banned_world, banned_replays) until they are unbanned.
constexpr int SchemaVersion = 3;

enum Sql {
    SqlBeginRead,
    SqlBeginWrite,
    SqlBeginSnapshot,   // one snapshot for several reads
    SqlCommit,
    SqlRollback,
    SqlOwnerOf,         // nickname -> owner_code
    SqlClaim,           // nickname, owner_code -> 1 when this claim made the row
    SqlPlayer,          // nickname -> owner_code, mode, best, reached, equal bests reached earlier, newest
                        // change, banned (one row without bests; owner NULL when unclaimed)
    SqlWorldTop,        // mode, limit -> nickname, best, replay_id
    SqlTiesAhead,       // mode, best, reached -> count of equal bests reached earlier
    SqlWorldLock,       // PostgreSQL: one writer of replays and rows at a time, across servers
    SqlLastSeq,         // -> the newest change of the world table
    SqlLastReached,     // -> the newest reached of the world table
    SqlUpsertWorld,     // nickname, mode, best, reached, replay_id
    SqlInsertLog,       // seq, mode, best, old_best
    SqlLogSince,        // seq -> seq, mode, best, old_best
    SqlCountsByScore,   // -> mode, best, count
    SqlNthReplay,       // mode, offset -> score, id of the replay at that rank
    SqlReplayKey,       // id -> score, mode
    SqlIsProof,         // id -> 1 when a world row rests on the replay
    SqlDeleteReplay,    // id
    SqlInsertReplay,    // mode, score, nickname, owner_code, byte_count, letters -> id
    SqlBeyondTop,       // mode, limit -> replays neither listed nor the proof of a row
    SqlModeReplays,     // mode, limit -> score, nickname, mode, id
    SqlFetchReplay,     // id -> byte_count, letters
    SqlSchemaVersion,   // -> version
    SqlSetVersion,      // version
    SqlUpdateVersion,   // version
    SqlSchemaLock,
    SqlProveFromReplays,   // upgrade from 1: every player's best kept replay becomes their row
    SqlReadSecret,         // -> k0, k1
    SqlWriteSecret,        // k0, k1
    SqlPruneLog,           // seq: drops the changes up to it
    SqlLogCount,           // -> entries of the change log
    SqlAddKeptColumn,      // upgrade from 2
    SqlKeepState,          // nickname, mode, score, letters -> banned, owner_code, best, replay_id, identical id
    SqlSavepoint,          // one replay of a batch
    SqlRelease,
    SqlRollbackTo,
    SqlIsBanned,      // nickname -> 1 when banned
    SqlPlayerApart,   // SqlPlayer without the ban, no row when unclaimed (SQLite: two statements cost less than one)
    SqlCheckPlayer,   // PostgreSQL: nickname, 1 to count its rows -> newest change, banned, world rows (or -1)
    SqlCount
};

struct SqlText {
    const char* sqlite;
    const char* postgres;   // null: not needed on this backend
};

const SqlText sqlTexts[SqlCount] = {
    {"BEGIN", "BEGIN"},
    {"BEGIN IMMEDIATE", "BEGIN"},
    {"BEGIN", "BEGIN ISOLATION LEVEL REPEATABLE READ"},
    {"COMMIT", "COMMIT"},
    {"ROLLBACK", "ROLLBACK"},
    {"SELECT owner_code FROM nicknames WHERE nickname = ?1", "SELECT owner_code FROM nicknames WHERE nickname = $1"},
    // A row back: this claim made the nickname's row; none: somebody holds it already.
    {"INSERT INTO nicknames (nickname, owner_code) VALUES (?1, ?2) ON CONFLICT (nickname) DO NOTHING RETURNING 1",
     "INSERT INTO nicknames (nickname, owner_code) VALUES ($1, $2) ON CONFLICT (nickname) DO NOTHING RETURNING 1"},
    // One statement, so one round trip and one snapshot, answers a returning player.
    // Always one row at least: whether the nickname is banned, and NULL owner when nobody holds it.
    {"SELECT n.owner_code, w.mode, w.best, w.reached, "
     "(SELECT COUNT(*) FROM world t WHERE t.mode = w.mode AND t.best = w.best AND t.reached < w.reached), "
     "(SELECT COALESCE(MAX(seq), 0) FROM world_log), "
     "EXISTS (SELECT 1 FROM banned b WHERE b.nickname = q.name) "
     "FROM (SELECT ?1 AS name) q LEFT JOIN nicknames n ON n.nickname = q.name "
     "LEFT JOIN world w ON w.nickname = n.nickname",
     "SELECT n.owner_code, w.mode, w.best, w.reached, "
     "(SELECT COUNT(*) FROM world t WHERE t.mode = w.mode AND t.best = w.best AND t.reached < w.reached), "
     "(SELECT COALESCE(MAX(seq), 0) FROM world_log), "
     "(EXISTS (SELECT 1 FROM banned b WHERE b.nickname = q.name))::int "
     "FROM (SELECT $1::text AS name) q LEFT JOIN nicknames n ON n.nickname = q.name "
     "LEFT JOIN world w ON w.nickname = n.nickname"},
    {"SELECT nickname, best, replay_id FROM world WHERE mode = ?1 ORDER BY best DESC, reached ASC LIMIT ?2",
     "SELECT nickname, best, replay_id FROM world WHERE mode = $1 ORDER BY best DESC, reached ASC LIMIT $2"},
    {"SELECT COUNT(*) FROM world WHERE mode = ?1 AND best = ?2 AND reached < ?3",
     "SELECT COUNT(*) FROM world WHERE mode = $1 AND best = $2 AND reached < $3::bigint"},
    {nullptr, "SELECT pg_advisory_xact_lock(730001)"},
    {"SELECT COALESCE(MAX(seq), 0) FROM world_log", "SELECT COALESCE(MAX(seq), 0) FROM world_log"},
    {"SELECT COALESCE(MAX(reached), 0) FROM world", "SELECT COALESCE(MAX(reached), 0) FROM world"},
    {"INSERT INTO world (nickname, mode, best, reached, replay_id) VALUES (?1, ?2, ?3, ?4, ?5) "
     "ON CONFLICT (nickname, mode) DO UPDATE SET best = excluded.best, reached = excluded.reached, "
     "replay_id = excluded.replay_id",
     "INSERT INTO world (nickname, mode, best, reached, replay_id) VALUES ($1, $2, $3, $4, $5) "
     "ON CONFLICT (nickname, mode) DO UPDATE SET best = excluded.best, reached = excluded.reached, "
     "replay_id = excluded.replay_id"},
    {"INSERT INTO world_log (seq, mode, best, old_best) VALUES (?1, ?2, ?3, ?4)",
     "INSERT INTO world_log (seq, mode, best, old_best) VALUES ($1, $2, $3, $4)"},
    {"SELECT seq, mode, best, old_best FROM world_log WHERE seq > ?1 ORDER BY seq",
     "SELECT seq, mode, best, old_best FROM world_log WHERE seq > $1 ORDER BY seq"},
    {"SELECT mode, best, COUNT(*) FROM world GROUP BY mode, best",
     "SELECT mode, best, COUNT(*) FROM world GROUP BY mode, best"},
    {"SELECT score, id FROM replays WHERE mode = ?1 ORDER BY score DESC, id ASC LIMIT 1 OFFSET ?2",
     "SELECT score, id FROM replays WHERE mode = $1 ORDER BY score DESC, id ASC LIMIT 1 OFFSET $2"},
    {"SELECT score, mode FROM replays WHERE id = ?1", "SELECT score, mode FROM replays WHERE id = $1"},
    {"SELECT 1 FROM world WHERE replay_id = ?1 LIMIT 1", "SELECT 1 FROM world WHERE replay_id = $1 LIMIT 1"},
    {"DELETE FROM replays WHERE id = ?1", "DELETE FROM replays WHERE id = $1"},
    {"INSERT INTO replays (mode, score, nickname, owner_code, byte_count, letters, kept) "
     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, CAST(strftime('%s', 'now') AS INTEGER)) RETURNING id",
     "INSERT INTO replays (mode, score, nickname, owner_code, byte_count, letters, kept) "
     "VALUES ($1, $2, $3, $4, $5, $6, EXTRACT(EPOCH FROM now())::bigint) RETURNING id"},
    {"SELECT COUNT(*) FROM replays WHERE mode = ?1 AND id NOT IN "
     "(SELECT id FROM replays WHERE mode = ?1 ORDER BY score DESC, id ASC LIMIT ?2) "
     "AND id NOT IN (SELECT replay_id FROM world WHERE mode = ?1)",
     "SELECT COUNT(*) FROM replays WHERE mode = $1 AND id NOT IN "
     "(SELECT id FROM replays WHERE mode = $1 ORDER BY score DESC, id ASC LIMIT $2) "
     "AND id NOT IN (SELECT replay_id FROM world WHERE mode = $1)"},
    {"SELECT score, nickname, mode, id FROM replays WHERE mode = ?1 ORDER BY score DESC, id ASC LIMIT ?2",
     "SELECT score, nickname, mode, id FROM replays WHERE mode = $1 ORDER BY score DESC, id ASC LIMIT $2"},
    {"SELECT byte_count, letters FROM replays WHERE id = ?1", "SELECT byte_count, letters FROM replays WHERE id = $1"},
    {"SELECT version FROM marbolo_schema", "SELECT version FROM marbolo_schema"},
    {"INSERT INTO marbolo_schema (version) VALUES (?1)", "INSERT INTO marbolo_schema (version) VALUES ($1)"},
    {"UPDATE marbolo_schema SET version = ?1", "UPDATE marbolo_schema SET version = $1"},
    {nullptr, "SELECT pg_advisory_xact_lock(730000)"},
    {"INSERT INTO world (nickname, mode, best, reached, replay_id) "
     "SELECT r.nickname, r.mode, r.score, r.id, r.id FROM replays r JOIN nicknames n ON n.nickname = r.nickname "
     "AND n.owner_code = r.owner_code WHERE NOT EXISTS (SELECT 1 FROM replays b WHERE b.nickname = r.nickname "
     "AND b.mode = r.mode AND (b.score > r.score OR (b.score = r.score AND b.id < r.id))) "
     "ON CONFLICT (nickname, mode) DO NOTHING",
     "INSERT INTO world (nickname, mode, best, reached, replay_id) "
     "SELECT r.nickname, r.mode, r.score, r.id, r.id FROM replays r JOIN nicknames n ON n.nickname = r.nickname "
     "AND n.owner_code = r.owner_code WHERE NOT EXISTS (SELECT 1 FROM replays b WHERE b.nickname = r.nickname "
     "AND b.mode = r.mode AND (b.score > r.score OR (b.score = r.score AND b.id < r.id))) "
     "ON CONFLICT (nickname, mode) DO NOTHING"},
    {"SELECT k0, k1 FROM marbolo_secret", "SELECT k0, k1 FROM marbolo_secret"},
    {"INSERT INTO marbolo_secret (k0, k1) VALUES (?1, ?2) ON CONFLICT DO NOTHING",
     "INSERT INTO marbolo_secret (k0, k1) VALUES ($1, $2) ON CONFLICT DO NOTHING"},
    {"DELETE FROM world_log WHERE seq <= ?1", "DELETE FROM world_log WHERE seq <= $1"},
    {"SELECT COUNT(*) FROM world_log", "SELECT COUNT(*) FROM world_log"},
    {"ALTER TABLE replays ADD COLUMN kept INTEGER NOT NULL DEFAULT 0",
     "ALTER TABLE replays ADD COLUMN IF NOT EXISTS kept bigint NOT NULL DEFAULT 0"},
    // What keeping a replay needs to know first, in one statement: NULL owner when nobody holds the nickname,
    // NULL best and proof without a row, NULL id unless the identical replay is kept already.
    {"SELECT EXISTS (SELECT 1 FROM banned b WHERE b.nickname = ?1), "
     "(SELECT owner_code FROM nicknames WHERE nickname = ?1), "
     "(SELECT best FROM world WHERE nickname = ?1 AND mode = ?2), "
     "(SELECT replay_id FROM world WHERE nickname = ?1 AND mode = ?2), "
     "(SELECT id FROM replays WHERE nickname = ?1 AND mode = ?2 AND score = ?3 AND letters = ?4 LIMIT 1)",
     "SELECT (EXISTS (SELECT 1 FROM banned b WHERE b.nickname = $1))::int, "
     "(SELECT owner_code FROM nicknames WHERE nickname = $1), "
     "(SELECT best FROM world WHERE nickname = $1 AND mode = $2::int), "
     "(SELECT replay_id FROM world WHERE nickname = $1 AND mode = $2::int), "
     "(SELECT id FROM replays WHERE nickname = $1 AND mode = $2::int AND score = $3::int AND letters = $4 LIMIT 1)"},
    {"SAVEPOINT keep", "SAVEPOINT keep"},
    {"RELEASE keep", "RELEASE keep"},
    {"ROLLBACK TO keep", "ROLLBACK TO keep"},
    {"SELECT 1 FROM banned WHERE nickname = ?1", "SELECT 1 FROM banned WHERE nickname = $1"},
    {"SELECT n.owner_code, w.mode, w.best, w.reached, "
     "(SELECT COUNT(*) FROM world t WHERE t.mode = w.mode AND t.best = w.best AND t.reached < w.reached), "
     "(SELECT COALESCE(MAX(seq), 0) FROM world_log), 0 "
     "FROM nicknames n LEFT JOIN world w ON w.nickname = n.nickname WHERE n.nickname = ?1",
     nullptr},
    // What tells whether a remembered player's rows still hold; their rows are counted only when asked (a
    // player without a row in every mode: whether a new row is theirs).
    {nullptr,
     "SELECT (SELECT COALESCE(MAX(seq), 0) FROM world_log), "
     "(EXISTS (SELECT 1 FROM banned b WHERE b.nickname = $1))::int, "
     "CASE WHEN $2::int = 1 THEN (SELECT COUNT(*) FROM world w WHERE w.nickname = $1) ELSE -1 END"},
};

// The tables keyed by nickname are one B-tree each (WITHOUT ROWID) in a new file: a row kept costs one insert
// instead of one in the table and one in its key's index. A file made before keeps its tables as they are.
const char* const sqliteSchema[] = {
    "CREATE TABLE IF NOT EXISTS marbolo_schema (version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS nicknames (nickname TEXT PRIMARY KEY, owner_code INTEGER NOT NULL) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS scores (nickname TEXT NOT NULL, mode INTEGER NOT NULL, best INTEGER NOT NULL, "
    "reached INTEGER NOT NULL, PRIMARY KEY (nickname, mode))",
    "CREATE TABLE IF NOT EXISTS replays (id INTEGER PRIMARY KEY AUTOINCREMENT, mode INTEGER NOT NULL, "
    "score INTEGER NOT NULL, nickname TEXT NOT NULL, owner_code INTEGER NOT NULL, byte_count INTEGER NOT NULL, "
    "letters TEXT NOT NULL, kept INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS replays_rank ON replays (mode, score DESC, id)",
    "CREATE INDEX IF NOT EXISTS replays_player ON replays (nickname, mode, score)",
    "CREATE TABLE IF NOT EXISTS world (nickname TEXT NOT NULL, mode INTEGER NOT NULL, best INTEGER NOT NULL, "
    "reached INTEGER NOT NULL, replay_id INTEGER NOT NULL, PRIMARY KEY (nickname, mode)) WITHOUT ROWID",
    "CREATE INDEX IF NOT EXISTS world_rank ON world (mode, best DESC, reached, nickname, replay_id)",
    "CREATE INDEX IF NOT EXISTS world_order ON world (reached)",
    "CREATE INDEX IF NOT EXISTS world_proof ON world (replay_id)",
    "CREATE TABLE IF NOT EXISTS world_log (seq INTEGER PRIMARY KEY, mode INTEGER NOT NULL, best INTEGER NOT NULL, "
    "old_best INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS marbolo_secret (k0 INTEGER NOT NULL, k1 INTEGER NOT NULL)",
    // One key only: a database that got two from servers of before keeps the lower.
    "DELETE FROM marbolo_secret WHERE (k0, k1) > (SELECT k0, k1 FROM marbolo_secret ORDER BY k0, k1 LIMIT 1)",
    "CREATE UNIQUE INDEX IF NOT EXISTS marbolo_secret_one ON marbolo_secret ((1))",
    "CREATE TABLE IF NOT EXISTS banned (nickname TEXT PRIMARY KEY, since INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS banned_world (nickname TEXT NOT NULL, mode INTEGER NOT NULL, best INTEGER NOT NULL, "
    "reached INTEGER NOT NULL, replay_id INTEGER NOT NULL, PRIMARY KEY (nickname, mode))",
    "CREATE TABLE IF NOT EXISTS banned_replays (id INTEGER PRIMARY KEY, mode INTEGER NOT NULL, "
    "score INTEGER NOT NULL, nickname TEXT NOT NULL, owner_code INTEGER NOT NULL, byte_count INTEGER NOT NULL, "
    "letters TEXT NOT NULL, kept INTEGER NOT NULL)",
};

const char* const postgresSchema[] = {
    "CREATE TABLE IF NOT EXISTS marbolo_schema (version integer NOT NULL)",
    "CREATE TABLE IF NOT EXISTS nicknames (nickname text PRIMARY KEY, owner_code bigint NOT NULL)",
    "CREATE TABLE IF NOT EXISTS scores (nickname text NOT NULL, mode integer NOT NULL, best integer NOT NULL, "
    "reached bigint NOT NULL, PRIMARY KEY (nickname, mode))",
    "CREATE TABLE IF NOT EXISTS replays (id serial PRIMARY KEY, mode integer NOT NULL, score integer NOT NULL, "
    "nickname text NOT NULL, owner_code bigint NOT NULL, byte_count integer NOT NULL, letters text NOT NULL, "
    "kept bigint NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS replays_rank ON replays (mode, score DESC, id)",
    "CREATE INDEX IF NOT EXISTS replays_player ON replays (nickname, mode, score)",
    "CREATE TABLE IF NOT EXISTS world (nickname text NOT NULL, mode integer NOT NULL, best integer NOT NULL, "
    "reached bigint NOT NULL, replay_id integer NOT NULL, PRIMARY KEY (nickname, mode))",
    "CREATE INDEX IF NOT EXISTS world_rank ON world (mode, best DESC, reached) INCLUDE (nickname, replay_id)",
    "CREATE INDEX IF NOT EXISTS world_order ON world (reached)",
    "CREATE INDEX IF NOT EXISTS world_proof ON world (replay_id)",
    "CREATE TABLE IF NOT EXISTS world_log (seq bigint PRIMARY KEY, mode integer NOT NULL, best integer NOT NULL, "
    "old_best integer NOT NULL)",
    "CREATE TABLE IF NOT EXISTS marbolo_secret (k0 bigint NOT NULL, k1 bigint NOT NULL)",
    "DELETE FROM marbolo_secret WHERE (k0, k1) > (SELECT k0, k1 FROM marbolo_secret ORDER BY k0, k1 LIMIT 1)",
    "CREATE UNIQUE INDEX IF NOT EXISTS marbolo_secret_one ON marbolo_secret ((1))",
    "CREATE TABLE IF NOT EXISTS banned (nickname text PRIMARY KEY, since bigint NOT NULL)",
    "CREATE TABLE IF NOT EXISTS banned_world (nickname text NOT NULL, mode integer NOT NULL, best integer NOT NULL, "
    "reached bigint NOT NULL, replay_id integer NOT NULL, PRIMARY KEY (nickname, mode))",
    "CREATE TABLE IF NOT EXISTS banned_replays (id integer PRIMARY KEY, mode integer NOT NULL, "
    "score integer NOT NULL, nickname text NOT NULL, owner_code bigint NOT NULL, byte_count integer NOT NULL, "
    "letters text NOT NULL, kept bigint NOT NULL)",
};

struct SqlParam {
    bool isText;
    int64_t number;
    std::string_view text;
};

SqlParam num(int64_t v) { return {false, v, {}}; }
SqlParam txt(std::string_view v) { return {true, 0, v}; }

struct SqlRows {
    int columns = 0;
    std::vector<std::string> cells;
    size_t count() const { return columns ? cells.size() / columns : 0; }
    const std::string& at(size_t row, int column) const { return cells[row * columns + column]; }
    int64_t number(size_t row, int column) const { return std::strtoll(at(row, column).c_str(), nullptr, 10); }
};

constexpr int WaitSteps = 25000;   // SQLite: 5 s in steps of 200 us for another process's lock

struct StoreConnection {
    sqlite3* lite = nullptr;
    sqlite3_stmt* statements[SqlCount] = {};
    PGconn* pg = nullptr;
    bool prepared[SqlCount] = {};   // PostgreSQL: statements prepared on this connection
    bool broken = false;
    std::mutex* writeLock = nullptr;   // SQLite: the store's one writer at a time within this process
    // A thread's read-only connection (storeSubmitScoresReading): it never writes, never rebuilds the rank
    // index, and its failures are not counted (the request is answered by a worker instead).
    bool readOnly = false;
    // A poll thread's PostgreSQL connection (StoreAsync): its one statement is sent and read without blocking;
    // an answer that needs any other statement is left to a worker.
    bool noRoundTrips = false;
    int busySteps = WaitSteps;   // SQLite: the busy handler's steps before a lock it waits for is an error
};

// How many verified bests of a mode lie above a score, in O(log MaxScore): a Fenwick tree over scores,
// built from the world table at start and brought up to date from the change log before every read, so
// servers sharing one database answer alike.
// It also keeps the newest changes it read, so that a player's rows read at an older change can be shown
// still to hold (playerStillHolds).
struct WorldChange {
    int32_t mode = 0;
    int32_t best = 0;
    int32_t oldBest = 0;
};
constexpr int64_t RecentChanges = 4096;

struct RankIndex {
    std::mutex lock;
    int64_t lastSeq = 0;
    int64_t total[StoreModes] = {};
    std::vector<int32_t> tree[StoreModes];   // index = score (1..StoreMaxScore)
    WorldChange recent[RecentChanges];       // change seq at seq % RecentChanges
    int64_t recentFrom = 0;                  // recent holds every change after this one up to lastSeq
};

// A returning player as one statement read them (SqlPlayer's columns), at the world table's change seq.
struct PlayerRows {
    bool claimed = false;
    int64_t ownerCode = 0;
    int64_t best[StoreModes] = {};   // 0: no verified game in the mode
    int64_t ties[StoreModes] = {};   // equal bests reached before it
    int rowCount = 0;                // modes with a verified game
    int64_t seq = 0;
};

// PostgreSQL: claimed players as last read, by nickname, so that a returning player costs only the cheap
// SqlCheckPlayer while nothing that bears on their rows changed. Bounded: a full shard forgets one player.
constexpr size_t PlayerShards = 16;
constexpr size_t PlayersPerShard = 4096;
struct PlayerShard {
    std::mutex lock;
    std::unordered_map<std::string, PlayerRows> players;
};

void rankAdd(RankIndex& index, int mode, int32_t score, int32_t delta) {
    if (mode < 0 || mode >= StoreModes || score < 1 || score > StoreMaxScore) return;
    index.total[mode] += delta;
    std::vector<int32_t>& tree = index.tree[mode];
    for (size_t i = static_cast<size_t>(score); i < tree.size(); i += i & (~i + 1)) tree[i] += delta;
}

// Bests of the mode strictly above score.
int64_t rankAbove(const RankIndex& index, int mode, int32_t score) {
    if (score < 0) score = 0;
    if (score > StoreMaxScore) score = StoreMaxScore;
    int64_t atOrBelow = 0;
    const std::vector<int32_t>& tree = index.tree[mode];
    for (size_t i = static_cast<size_t>(score); i > 0; i -= i & (~i + 1)) atOrBelow += tree[i];
    return index.total[mode] - atOrBelow;
}

// A replay waiting for the store's writer, and what became of it.
struct KeepJob {
    StoreNewReplay replay;
    int top = 0;
    std::function<void(StoreResult, const StoreKept&)> done;
    StoreResult result = StoreFailed;
    StoreKept kept;
};

constexpr size_t MaxBatch = 256;     // replays kept in one transaction at most
constexpr size_t MaxQueued = 4096;   // callers wait for room beyond this

// The log (-wal file) is copied into the database file by a checkpointer thread of the store's, never by a
// committing writer: a commit only counts the log's frames. A copy begins once CheckpointEvery frames came
// since the last one; it copies what no reader still needs, beside the writer. The log starts again from its
// beginning only once all of it was copied and no reader reads an old part, and under a steady stream of
// commits and reads that moment never comes by itself: past LogRestartBytes the checkpointer takes the
// writers' lock between two batches, copies the little that came since its last copy and waits (briefly)
// for the readers of old parts, after which the next commit writes the log from its beginning again. Past
// LogMostBytes (the checkpointer fell behind) the writer does the same itself before its next batch.
constexpr int64_t CheckpointEvery = 1000;
constexpr int64_t LogRestartBytes = 32 << 20;
constexpr int64_t LogMostBytes = 64 << 20;
constexpr int CheckpointBusySteps = 250;   // 50 ms: the most a log restart waits for old readers

}   // namespace

struct Store {
    bool postgres = false;
    int top = 50;
    // The top rows of every mode as of one change of the world table: rebuilt when a newer change is seen.
    std::mutex topLock;
    int64_t topSeq = -1;
    int topLimit = 0;
    std::vector<StoreScoreRow> topRows[StoreModes];
    std::shared_ptr<const std::string> topLines[StoreModes];
    uint64_t secret[2] = {};
    RankIndex rank;
    PlayerShard players[PlayerShards];
    std::mutex rebuildLock;                 // one rebuild of the index at a time
    std::atomic<int64_t> rankRebuilds{0};   // after start: times the log had lost changes the index needed
    std::atomic<int64_t> logKeep{StoreLogKeep};
    std::mutex sqliteWriter;
    std::string target;   // SQLite file path or libpq URI
    int maxConnections = 1;
    std::mutex lock;
    std::condition_variable freed;
    std::vector<StoreConnection*> idle;
    int opened = 0;
    std::vector<std::string> warnings;   // said once at start (replays beyond the top)
    // The read-only connections of the threads that answer score requests without a hand-over.
    uint64_t serial = 0;   // tells this store from one opened later at the same address
    std::mutex readersLock;
    std::vector<StoreConnection*> readers;
    // Replays queued for the writer thread, which keeps them in batches.
    std::mutex queueLock;
    std::condition_variable queueWake, queueRoom;
    std::deque<KeepJob> queue;
    bool writerStop = false;
    std::thread writer;
    // Batches the writer has committed, whose callers the answerer tells (off the writer's thread, so the
    // next batch starts at once).
    std::mutex answerLock;
    std::condition_variable answerWake;
    std::deque<std::vector<KeepJob>> answers;
    bool answererStop = false;
    std::thread answerer;
    // The log's frames after the newest commit of this process (SQLite), told to the checkpointer.
    int64_t frameBytes = 0;                                 // a page and its frame's header
    std::atomic<int64_t> restartFrames{0}, mostFrames{0};   // LogRestartBytes and LogMostBytes in frames
    std::atomic<int64_t> logFrames{0};
    std::atomic<int64_t> logFramesMost{0};   // the most since the store was opened
    std::atomic<int64_t> toldAt{0};          // logFrames when the checkpointer was last woken
    std::atomic<int64_t> logRestarts{0};     // restarts the checkpointer or the writer made happen
    std::mutex checkpointLock;
    std::condition_variable checkpointWake;
    bool checkpointDue = false, checkpointStop = false;
    std::thread checkpointer;
    StoreConnection* checkpointing = nullptr;   // the checkpointer's own connection
    // Under sqliteWriter: restarts that failed one after the other, and when the next may be tried.
    int restartFailures = 0;
    std::chrono::steady_clock::time_point restartNotBefore;
};

namespace {

// The database's own words for a failure (never the connection string, so never a password).
void closeConnection(StoreConnection* c) {
    if (!c) return;
    for (sqlite3_stmt*& s : c->statements) {
        if (s) sqlite3_finalize(s);
        s = nullptr;
    }
    if (c->lite) sqlite3_close(c->lite);
    if (c->pg) PQfinish(c->pg);
    delete c;
}

// SQLite's report after each commit of the frames its log holds (on the committing thread): the checkpointer
// is woken once CheckpointEvery frames came since it last was (an eighth of a lower restart size).
int logGrew(void* arg, sqlite3*, const char*, int frames) {
    Store* store = static_cast<Store*>(arg);
    store->logFrames.store(frames);
    int64_t most = store->logFramesMost.load();
    while (frames > most && !store->logFramesMost.compare_exchange_weak(most, frames)) {
    }
    const int64_t told = store->toldAt.load();
    if (frames < told) {
        store->toldAt.store(frames);   // the log started again
    } else if (frames - told >= std::min(CheckpointEvery, std::max<int64_t>(1, store->restartFrames.load() / 8))) {
        store->toldAt.store(frames);
        {
            std::lock_guard<std::mutex> hold(store->checkpointLock);
            store->checkpointDue = true;
        }
        store->checkpointWake.notify_one();
    }
    return SQLITE_OK;
}

StoreConnection* openConnection(const Store* store, std::string* error) {
    StoreConnection* c = new StoreConnection;
    if (store->postgres) {
        c->pg = PQconnectdb(store->target.c_str());
        if (PQstatus(c->pg) != CONNECTION_OK) {
            if (error) *error = PQerrorMessage(c->pg);
            closeConnection(c);
            return nullptr;
        }
        PQclear(PQexec(c->pg, "SET client_min_messages TO warning"));
        return c;
    }
    // The file holds owner codes: made readable by its owner only. SQLite gives its -wal and -shm files
    // the database file's mode.
    const int made = open(store->target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (made >= 0) close(made);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    // Through the layer that writes a commit's log frames in one go (the system's layer when it is missing).
    if (sqlite3_open_v2(store->target.c_str(), &c->lite, flags, walGatherVfs()) != SQLITE_OK) {
        if (error) *error = c->lite ? sqlite3_errmsg(c->lite) : "cannot open the database";
        closeConnection(c);
        return nullptr;
    }
    // Writers of this process queue on the store's lock; other processes (a second server on the same
    // file) are waited for in short steps, up to 5 seconds.
    c->writeLock = const_cast<std::mutex*>(&store->sqliteWriter);
    sqlite3_busy_handler(
        c->lite,
        [](void* connection, int count) {
            if (count >= static_cast<StoreConnection*>(connection)->busySteps) return 0;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            return 1;
        },
        c);
    // Replaces SQLite's own checkpoint at commit: the commit tells the store's checkpointer instead.
    sqlite3_wal_hook(c->lite, logGrew, const_cast<Store*>(store));
    // WAL lets readers run beside the one writer; FULL syncs the log at every commit, so an answered
    // commit survives a power cut as well as a crashed process (NORMAL would only survive the latter).
    // Temporary tables and the savepoints' undo pages in memory: a batch of uploads undoes one of them
    // without touching a temporary file.
    // A new file is still in rollback mode: several servers opening it at once can meet in a lock upgrade
    // that SQLite refuses at once rather than wait for (it would deadlock), so that step is tried again.
    // A new file gets 2 KiB pages: each kept game dirties a page in every index it enters, and every dirty page
    // is written twice (the log, then the checkpoint): a third fewer bytes, score requests no slower. A file
    // made before keeps the page size it has.
    // A log that grew long (a reader held an old part) is cut back to LogMostBytes when it starts again.
    const std::string setup =
        "PRAGMA page_size=2048; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
        "PRAGMA temp_store=MEMORY; PRAGMA journal_size_limit=" +
        std::to_string(LogMostBytes) + ";";
    int set = sqlite3_exec(c->lite, setup.c_str(), nullptr, nullptr, nullptr);
    for (int attempt = 0; (set & 0xFF) == SQLITE_BUSY && attempt < 2500; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        set = sqlite3_exec(c->lite, setup.c_str(), nullptr, nullptr, nullptr);
    }
    if (set != SQLITE_OK) {
        if (error) *error = sqlite3_errmsg(c->lite);
        closeConnection(c);
        return nullptr;
    }
    return c;
}

// A read-only connection to the SQLite file, without a busy handler: a lock it would wait for is an error at
// once. Null when it cannot be opened.
StoreConnection* openReader(const Store* store) {
    StoreConnection* c = new StoreConnection;
    c->readOnly = true;
    if (sqlite3_open_v2(store->target.c_str(), &c->lite, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, walGatherVfs()) !=
        SQLITE_OK) {
        closeConnection(c);
        return nullptr;
    }
    return c;
}

std::string lastError(StoreConnection* c) {
    if (c->pg) return PQerrorMessage(c->pg);
    return sqlite3_errmsg(c->lite);
}

// An idle PostgreSQL connection whose server has gone (restarted, or the connection ended by it) has
// something to read: its farewell or the end of the stream. Seen here, it is never used.
bool staleConnection(StoreConnection* c) {
    if (!c->pg) return false;
    if (PQstatus(c->pg) != CONNECTION_OK) return true;
    pollfd p{PQsocket(c->pg), POLLIN, 0};
    if (p.fd < 0) return true;
    if (poll(&p, 1, 0) == 0) return false;
    if (!PQconsumeInput(c->pg)) return true;
    while (PGnotify* note = PQnotifies(c->pg)) PQfreemem(note);
    return PQstatus(c->pg) != CONNECTION_OK;
}

// A pooled connection, or a new one while fewer than the most are open. fresh: never a pooled one (after
// a connection broke, the others pooled with it may be just as stale).
StoreConnection* acquire(Store* store, bool fresh) {
    std::unique_lock<std::mutex> hold(store->lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (store->idle.empty() && store->opened >= store->maxConnections) {
        if (store->freed.wait_until(hold, deadline) == std::cv_status::timeout) return nullptr;
    }
    while (!store->idle.empty()) {
        StoreConnection* c = store->idle.back();
        store->idle.pop_back();
        if (!fresh && !staleConnection(c)) return c;
        closeConnection(c);
        --store->opened;
    }
    ++store->opened;
    hold.unlock();
    std::string error;
    StoreConnection* c = openConnection(store, &error);
    if (!c) {
        metricsDatabaseError("cannot connect: " + (error.empty() ? std::string("no reason given") : error));
        hold.lock();
        --store->opened;
        store->freed.notify_one();
    }
    return c;
}

void release(Store* store, StoreConnection* c) {
    std::lock_guard<std::mutex> hold(store->lock);
    if (c->broken) {
        metricsDatabaseReconnect();
        closeConnection(c);
        --store->opened;
    } else {
        store->idle.push_back(c);
    }
    store->freed.notify_one();
}

bool runSqlite(StoreConnection* c, Sql sql, const SqlParam* params, int count, SqlRows* rows) {
    sqlite3_stmt*& statement = c->statements[sql];
    if (!statement) {
        if (sqlite3_prepare_v3(c->lite, sqlTexts[sql].sqlite, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
            SQLITE_OK)
            return false;
    }
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        int rc = params[i].isText ? sqlite3_bind_text(statement, i + 1, params[i].text.data(),
                                                      static_cast<int>(params[i].text.size()), SQLITE_TRANSIENT)
                                  : sqlite3_bind_int64(statement, i + 1, params[i].number);
        ok = rc == SQLITE_OK;
    }
    if (rows) {
        rows->cells.clear();
        rows->columns = sqlite3_column_count(statement);
    }
    while (ok) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            ok = false;
            break;
        }
        if (rows) {
            for (int col = 0; col < rows->columns; ++col) {
                const unsigned char* text = sqlite3_column_text(statement, col);
                rows->cells.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
        }
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return ok;
}

// The name a statement is prepared under on a PostgreSQL connection.
std::string statementName(Sql sql) { return "m" + std::to_string(static_cast<int>(sql)); }

// A PostgreSQL result's cells as text.
void rowsOf(const PGresult* result, SqlRows* rows) {
    rows->cells.clear();
    rows->columns = PQnfields(result);
    const int n = PQntuples(result);
    for (int r = 0; r < n; ++r) {
        for (int col = 0; col < rows->columns; ++col) rows->cells.emplace_back(PQgetvalue(result, r, col));
    }
}

bool runPostgres(StoreConnection* c, Sql sql, const SqlParam* params, int count, SqlRows* rows) {
    std::string texts[8];
    const char* values[8];
    for (int i = 0; i < count; ++i) {
        texts[i] = params[i].isText ? std::string(params[i].text) : std::to_string(params[i].number);
        values[i] = texts[i].c_str();
    }
    // Each statement is parsed and planned once per connection.
    const std::string name = statementName(sql);
    if (!c->prepared[sql]) {
        PGresult* made = PQprepare(c->pg, name.c_str(), sqlTexts[sql].postgres, count, nullptr);
        const bool ok = PQresultStatus(made) == PGRES_COMMAND_OK;
        PQclear(made);
        if (!ok) {
            if (PQstatus(c->pg) != CONNECTION_OK) c->broken = true;
            return false;
        }
        c->prepared[sql] = true;
    }
    PGresult* result = PQexecPrepared(c->pg, name.c_str(), count, values, nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (ok && rows) rowsOf(result, rows);
    PQclear(result);
    if (!ok && PQstatus(c->pg) != CONNECTION_OK) c->broken = true;
    return ok;
}

bool run(StoreConnection* c, Sql sql, std::initializer_list<SqlParam> params = {}, SqlRows* rows = nullptr) {
    bool ok = true;
    if (c->pg) {
        if (sqlTexts[sql].postgres) ok = runPostgres(c, sql, params.begin(), static_cast<int>(params.size()), rows);
        if (!ok) metricsDatabaseError(PQerrorMessage(c->pg));
        return ok;
    }
    if (sqlTexts[sql].sqlite) ok = runSqlite(c, sql, params.begin(), static_cast<int>(params.size()), rows);
    if (!ok && !c->readOnly) metricsDatabaseError(sqlite3_errmsg(c->lite));
    return ok;
}

StoreResult rollback(StoreConnection* c, StoreResult result) {
    if (!run(c, SqlRollback) && !c->pg) c->broken = true;
    return result;
}

// Runs fn on a pooled connection. A connection found broken (the database restarted or went away) is
// dropped and the work tried again on a new one, at most three times in all: every piece of work is a
// transaction of its own, and an upload already kept counts as kept, so trying again is safe.
template <typename Fn>
StoreResult withConnection(Store* store, Fn fn) {
    bool fresh = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        StoreConnection* c = acquire(store, fresh);
        if (!c) return StoreFailed;
        StoreResult result = fn(c);
        const bool broken = c->broken;
        release(store, c);
        if (result != StoreFailed || !broken) return result;
        fresh = true;
    }
    return StoreFailed;
}

StoreResult claimNickname(StoreConnection* c, const std::string& nickname, uint32_t ownerCode) {
    SqlRows rows;
    if (!run(c, SqlClaim, {txt(nickname), num(ownerCode)}, &rows)) return StoreFailed;
    if (rows.count() == 1) return StoreOk;
    // Claimed before: by the same owner code or by another.
    if (!run(c, SqlOwnerOf, {txt(nickname)}, &rows) || rows.count() != 1) return StoreFailed;
    return rows.number(0, 0) == static_cast<int64_t>(ownerCode) ? StoreOk : StoreNicknameTaken;
}

bool readTop(StoreConnection* c, int mode, int top, StoreTable* table) {
    SqlRows rows;
    if (!run(c, SqlWorldTop, {num(mode), num(top)}, &rows)) return false;
    table->rows.clear();
    for (size_t i = 0; i < rows.count(); ++i) {
        table->rows.push_back(
            {static_cast<int32_t>(rows.number(i, 1)), rows.at(i, 0), static_cast<int32_t>(rows.number(i, 2))});
    }
    return true;
}

bool buildRank(Store* store, StoreConnection* c, int64_t needed);

// Applies the world table's changes newer than the index knows. Threads may read the same changes at once;
// each change is applied once, in order. Changes are numbered without gaps, so a gap means the ones the
// index needed were pruned from the log: it is then rebuilt from the world table.
bool refreshRank(Store* store, StoreConnection* c) {
    int64_t since;
    {
        std::lock_guard<std::mutex> hold(store->rank.lock);
        since = store->rank.lastSeq;
    }
    SqlRows rows;
    if (!run(c, SqlLogSince, {num(since)}, &rows)) return false;
    if (rows.count() == 0) return true;
    int64_t gap = 0;   // the first change after a gap
    {
        std::lock_guard<std::mutex> hold(store->rank.lock);
        for (size_t i = 0; i < rows.count(); ++i) {
            const int64_t seq = rows.number(i, 0);
            // Changes are numbered under the writers' lock and become visible in that order.
            if (seq <= store->rank.lastSeq) continue;
            if (seq != store->rank.lastSeq + 1) {
                gap = seq;
                break;
            }
            WorldChange change;
            change.mode = static_cast<int32_t>(rows.number(i, 1));
            change.best = static_cast<int32_t>(rows.number(i, 2));
            change.oldBest = static_cast<int32_t>(rows.number(i, 3));
            rankAdd(store->rank, change.mode, change.best, 1);
            rankAdd(store->rank, change.mode, change.oldBest, -1);
            store->rank.recent[seq % RecentChanges] = change;
            store->rank.lastSeq = seq;
            if (seq - store->rank.recentFrom > RecentChanges) store->rank.recentFrom = seq - RecentChanges;
        }
    }
    if (gap != 0 && c->readOnly) return false;
    return gap == 0 || buildRank(store, c, gap);
}

// Runs a statement without parameters whose columns are all integers, handing each row to fn without
// making strings of its cells: for the counts of a whole table.
template <typename Fn>
bool runNumbers(StoreConnection* c, Sql sql, Fn fn) {
    int64_t values[8];
    if (!c->pg) {
        sqlite3_stmt*& statement = c->statements[sql];
        if (!statement && sqlite3_prepare_v3(c->lite, sqlTexts[sql].sqlite, -1, SQLITE_PREPARE_PERSISTENT, &statement,
                                             nullptr) != SQLITE_OK)
            return false;
        const int columns = std::min(sqlite3_column_count(statement), 8);
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            for (int col = 0; col < columns; ++col) values[col] = sqlite3_column_int64(statement, col);
            fn(values);
        }
        sqlite3_reset(statement);
        return rc == SQLITE_DONE;
    }
    PGresult* result = PQexec(c->pg, sqlTexts[sql].postgres);
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
    if (ok) {
        const int columns = std::min(PQnfields(result), 8), n = PQntuples(result);
        for (int r = 0; r < n; ++r) {
            for (int col = 0; col < columns; ++col) values[col] = std::strtoll(PQgetvalue(result, r, col), nullptr, 10);
            fn(values);
        }
    }
    PQclear(result);
    if (!ok && PQstatus(c->pg) != CONNECTION_OK) c->broken = true;
    return ok;
}

// Rebuilds the index from the world table and the newest change number, read in one snapshot, unless it
// already knows change `needed` (another thread rebuilt it meanwhile). Score requests keep being answered
// from the old index while the new one is built beside it.
bool buildRank(Store* store, StoreConnection* c, int64_t needed) {
    std::lock_guard<std::mutex> one(store->rebuildLock);
    RankIndex& index = store->rank;
    {
        std::lock_guard<std::mutex> hold(index.lock);
        if (needed > 0 && index.lastSeq >= needed) return true;
    }
    if (needed > 0) ++store->rankRebuilds;
    std::vector<int32_t> trees[StoreModes];
    int64_t totals[StoreModes] = {};
    for (int mode = 0; mode < StoreModes; ++mode) trees[mode].assign(static_cast<size_t>(StoreMaxScore) + 1, 0);
    SqlRows last;
    if (!run(c, SqlBeginSnapshot)) return false;
    const bool read =
        run(c, SqlLastSeq, {}, &last) && last.count() == 1 && runNumbers(c, SqlCountsByScore, [&](const int64_t* v) {
            const int64_t mode = v[0], best = v[1], n = v[2];
            if (mode < 0 || mode >= StoreModes || best < 1 || best > StoreMaxScore) return;
            trees[mode][static_cast<size_t>(best)] += static_cast<int32_t>(n);
            totals[mode] += n;
        });
    if (!read) {
        rollback(c, StoreFailed);
        return false;
    }
    run(c, SqlCommit);
    // Linear Fenwick build: every node passes its sum to its parent.
    for (int mode = 0; mode < StoreModes; ++mode) {
        std::vector<int32_t>& tree = trees[mode];
        for (size_t i = 1; i < tree.size(); ++i) {
            const size_t parent = i + (i & (~i + 1));
            if (parent < tree.size()) tree[parent] += tree[i];
        }
    }
    const int64_t seq = last.number(0, 0);
    std::lock_guard<std::mutex> hold(index.lock);
    if (seq >= index.lastSeq || needed > index.lastSeq) {
        for (int mode = 0; mode < StoreModes; ++mode) {
            index.tree[mode].swap(trees[mode]);
            index.total[mode] = totals[mode];
        }
        index.lastSeq = seq;
        index.recentFrom = seq;   // the changes before it are not known one by one
    }
    return true;
}

// The rows as the score reply writes them, one "index score name" line each.
std::shared_ptr<const std::string> rowLines(const std::vector<StoreScoreRow>& rows) {
    auto text = std::make_shared<std::string>();
    text->reserve(rows.size() * 28);
    char number[16];
    for (size_t i = 0; i < rows.size(); ++i) {
        *text += std::string_view(number, static_cast<size_t>(std::snprintf(number, sizeof number, "%zu ", i)));
        *text += std::string_view(
            number, static_cast<size_t>(std::snprintf(number, sizeof number, "%d ", static_cast<int>(rows[i].score))));
        *text += rows[i].name;
        *text += '\n';
    }
    return text;
}

// The top rows of every mode, from the cache when no change came since it was read (the index has just
// been brought up to the database's newest change). withRows: the rows as well as their reply lines.
bool readTops(Store* store, StoreConnection* c, int top, StoreTable* tables, bool withRows) {
    int64_t seq;
    {
        std::lock_guard<std::mutex> hold(store->rank.lock);
        seq = store->rank.lastSeq;
    }
    {
        std::lock_guard<std::mutex> hold(store->topLock);
        if (store->topSeq == seq && store->topLimit == top) {
            for (int mode = 0; mode < StoreModes; ++mode) {
                if (withRows) tables[mode].rows = store->topRows[mode];
                tables[mode].rowCount = static_cast<int32_t>(store->topRows[mode].size());
                tables[mode].rowLines = store->topLines[mode];
            }
            return true;
        }
    }
    std::vector<StoreScoreRow> rows[StoreModes];
    std::shared_ptr<const std::string> lines[StoreModes];
    for (int mode = 0; mode < StoreModes; ++mode) {
        StoreTable read;
        if (!readTop(c, mode, top, &read)) return false;
        rows[mode] = std::move(read.rows);
        lines[mode] = rowLines(rows[mode]);
        tables[mode].rowCount = static_cast<int32_t>(rows[mode].size());
        tables[mode].rowLines = lines[mode];
        if (withRows) tables[mode].rows = rows[mode];
    }
    // Tagged with the change seen before reading: a newer one makes the next reader read again.
    std::lock_guard<std::mutex> hold(store->topLock);
    if (seq >= store->topSeq) {
        store->topSeq = seq;
        store->topLimit = top;
        for (int mode = 0; mode < StoreModes; ++mode) {
            store->topRows[mode] = std::move(rows[mode]);
            store->topLines[mode] = std::move(lines[mode]);
        }
    }
    return true;
}

// True when the cached top rows are those of the index's newest change (readTops needs no statement).
bool topsCached(Store* store, int top) {
    int64_t seq;
    {
        std::lock_guard<std::mutex> hold(store->rank.lock);
        seq = store->rank.lastSeq;
    }
    std::lock_guard<std::mutex> hold(store->topLock);
    return store->topSeq == seq && store->topLimit == top;
}

// A player's rows from SqlPlayer's columns (or SqlPlayerApart's).
PlayerRows playerOf(const SqlRows& rows) {
    PlayerRows player;
    player.claimed = rows.count() > 0 && !rows.at(0, 0).empty();
    if (player.claimed) player.ownerCode = rows.number(0, 0);
    if (rows.count() > 0) player.seq = rows.number(0, 5);
    for (size_t i = 0; i < rows.count(); ++i) {
        if (rows.at(i, 1).empty()) continue;   // claimed, no verified game yet
        const int64_t mode = rows.number(i, 1);
        if (mode < 0 || mode >= StoreModes) continue;
        player.best[mode] = rows.number(i, 2);
        player.ties[mode] = rows.number(i, 4);
        ++player.rowCount;
    }
    return player;
}

PlayerShard& shardOf(Store* store, const std::string& nickname) {
    return store->players[std::hash<std::string>{}(nickname) % PlayerShards];
}

// Keeps a claimed player's rows for their next request (PostgreSQL only; SQLite reads them in process).
void rememberPlayer(Store* store, const std::string& nickname, const PlayerRows& player) {
    if (!store->postgres || !player.claimed) return;
    PlayerShard& shard = shardOf(store, nickname);
    std::lock_guard<std::mutex> hold(shard.lock);
    auto found = shard.players.find(nickname);
    if (found != shard.players.end()) {
        if (player.seq >= found->second.seq) found->second = player;
        return;
    }
    if (shard.players.size() >= PlayersPerShard) shard.players.erase(shard.players.begin());
    shard.players.emplace(nickname, player);
}

bool recallPlayer(Store* store, const std::string& nickname, PlayerRows* player) {
    if (!store->postgres) return false;
    PlayerShard& shard = shardOf(store, nickname);
    std::lock_guard<std::mutex> hold(shard.lock);
    auto found = shard.players.find(nickname);
    if (found == shard.players.end()) return false;
    *player = found->second;
    return true;
}

// True when the player's rows, read at their change, are still those of change now, which the index has
// read, rowsNow being how many rows they have now (-1: not counted, for a player with a row in every mode).
// In a mode where they have a row, only a change at its level can move it (their own new best leaves it) or
// the equal bests reached before it (a row made later is reached later; what leaves or comes back at the
// level is logged at it). In a mode without one, only a first row of their own matters, which their count
// of rows would show. A change of 0 for 0 (a rename, a released nickname) may change anyone's.
bool playerStillHolds(Store* store, const PlayerRows& player, int64_t now, int64_t rowsNow) {
    if (player.rowCount < StoreModes && rowsNow != player.rowCount) return false;
    std::lock_guard<std::mutex> hold(store->rank.lock);
    const RankIndex& index = store->rank;
    if (now < player.seq || now > index.lastSeq || player.seq < index.recentFrom) return false;
    for (int64_t seq = player.seq + 1; seq <= now; ++seq) {
        const WorldChange& change = index.recent[seq % RecentChanges];
        if (change.best == 0 && change.oldBest == 0) return false;
        if (change.mode < 0 || change.mode >= StoreModes) continue;
        const int64_t level = player.best[change.mode];
        if (level > 0 && (change.best == level || change.oldBest == level)) return false;
    }
    return true;
}

// SqlCheckPlayer's second parameter for the player: "1" when their rows must be counted.
const char* countRowsOf(const PlayerRows& player) { return player.rowCount < StoreModes ? "1" : "0"; }

bool rankBehind(Store* store, int64_t seq) {
    std::lock_guard<std::mutex> hold(store->rank.lock);
    return seq > store->rank.lastSeq;
}

// The answer to a score request from the player's rows.
StoreResult answerPlayer(Store* store, StoreConnection* c, PlayerRows player, const std::string& nickname,
                         uint32_t ownerCode, const int32_t* scores, int top, StoreTable* tables) {
    if (player.claimed && player.ownerCode != static_cast<int64_t>(ownerCode)) return StoreNicknameTaken;
    if (!player.claimed) {
        if (c->readOnly || c->noRoundTrips) return StoreWouldWrite;
        // The first request under a nickname claims it for its owner code (and makes no row).
        std::unique_lock<std::mutex> writer;
        if (c->writeLock) writer = std::unique_lock<std::mutex>(*c->writeLock);
        const StoreResult claim = claimNickname(c, nickname, ownerCode);
        if (claim != StoreOk) return claim;
        writer = {};
        // A nickname the host released comes with its rows: they are now the claimer's.
        SqlRows rows;
        if (!run(c, c->pg ? SqlPlayer : SqlPlayerApart, {txt(nickname)}, &rows)) return StoreFailed;
        player = playerOf(rows);
        if (!refreshRank(store, c)) return StoreFailed;
    } else {
        const bool behind = rankBehind(store, player.seq);
        if (behind && c->noRoundTrips) return StoreWouldWrite;
        if (behind && !refreshRank(store, c)) return StoreFailed;
    }
    if (c->noRoundTrips && !topsCached(store, top)) return StoreWouldWrite;
    {
        std::lock_guard<std::mutex> hold(store->rank.lock);
        for (int mode = 0; mode < StoreModes; ++mode) {
            const int64_t best = player.best[mode];
            int64_t ahead;
            if (best > 0 && best >= scores[mode]) {
                // The verified row: better bests, and equal ones reached before it.
                ahead = rankAbove(store->rank, mode, static_cast<int32_t>(best)) + player.ties[mode];
            } else if (scores[mode] > 0) {
                // A claim without its game: behind every verified best of at least its score.
                ahead = rankAbove(store->rank, mode, scores[mode] - 1);
            } else {
                ahead = store->rank.total[mode];
            }
            tables[mode].place = static_cast<int32_t>(ahead);
        }
    }
    return readTops(store, c, top, tables, false) ? StoreOk : StoreFailed;
}

StoreResult submitOn(Store* store, StoreConnection* c, const std::string& nickname, uint32_t ownerCode,
                     const int32_t* scores, int top, StoreTable* tables) {
    // A returning player costs one round trip on PostgreSQL (one statement): whether the nickname is banned,
    // the owner, the verified bests, the equal bests reached before them, and the newest change of the world
    // table (the rank index reads the log only when it is behind that). A player remembered from before
    // costs a cheaper one while their rows still hold.
    if (c->pg) {
        PlayerRows known;
        if (recallPlayer(store, nickname, &known)) {
            SqlRows check;
            if (!run(c, SqlCheckPlayer, {txt(nickname), txt(countRowsOf(known))}, &check) || check.count() != 1)
                return StoreFailed;
            if (check.number(0, 1) != 0) return StoreBanned;
            const int64_t now = check.number(0, 0);
            if (rankBehind(store, now) && !refreshRank(store, c)) return StoreFailed;
            if (playerStillHolds(store, known, now, check.number(0, 2))) {
                known.seq = now;
                rememberPlayer(store, nickname, known);
                return answerPlayer(store, c, known, nickname, ownerCode, scores, top, tables);
            }
        }
        SqlRows rows;
        if (!run(c, SqlPlayer, {txt(nickname)}, &rows) || rows.count() == 0) return StoreFailed;
        if (rows.number(0, 6) != 0) return StoreBanned;
        const PlayerRows player = playerOf(rows);
        rememberPlayer(store, nickname, player);
        return answerPlayer(store, c, player, nickname, ownerCode, scores, top, tables);
    }
    // In process, without a round trip to save, the two plain statements cost less than the one.
    SqlRows banned, rows;
    if (!run(c, SqlIsBanned, {txt(nickname)}, &banned)) return StoreFailed;
    if (banned.count() > 0) return StoreBanned;
    if (!run(c, SqlPlayerApart, {txt(nickname)}, &rows)) return StoreFailed;
    return answerPlayer(store, c, playerOf(rows), nickname, ownerCode, scores, top, tables);
}

// True when the replay (score, id) of mode ranks below the listed top.
bool outsideTop(StoreConnection* c, int mode, int top, int64_t score, int64_t id, bool* outside) {
    SqlRows nth;
    if (!run(c, SqlNthReplay, {num(mode), num(top - 1)}, &nth)) return false;
    if (nth.count() == 0) {
        *outside = false;
        return true;
    }
    const int64_t nthScore = nth.number(0, 0), nthId = nth.number(0, 1);
    *outside = score < nthScore || (score == nthScore && id > nthId);
    return true;
}

// Removes the replay when it is neither listed nor the proof of a row.
bool dropIfUnused(StoreConnection* c, int64_t id, int top) {
    SqlRows key, proof;
    if (!run(c, SqlReplayKey, {num(id)}, &key)) return false;
    if (key.count() != 1) return true;
    if (!run(c, SqlIsProof, {num(id)}, &proof)) return false;
    if (proof.count() > 0) return true;
    bool outside = false;
    if (!outsideTop(c, static_cast<int>(key.number(0, 1)), top, key.number(0, 0), id, &outside)) return false;
    return !outside || run(c, SqlDeleteReplay, {num(id)});
}

// The newest change number and reached order of the world table, read once per batch (the batch holds the
// writers' lock, so nobody else moves them) and carried from one replay of the batch to the next; and, per
// mode, the last listed replay, which only a newly listed replay moves.
struct WorldCounters {
    bool known = false;
    int64_t lastSeq = 0;
    int64_t lastReached = 0;
    int lastListedTop[StoreModes] = {};   // 0: not read yet in this batch
    bool anyListed[StoreModes] = {};      // fewer than top replays: none is last
    int64_t lastListedScore[StoreModes] = {};
    int64_t lastListedId[StoreModes] = {};
};

// outsideTop, from the batch's memory when the mode's last listed replay is known for this top.
bool outsideTopInBatch(StoreConnection* c, WorldCounters* counters, int mode, int top, int64_t score, int64_t id,
                       bool* outside) {
    if (mode < 0 || mode >= StoreModes) return outsideTop(c, mode, top, score, id, outside);
    if (counters->lastListedTop[mode] != top) {
        SqlRows nth;
        if (!run(c, SqlNthReplay, {num(mode), num(top - 1)}, &nth)) return false;
        counters->anyListed[mode] = nth.count() > 0;
        counters->lastListedScore[mode] = counters->anyListed[mode] ? nth.number(0, 0) : 0;
        counters->lastListedId[mode] = counters->anyListed[mode] ? nth.number(0, 1) : 0;
        counters->lastListedTop[mode] = top;
    }
    const int64_t nthScore = counters->lastListedScore[mode], nthId = counters->lastListedId[mode];
    *outside = counters->anyListed[mode] && (score < nthScore || (score == nthScore && id > nthId));
    return true;
}

// Keeps one replay inside the batch's transaction. Whatever it wrote is undone by the caller (its savepoint)
// unless it returns StoreOk.
StoreResult keepOne(Store* store, StoreConnection* c, const StoreNewReplay& replay, int top, WorldCounters* counters,
                    StoreKept* kept) {
    *kept = StoreKept();
    SqlRows state, rows;
    if (!run(c, SqlKeepState, {txt(replay.nickname), num(replay.mode), num(replay.score), txt(replay.letters)},
             &state) ||
        state.count() != 1)
        return StoreFailed;
    if (state.number(0, 0) != 0) return StoreBanned;
    const bool unclaimed = state.at(0, 1).empty();
    if (!unclaimed && state.number(0, 1) != static_cast<int64_t>(replay.ownerCode)) return StoreNicknameTaken;
    // Every refusal comes before the first write (the claim), so a refused replay has changed nothing.
    const bool hasRow = !state.at(0, 2).empty();
    const int64_t oldBest = hasRow ? state.number(0, 2) : 0;
    const int64_t oldProof = hasRow ? state.number(0, 3) : 0;
    kept->worldBest = replay.score > oldBest;

    if (!state.at(0, 4).empty()) {
        kept->id = static_cast<int32_t>(state.number(0, 4));
        bool outside = false;
        if (!outsideTopInBatch(c, counters, replay.mode, top, replay.score, kept->id, &outside)) return StoreFailed;
        kept->listed = !outside;
        kept->worldBest = hasRow && oldProof == kept->id;
        return unclaimed ? claimNickname(c, replay.nickname, replay.ownerCode) : StoreOk;
    }
    // A new replay takes the id after every kept one, so among equal scores it ranks last.
    bool outside = false;
    if (!outsideTopInBatch(c, counters, replay.mode, top, replay.score, std::numeric_limits<int64_t>::max(), &outside))
        return StoreFailed;
    kept->listed = !outside;
    // A newly listed replay moves the mode's last listed one: read again by the next replay of the batch.
    if (kept->listed && replay.mode >= 0 && replay.mode < StoreModes) counters->lastListedTop[replay.mode] = 0;
    if (!kept->listed && !kept->worldBest) return StoreNotInTop;
    if (unclaimed) {
        const StoreResult claim = claimNickname(c, replay.nickname, replay.ownerCode);
        if (claim != StoreOk) return claim;
    }

    if (!run(c, SqlInsertReplay,
             {num(replay.mode), num(replay.score), txt(replay.nickname), num(replay.ownerCode), num(replay.byteCount),
              txt(replay.letters)},
             &rows) ||
        rows.count() != 1)
        return StoreFailed;
    kept->id = static_cast<int32_t>(rows.number(0, 0));

    if (kept->worldBest) {
        if (!counters->known) {
            SqlRows seq, reached;
            if (!run(c, SqlLastSeq, {}, &seq) || seq.count() != 1 || !run(c, SqlLastReached, {}, &reached) ||
                reached.count() != 1)
                return StoreFailed;
            counters->lastSeq = seq.number(0, 0);
            counters->lastReached = reached.number(0, 0);
            counters->known = true;
        }
        const int64_t next = counters->lastSeq + 1;
        const int64_t order = std::max(next, counters->lastReached + 1);
        if (!run(c, SqlUpsertWorld,
                 {txt(replay.nickname), num(replay.mode), num(replay.score), num(order), num(kept->id)}) ||
            !run(c, SqlInsertLog, {num(next), num(replay.mode), num(replay.score), num(oldBest)}))
            return StoreFailed;
        // The log keeps the newest changes only; a reader further behind rebuilds its index.
        const int64_t keep = std::max<int64_t>(1, store->logKeep.load());
        const int64_t every = std::min<int64_t>(keep, 64);
        if (next > keep && next % every == 0 && !run(c, SqlPruneLog, {num(next - keep)})) return StoreFailed;
        if (hasRow && !dropIfUnused(c, oldProof, top)) return StoreFailed;
        counters->lastSeq = next;
        counters->lastReached = order;
    }
    if (kept->listed) {
        // The replay pushed out of the listed top goes unless it proves a row.
        SqlRows pushed;
        if (!run(c, SqlNthReplay, {num(replay.mode), num(top)}, &pushed)) return StoreFailed;
        if (pushed.count() == 1 && !dropIfUnused(c, pushed.number(0, 1), top)) return StoreFailed;
    }
    return StoreOk;
}

// One pass of keepBatch in a transaction of its own. undoEach: every replay under a savepoint of its own,
// so one whose write fails is undone alone. Without: a replay is kept or refused before it wrote anything,
// and a failed write ends the pass (*again: the batch is to be kept once more, undoing each alone).
StoreResult keepPass(Store* store, StoreConnection* c, std::vector<KeepJob>& jobs, bool undoEach, bool* again) {
    for (KeepJob& job : jobs) job.result = StoreFailed;
    if (!run(c, SqlBeginWrite)) return StoreFailed;
    if (!run(c, SqlWorldLock)) return rollback(c, StoreFailed);
    WorldCounters counters;
    for (KeepJob& job : jobs) {
        if (undoEach && !run(c, SqlSavepoint)) return rollback(c, StoreFailed);
        const WorldCounters before = counters;
        job.result = keepOne(store, c, job.replay, job.top, &counters, &job.kept);
        if (c->broken) return rollback(c, StoreFailed);
        if (job.result == StoreOk) {
            if (undoEach && !run(c, SqlRelease)) return rollback(c, StoreFailed);
            continue;
        }
        counters = before;
        job.kept = StoreKept();
        if (!undoEach) {
            const bool refused =
                job.result == StoreBanned || job.result == StoreNicknameTaken || job.result == StoreNotInTop;
            if (refused) continue;
            *again = true;
            for (KeepJob& each : jobs) each.result = StoreFailed;
            return rollback(c, StoreFailed);
        }
        if (!run(c, SqlRollbackTo) || !run(c, SqlRelease)) return rollback(c, StoreFailed);
    }
    if (!run(c, SqlCommit)) {
        for (KeepJob& job : jobs) job.result = StoreFailed;
        return rollback(c, StoreFailed);
    }
    return StoreOk;
}

void restartLog(Store* store, StoreConnection* c);

// Keeps a batch of replays in one transaction, so one sync makes them all durable. A replay that is refused
// or whose write fails is undone alone, and the others stand: the batch runs without savepoints (a refusal
// writes nothing), and only when a write failed is it run again with a savepoint for each replay.
// Outcomes are only final once the commit returned: a failed commit fails every one of them.
StoreResult keepBatch(Store* store, StoreConnection* c, std::vector<KeepJob>& jobs) {
    std::unique_lock<std::mutex> writer;
    if (c->writeLock) writer = std::unique_lock<std::mutex>(*c->writeLock);
    if (c->lite && store->logFrames.load() >= store->mostFrames) restartLog(store, c);
    bool again = false;
    const StoreResult first = keepPass(store, c, jobs, false, &again);
    if (!again || c->broken) return first;
    return keepPass(store, c, jobs, true, &again);
}

// The store's writer: takes every replay queued since its last commit and keeps them in one transaction.
// Each caller's answer is handed to the answerer only after that commit returned (the write is durable).
void writerLoop(Store* store) {
    pthread_setname_np(pthread_self(), "marbolo-writer");
    std::vector<KeepJob> jobs;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(store->queueLock);
            store->queueWake.wait(hold, [store] { return store->writerStop || !store->queue.empty(); });
            if (store->queue.empty()) return;
            const size_t n = std::min(store->queue.size(), MaxBatch);
            jobs.clear();
            for (size_t i = 0; i < n; ++i) {
                jobs.push_back(std::move(store->queue.front()));
                store->queue.pop_front();
            }
        }
        store->queueRoom.notify_all();
        withConnection(store, [&](StoreConnection* c) { return keepBatch(store, c, jobs); });
        {
            std::lock_guard<std::mutex> hold(store->answerLock);
            store->answers.push_back(std::move(jobs));
        }
        store->answerWake.notify_one();
        jobs = std::vector<KeepJob>();
    }
}

// Copies the whole log into the database file and waits (briefly) for the readers of its old parts, so that
// the next commit writes the log from its beginning. The caller holds the writers' lock, so no frame comes
// meanwhile. A try that failed (a reader held on to an old part, or was slow) is followed by the next one
// after 5 ms, then twice as long each time up to a second: a reader that holds one snapshot for long stops
// the writer for 50 ms a second at most.
void restartLog(Store* store, StoreConnection* c) {
    const auto now = std::chrono::steady_clock::now();
    if (now < store->restartNotBefore) return;
    c->busySteps = CheckpointBusySteps;
    const int rc = sqlite3_wal_checkpoint_v2(c->lite, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    c->busySteps = WaitSteps;
    if (rc == SQLITE_OK) {
        ++store->logRestarts;
        store->restartFailures = 0;
    } else {
        const int64_t wait = std::min<int64_t>(1000, int64_t{5} << std::min(store->restartFailures++, 8));
        store->restartNotBefore = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
    }
}

// The store's checkpointer (SQLite): copies the log into the database file whenever a commit says it grew by
// CheckpointEvery frames, beside the writer, and makes the log start again once it passed LogRestartBytes.
// The database file is synced before any frame of the log may be written over (synchronous=FULL), so a
// crash or power cut during a copy loses nothing.
void checkpointerLoop(Store* store, StoreConnection* c) {
    pthread_setname_np(pthread_self(), "marbolo-ckpt");
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(store->checkpointLock);
            store->checkpointWake.wait(hold, [store] { return store->checkpointDue || store->checkpointStop; });
            if (store->checkpointStop) return;
            store->checkpointDue = false;
        }
        int logged = -1;
        sqlite3_wal_checkpoint_v2(c->lite, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, nullptr);
        if (logged < 0) logged = static_cast<int>(store->logFrames.load());
        if (logged >= store->restartFrames) {
            // SQLite syncs the database file only after a copy that reached the log's end, which takes the
            // writers' lock: what the copies before wrote is synced here first, beside the writer.
            sqlite3_file* file = nullptr;
            if (sqlite3_file_control(c->lite, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
                file->pMethods)
                file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
            std::lock_guard<std::mutex> writer(store->sqliteWriter);
            restartLog(store, c);
        }
    }
}

// Hands each committed batch's outcomes to their callers, in the order the batches were kept.
void answererLoop(Store* store) {
    pthread_setname_np(pthread_self(), "marbolo-answer");
    for (;;) {
        std::vector<KeepJob> jobs;
        {
            std::unique_lock<std::mutex> hold(store->answerLock);
            store->answerWake.wait(hold, [store] { return store->answererStop || !store->answers.empty(); });
            if (store->answers.empty()) return;
            jobs = std::move(store->answers.front());
            store->answers.pop_front();
        }
        for (KeepJob& job : jobs) job.done(job.result, job.kept);
    }
}

bool execStatic(StoreConnection* c, const char* text) {
    if (c->pg) {
        PGresult* result = PQexec(c->pg, text);
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
        return ok;
    }
    return sqlite3_exec(c->lite, text, nullptr, nullptr, nullptr) == SQLITE_OK;
}

int64_t randomWord() {
    std::random_device device;
    uint64_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 16) ^ (device() & 0xFFFF);
    return static_cast<int64_t>(v);
}

// Creates or upgrades the schema in one transaction and makes the server's secret the first time. Nothing
// is removed: replays beyond top are counted into *warnings ("admin trim" removes them).
bool prepareSchema(StoreConnection* c, int top, uint64_t secret[2], std::vector<std::string>* warnings,
                   std::string* error) {
    bool ok = run(c, SqlBeginWrite) && run(c, SqlSchemaLock);
    const char* const* schema = c->pg ? postgresSchema : sqliteSchema;
    const size_t count = c->pg ? std::size(postgresSchema) : std::size(sqliteSchema);
    for (size_t i = 0; ok && i < count; ++i) ok = execStatic(c, schema[i]);
    SqlRows rows;
    if (ok) ok = run(c, SqlSchemaVersion, {}, &rows);
    if (ok && rows.count() == 0) ok = run(c, SqlSetVersion, {num(SchemaVersion)});
    if (ok && rows.count() > 0 && rows.number(0, 0) > SchemaVersion) {
        *error = "the database was made by a newer marbolo-server (schema " + rows.at(0, 0) + ")";
        run(c, SqlRollback);
        return false;
    }
    if (ok && rows.count() > 0 && rows.number(0, 0) < 2) {
        // Claimed scores stay where they are, unread; every kept replay proves its player's row.
        ok = run(c, SqlProveFromReplays);
    }
    if (ok && rows.count() > 0 && rows.number(0, 0) < 3) {
        // Replays kept before this version have no date (0).
        ok = run(c, SqlAddKeptColumn) && run(c, SqlUpdateVersion, {num(SchemaVersion)});
    }
    SqlRows keys;
    if (ok) ok = run(c, SqlReadSecret, {}, &keys);
    if (ok && keys.count() == 0) {
        // Servers starting at once on a new database each offer a key; the table takes one (its index
        // allows a single row) and every server reads that one back.
        int64_t k0 = randomWord(), k1 = randomWord();
        ok = run(c, SqlWriteSecret, {num(k0), num(k1)}) && run(c, SqlReadSecret, {}, &keys);
    }
    if (ok && keys.count() >= 1) {
        secret[0] = static_cast<uint64_t>(keys.number(0, 0));
        secret[1] = static_cast<uint64_t>(keys.number(0, 1));
    }
    for (int mode = 0; ok && mode < StoreModes; ++mode) {
        SqlRows beyond;
        ok = run(c, SqlBeyondTop, {num(mode), num(top)}, &beyond) && beyond.count() == 1;
        if (ok && beyond.number(0, 0) > 0) {
            warnings->push_back("warning: " + beyond.at(0, 0) + " replays of mode " + std::to_string(mode) +
                                " rank below --top " + std::to_string(top) +
                                "; they are kept but not listed. 'marbolo-server admin trim " + std::to_string(top) +
                                "' removes them");
        }
    }
    if (ok) ok = run(c, SqlCommit);
    if (!ok) {
        *error = "cannot prepare the database: " + lastError(c);
        run(c, SqlRollback);
    }
    return ok;
}

}   // namespace

Store* openStore(const std::string& url, int connections, int top, std::string* error) {
    Store* store = new Store;
    if (url.rfind("sqlite:", 0) == 0) {
        store->target = url.substr(7);
    } else if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
        store->postgres = true;
        store->target = url;
    } else {
        *error = "unknown database URL (use sqlite:PATH or postgresql://...)";
        delete store;
        return nullptr;
    }
    // A small pool: one connection per worker, and few for PostgreSQL, whose connections are processes.
    store->maxConnections = connections < 1 ? 1 : connections;
    if (store->postgres && store->maxConnections > 8) store->maxConnections = 8;
    StoreConnection* first = openConnection(store, error);
    if (!first) {
        delete store;
        return nullptr;
    }
    store->top = top < 1 ? 1 : top;
    static std::atomic<uint64_t> stores{0};
    store->serial = ++stores;
    if (!prepareSchema(first, store->top, store->secret, &store->warnings, error) || !buildRank(store, first, 0)) {
        if (error->empty()) *error = "cannot read the world table: " + lastError(first);
        closeConnection(first);
        delete store;
        return nullptr;
    }
    if (!store->postgres) {
        sqlite3_stmt* statement = nullptr;
        int64_t pageSize = 4096;
        if (sqlite3_prepare_v2(first->lite, "PRAGMA page_size", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            pageSize = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        store->frameBytes = pageSize + 24;
        store->restartFrames = LogRestartBytes / store->frameBytes;
        store->mostFrames = LogMostBytes / store->frameBytes;
        store->checkpointing = openConnection(store, error);
        if (!store->checkpointing) {
            closeConnection(first);
            delete store;
            return nullptr;
        }
        store->checkpointer = std::thread(checkpointerLoop, store, store->checkpointing);
    }
    store->opened = 1;
    store->idle.push_back(first);
    store->answerer = std::thread(answererLoop, store);
    store->writer = std::thread(writerLoop, store);
    return store;
}

namespace {

// Tells one of the store's threads to stop (its flag, under its lock), wakes it and waits for it to end.
void stopThread(std::mutex& lock, bool& stop, std::condition_variable& wake, std::thread& thread) {
    {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
}

}   // namespace

void closeStore(Store* store) {
    if (!store) return;
    // In this order: every queued replay is still kept and answered before the writer ends; the writer has
    // handed over its last batch, so every caller is answered before the answerer ends; nothing commits any
    // more, so a copy under way ends, and closing the last connection copies the rest of the log.
    stopThread(store->queueLock, store->writerStop, store->queueWake, store->writer);
    stopThread(store->answerLock, store->answererStop, store->answerWake, store->answerer);
    stopThread(store->checkpointLock, store->checkpointStop, store->checkpointWake, store->checkpointer);
    closeConnection(store->checkpointing);
    for (StoreConnection* c : store->idle) closeConnection(c);
    for (StoreConnection* c : store->readers) closeConnection(c);
    delete store;
}

bool storeIsPostgres(const Store* store) { return store && store->postgres; }

const std::vector<std::string>& storeWarnings(const Store* store) { return store->warnings; }

int storeSchemaVersion() { return SchemaVersion; }

StoreResult storeSubmitScores(Store* store, const std::string& nickname, uint32_t ownerCode,
                              const int32_t scores[StoreModes], int top, StoreTable tables[StoreModes]) {
    return withConnection(
        store, [&](StoreConnection* c) { return submitOn(store, c, nickname, ownerCode, scores, top, tables); });
}

StoreResult storeSubmitScoresReading(Store* store, const std::string& nickname, uint32_t ownerCode,
                                     const int32_t scores[StoreModes], int top, StoreTable tables[StoreModes]) {
    if (store->postgres) return StoreWouldWrite;
    // Each thread keeps its reader for the store it last asked; the store closes them all.
    struct ThreadReader {
        uint64_t serial = 0;
        StoreConnection* c = nullptr;
    };
    thread_local ThreadReader mine;
    if (mine.serial != store->serial) {
        mine.serial = store->serial;
        mine.c = openReader(store);
        if (mine.c) {
            std::lock_guard<std::mutex> hold(store->readersLock);
            store->readers.push_back(mine.c);
        }
    }
    if (!mine.c) return StoreWouldWrite;
    const StoreResult result = submitOn(store, mine.c, nickname, ownerCode, scores, top, tables);
    return result == StoreFailed ? StoreWouldWrite : result;
}

struct StoreAsync {
    Store* store = nullptr;
    StoreConnection* c = nullptr;
    bool busy = false;       // a statement sent and not all read
    bool checking = false;   // the statement sent is SqlCheckPlayer, for the rows in known
    PlayerRows known;
    std::string nickname;   // of the statement sent
    PGresult* answer = nullptr;
};

StoreAsync* storeOpenAsync(Store* store) {
    if (!store || !store->postgres) return nullptr;
    StoreConnection* c = openConnection(store, nullptr);
    if (!c) return nullptr;
    // Told apart from the workers' connections in pg_stat_activity.
    PQclear(PQexec(c->pg, "SET application_name TO 'marbolo-poll'"));
    bool prepared = true;
    for (const Sql sql : {SqlPlayer, SqlCheckPlayer}) {
        PGresult* made =
            PQprepare(c->pg, statementName(sql).c_str(), sqlTexts[sql].postgres, sql == SqlPlayer ? 1 : 2, nullptr);
        prepared = prepared && PQresultStatus(made) == PGRES_COMMAND_OK;
        PQclear(made);
        c->prepared[sql] = true;
    }
    if (!prepared || PQsetnonblocking(c->pg, 1) != 0) {
        closeConnection(c);
        return nullptr;
    }
    c->noRoundTrips = true;
    StoreAsync* async = new StoreAsync;
    async->store = store;
    async->c = c;
    return async;
}

void storeCloseAsync(StoreAsync* async) {
    if (!async) return;
    if (async->answer) PQclear(async->answer);
    closeConnection(async->c);
    delete async;
}

int storeAsyncSocket(const StoreAsync* async) { return PQsocket(async->c->pg); }

bool storeAsyncIdle(const StoreAsync* async) { return !async->busy && !async->c->broken; }

bool storeAsyncBroken(const StoreAsync* async) { return async->c->broken; }

namespace {

// Sends one of the two prepared statements with the nickname. False when it could not be sent at all.
bool sendAsync(StoreAsync* async, Sql sql, const std::string& nickname) {
    PGconn* pg = async->c->pg;
    static const std::string names[2] = {statementName(SqlPlayer), statementName(SqlCheckPlayer)};
    const char* values[2] = {nickname.c_str(), countRowsOf(async->known)};
    const int count = sql == SqlCheckPlayer ? 2 : 1;
    if (!PQsendQueryPrepared(pg, names[sql == SqlCheckPlayer].c_str(), count, values, nullptr, nullptr, 0)) {
        async->c->broken = true;
        return false;
    }
    async->busy = true;
    async->checking = sql == SqlCheckPlayer;
    // The statement is a hundred bytes or so: it leaves at once unless the socket is full, which it never
    // stays for long (a wait of at most 10 ms, then the connection is given up).
    for (int tries = 0;; ++tries) {
        const int flushed = PQflush(pg);
        if (flushed == 0) return true;
        pollfd p{PQsocket(pg), POLLOUT, 0};
        if (flushed < 0 || tries >= 10 || poll(&p, 1, 1) < 0) {
            async->c->broken = true;
            return true;   // storeAsyncRead reports the failure
        }
    }
}

// True when SqlCheckPlayer's answer (checked) says the remembered rows no longer hold: the
// player's statement must follow. Every other answer is storeAsyncFinish's to make or pass on.
bool mustReadPlayer(StoreAsync* async, PGresult* checked) {
    if (PQresultStatus(checked) != PGRES_TUPLES_OK || PQntuples(checked) != 1 || PQnfields(checked) < 3) return false;
    if (std::strtoll(PQgetvalue(checked, 0, 1), nullptr, 10) != 0) return false;   // banned
    const int64_t now = std::strtoll(PQgetvalue(checked, 0, 0), nullptr, 10);
    const int64_t rows = std::strtoll(PQgetvalue(checked, 0, 2), nullptr, 10);
    // Behind the index, a worker brings it up to date first.
    return !rankBehind(async->store, now) && !playerStillHolds(async->store, async->known, now, rows);
}

}   // namespace

bool storeAsyncSend(StoreAsync* async, const std::string& nickname) {
    if (!storeAsyncIdle(async)) return false;
    async->nickname = nickname;
    const bool known = recallPlayer(async->store, nickname, &async->known);
    return sendAsync(async, known ? SqlCheckPlayer : SqlPlayer, nickname);
}

int storeAsyncRead(StoreAsync* async) {
    PGconn* pg = async->c->pg;
    if (async->c->broken || !PQconsumeInput(pg)) {
        async->c->broken = true;
        return async->busy ? -1 : 0;
    }
    while (PGnotify* note = PQnotifies(pg)) PQfreemem(note);
    if (!async->busy) {
        if (PQstatus(pg) != CONNECTION_OK) async->c->broken = true;
        return 0;
    }
    while (!PQisBusy(pg)) {
        PGresult* result = PQgetResult(pg);
        if (result) {
            if (async->answer) PQclear(async->answer);
            async->answer = result;
            continue;
        }
        async->busy = false;
        if (!async->checking || !async->answer || !mustReadPlayer(async, async->answer)) return 1;
        // Something at the player's level changed since their rows were read: they are read again, on the
        // same connection.
        PQclear(async->answer);
        async->answer = nullptr;
        if (!sendAsync(async, SqlPlayer, async->nickname) || async->c->broken) return -1;
    }
    return 0;
}

StoreResult storeAsyncFinish(StoreAsync* async, const std::string& nickname, uint32_t ownerCode,
                             const int32_t scores[StoreModes], int top, StoreTable tables[StoreModes]) {
    PGresult* result = async->answer;
    async->answer = nullptr;
    SqlRows rows;
    const bool ok = result && PQresultStatus(result) == PGRES_TUPLES_OK;
    if (ok) rowsOf(result, &rows);
    if (result) PQclear(result);
    if (PQstatus(async->c->pg) != CONNECTION_OK) async->c->broken = true;
    // A failure is a worker's to meet again, count and answer.
    PlayerRows player;
    if (async->checking) {
        async->checking = false;
        if (!ok || rows.count() != 1 || rows.columns < 3) return StoreWouldWrite;
        if (rows.number(0, 1) != 0) return StoreBanned;
        const int64_t now = rows.number(0, 0);
        if (!playerStillHolds(async->store, async->known, now, rows.number(0, 2))) return StoreWouldWrite;
        player = async->known;
        player.seq = now;
    } else {
        if (!ok || rows.count() == 0 || rows.columns < 7) return StoreWouldWrite;
        if (rows.number(0, 6) != 0) return StoreBanned;
        player = playerOf(rows);
    }
    rememberPlayer(async->store, nickname, player);
    const StoreResult answer = answerPlayer(async->store, async->c, player, nickname, ownerCode, scores, top, tables);
    return answer == StoreFailed ? StoreWouldWrite : answer;
}

StoreResult storeReadTables(Store* store, int top, StoreTable tables[StoreModes]) {
    return withConnection(store, [&](StoreConnection* c) {
        for (int mode = 0; mode < StoreModes; ++mode) tables[mode].place = 0;
        if (!refreshRank(store, c) || !readTops(store, c, top, tables, true)) return StoreFailed;
        return StoreOk;
    });
}

void storeKeepReplayThen(Store* store, StoreNewReplay replay, int top,
                         std::function<void(StoreResult, const StoreKept&)> done) {
    KeepJob job;
    job.replay = std::move(replay);
    job.top = top;
    job.done = std::move(done);
    {
        std::unique_lock<std::mutex> hold(store->queueLock);
        store->queueRoom.wait(hold, [store] { return store->queue.size() < MaxQueued || store->writerStop; });
        if (store->writerStop) {
            hold.unlock();
            job.done(StoreFailed, StoreKept());
            return;
        }
        store->queue.push_back(std::move(job));
    }
    store->queueWake.notify_one();
}

StoreResult storeFindKept(Store* store, const StoreNewReplay& replay, int top, StoreKept* kept) {
    *kept = StoreKept();
    const StoreResult found = withConnection(store, [&](StoreConnection* c) {
        // One snapshot for both reads, as the writer would see them between two batches.
        if (!run(c, SqlBeginSnapshot)) return StoreFailed;
        SqlRows state;
        if (!run(c, SqlKeepState, {txt(replay.nickname), num(replay.mode), num(replay.score), txt(replay.letters)},
                 &state) ||
            state.count() != 1)
            return rollback(c, StoreFailed);
        const bool ours = state.number(0, 0) == 0 && !state.at(0, 1).empty() &&
                          state.number(0, 1) == static_cast<int64_t>(replay.ownerCode) && !state.at(0, 4).empty();
        if (!ours) return rollback(c, StoreUnknownId);
        kept->id = static_cast<int32_t>(state.number(0, 4));
        bool outside = false;
        if (!outsideTop(c, replay.mode, top, replay.score, kept->id, &outside)) return rollback(c, StoreFailed);
        kept->listed = !outside;
        kept->worldBest = !state.at(0, 2).empty() && state.number(0, 3) == kept->id;
        return run(c, SqlCommit) ? StoreOk : rollback(c, StoreFailed);
    });
    if (found != StoreOk) *kept = StoreKept();
    return found;
}

StoreResult storeKeepReplay(Store* store, const StoreNewReplay& replay, int top, StoreKept* kept) {
    *kept = StoreKept();
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    StoreResult result = StoreFailed;
    storeKeepReplayThen(store, replay, top, [&](StoreResult r, const StoreKept& k) {
        std::lock_guard<std::mutex> hold(lock);
        result = r;
        *kept = k;
        finished = true;
        done.notify_one();
    });
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [&] { return finished; });
    return result;
}

StoreResult storeListReplays(Store* store, std::vector<StoreReplayRow>* list) {
    return withConnection(store, [&](StoreConnection* c) {
        list->clear();
        if (!run(c, SqlBeginRead)) return StoreFailed;
        for (int mode = 0; mode < StoreModes; ++mode) {
            SqlRows rows;
            if (!run(c, SqlModeReplays, {num(mode), num(store->top)}, &rows)) return rollback(c, StoreFailed);
            for (size_t i = 0; i < rows.count(); ++i) {
                list->push_back({static_cast<int32_t>(rows.number(i, 0)), rows.at(i, 1),
                                 static_cast<int32_t>(rows.number(i, 2)), static_cast<int32_t>(rows.number(i, 3))});
            }
        }
        if (!run(c, SqlCommit)) return rollback(c, StoreFailed);
        // Best first, and the earlier of equal scores first, across the modes.
        std::stable_sort(list->begin(), list->end(), [](const StoreReplayRow& a, const StoreReplayRow& b) {
            return a.score != b.score ? a.score > b.score : a.id < b.id;
        });
        if (list->size() > 1000) list->resize(1000);
        return StoreOk;
    });
}

StoreResult storeFetchReplay(Store* store, int32_t id, int32_t* byteCount, std::string* letters) {
    return withConnection(store, [&](StoreConnection* c) {
        SqlRows rows;
        if (!run(c, SqlFetchReplay, {num(id)}, &rows)) return StoreFailed;
        if (rows.count() != 1) return StoreUnknownId;
        *byteCount = static_cast<int32_t>(rows.number(0, 0));
        *letters = rows.at(0, 1);
        return StoreOk;
    });
}

void storeSecret(const Store* store, uint64_t key[2]) {
    key[0] = store->secret[0];
    key[1] = store->secret[1];
}

StoreResult storePing(Store* store) {
    return withConnection(store, [](StoreConnection* c) {
        // SQLite readers never wait in WAL mode: what can hang is the write lock (another process holding
        // it), so that is what is asked for, and given back at once.
        if (execStatic(c, c->pg ? "SELECT count(*) FROM marbolo_schema" : "BEGIN IMMEDIATE; ROLLBACK")) return StoreOk;
        metricsDatabaseError(lastError(c));
        if (c->pg && PQstatus(c->pg) != CONNECTION_OK) c->broken = true;
        return StoreFailed;
    });
}

StoreResult storeCountRows(Store* store, int64_t worldRows[StoreModes], int64_t replays[StoreModes]) {
    return withConnection(store, [&](StoreConnection* c) {
        const char* const queries[2] = {"SELECT mode, count(*) FROM world GROUP BY mode",
                                        "SELECT mode, count(*) FROM replays GROUP BY mode"};
        int64_t* const out[2] = {worldRows, replays};
        for (int q = 0; q < 2; ++q) {
            for (int m = 0; m < StoreModes; ++m) out[q][m] = 0;
            bool ok = true;
            if (c->pg) {
                PGresult* result = PQexec(c->pg, queries[q]);
                ok = PQresultStatus(result) == PGRES_TUPLES_OK;
                for (int r = 0; ok && r < PQntuples(result); ++r) {
                    const long mode = std::strtol(PQgetvalue(result, r, 0), nullptr, 10);
                    if (mode >= 0 && mode < StoreModes)
                        out[q][mode] = std::strtoll(PQgetvalue(result, r, 1), nullptr, 10);
                }
                PQclear(result);
            } else {
                sqlite3_stmt* statement = nullptr;
                ok = sqlite3_prepare_v2(c->lite, queries[q], -1, &statement, nullptr) == SQLITE_OK;
                int rc = SQLITE_DONE;
                while (ok && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
                    const int mode = sqlite3_column_int(statement, 0);
                    if (mode >= 0 && mode < StoreModes) out[q][mode] = sqlite3_column_int64(statement, 1);
                }
                ok = ok && rc == SQLITE_DONE;
                sqlite3_finalize(statement);
            }
            if (!ok) {
                metricsDatabaseError(lastError(c));
                if (c->pg && PQstatus(c->pg) != CONNECTION_OK) c->broken = true;
                for (int m = 0; m < StoreModes; ++m) out[q][m] = -1;
                return StoreFailed;
            }
        }
        return StoreOk;
    });
}

void storeSetLogKeep(Store* store, int64_t entries) { store->logKeep = entries < 1 ? 1 : entries; }

StoreResult storeLogState(Store* store, int64_t* entries, int64_t* rebuilds) {
    return withConnection(store, [&](StoreConnection* c) {
        SqlRows rows;
        if (!run(c, SqlLogCount, {}, &rows) || rows.count() != 1) return StoreFailed;
        *entries = rows.number(0, 0);
        *rebuilds = store->rankRebuilds.load();
        return StoreOk;
    });
}

void storeSetLogRestart(Store* store, int64_t bytes) {
    if (store->postgres) return;
    const int64_t frames = std::max<int64_t>(1, bytes / store->frameBytes);
    store->restartFrames = frames;
    store->mostFrames = 2 * frames;
}

StoreResult storeLogFrames(Store* store, int64_t* frames, int64_t* most, int64_t* restarts) {
    if (store->postgres) return StoreFailed;
    *frames = store->logFrames.load();
    *most = store->logFramesMost.load();
    *restarts = store->logRestarts.load();
    return StoreOk;
}

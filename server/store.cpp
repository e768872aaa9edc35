// The server's storage: one fixed set of parameterised statements, run on SQLite or on PostgreSQL (libpq).
// No statement text is ever built from request data; every value travels as a bound parameter.
#include "server/store.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>

namespace {

constexpr int SchemaVersion = 1;

enum Sql {
    SqlBeginRead,
    SqlBeginWrite,
    SqlCommit,
    SqlRollback,
    SqlOwnerOf,        // nickname -> owner_code
    SqlClaim,          // nickname, owner_code
    SqlBestsOf,        // nickname -> mode, best, reached
    SqlUpsertBest,     // nickname, mode, best
    SqlPlaceOf,        // mode, best, reached -> count ahead
    SqlTop,            // mode, limit -> nickname, best
    SqlModeLock,       // mode (PostgreSQL: one writer per mode's replay table)
    SqlDuplicate,      // mode, score, letters -> id
    SqlCountAtLeast,   // mode, score -> count
    SqlInsertReplay,   // mode, score, nickname, owner_code, byte_count, letters -> id
    SqlTrimReplays,    // mode, limit
    SqlListReplays,    // -> score, nickname, mode, id
    SqlFetchReplay,    // id -> byte_count, letters
    SqlSchemaVersion,  // -> version
    SqlSetVersion,     // version
    SqlSchemaLock,
    SqlCount
};

struct SqlText {
    const char* sqlite;
    const char* postgres;   // null: not needed on this backend
};

const SqlText sqlTexts[SqlCount] = {
    {"BEGIN", "BEGIN"},
    {"BEGIN IMMEDIATE", "BEGIN"},
    {"COMMIT", "COMMIT"},
    {"ROLLBACK", "ROLLBACK"},
    {"SELECT owner_code FROM nicknames WHERE nickname = ?1", "SELECT owner_code FROM nicknames WHERE nickname = $1"},
    {"INSERT INTO nicknames (nickname, owner_code) VALUES (?1, ?2) ON CONFLICT (nickname) DO NOTHING",
     "INSERT INTO nicknames (nickname, owner_code) VALUES ($1, $2) ON CONFLICT (nickname) DO NOTHING"},
    {"SELECT mode, best, reached FROM scores WHERE nickname = ?1",
     "SELECT mode, best, reached FROM scores WHERE nickname = $1"},
    {"INSERT INTO scores (nickname, mode, best, reached) VALUES (?1, ?2, ?3, "
     "(SELECT COALESCE(MAX(reached), 0) + 1 FROM scores)) ON CONFLICT (nickname, mode) DO UPDATE SET "
     "best = excluded.best, reached = excluded.reached WHERE excluded.best > scores.best",
     "INSERT INTO scores (nickname, mode, best, reached) VALUES ($1, $2, $3, nextval('score_order')) "
     "ON CONFLICT (nickname, mode) DO UPDATE SET best = excluded.best, reached = excluded.reached "
     "WHERE excluded.best > scores.best"},
    {"SELECT COUNT(*) FROM scores WHERE mode = ?1 AND (best > ?2 OR (best = ?2 AND reached < ?3))",
     "SELECT COUNT(*) FROM scores WHERE mode = $1 AND (best > $2 OR (best = $2 AND reached < $3::bigint))"},
    {"SELECT nickname, best FROM scores WHERE mode = ?1 ORDER BY best DESC, reached ASC LIMIT ?2",
     "SELECT nickname, best FROM scores WHERE mode = $1 ORDER BY best DESC, reached ASC LIMIT $2"},
    {nullptr, "SELECT pg_advisory_xact_lock(730001, $1::integer)"},
    {"SELECT id FROM replays WHERE mode = ?1 AND score = ?2 AND letters = ?3",
     "SELECT id FROM replays WHERE mode = $1 AND score = $2 AND letters = $3"},
    {"SELECT COUNT(*) FROM replays WHERE mode = ?1 AND score >= ?2",
     "SELECT COUNT(*) FROM replays WHERE mode = $1 AND score >= $2"},
    {"INSERT INTO replays (mode, score, nickname, owner_code, byte_count, letters) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
     "RETURNING id",
     "INSERT INTO replays (mode, score, nickname, owner_code, byte_count, letters) VALUES ($1, $2, $3, $4, $5, $6) "
     "RETURNING id"},
    {"DELETE FROM replays WHERE mode = ?1 AND id NOT IN "
     "(SELECT id FROM replays WHERE mode = ?1 ORDER BY score DESC, id ASC LIMIT ?2)",
     "DELETE FROM replays WHERE mode = $1 AND id NOT IN "
     "(SELECT id FROM replays WHERE mode = $1 ORDER BY score DESC, id ASC LIMIT $2)"},
    {"SELECT score, nickname, mode, id FROM replays ORDER BY score DESC, id ASC LIMIT 1000",
     "SELECT score, nickname, mode, id FROM replays ORDER BY score DESC, id ASC LIMIT 1000"},
    {"SELECT byte_count, letters FROM replays WHERE id = ?1", "SELECT byte_count, letters FROM replays WHERE id = $1"},
    {"SELECT version FROM marbolo_schema", "SELECT version FROM marbolo_schema"},
    {"INSERT INTO marbolo_schema (version) VALUES (?1)", "INSERT INTO marbolo_schema (version) VALUES ($1)"},
    {nullptr, "SELECT pg_advisory_xact_lock(730000)"},
};

const char* const sqliteSchema[] = {
    "CREATE TABLE IF NOT EXISTS marbolo_schema (version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS nicknames (nickname TEXT PRIMARY KEY, owner_code INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS scores (nickname TEXT NOT NULL, mode INTEGER NOT NULL, best INTEGER NOT NULL, "
    "reached INTEGER NOT NULL, PRIMARY KEY (nickname, mode))",
    "CREATE INDEX IF NOT EXISTS scores_rank ON scores (mode, best DESC, reached)",
    "CREATE INDEX IF NOT EXISTS scores_order ON scores (reached)",
    "CREATE TABLE IF NOT EXISTS replays (id INTEGER PRIMARY KEY AUTOINCREMENT, mode INTEGER NOT NULL, "
    "score INTEGER NOT NULL, nickname TEXT NOT NULL, owner_code INTEGER NOT NULL, byte_count INTEGER NOT NULL, "
    "letters TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS replays_rank ON replays (mode, score DESC, id)",
};

const char* const postgresSchema[] = {
    "CREATE TABLE IF NOT EXISTS marbolo_schema (version integer NOT NULL)",
    "CREATE TABLE IF NOT EXISTS nicknames (nickname text PRIMARY KEY, owner_code bigint NOT NULL)",
    "CREATE TABLE IF NOT EXISTS scores (nickname text NOT NULL, mode integer NOT NULL, best integer NOT NULL, "
    "reached bigint NOT NULL, PRIMARY KEY (nickname, mode))",
    "CREATE INDEX IF NOT EXISTS scores_rank ON scores (mode, best DESC, reached)",
    "CREATE SEQUENCE IF NOT EXISTS score_order",
    "CREATE TABLE IF NOT EXISTS replays (id serial PRIMARY KEY, mode integer NOT NULL, score integer NOT NULL, "
    "nickname text NOT NULL, owner_code bigint NOT NULL, byte_count integer NOT NULL, letters text NOT NULL)",
    "CREATE INDEX IF NOT EXISTS replays_rank ON replays (mode, score DESC, id)",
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

struct StoreConnection {
    sqlite3* lite = nullptr;
    sqlite3_stmt* statements[SqlCount] = {};
    PGconn* pg = nullptr;
    bool broken = false;
    std::mutex* writeLock = nullptr;   // SQLite: the store's one writer at a time within this process
};

}  // namespace

struct Store {
    bool postgres = false;
    std::mutex sqliteWriter;
    std::string target;   // SQLite file path or libpq URI
    int maxConnections = 1;
    std::mutex lock;
    std::condition_variable freed;
    std::vector<StoreConnection*> idle;
    int opened = 0;
};

namespace {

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
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(store->target.c_str(), &c->lite, flags, nullptr) != SQLITE_OK) {
        if (error) *error = c->lite ? sqlite3_errmsg(c->lite) : "cannot open the database";
        closeConnection(c);
        return nullptr;
    }
    // Writers of this process queue on the store's lock; other processes (a second server on the same
    // file) are waited for in short steps, up to 5 seconds.
    c->writeLock = const_cast<std::mutex*>(&store->sqliteWriter);
    sqlite3_busy_handler(
        c->lite,
        [](void*, int count) {
            if (count >= 25000) return 0;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            return 1;
        },
        nullptr);
    // WAL lets readers run beside the one writer; FULL makes every answered commit durable.
    const char* setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
    if (sqlite3_exec(c->lite, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
        if (error) *error = sqlite3_errmsg(c->lite);
        closeConnection(c);
        return nullptr;
    }
    return c;
}

StoreConnection* acquire(Store* store) {
    std::unique_lock<std::mutex> hold(store->lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (store->idle.empty() && store->opened >= store->maxConnections) {
        if (store->freed.wait_until(hold, deadline) == std::cv_status::timeout) return nullptr;
    }
    if (!store->idle.empty()) {
        StoreConnection* c = store->idle.back();
        store->idle.pop_back();
        return c;
    }
    ++store->opened;
    hold.unlock();
    StoreConnection* c = openConnection(store, nullptr);
    if (!c) {
        hold.lock();
        --store->opened;
        store->freed.notify_one();
    }
    return c;
}

void release(Store* store, StoreConnection* c) {
    std::lock_guard<std::mutex> hold(store->lock);
    if (c->broken) {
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
        int rc = params[i].isText
                     ? sqlite3_bind_text(statement, i + 1, params[i].text.data(),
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

bool runPostgres(StoreConnection* c, Sql sql, const SqlParam* params, int count, SqlRows* rows) {
    std::string texts[8];
    const char* values[8];
    for (int i = 0; i < count; ++i) {
        texts[i] = params[i].isText ? std::string(params[i].text) : std::to_string(params[i].number);
        values[i] = texts[i].c_str();
    }
    PGresult* result = PQexecParams(c->pg, sqlTexts[sql].postgres, count, nullptr, values, nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (ok && rows) {
        rows->cells.clear();
        rows->columns = PQnfields(result);
        const int n = PQntuples(result);
        for (int r = 0; r < n; ++r) {
            for (int col = 0; col < rows->columns; ++col) rows->cells.emplace_back(PQgetvalue(result, r, col));
        }
    }
    PQclear(result);
    if (!ok && PQstatus(c->pg) != CONNECTION_OK) c->broken = true;
    return ok;
}

bool run(StoreConnection* c, Sql sql, std::initializer_list<SqlParam> params = {}, SqlRows* rows = nullptr) {
    if (c->pg) {
        if (!sqlTexts[sql].postgres) return true;
        return runPostgres(c, sql, params.begin(), static_cast<int>(params.size()), rows);
    }
    if (!sqlTexts[sql].sqlite) return true;
    return runSqlite(c, sql, params.begin(), static_cast<int>(params.size()), rows);
}

StoreResult rollback(StoreConnection* c, StoreResult result) {
    if (!run(c, SqlRollback) && !c->pg) c->broken = true;
    return result;
}

// Runs fn on a pooled connection; a connection found broken is dropped and the work tried once more.
template <typename Fn>
StoreResult withConnection(Store* store, Fn fn) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        StoreConnection* c = acquire(store);
        if (!c) return StoreFailed;
        StoreResult result = fn(c);
        const bool broken = c->broken;
        release(store, c);
        if (result != StoreFailed || !broken) return result;
    }
    return StoreFailed;
}

StoreResult claimNickname(StoreConnection* c, const std::string& nickname, uint32_t ownerCode) {
    SqlRows rows;
    if (!run(c, SqlClaim, {txt(nickname), num(ownerCode)})) return StoreFailed;
    if (!run(c, SqlOwnerOf, {txt(nickname)}, &rows) || rows.count() != 1) return StoreFailed;
    return rows.number(0, 0) == static_cast<int64_t>(ownerCode) ? StoreOk : StoreNicknameTaken;
}

bool readTop(StoreConnection* c, int mode, int top, StoreTable* table) {
    SqlRows rows;
    if (!run(c, SqlTop, {num(mode), num(top)}, &rows)) return false;
    table->rows.clear();
    for (size_t i = 0; i < rows.count(); ++i) {
        table->rows.push_back({static_cast<int32_t>(rows.number(i, 1)), rows.at(i, 0)});
    }
    return true;
}

StoreResult submitOn(StoreConnection* c, const std::string& nickname, uint32_t ownerCode, const int32_t* scores,
                     int top, StoreTable* tables) {
    // A first look without the write lock: most submissions change nothing.
    SqlRows owner, bests;
    if (!run(c, SqlOwnerOf, {txt(nickname)}, &owner)) return StoreFailed;
    if (owner.count() == 1 && owner.number(0, 0) != static_cast<int64_t>(ownerCode)) return StoreNicknameTaken;
    if (!run(c, SqlBestsOf, {txt(nickname)}, &bests)) return StoreFailed;
    bool needWrite = owner.count() == 0;
    for (int mode = 0; mode < StoreModes; ++mode) {
        if (scores[mode] <= 0) continue;
        bool better = true;
        for (size_t i = 0; i < bests.count(); ++i) {
            if (bests.number(i, 0) == mode && bests.number(i, 1) >= scores[mode]) better = false;
        }
        if (better) needWrite = true;
    }

    std::unique_lock<std::mutex> writer;
    if (needWrite && c->writeLock) writer = std::unique_lock<std::mutex>(*c->writeLock);
    if (!run(c, needWrite ? SqlBeginWrite : SqlBeginRead)) return StoreFailed;
    if (needWrite) {
        StoreResult claim = claimNickname(c, nickname, ownerCode);
        if (claim != StoreOk) return rollback(c, claim);
        for (int mode = 0; mode < StoreModes; ++mode) {
            if (scores[mode] > 0 && !run(c, SqlUpsertBest, {txt(nickname), num(mode), num(scores[mode])}))
                return rollback(c, StoreFailed);
        }
        if (!run(c, SqlBestsOf, {txt(nickname)}, &bests)) return rollback(c, StoreFailed);
    }
    for (int mode = 0; mode < StoreModes; ++mode) {
        int64_t best = scores[mode] > 0 ? scores[mode] : 0;
        int64_t reached = std::numeric_limits<int64_t>::max();
        for (size_t i = 0; i < bests.count(); ++i) {
            if (bests.number(i, 0) == mode) {
                best = bests.number(i, 1);
                reached = bests.number(i, 2);
            }
        }
        SqlRows ahead;
        if (!run(c, SqlPlaceOf, {num(mode), num(best), num(reached)}, &ahead) || ahead.count() != 1)
            return rollback(c, StoreFailed);
        tables[mode].place = static_cast<int32_t>(ahead.number(0, 0));
        if (!readTop(c, mode, top, &tables[mode])) return rollback(c, StoreFailed);
    }
    if (!run(c, SqlCommit)) return rollback(c, StoreFailed);
    return StoreOk;
}

StoreResult keepOn(StoreConnection* c, const StoreNewReplay& replay, int top, int32_t* id) {
    std::unique_lock<std::mutex> writer;
    if (c->writeLock) writer = std::unique_lock<std::mutex>(*c->writeLock);
    if (!run(c, SqlBeginWrite)) return StoreFailed;
    if (!run(c, SqlModeLock, {num(replay.mode)})) return rollback(c, StoreFailed);
    StoreResult claim = claimNickname(c, replay.nickname, replay.ownerCode);
    if (claim != StoreOk) return rollback(c, claim);
    SqlRows rows;
    if (!run(c, SqlDuplicate, {num(replay.mode), num(replay.score), txt(replay.letters)}, &rows))
        return rollback(c, StoreFailed);
    if (rows.count() > 0) {
        *id = static_cast<int32_t>(rows.number(0, 0));
        return run(c, SqlCommit) ? StoreOk : rollback(c, StoreFailed);
    }
    if (!run(c, SqlCountAtLeast, {num(replay.mode), num(replay.score)}, &rows) || rows.count() != 1)
        return rollback(c, StoreFailed);
    if (rows.number(0, 0) >= top) return rollback(c, StoreNotInTop);
    if (!run(c, SqlInsertReplay,
             {num(replay.mode), num(replay.score), txt(replay.nickname), num(replay.ownerCode), num(replay.byteCount),
              txt(replay.letters)},
             &rows) ||
        rows.count() != 1)
        return rollback(c, StoreFailed);
    *id = static_cast<int32_t>(rows.number(0, 0));
    if (!run(c, SqlTrimReplays, {num(replay.mode), num(top)})) return rollback(c, StoreFailed);
    if (!run(c, SqlCommit)) return rollback(c, StoreFailed);
    return StoreOk;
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

std::string lastError(StoreConnection* c) {
    if (c->pg) return PQerrorMessage(c->pg);
    return sqlite3_errmsg(c->lite);
}

// Creates or upgrades the schema in one transaction, then trims each mode's replays to top.
bool prepareSchema(StoreConnection* c, int top, std::string* error) {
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
    for (int mode = 0; ok && mode < StoreModes; ++mode) ok = run(c, SqlTrimReplays, {num(mode), num(top)});
    if (ok) ok = run(c, SqlCommit);
    if (!ok) {
        *error = "cannot prepare the database: " + lastError(c);
        run(c, SqlRollback);
    }
    return ok;
}

}  // namespace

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
    if (!prepareSchema(first, top, error)) {
        closeConnection(first);
        delete store;
        return nullptr;
    }
    store->opened = 1;
    store->idle.push_back(first);
    return store;
}

void closeStore(Store* store) {
    if (!store) return;
    for (StoreConnection* c : store->idle) closeConnection(c);
    delete store;
}

bool storeIsPostgres(const Store* store) { return store && store->postgres; }

StoreResult storeSubmitScores(Store* store, const std::string& nickname, uint32_t ownerCode,
                              const int32_t scores[StoreModes], int top, StoreTable tables[StoreModes]) {
    return withConnection(store, [&](StoreConnection* c) { return submitOn(c, nickname, ownerCode, scores, top, tables); });
}

StoreResult storeReadTables(Store* store, int top, StoreTable tables[StoreModes]) {
    return withConnection(store, [&](StoreConnection* c) {
        if (!run(c, SqlBeginRead)) return StoreFailed;
        for (int mode = 0; mode < StoreModes; ++mode) {
            tables[mode].place = 0;
            if (!readTop(c, mode, top, &tables[mode])) return rollback(c, StoreFailed);
        }
        return run(c, SqlCommit) ? StoreOk : rollback(c, StoreFailed);
    });
}

StoreResult storeKeepReplay(Store* store, const StoreNewReplay& replay, int top, int32_t* id) {
    return withConnection(store, [&](StoreConnection* c) { return keepOn(c, replay, top, id); });
}

StoreResult storeListReplays(Store* store, std::vector<StoreReplayRow>* list) {
    return withConnection(store, [&](StoreConnection* c) {
        SqlRows rows;
        if (!run(c, SqlListReplays, {}, &rows)) return StoreFailed;
        list->clear();
        for (size_t i = 0; i < rows.count(); ++i) {
            list->push_back({static_cast<int32_t>(rows.number(i, 0)), rows.at(i, 1),
                             static_cast<int32_t>(rows.number(i, 2)), static_cast<int32_t>(rows.number(i, 3))});
        }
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

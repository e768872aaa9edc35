// SPDX-License-Identifier: GPL-3.0-or-later
// The host's maintenance commands: each opens the server's database beside any running server, changes it
// in one transaction (taking the same writer lock the servers take) and says what it did.
#include "server/admin.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "online/payload.h"
#include "replay/replaylog.h"
#include "server/config.h"
#include "server/exchange.h"
#include "server/options.h"
#include "server/store.h"

namespace {

// Indexed by the mode number, 0 to 2. A mode read from the database has to be brought into that
// range before it is used here, as listReplays does by printing "?" for others.
const char* const modeNames[StoreModes] = {"Standard", "Advanced", "Extended"};

// One open database. After openAdminDb succeeds exactly one of lite and pg is set, and the helpers
// below choose their SQL dialect and library calls by testing pg first.
struct AdminDb {
    sqlite3* lite = nullptr;
    PGconn* pg = nullptr;
    std::string url;    // as given (printed only for SQLite: a PostgreSQL URI may hold a password)
    std::string path;   // SQLite: the file
};

// One bound parameter. isText decides which of the two fields exec reads; the other keeps its
// default and is ignored.
struct Value {
    bool isText = false;
    int64_t number = 0;
    std::string text;
};

Value num(int64_t v) {
    Value value;
    value.number = v;
    return value;
}

Value txt(const std::string& v) {
    Value value;
    value.isText = true;
    value.text = v;
    return value;
}

// A result held as text, row after row in one flat vector. With 2 columns, row 1 column 0 is
// cells[2]. The rows are copies, so they stay valid after the statement is finished and while
// later statements change the same table.
struct Rows {
    int columns = 0;
    std::vector<std::string> cells;
    // A result without columns counts as no rows, which also avoids a division by zero for a Rows
    // that was never filled.
    size_t count() const { return columns ? cells.size() / columns : 0; }
    const std::string& at(size_t row, int column) const { return cells[row * columns + column]; }
    // An empty cell, which is also how exec stores NULL, reads as 0.
    int64_t number(size_t row, int column) const { return std::strtoll(at(row, column).c_str(), nullptr, 10); }
};

// The library's own message for the last failure on this connection. libpq ends its messages with
// a newline, which would break the one-line reports, so trailing newlines and blanks are cut. Take
// the text before running another statement, since that replaces it.
std::string dbError(const AdminDb& db) {
    std::string text = db.pg ? PQerrorMessage(db.pg) : sqlite3_errmsg(db.lite);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// One statement of fixed text with ?N parameters (written $N for PostgreSQL); values are always bound.
// *changed: the rows it inserted, updated or deleted.
bool exec(AdminDb& db, const char* sql, const std::vector<Value>& params = {}, Rows* rows = nullptr,
          int64_t* changed = nullptr) {
    if (rows) {
        rows->cells.clear();
        rows->columns = 0;
    }
    if (db.pg) {
        std::string text = sql;
        for (char& c : text) {
            if (c == '?') c = '$';
        }
        std::vector<const char*> values;
        std::vector<std::string> held(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            held[i] = params[i].isText ? params[i].text : std::to_string(params[i].number);
            values.push_back(held[i].c_str());
        }
        PGresult* result = PQexecParams(db.pg, text.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                                        nullptr, nullptr, 0);
        const ExecStatusType status = PQresultStatus(result);
        const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (ok && rows) {
            rows->columns = PQnfields(result);
            for (int r = 0; r < PQntuples(result); ++r) {
                for (int c = 0; c < rows->columns; ++c) rows->cells.emplace_back(PQgetvalue(result, r, c));
            }
        }
        if (ok && changed) *changed = std::strtoll(PQcmdTuples(result), nullptr, 10);
        PQclear(result);
        return ok;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.lite, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
    bool ok = true;
    for (size_t i = 0; i < params.size() && ok; ++i) {
        const int at = static_cast<int>(i) + 1;
        ok = (params[i].isText ? sqlite3_bind_text(statement, at, params[i].text.data(),
                                                   static_cast<int>(params[i].text.size()), SQLITE_TRANSIENT)
                               : sqlite3_bind_int64(statement, at, params[i].number)) == SQLITE_OK;
    }
    if (rows) rows->columns = sqlite3_column_count(statement);
    while (ok) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            ok = false;
            break;
        }
        if (rows) {
            for (int c = 0; c < rows->columns; ++c) {
                const unsigned char* cell = sqlite3_column_text(statement, c);
                rows->cells.emplace_back(cell ? reinterpret_cast<const char*>(cell) : "");
            }
        }
    }
    if (ok && changed) *changed = sqlite3_changes(db.lite);
    sqlite3_finalize(statement);
    return ok;
}

// Returns the single number of a one-row query. -1 means the query failed or did not give exactly
// one row, which a real count can never be, so callers test for a negative value.
int64_t countOf(AdminDb& db, const char* sql, const std::vector<Value>& params = {}) {
    Rows rows;
    if (!exec(db, sql, params, &rows) || rows.count() != 1) return -1;
    return rows.number(0, 0);
}

// The writer lock every server takes for a change of replays or the world table.
bool beginWrite(AdminDb& db) {
    // The advisory lock belongs to the transaction and PostgreSQL drops it at COMMIT or ROLLBACK,
    // so no path has to unlock it.
    if (db.pg) return exec(db, "BEGIN") && exec(db, "SELECT pg_advisory_xact_lock(730001)");
    // IMMEDIATE takes SQLite's write lock at once instead of at the first change. What a command
    // reads for its checks therefore still holds when it writes.
    return exec(db, "BEGIN IMMEDIATE");
}

bool commit(AdminDb& db) { return exec(db, "COMMIT"); }

// Rolls back and says why; the exit status of a command that changed nothing.
int fail(AdminDb& db, const std::string& why, bool inTransaction = true) {
    // The result is ignored on purpose: when BEGIN itself failed there is nothing to roll back and
    // the statement merely reports an error. Commands that never began a transaction pass false.
    if (inTransaction) exec(db, "ROLLBACK");
    std::fprintf(stderr, "marbolo-server admin: %s; nothing changed\n", why.c_str());
    return 1;
}

// The message is fetched while the argument is built, before fail sends its ROLLBACK, which would
// otherwise replace it.
int failDb(AdminDb& db) { return fail(db, "the database refused: " + dbError(db)); }

// Reports a mistake in the call and returns status 2, kept apart from the 1 of fail. It does not
// roll back, so it must not be used once beginWrite has succeeded.
int usage(const std::string& why) {
    std::fprintf(stderr, "marbolo-server admin: %s\nTry 'marbolo-server admin --help'.\n", why.c_str());
    return 2;
}

// One change of the world table for the servers' rank indexes and cached tables: best replaces oldBest in
// mode (0 for none). A change of 0 for 0 only tells them to read the tables and players again (a rename, a
// released nickname).
bool logWorldChange(AdminDb& db, int64_t mode, int64_t best, int64_t oldBest) {
    const int64_t last = countOf(db, "SELECT COALESCE(MAX(seq), 0) FROM world_log");
    return last >= 0 && exec(db, "INSERT INTO world_log (seq, mode, best, old_best) VALUES (?1, ?2, ?3, ?4)",
                             {num(last + 1), num(mode), num(best), num(oldBest)});
}

// The order value of a row made now: after every change and every row reached so far.
int64_t nextReached(AdminDb& db) {
    // The value must exceed both the log's numbers and the reached values already in the table.
    // With a highest seq of 41 and a highest reached of 57 the result is 58. Like logWorldChange
    // it relies on the writer lock; -1 reports a failed read.
    const int64_t seq = countOf(db, "SELECT COALESCE(MAX(seq), 0) FROM world_log");
    const int64_t reached = countOf(db, "SELECT COALESCE(MAX(reached), 0) FROM world");
    if (seq < 0 || reached < 0) return -1;
    return std::max(seq + 1, reached + 1);
}

bool validId(const std::string& text, int64_t* id) {
    // Ten digits reach at most 9999999999, which fits int64_t, so the sum below cannot overflow
    // before the range test.
    if (text.empty() || text.size() > 10) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    // The upper limit is the largest 32-bit signed integer: "2147483647" passes and "2147483648"
    // does not. Zero is refused, while leading zeros are accepted, so "007" is 7. The output is
    // written only on success.
    if (v < 1 || v > 2147483647) return false;
    *id = v;
    return true;
}

// A nickname as the game sends it; anything else (quotes, SQL, blanks) is refused before the database.
bool checkNickname(const std::string& name, int* status) {
    // status is set only when the name is refused, to the usage status, so the caller can return
    // it directly.
    if (validNickname(name)) return true;
    *status = usage("not a nickname: \"" + name + "\" (1 to 15 letters A-Z, a-z and digits)");
    return false;
}

// ---- Replay payloads ----

bool lettersToRecord(const std::string& letters, ReplayRecord** record) {
    // Turns stored letters back into a replay. Each byte is two letters from A to P, low half
    // first: "DB" is 3 | (1 << 4) = 19. On success the caller owns *record and must release it
    // with freeReplay.
    if (letters.size() % 2 != 0 || letters.empty()) return false;
    std::vector<uint8_t> bytes(letters.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char low = letters[2 * i], high = letters[2 * i + 1];
        // Checked before the subtraction below, so each letter stands for 0 to 15 and the two
        // halves cannot overlap.
        if (low < 'A' || low > 'P' || high < 'A' || high > 'P') return false;
        bytes[i] = static_cast<uint8_t>((low - 'A') | ((high - 'A') << 4));
    }
    // Unscrambling works in place and must come before parsing; renamedLetters does the same two
    // steps in the opposite order.
    unscrambleReplayPayload(bytes.data(), bytes.size());
    return parseReplayPayload(bytes.data(), bytes.size(), record) == PayloadOk;
}

// Decodes the whole replay just to read its entry count. -1 marks letters that do not decode, and
// the list shows that as "?".
int movesOf(const std::string& letters) {
    ReplayRecord* record = nullptr;
    if (!lettersToRecord(letters, &record)) return -1;
    const int moves = record->entryCount;
    freeReplay(record);
    return moves;
}

// The same replay under another nickname (a download shows the name inside the replay).
bool renamedLetters(const std::string& letters, const std::string& nickname, std::string* out) {
    ReplayRecord* record = nullptr;
    if (!lettersToRecord(letters, &record)) return false;
    // snprintf keeps the name within the record's field and always ends it with a zero byte.
    std::snprintf(record->nickname, sizeof record->nickname, "%s", nickname.c_str());
    std::vector<uint8_t> payload;
    const bool built = buildReplayPayload(*record, &payload);
    // The payload is a separate buffer by now, so the record is freed here once for both outcomes
    // of the build.
    freeReplay(record);
    if (!built) return false;
    scrambleReplayPayload(payload.data(), payload.size());
    // out is touched only after the replay was rebuilt, so a failure leaves the caller's string as
    // it was. The loop writes the low half first, matching lettersToRecord: 19 becomes "DB".
    out->clear();
    for (uint8_t b : payload) {
        *out += static_cast<char>('A' + (b & 15));
        *out += static_cast<char>('A' + (b >> 4));
    }
    return true;
}

std::string dateText(int64_t seconds) {
    // Zero and negative times are shown as a dash instead of a date around 1970. Others are
    // printed in UTC, as the list's heading says; 86400 gives "1970-01-02 00:00".
    if (seconds <= 0) return "-";
    const time_t t = static_cast<time_t>(seconds);
    tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &utc);
    return text;
}

// ---- SQLite files ----

bool fileExists(const std::string& path) {
    // Any stat failure counts as absent, including a folder that may not be searched. A directory
    // of that name counts as existing.
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// True when another process has the SQLite database open: every open connection holds a read lock on the
// byte of the -shm file SQLite uses to tell whether it is the first one in.
bool sqliteInUse(const std::string& path) {
    // Without a -shm file, or when it cannot be opened, the answer is "not in use".
    const int fd = open((path + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock probe {};
    // F_GETLK takes no lock: it asks whether a write lock could be placed, and a read lock held
    // elsewhere is enough to prevent one. The kernel then overwrites probe with the conflicting
    // lock, or sets l_type to F_UNLCK when there is none.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 128;   // the "DMS" byte after the WAL index's lock bytes
    probe.l_len = 1;
    const bool held = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    // Under POSIX rules, closing any descriptor of a file drops all locks this process holds on
    // it. The probe therefore has to run before this process opens the database itself, which is
    // the order runAdmin keeps.
    close(fd);
    return held;
}

// Forces the file's contents to the disk and then its folder, because a new file's directory entry
// is stored separately and could be lost in a crash. Only the file's own fsync decides the result.
bool syncFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    const size_t slash = path.rfind('/');
    // The folder part of the path: "a.db" gives ".", "/a.db" gives "/" and "/srv/a.db" gives
    // "/srv".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return ok;
}

// A count that cannot be read is printed as -1 and does not stop the report.
void printCounts(AdminDb& db, const char* indent) {
    for (int mode = 0; mode < StoreModes; ++mode) {
        std::printf("%s%-9s %lld replays, %lld world rows\n", indent, modeNames[mode],
                    static_cast<long long>(countOf(db, "SELECT COUNT(*) FROM replays WHERE mode = ?1", {num(mode)})),
                    static_cast<long long>(countOf(db, "SELECT COUNT(*) FROM world WHERE mode = ?1", {num(mode)})));
    }
}

// ---- The commands ----

int listReplays(AdminDb& db, int top) {
    // Ordering by mode, then falling score, then id puts the rows in rank order, and equal scores
    // rank the older id first. trimReplays ranks the same way, so what is shown as beyond the top
    // here is what a trim to that number would consider.
    Rows rows, proofs;
    if (!exec(db, "SELECT id, mode, nickname, score, letters, kept FROM replays ORDER BY mode, score DESC, id", {},
              &rows) ||
        !exec(db, "SELECT replay_id FROM world", {}, &proofs))
        return failDb(db);
    // Ids of the replays that world rows rest on, gathered once so that each listed replay needs
    // only a lookup.
    std::set<int64_t> proof;
    for (size_t i = 0; i < proofs.count(); ++i) proof.insert(proofs.number(i, 0));
    std::printf("%-8s %-9s %-15s %8s %5s  %-16s  %s\n", "ID", "MODE", "NICKNAME", "SCORE", "MOVES", "KEPT (UTC)",
                "STATE");
    int64_t rank = 0, lastMode = -1;
    for (size_t i = 0; i < rows.count(); ++i) {
        const int64_t mode = rows.number(i, 1), id = rows.number(i, 0);
        // Ranks count from 0 and start again at each new mode, which works because the rows arrive
        // grouped by mode. With top 2, ranks 0 and 1 are "listed" and rank 2 is "beyond --top".
        rank = mode == lastMode ? rank + 1 : 0;
        lastMode = mode;
        std::string state = rank < top ? "listed" : "beyond --top";
        if (proof.count(id)) state += ", world row";
        const char* modeName = mode >= 0 && mode < StoreModes ? modeNames[mode] : "?";
        const int moves = movesOf(rows.at(i, 4));
        std::printf("%-8lld %-9s %-15s %8lld %5s  %-16s  %s\n", static_cast<long long>(id), modeName,
                    rows.at(i, 2).c_str(), static_cast<long long>(rows.number(i, 3)),
                    moves < 0 ? "?" : std::to_string(moves).c_str(), dateText(rows.number(i, 5)).c_str(),
                    state.c_str());
    }
    std::printf("%zu replays", rows.count());
    const int64_t hidden = countOf(db, "SELECT COUNT(*) FROM banned_replays");
    // Nothing is added for zero, nor for the -1 of a failed count.
    if (hidden > 0) std::printf(", and %lld of banned nicknames set aside", static_cast<long long>(hidden));
    std::printf("\n");
    return 0;
}

int deleteReplay(AdminDb& db, int64_t id) {
    if (!beginWrite(db)) return failDb(db);
    Rows replay, row;
    if (!exec(db, "SELECT mode, score, nickname FROM replays WHERE id = ?1", {num(id)}, &replay)) return failDb(db);
    if (replay.count() != 1) return fail(db, "no kept replay has the id " + std::to_string(id));
    const int64_t mode = replay.number(0, 0), score = replay.number(0, 1);
    const std::string nickname = replay.at(0, 2);
    if (!exec(db, "DELETE FROM replays WHERE id = ?1", {num(id)})) return failDb(db);
    if (!exec(db, "SELECT nickname, mode, best FROM world WHERE replay_id = ?1", {num(id)}, &row)) return failDb(db);
    std::string rowNote;
    if (row.count() == 1) {
        // The world row rested on this replay: it falls back on the player's best other kept replay of the
        // mode (under their own owner code), or goes.
        const std::string owner = row.at(0, 0);
        const int64_t oldBest = row.number(0, 2);
        Rows next;
        if (!exec(db,
                  "SELECT r.id, r.score FROM replays r JOIN nicknames n ON n.nickname = r.nickname AND "
                  "n.owner_code = r.owner_code WHERE r.nickname = ?1 AND r.mode = ?2 AND r.score > 0 "
                  "ORDER BY r.score DESC, r.id ASC LIMIT 1",
                  {txt(owner), num(mode)}, &next))
            return failDb(db);
        if (next.count() == 1) {
            const int64_t reached = nextReached(db);
            if (reached < 0 ||
                !exec(db, "UPDATE world SET best = ?1, reached = ?2, replay_id = ?3 WHERE nickname = ?4 AND mode = ?5",
                      {num(next.number(0, 1)), num(reached), num(next.number(0, 0)), txt(owner), num(mode)}) ||
                !logWorldChange(db, mode, next.number(0, 1), oldBest))
                return failDb(db);
            rowNote = "; " + owner + "'s world row (" + std::to_string(oldBest) + ") now rests on replay " +
                      next.at(0, 0) + " (" + next.at(0, 1) + ")";
        } else {
            if (!exec(db, "DELETE FROM world WHERE replay_id = ?1", {num(id)}) || !logWorldChange(db, mode, 0, oldBest))
                return failDb(db);
            rowNote =
                "; " + owner + "'s world row (" + std::to_string(oldBest) + ") rested on it alone and is removed too";
        }
    }
    if (!commit(db)) return failDb(db);
    std::printf("deleted replay %lld (%s, %s, %lld)%s\n", static_cast<long long>(id), modeNames[mode % StoreModes],
                nickname.c_str(), static_cast<long long>(score), rowNote.c_str());
    return 0;
}

// The return value tells whether the query worked; the answer itself is in *banned, which is left
// alone on failure.
bool isBanned(AdminDb& db, const std::string& nickname, bool* banned) {
    Rows rows;
    if (!exec(db, "SELECT 1 FROM banned WHERE nickname = ?1", {txt(nickname)}, &rows)) return false;
    *banned = rows.count() > 0;
    return true;
}

int renameNickname(AdminDb& db, const std::string& from, const std::string& to) {
    if (from == to) return usage("the old and the new nickname are the same");
    if (!beginWrite(db)) return failDb(db);
    bool banned = false;
    if (!isBanned(db, from, &banned)) return failDb(db);
    if (banned) return fail(db, from + " is banned: unban it first");
    if (!isBanned(db, to, &banned)) return failDb(db);
    if (banned) return fail(db, to + " is banned");
    const char* const uses[] = {"SELECT COUNT(*) FROM nicknames WHERE nickname = ?1",
                                "SELECT COUNT(*) FROM world WHERE nickname = ?1",
                                "SELECT COUNT(*) FROM replays WHERE nickname = ?1"};
    int64_t oldUses[3], newUses = 0;
    for (int i = 0; i < 3; ++i) {
        oldUses[i] = countOf(db, uses[i], {txt(from)});
        const int64_t n = countOf(db, uses[i], {txt(to)});
        if (oldUses[i] < 0 || n < 0) return failDb(db);
        newUses += n;
    }
    if (newUses > 0) return fail(db, to + " is already in use");
    if (oldUses[0] + oldUses[1] + oldUses[2] == 0) return fail(db, "nobody uses the nickname " + from);
    Rows replays;
    if (!exec(db, "UPDATE nicknames SET nickname = ?1 WHERE nickname = ?2", {txt(to), txt(from)}) ||
        !exec(db, "UPDATE world SET nickname = ?1 WHERE nickname = ?2", {txt(to), txt(from)}) ||
        !exec(db, "SELECT id, letters FROM replays WHERE nickname = ?1", {txt(from)}, &replays))
        return failDb(db);
    for (size_t i = 0; i < replays.count(); ++i) {
        std::string letters;
        if (!renamedLetters(replays.at(i, 1), to, &letters)) letters = replays.at(i, 1);
        if (!exec(db, "UPDATE replays SET nickname = ?1, letters = ?2 WHERE id = ?3",
                  {txt(to), txt(letters), num(replays.number(i, 0))}))
            return failDb(db);
    }
    // The names in the servers' cached tables change.
    if (!logWorldChange(db, 0, 0, 0)) return failDb(db);
    if (!commit(db)) return failDb(db);
    std::printf(
        "renamed %s to %s: %lld world rows and %lld replays, owned by the same owner code; %s is free to "
        "claim again (ban it to keep it from being used)\n",
        from.c_str(), to.c_str(), static_cast<long long>(oldUses[1]), static_cast<long long>(oldUses[2]), from.c_str());
    return 0;
}

int banNickname(AdminDb& db, const std::string& nickname) {
    if (!beginWrite(db)) return failDb(db);
    bool banned = false;
    if (!isBanned(db, nickname, &banned)) return failDb(db);
    if (banned) {
        exec(db, "ROLLBACK");
        std::printf("%s is already banned\n", nickname.c_str());
        return 0;
    }
    Rows rows;
    int64_t replays = 0;
    if (!exec(db, "INSERT INTO banned (nickname, since) VALUES (?1, ?2)",
              {txt(nickname), num(static_cast<int64_t>(std::time(nullptr)))}) ||
        !exec(db, "SELECT mode, best FROM world WHERE nickname = ?1", {txt(nickname)}, &rows))
        return failDb(db);
    for (size_t i = 0; i < rows.count(); ++i) {
        if (!logWorldChange(db, rows.number(i, 0), 0, rows.number(i, 1))) return failDb(db);
    }
    if (!exec(db,
              "INSERT INTO banned_world (nickname, mode, best, reached, replay_id) "
              "SELECT nickname, mode, best, reached, replay_id FROM world WHERE nickname = ?1",
              {txt(nickname)}) ||
        !exec(db, "DELETE FROM world WHERE nickname = ?1", {txt(nickname)}) ||
        !exec(db,
              "INSERT INTO banned_replays (id, mode, score, nickname, owner_code, byte_count, letters, kept) "
              "SELECT id, mode, score, nickname, owner_code, byte_count, letters, kept FROM replays "
              "WHERE nickname = ?1",
              {txt(nickname)}, nullptr, &replays) ||
        !exec(db, "DELETE FROM replays WHERE nickname = ?1", {txt(nickname)}))
        return failDb(db);
    if (!commit(db)) return failDb(db);
    std::printf(
        "banned %s: %zu world rows and %lld replays set aside (unban brings them back); its score requests "
        "and uploads are refused\n",
        nickname.c_str(), rows.count(), static_cast<long long>(replays));
    return 0;
}

int unbanNickname(AdminDb& db, const std::string& nickname) {
    if (!beginWrite(db)) return failDb(db);
    bool banned = false;
    if (!isBanned(db, nickname, &banned)) return failDb(db);
    if (!banned) return fail(db, nickname + " is not banned");
    Rows rows;
    int64_t replays = 0;
    if (!exec(db, "SELECT mode, best FROM banned_world WHERE nickname = ?1", {txt(nickname)}, &rows)) return failDb(db);
    for (size_t i = 0; i < rows.count(); ++i) {
        if (!logWorldChange(db, rows.number(i, 0), rows.number(i, 1), 0)) return failDb(db);
    }
    if (!exec(db,
              "INSERT INTO world (nickname, mode, best, reached, replay_id) "
              "SELECT nickname, mode, best, reached, replay_id FROM banned_world WHERE nickname = ?1",
              {txt(nickname)}) ||
        !exec(db, "DELETE FROM banned_world WHERE nickname = ?1", {txt(nickname)}) ||
        !exec(db,
              "INSERT INTO replays (id, mode, score, nickname, owner_code, byte_count, letters, kept) "
              "SELECT id, mode, score, nickname, owner_code, byte_count, letters, kept FROM banned_replays "
              "WHERE nickname = ?1",
              {txt(nickname)}, nullptr, &replays) ||
        !exec(db, "DELETE FROM banned_replays WHERE nickname = ?1", {txt(nickname)}) ||
        !exec(db, "DELETE FROM banned WHERE nickname = ?1", {txt(nickname)}))
        return failDb(db);
    if (!commit(db)) return failDb(db);
    std::printf("unbanned %s: %zu world rows and %lld replays are back\n", nickname.c_str(), rows.count(),
                static_cast<long long>(replays));
    return 0;
}

int releaseNickname(AdminDb& db, const std::string& nickname) {
    if (!beginWrite(db)) return failDb(db);
    int64_t removed = 0;
    if (!exec(db, "DELETE FROM nicknames WHERE nickname = ?1", {txt(nickname)}, nullptr, &removed)) return failDb(db);
    if (removed == 0) return fail(db, nickname + " is not claimed");
    const int64_t rows = countOf(db, "SELECT COUNT(*) FROM world WHERE nickname = ?1", {txt(nickname)});
    // The servers forget the owner code they remember for it.
    if (rows < 0 || !logWorldChange(db, 0, 0, 0) || !commit(db)) return failDb(db);
    std::printf("released %s: its owner code is forgotten; the next game to send %s claims it%s\n", nickname.c_str(),
                nickname.c_str(), rows > 0 ? (" and its " + std::to_string(rows) + " world rows").c_str() : "");
    return 0;
}

int trimReplays(AdminDb& db, int top) {
    if (!beginWrite(db)) return failDb(db);
    int64_t removed[StoreModes] = {};
    for (int mode = 0; mode < StoreModes; ++mode) {
        if (!exec(db,
                  "DELETE FROM replays WHERE mode = ?1 AND id NOT IN "
                  "(SELECT id FROM replays WHERE mode = ?1 ORDER BY score DESC, id ASC LIMIT ?2) "
                  "AND id NOT IN (SELECT replay_id FROM world WHERE mode = ?1)",
                  {num(mode), num(top)}, nullptr, &removed[mode]))
            return failDb(db);
    }
    if (!commit(db)) return failDb(db);
    std::printf(
        "trim %d: removed %lld %s, %lld %s and %lld %s replays; the top %d of each mode and every replay a "
        "world row rests on are kept\n",
        top, static_cast<long long>(removed[0]), modeNames[0], static_cast<long long>(removed[1]), modeNames[1],
        static_cast<long long>(removed[2]), modeNames[2], top);
    return 0;
}

int checkDatabase(AdminDb& db) {
    bool healthy = true;
    if (db.lite) {
        Rows rows;
        if (!exec(db, "PRAGMA integrity_check", {}, &rows))
            return fail(db, "the database refused: " + dbError(db), false);
        const bool ok = rows.count() == 1 && rows.at(0, 0) == "ok";
        std::printf("integrity: %s\n", ok ? "ok" : "DAMAGED");
        for (size_t i = 0; !ok && i < rows.count() && i < 20; ++i) std::printf("  %s\n", rows.at(i, 0).c_str());
        healthy = ok;
    } else {
        std::printf("integrity: PostgreSQL checks its own pages (see amcheck); the counts below are read\n");
    }
    std::printf("schema: %lld\n", static_cast<long long>(countOf(db, "SELECT version FROM marbolo_schema")));
    std::printf("nicknames: %lld claimed, %lld banned\n",
                static_cast<long long>(countOf(db, "SELECT COUNT(*) FROM nicknames")),
                static_cast<long long>(countOf(db, "SELECT COUNT(*) FROM banned")));
    printCounts(db, "");
    std::printf("set aside for banned nicknames: %lld world rows, %lld replays\n",
                static_cast<long long>(countOf(db, "SELECT COUNT(*) FROM banned_world")),
                static_cast<long long>(countOf(db, "SELECT COUNT(*) FROM banned_replays")));
    std::printf("world changes logged: %lld\n", static_cast<long long>(countOf(db, "SELECT COUNT(*) FROM world_log")));
    const int64_t orphans =
        countOf(db, "SELECT COUNT(*) FROM world w WHERE NOT EXISTS (SELECT 1 FROM replays r WHERE r.id = w.replay_id)");
    std::printf("world rows without their replay: %lld\n", static_cast<long long>(orphans));
    if (orphans != 0) healthy = false;
    std::printf("%s\n", healthy ? "check: ok" : "check: PROBLEMS FOUND");
    return healthy ? 0 : 1;
}

int backupDatabase(AdminDb& db, const std::string& file) {
    if (db.pg) {
        std::fprintf(stderr,
                     "marbolo-server admin: a PostgreSQL database is backed up with PostgreSQL's own tools, e.g.\n"
                     "  pg_dump --format=custom --file=%s DBNAME\n"
                     "and restored with pg_restore (see marbolo-server(1), BACKUPS); nothing was done\n",
                     file.c_str());
        return 1;
    }
    if (fileExists(file)) return fail(db, file + " exists: a backup never overwrites a file, give a new name", false);
    // Made empty and private first: VACUUM INTO fills an empty file and keeps its mode.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(db, "cannot create " + file + ": " + std::strerror(errno), false);
    close(fd);
    if (!exec(db, "VACUUM INTO ?1", {txt(file)})) {
        const std::string why = dbError(db);
        unlink(file.c_str());
        return fail(db, "the copy failed: " + why, false);
    }
    if (!syncFile(file)) {
        unlink(file.c_str());
        return fail(db, "cannot write " + file + " to the disk", false);
    }
    struct stat info {};
    stat(file.c_str(), &info);
    std::printf("backed up %s to %s (%lld bytes, one consistent moment, readable by its owner only):\n", db.url.c_str(),
                file.c_str(), static_cast<long long>(info.st_size));
    printCounts(db, "  ");
    return 0;
}

// The source is checked completely before the target is touched. Every failure passes false to
// fail, because no transaction was opened with beginWrite on the target.
int restoreDatabase(AdminDb& target, const std::string& file) {
    if (!fileExists(file)) return fail(target, "no file " + file, false);
    AdminDb source;
    source.url = "sqlite:" + file;
    // Opened read-only so the backup itself cannot be changed. SQLite reads the contents lazily,
    // so a file of another kind usually passes here and is caught by the integrity check below.
    if (sqlite3_open_v2(file.c_str(), &source.lite, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 normally leaves a handle even on failure, and the message has to be
        // copied from it before it is closed.
        const std::string why = source.lite ? sqlite3_errmsg(source.lite) : "cannot open";
        sqlite3_close(source.lite);
        return fail(target, file + ": " + why, false);
    }
    sqlite3_busy_timeout(source.lite, 10000);
    Rows rows;
    const bool intact = exec(source, "PRAGMA integrity_check", {}, &rows) && rows.count() == 1 && rows.at(0, 0) == "ok";
    // When the integrity check failed, the counts are skipped and set to -1.
    const int64_t version = intact ? countOf(source, "SELECT version FROM marbolo_schema") : -1;
    const int64_t replays = intact ? countOf(source, "SELECT COUNT(*) FROM replays") : -1;
    // A readable SQLite file is still refused when it lacks the schema or replays table (-1), or
    // when its schema number is above the one this program knows. Older schemas from 1 up are
    // accepted.
    if (!intact || version < 1 || version > storeSchemaVersion() || replays < 0) {
        sqlite3_close(source.lite);
        return fail(target,
                    file + (intact ? " is not a marbolo-server database this version reads"
                                   : " is damaged or not an SQLite database"),
                    false);
    }
    // All pages in one step: one write transaction on the target, so it holds either the old data or the
    // whole copy.
    sqlite3_backup* copy = sqlite3_backup_init(target.lite, "main", source.lite, "main");
    // -1 asks for all remaining pages in one call, and only SQLITE_DONE means the copy is
    // complete. A failed init is turned into an error code so that both cases meet in one test
    // below.
    int rc = copy ? sqlite3_backup_step(copy, -1) : SQLITE_ERROR;
    if (copy) sqlite3_backup_finish(copy);
    sqlite3_close(source.lite);
    // The backup functions leave their errors on the destination connection, so the message comes
    // from target although the source is closed by now.
    if (rc != SQLITE_DONE) return fail(target, "the copy failed: " + dbError(target), false);
    // Moves the restored pages from the write-ahead log into the database file and cuts the log to
    // zero length. The restore is already committed, so the result is not checked.
    exec(target, "PRAGMA wal_checkpoint(TRUNCATE)");
    std::printf("restored %s from %s (schema %lld; a server upgrades an older one when it starts):\n",
                target.url.c_str(), file.c_str(), static_cast<long long>(version));
    printCounts(target, "  ");
    return 0;
}

// Only restore passes mayCreate, since it can fill a database that does not exist yet; for the
// other commands a missing file is an error. On failure *error holds the reason.
bool openAdminDb(AdminDb* db, bool mayCreate, std::string* error) {
    if (db->url.rfind("sqlite:", 0) == 0) {
        db->path = db->url.substr(7);
        if (!mayCreate && !fileExists(db->path)) {
            *error = "no database at " + db->path;
            return false;
        }
        if (mayCreate && !fileExists(db->path)) {
            // The file is made first with mode 0600, so it is private from the start; SQLite is
            // opened without its create flag. If this fails, the open below reports the error.
            const int fd = open(db->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) close(fd);
        }
        if (sqlite3_open_v2(db->path.c_str(), &db->lite, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            *error = db->path + ": " + (db->lite ? sqlite3_errmsg(db->lite) : "cannot open");
            return false;
        }
        // A running server holds the write lock for a few milliseconds at a time.
        sqlite3_busy_timeout(db->lite, 15000);
        // WAL lets readers go on while one connection writes, and FULL syncs the log at each
        // commit, so a reported change survives a power failure.
        sqlite3_exec(db->lite, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
        return true;
    }
    db->pg = PQconnectdb(db->url.c_str());
    // PQconnectdb returns an object even when the connection failed, so the status has to be
    // asked, and the object also carries the error message.
    if (PQstatus(db->pg) != CONNECTION_OK) {
        *error = "cannot connect to PostgreSQL: " + dbError(*db);
        return false;
    }
    // Keeps PostgreSQL's notices off the terminal, leaving warnings and errors.
    PQclear(PQexec(db->pg, "SET client_min_messages TO warning"));
    return true;
}

// Clears the handles after closing, so a second call does nothing.
void closeAdminDb(AdminDb* db) {
    if (db->lite) sqlite3_close(db->lite);
    if (db->pg) PQfinish(db->pg);
    db->lite = nullptr;
    db->pg = nullptr;
}

// A command's name and the exact number of arguments it takes; runAdmin refuses any other number.
struct Command {
    const char* name;
    int arguments;
};

const Command commands[] = {{"list", 0},    {"delete", 1}, {"rename", 2},  {"ban", 1},   {"unban", 1},
                            {"release", 1}, {"backup", 1}, {"restore", 1}, {"check", 0}, {"trim", 1}};

}   // namespace

const char* adminHelpText() {
    return "Usage: marbolo-server admin [--config FILE] [--db URL] COMMAND [ARGUMENT]...\n"
           "Maintenance of the server's database, safe while the server runs. The database is found as the server\n"
           "finds it (--db, MARBOLO_SERVER_DB, the config file, the default). Each change is one transaction.\n"
           "\n"
           "Commands:\n"
           "  list                 every kept replay: id, mode, nickname, score, moves, date kept, state\n"
           "  delete ID            remove a replay; a world row resting on it falls back on the player's next kept "
           "replay or goes\n"
           "  rename OLD NEW       give a nickname's rows and replays another nickname\n"
           "  ban NICK             set a nickname's rows and replays aside and refuse its requests\n"
           "  unban NICK           bring a banned nickname's rows and replays back and take its requests again\n"
           "  release NICK         forget the owner code that claimed a nickname, so a new game can claim it\n"
           "  backup FILE          SQLite: write a consistent copy to a new FILE (mode 0600); PostgreSQL: use pg_dump\n"
           "  restore FILE         SQLite: replace the database with a backup, all at once (the server stopped)\n"
           "  check                integrity check and counts per table and mode\n"
           "  trim N               remove replays ranked below the top N of their mode (world rows' replays stay)\n"
           "\n"
           "Exit status: 0 done, 1 not done (nothing changed), 2 usage error.\n";
}

int runAdmin(int argc, const char* const* argv, const char* const* environment) {
    // Backups and any file made here are for the host's eyes only.
    umask(077);
    std::vector<std::string> serverArguments = {"marbolo-server"};
    int at = 1;
    while (at < argc && std::strncmp(argv[at], "--", 2) == 0) {
        const std::string option = argv[at];
        if (option == "--help") {
            std::fputs(adminHelpText(), stdout);
            return 0;
        }
        if (option != "--config" && option != "--db") return usage("unknown option " + option);
        if (at + 1 >= argc) return usage(option + " needs a value");
        serverArguments.push_back(option);
        serverArguments.push_back(argv[at + 1]);
        at += 2;
    }
    if (at >= argc) return usage("no command given");
    const std::string command = argv[at];
    std::vector<std::string> arguments(argv + at + 1, argv + argc);
    const Command* known = nullptr;
    for (const Command& c : commands) {
        if (command == c.name) known = &c;
    }
    if (!known) return usage("unknown command " + command);
    if (static_cast<int>(arguments.size()) != known->arguments)
        return usage(command + " takes " + std::to_string(known->arguments) + " argument" +
                     (known->arguments == 1 ? "" : "s"));

    // Arguments are checked before the database is opened.
    int status = 0;
    int64_t id = 0;
    int top = 0;
    if (command == "delete" && !validId(arguments[0], &id))
        return usage("not a replay id: \"" + arguments[0] + "\" (a number from 1, as 'list' shows)");
    if ((command == "ban" || command == "unban" || command == "release") && !checkNickname(arguments[0], &status))
        return status;
    if (command == "rename" && (!checkNickname(arguments[0], &status) || !checkNickname(arguments[1], &status)))
        return status;
    if (command == "trim") {
        int64_t n = 0;
        if (!validId(arguments[0], &n) || n > 1000)
            return usage("not a count from 1 to 1000: \"" + arguments[0] + "\"");
        top = static_cast<int>(n);
    }
    if ((command == "backup" || command == "restore") && arguments[0].empty()) return usage("no file named");

    ServerArguments gathered;
    std::string error;
    std::vector<const char*> raw;
    for (const std::string& a : serverArguments) raw.push_back(a.c_str());
    if (!gatherServerArguments(static_cast<int>(raw.size()), raw.data(), defaultServerConfigPath, environment,
                               &gathered, &error))
        return usage(error);
    std::vector<const char*> settings;
    for (const std::string& a : gathered.arguments) settings.push_back(a.c_str());
    ServerOptions options;
    if (parseServerOptions(static_cast<int>(settings.size()), settings.data(), &options, &error) != OptionsRun)
        return usage(error.empty() ? "bad settings" : error);
    AdminDb db;
    db.url = options.database.empty() ? defaultDatabase(&error) : options.database;
    if (db.url.empty()) return usage(error);

    if (command == "restore") {
        if (db.url.rfind("sqlite:", 0) != 0) {
            std::fprintf(stderr,
                         "marbolo-server admin: a PostgreSQL database is restored with pg_restore (or psql for a "
                         "plain dump), see marbolo-server(1), BACKUPS; nothing was done\n");
            return 1;
        }
        if (sqliteInUse(db.url.substr(7))) {
            std::fprintf(stderr,
                         "marbolo-server admin: %s is open in another process (a running server?): stop it first, "
                         "e.g. systemctl stop marbolo-server; nothing changed\n",
                         db.url.c_str());
            return 1;
        }
        if (!openAdminDb(&db, true, &error)) {
            std::fprintf(stderr, "marbolo-server admin: %s\n", error.c_str());
            return 1;
        }
        status = restoreDatabase(db, arguments[0]);
        closeAdminDb(&db);
        return status;
    }

    // The schema is brought up to date (as a server starting would) before anything is read.
    if (db.url.rfind("sqlite:", 0) == 0 && !fileExists(db.url.substr(7))) {
        std::fprintf(stderr, "marbolo-server admin: no database at %s\n", db.url.substr(7).c_str());
        return 1;
    }
    Store* store = openStore(db.url, 1, options.top, &error);
    if (!store) {
        std::fprintf(stderr, "marbolo-server admin: %s\n", error.c_str());
        return 1;
    }
    closeStore(store);
    if (!openAdminDb(&db, false, &error)) {
        std::fprintf(stderr, "marbolo-server admin: %s\n", error.c_str());
        return 1;
    }
    if (command == "list") status = listReplays(db, options.top);
    if (command == "delete") status = deleteReplay(db, id);
    if (command == "rename") status = renameNickname(db, arguments[0], arguments[1]);
    if (command == "ban") status = banNickname(db, arguments[0]);
    if (command == "unban") status = unbanNickname(db, arguments[0]);
    if (command == "release") status = releaseNickname(db, arguments[0]);
    if (command == "backup") status = backupDatabase(db, arguments[0]);
    if (command == "check") status = checkDatabase(db);
    if (command == "trim") status = trimReplays(db, top);
    closeAdminDb(&db);
    std::fflush(stdout);
    return status;
}

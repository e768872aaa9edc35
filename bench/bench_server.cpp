// SPDX-License-Identifier: GPL-3.0-or-later
// Server costs measured in-process: one re-play of a 500-move upload, the score and upload handlers on
// SQLite, a new nickname's claim, and a bare WAL commit with synchronous NORMAL and FULL (no HTTP;
// bench/server.sh measures the whole server with wrk).
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "online/payload.h"
#include "online/protocol.h"
#include "replay/replaylog.h"
#include "replay/verify.h"
#include "server/exchange.h"
#include "server/store.h"
#include "support/recorded_game.h"

namespace {

ReplayRecord recordedGame(const char* nickname, uint32_t owner) {
    ReplayRecord r;
    r.seed = RecordedGameSeed;
    r.mode = RecordedGameMode;
    r.score = RecordedGameScore;
    r.entryCount = 500;
    r.entries = const_cast<MoveEntry*>(recordedGameMoves);
    std::snprintf(r.nickname, sizeof r.nickname, "%s", nickname);
    r.ownerCode = owner;
    return r;
}

std::string uploadTarget(const ReplayRecord& r) {
    std::vector<uint8_t> payload;
    buildReplayPayload(r, &payload);
    scrambleReplayPayload(payload.data(), payload.size());
    std::string letters;
    for (uint8_t b : payload) {
        letters += static_cast<char>('A' + (b & 15));
        letters += static_cast<char>('A' + (b >> 4));
    }
    return "z=1&a=" + std::to_string(r.score) + "&b=" + r.nickname +
           "&c=" + std::to_string(static_cast<int32_t>(r.ownerCode)) + "&d=" + std::to_string(r.mode) +
           "&e=" + std::to_string(uploadCheckValue(r.score, r.nickname, r.mode, r.ownerCode)) + "&f=" + letters;
}

// On one and on two threads at once (items_per_second: re-plays per second over all threads).
void verifyRecordedGame(benchmark::State& state) {
    initReplayChecking();
    const ReplayRecord r = recordedGame("Bench", 1);
    for (auto _ : state) {
        int32_t reached = 0;
        benchmark::DoNotOptimize(verifyReplay(r, &reached));
        if (reached != RecordedGameScore) state.SkipWithError("the recorded game no longer scores 1180");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(verifyRecordedGame)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(2)->UseRealTime();

struct SqliteContext {
    std::string folder;
    ServerContext context;
    SqliteContext() {
        char pattern[] = "/tmp/marbolo-bench-XXXXXX";
        folder = mkdtemp(pattern);
        std::string error;
        context.store = openStore("sqlite:" + folder + "/bench.db", 1, 50, &error);
        context.publicUrl = "http://127.0.0.1:8080";
    }
    ~SqliteContext() {
        closeStore(context.store);
        std::filesystem::remove_all(folder);
    }
};

// A verified 500-move upload that is already kept (re-play, then one read-write transaction).
void uploadHandler(benchmark::State& state) {
    initReplayChecking();
    SqliteContext db;
    const std::string query = uploadTarget(recordedGame("Bench", 1));
    RequestInfo request;
    request.path = "/replays";
    request.query = query;
    for (auto _ : state) benchmark::DoNotOptimize(handleRequest(db.context, request));
}
BENCHMARK(uploadHandler)->Unit(benchmark::kMicrosecond);

// A score submission that changes nothing, answered with the three tables.
void scoreHandler(benchmark::State& state) {
    SqliteContext db;
    std::vector<std::string> queries;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "P" + std::to_string(i);
        const int32_t s[3] = {100 + i, 50 + i, 10 * i};
        queries.push_back("a=" + name + "&b=" + std::to_string(scoreCheckValue(name.c_str(), s[0], s[1], s[2], i)) +
                          "&c=" + std::to_string(s[0]) + "&d=" + std::to_string(s[1]) + "&e=" + std::to_string(s[2]) +
                          "&f=" + std::to_string(i) + "&rand=1");
    }
    RequestInfo request;
    request.path = "/scores";
    for (const std::string& q : queries) {
        request.query = q;
        handleRequest(db.context, request);
    }
    size_t i = 0;
    for (auto _ : state) {
        request.query = queries[i++ % queries.size()];
        benchmark::DoNotOptimize(handleRequest(db.context, request));
    }
}
BENCHMARK(scoreHandler)->Unit(benchmark::kMicrosecond);

// A score request under a new nickname: the claim is one committed write (the server's synchronous=FULL
// flushes the log at each commit).
void claimHandler(benchmark::State& state) {
    SqliteContext db;
    RequestInfo request;
    request.path = "/scores";
    std::string query;
    int i = 0;
    for (auto _ : state) {
        const std::string name = "N" + std::to_string(i);
        query = "a=" + name + "&b=" + std::to_string(scoreCheckValue(name.c_str(), 0, 0, 0, i)) +
                "&c=0&d=0&e=0&f=" + std::to_string(i) + "&rand=1";
        ++i;
        request.query = query;
        benchmark::DoNotOptimize(handleRequest(db.context, request));
    }
}
BENCHMARK(claimHandler)->Unit(benchmark::kMicrosecond);

// The reference for the line above: the same one-row commit on a WAL file with synchronous NORMAL (0) and
// FULL (1), in the same folder: what durability through a power cut costs per commit.
void walCommit(benchmark::State& state) {
    char pattern[] = "/tmp/marbolo-bench-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    sqlite3* db = nullptr;
    sqlite3_open((folder + "/commit.db").c_str(), &db);
    sqlite3_exec(db,
                 state.range(0) ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                                : "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t (k, v) VALUES (?1, ?2)", -1, &insert, nullptr);
    int64_t i = 0;
    for (auto _ : state) {
        const std::string key = "N" + std::to_string(i);
        sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, i++);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    std::filesystem::remove_all(folder);
}
BENCHMARK(walCommit)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);

}   // namespace

BENCHMARK_MAIN();

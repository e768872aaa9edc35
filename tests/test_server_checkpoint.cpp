// SPDX-License-Identifier: GPL-3.0-or-later
// The SQLite store's log: bounded beside uploads and readers, and its checkpointer ending with the store.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/store.h"
#include "test_server_support.h"

namespace {

constexpr int64_t FrameBytes = 2048 + 24;   // a new file's page and its frame's header

// A replay of its own nickname that becomes that player's world row, with a payload filling most of a page.
StoreNewReplay replayNumber(int i) {
    StoreNewReplay r;
    r.mode = 0;
    r.score = 1 + i;
    r.nickname = "P" + std::to_string(i);
    r.ownerCode = 1000u + static_cast<uint32_t>(i);
    r.letters.assign(1500, static_cast<char>('a' + i % 26));
    r.letters += std::to_string(i);
    r.byteCount = static_cast<int32_t>(r.letters.size());
    return r;
}

int64_t fileSize(const std::string& path) {
    struct stat s {};
    return stat(path.c_str(), &s) == 0 ? static_cast<int64_t>(s.st_size) : 0;
}

// One value of a query on a plain connection of its own (SQLite's own file layer, as any other program).
std::string valueOf(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    std::string value = "(cannot open)";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        value = "(no row)";
        if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW)
            value = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return value;
}

int threadsOfThisProcess() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Keeps replays first..last-1 from several threads at once (so they meet in batches); false when one was not
// kept.
bool keepAll(Store* store, int first, int last) {
    std::atomic<int> next{first};
    std::atomic<bool> ok{true};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&] {
            for (int i = next++; i < last; i = next++) {
                StoreKept kept;
                if (storeKeepReplay(store, replayNumber(i), 50, &kept) != StoreOk || kept.id <= 0) ok = false;
            }
        });
    }
    for (std::thread& t : callers) t.join();
    return ok;
}

}   // namespace

// The log is copied into the database file beside the writer and starts again from its beginning, so under a
// stream of uploads with score requests read all along it stays under its bound; a reader that holds one
// snapshot pins it (it grows, nothing is refused), and once that reader lets go the log starts again.
TEST(ServerCheckpoint, LogStaysBoundedBesideReadersAndStartsAgainOnceAPinningReaderLetsGo) {
    const std::string folder = makeTempFolder("checkpoint");
    const std::string path = folder + "/scores.db";
    std::string error;
    Store* store = openStore("sqlite:" + path, 4, 50, &error);
    ASSERT_NE(store, nullptr) << error;
    constexpr int64_t Restart = 512 * 1024;
    storeSetLogRestart(store, Restart);
    const int64_t hardFrames = 2 * (Restart / FrameBytes);
    const int64_t slack = 200;   // a commit may pass the bound by its own frames (a batch of eight replays)
    const int32_t none[StoreModes] = {0, 0, 0};
    StoreTable tables[StoreModes];
    for (int t = 0; t < 4; ++t)
        ASSERT_EQ(storeSubmitScores(store, "R" + std::to_string(t), 7, none, 50, tables), StoreOk);

    std::atomic<bool> done{false};
    std::atomic<int> readFailures{0}, reads{0};
    std::atomic<int64_t> fileMost{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            StoreTable mine[StoreModes];
            while (!done) {
                const StoreResult r = storeSubmitScoresReading(store, "R" + std::to_string(t), 7, none, 50, mine);
                if (r == StoreOk) ++reads;
                if (r != StoreOk && r != StoreWouldWrite) ++readFailures;
            }
        });
    }
    std::thread sampler([&] {
        while (!done) {
            fileMost = std::max(fileMost.load(), fileSize(path + "-wal"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    constexpr int Streamed = 3000;
    const bool streamedKept = keepAll(store, 0, Streamed);
    int64_t frames = 0, most = 0, restarts = 0;
    ASSERT_EQ(storeLogFrames(store, &frames, &most, &restarts), StoreOk);
    done = true;
    sampler.join();
    for (std::thread& t : readers) t.join();
    EXPECT_TRUE(streamedKept);
    EXPECT_EQ(readFailures.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(restarts, 3) << "the log never started again";
    // On a loaded machine a restart may miss its moment while the readers hold the log (the next try waits
    // a little), so the log can pass its bound for a while; without restarts it grows twenty times past it.
    const int64_t loose = 4 * hardFrames;
    EXPECT_LE(most, loose);
    EXPECT_LE(fileMost.load(), loose * FrameBytes + 32);
    // Written far more than the bound, so the log did start again many times.
    EXPECT_GT(fileSize(path), 8 * Restart);

    // A reader holding one snapshot: the log cannot start again while it reads, so it grows; every upload is
    // still kept, and the reader sees the table as it was.
    sqlite3* pin = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &pin, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(pin, "BEGIN; SELECT COUNT(*) FROM replays", nullptr, nullptr, nullptr), SQLITE_OK);
    constexpr int Pinned = 1500;
    EXPECT_TRUE(keepAll(store, Streamed, Streamed + Pinned));
    ASSERT_EQ(storeLogFrames(store, &frames, &most, &restarts), StoreOk);
    EXPECT_GT(frames, hardFrames + slack) << "the reader did not hold the log";
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(pin, "SELECT COUNT(*) FROM replays", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(count, 0), Streamed);
    sqlite3_finalize(count);
    ASSERT_EQ(sqlite3_exec(pin, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(pin);

    // Let go: within a few seconds of uploads the log starts again and is back under its bound.
    int kept = Streamed + Pinned;
    const int64_t restartsPinned = restarts;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        ASSERT_TRUE(keepAll(store, kept, kept + 40));
        kept += 40;
        ASSERT_EQ(storeLogFrames(store, &frames, &most, &restarts), StoreOk);
    } while ((restarts == restartsPinned || frames > hardFrames + slack) &&
             std::chrono::steady_clock::now() < deadline);
    EXPECT_GT(restarts, restartsPinned);
    EXPECT_LE(frames, hardFrames + slack);

    // Everything is there, read through SQLite's own layer while the store still runs and after it closed.
    EXPECT_EQ(valueOf(path, "SELECT COUNT(*) FROM replays"), std::to_string(kept));
    closeStore(store);
    EXPECT_EQ(valueOf(path, "SELECT COUNT(*) FROM replays"), std::to_string(kept));
    EXPECT_EQ(valueOf(path, "SELECT COUNT(*) FROM world"), std::to_string(kept));
    EXPECT_EQ(valueOf(path, "PRAGMA integrity_check"), "ok");
    std::filesystem::remove_all(folder);
}

// Closing the store while uploads are still queued and its log is being copied: every queued upload is kept
// and answered before closeStore returns, no thread of the store's is left, and a store opened again on the
// file finds all of them. Several rounds, so a close that meets a copy at any point is tried.
TEST(ServerCheckpoint, ClosingTheStoreEndsItsThreadsAndLosesNoQueuedUpload) {
    const std::string folder = makeTempFolder("checkpoint-close");
    const std::string path = folder + "/scores.db";
    const int before = threadsOfThisProcess();
    int total = 0;
    for (int round = 0; round < 4; ++round) {
        std::string error;
        Store* store = openStore("sqlite:" + path, 2, 50, &error);
        ASSERT_NE(store, nullptr) << error;
        storeSetLogRestart(store, 256 * 1024);
        const int queued = 600 + 300 * round;
        std::atomic<int> answered{0}, keptOk{0};
        for (int i = 0; i < queued; ++i) {
            storeKeepReplayThen(store, replayNumber(total + i), 50, [&](StoreResult r, const StoreKept& k) {
                if (r == StoreOk && k.id > 0) ++keptOk;
                ++answered;
            });
        }
        closeStore(store);
        EXPECT_EQ(answered.load(), queued) << round;
        EXPECT_EQ(keptOk.load(), queued) << round;
        EXPECT_EQ(threadsOfThisProcess(), before) << round;
        total += queued;
        EXPECT_EQ(valueOf(path, "SELECT COUNT(*) FROM replays"), std::to_string(total)) << round;
    }
    std::string error;
    Store* again = openStore("sqlite:" + path, 2, 50, &error);
    ASSERT_NE(again, nullptr) << error;
    int64_t world[StoreModes], replays[StoreModes];
    ASSERT_EQ(storeCountRows(again, world, replays), StoreOk);
    EXPECT_EQ(world[0], total);
    EXPECT_EQ(replays[0], total);
    closeStore(again);
    EXPECT_EQ(valueOf(path, "PRAGMA integrity_check"), "ok");
    std::filesystem::remove_all(folder);
}

// A process keeping uploads with its log copied and started again all the time (a bound of 63 frames) is
// killed with SIGKILL at moments that fall inside copies and restarts: every upload it had
// answered is in the file afterwards, and the file is whole.
TEST(ServerCheckpoint, KillNineDuringCopiesAndRestartsKeepsEveryAnsweredUpload) {
    const std::string folder = makeTempFolder("checkpoint-kill");
    const std::string path = folder + "/scores.db";
    std::set<int> answered;
    int next = 0;
    for (int round = 0; round < 4; ++round) {
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const int first = next;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);   // never outlives the test
            close(report[0]);
            std::string error;
            Store* store = openStore("sqlite:" + path, 2, 50, &error);
            if (!store) _exit(3);
            storeSetLogRestart(store, 128 * 1024);
            std::atomic<int> i{first};
            std::vector<std::thread> callers;
            for (int t = 0; t < 8; ++t) {
                callers.emplace_back([&] {
                    for (;;) {
                        const int n = i++;
                        StoreKept kept;
                        if (storeKeepReplay(store, replayNumber(n), 50, &kept) == StoreOk &&
                            write(report[1], &n, sizeof n) != sizeof n)
                            _exit(4);
                    }
                });
            }
            for (std::thread& t : callers) t.join();
            _exit(0);
        }
        close(report[1]);
        // Reads what the child answered until it is killed: once it answered a hundred, and 0 to 120 ms later.
        std::vector<int> told;
        std::atomic<int> count{0};
        std::thread reader([&] {
            int n = 0;
            while (read(report[0], &n, sizeof n) == sizeof n) {
                told.push_back(n);
                ++count;
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (count < 100 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(40 * round));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        reader.join();
        close(report[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
        ASSERT_GE(told.size(), 100u) << round;
        for (int n : told) answered.insert(n);
        next = *std::max_element(told.begin(), told.end()) + 100;
        // Every answered upload is there, read through SQLite's own layer (which reads the log as it was left).
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* query = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT nickname, letters FROM replays", -1, &query, nullptr), SQLITE_OK);
        std::set<int> kept;
        while (sqlite3_step(query) == SQLITE_ROW) {
            const int n = std::atoi(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)) + 1);
            EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(query, 1)), replayNumber(n).letters);
            kept.insert(n);
        }
        sqlite3_finalize(query);
        sqlite3_close(db);
        int lost = 0;
        for (int n : answered) lost += kept.count(n) == 0;
        EXPECT_EQ(lost, 0) << "of " << answered.size() << " answered, round " << round;
        EXPECT_EQ(valueOf(path, "PRAGMA integrity_check"), "ok") << round;
    }
    std::filesystem::remove_all(folder);
}

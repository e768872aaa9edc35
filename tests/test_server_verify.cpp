// SPDX-License-Identifier: GPL-3.0-or-later
// Re-plays on many threads at once, as the server's workers check uploads: the same verdicts as one
// at a time (run under ThreadSanitizer by the sanitizer stage, which also catches any shared record).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "replay/replaylog.h"
#include "replay/verify.h"
#include "support/recorded_game.h"

namespace {

struct Check {
    std::vector<MoveEntry> moves;
    ReplayRecord record;
    ReplayVerdict verdict = ReplayValid;
    int32_t score = 0;
    int32_t failed = -1;
};

// The recorded game whole and cut short, with a forged move, with a wrong score, in another mode.
std::vector<Check> checks() {
    std::vector<Check> list(6);
    for (Check& c : list) {
        c.moves.assign(recordedGameMoves, recordedGameMoves + 500);
        c.record.seed = RecordedGameSeed;
        c.record.mode = RecordedGameMode;
        c.record.score = RecordedGameScore;
        c.record.entryCount = 500;
    }
    list[1].record.entryCount = 120;
    list[2].moves[300] = packMove(4, 4, 4, 4);
    list[3].record.score += 3;
    list[4].record.mode = 0;
    list[5].record.seed = 3;
    for (Check& c : list) {
        c.record.entries = c.moves.data();
        c.verdict = verifyReplay(c.record, &c.score, &c.failed);
    }
    return list;
}

TEST(ServerVerify, EightThreadsAgreeWithOneAtATime) {
    const std::vector<Check> list = checks();
    ASSERT_EQ(list[0].verdict, ReplayValid);
    ASSERT_EQ(list[2].verdict, ReplayIllegalMove);
    ASSERT_EQ(list[2].failed, 300);
    ASSERT_EQ(list[3].verdict, ReplayScoreMismatch);

    constexpr int Threads = 8;
    constexpr int Rounds = 12;
    std::atomic<int> wrong{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < Threads) std::this_thread::yield();
            for (int round = 0; round < Rounds; ++round) {
                const Check& c = list[(t + round) % list.size()];
                int32_t score = -1, failed = -2;
                const ReplayVerdict v = verifyReplay(c.record, &score, &failed);
                if (v != c.verdict || score != c.score || failed != c.failed) wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(wrong.load(), 0);
}

}   // namespace

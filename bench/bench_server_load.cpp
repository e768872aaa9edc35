// Helpers of bench/server.sh: the bare "hello" server of the same HTTP library (the ceiling), and files of
// valid request targets for wrk (score submissions, verified 500-move uploads).
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "online/payload.h"
#include "online/protocol.h"
#include "replay/replaylog.h"
#include "support/recorded_game.h"

namespace {

int usage() {
    std::fputs("usage: bench_server_load hello PORT THREADS SECONDS   (a bare cpp-httplib server answering \"hello\")\n"
               "       bench_server_load scores COUNT FILE            (score request targets, one per line)\n"
               "       bench_server_load uploads COUNT FILE           (500-move upload targets, one per line)\n"
               "       bench_server_load world COUNT ROWS FILE        (score requests of players with a row, out of\n"
               "                                                      ROWS filled by bench/server.sh's SQL)\n",
               stderr);
    return 2;
}

std::string scoreTarget(int i) {
    const std::string name = "Player" + std::to_string(i);
    const int32_t s[3] = {(i * 7919) % 100000, (i * 104729) % 50000, (i * 1299709) % 20000};
    const uint32_t owner = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
    return "/scores?a=" + name + "&b=" + std::to_string(scoreCheckValue(name.c_str(), s[0], s[1], s[2], owner)) +
           "&c=" + std::to_string(s[0]) + "&d=" + std::to_string(s[1]) + "&e=" + std::to_string(s[2]) +
           "&f=" + std::to_string(static_cast<int32_t>(owner)) + "&rand=" + std::to_string(i % 1000000);
}

// The rows bench/server.sh fills by SQL: player P<i> (0 <= i < rows) with owner 0x9E3779B9 * (i + 1) and,
// in mode m, the best 1 + (i * 7919 + m * 104729) % 999983. Keep both sides alike.
int32_t filledBest(int64_t i, int m) { return static_cast<int32_t>(1 + (i * 7919 + m * 104729) % 999983); }

std::string worldTarget(int64_t i) {
    const std::string name = "P" + std::to_string(i);
    const int32_t s[3] = {filledBest(i, 0), filledBest(i, 1), filledBest(i, 2)};
    const uint32_t owner = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
    return "/scores?a=" + name + "&b=" + std::to_string(scoreCheckValue(name.c_str(), s[0], s[1], s[2], owner)) +
           "&c=" + std::to_string(s[0]) + "&d=" + std::to_string(s[1]) + "&e=" + std::to_string(s[2]) +
           "&f=" + std::to_string(static_cast<int32_t>(owner)) + "&rand=" + std::to_string(i % 1000000);
}

std::string uploadTarget(int i) {
    ReplayRecord r;
    r.seed = RecordedGameSeed;
    r.mode = RecordedGameMode;
    r.score = RecordedGameScore;
    r.entryCount = 500;
    r.entries = const_cast<MoveEntry*>(recordedGameMoves);
    std::snprintf(r.nickname, sizeof r.nickname, "Up%d", i);
    r.ownerCode = 0x85EBCA6Bu * static_cast<uint32_t>(i + 1);
    std::vector<uint8_t> payload;
    buildReplayPayload(r, &payload);
    scrambleReplayPayload(payload.data(), payload.size());
    std::string letters;
    for (uint8_t b : payload) {
        letters += static_cast<char>('A' + (b & 15));
        letters += static_cast<char>('A' + (b >> 4));
    }
    return "/replays?z=1&a=" + std::to_string(r.score) + "&b=" + r.nickname + "&c=" +
           std::to_string(static_cast<int32_t>(r.ownerCode)) + "&d=" + std::to_string(r.mode) + "&e=" +
           std::to_string(uploadCheckValue(r.score, r.nickname, r.mode, r.ownerCode)) + "&f=" + letters;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "hello") == 0) {
        const int port = std::atoi(argv[2]), threads = std::atoi(argv[3]), seconds = std::atoi(argv[4]);
        if (port <= 0 || threads <= 0 || seconds <= 0) return usage();
        httplib::Server server;
        server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        server.set_keep_alive_max_count(1000);
        server.set_tcp_nodelay(true);
        server.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("hello\n", "text/plain; charset=utf-8");
        });
        // Bounded in time: the server stops by itself.
        std::thread stopper([&server, seconds] {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            server.stop();
        });
        server.listen("127.0.0.1", port);
        stopper.join();
        return 0;
    }
    if (argc == 4 && (std::strcmp(argv[1], "scores") == 0 || std::strcmp(argv[1], "uploads") == 0)) {
        const int count = std::atoi(argv[2]);
        if (count <= 0 || count > 1000000) return usage();
        std::ofstream out(argv[3]);
        for (int i = 0; i < count; ++i) out << (argv[1][0] == 's' ? scoreTarget(i) : uploadTarget(i)) << "\n";
        return out ? 0 : 1;
    }
    if (argc == 5 && std::strcmp(argv[1], "world") == 0) {
        const int count = std::atoi(argv[2]);
        const int64_t rows = std::atoll(argv[3]);
        if (count <= 0 || count > 1000000 || rows <= 0 || rows > 100000000) return usage();
        std::ofstream out(argv[4]);
        // Players spread over the whole table (a fixed stride, so every run asks the same ones).
        for (int k = 0; k < count; ++k) out << worldTarget((static_cast<int64_t>(k) * 7777777) % rows) << "\n";
        return out ? 0 : 1;
    }
    return usage();
}

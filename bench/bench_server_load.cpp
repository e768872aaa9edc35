// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of bench/server.sh and bench/frontend.sh: bare "hello" servers of the front end's HTTP library
// (the ceiling) and of the previous one, a crowd of slow clients, and files of valid request targets for
// wrk (score submissions, verified 500-move uploads).
#include <arpa/inet.h>
#include <httplib.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
#include "replay/verify.h"
#include "support/recorded_game.h"

namespace {

int usage() {
    std::fputs(
        "usage: bench_server_load hello PORT THREADS SECONDS   (a bare libmicrohttpd server answering \"hello\")\n"
        "       bench_server_load hello-httplib PORT THREADS SECONDS   (the same on cpp-httplib)\n"
        "       bench_server_load slow PORT COUNT SECONDS      (COUNT connections dripping a header byte a second)\n"
        "       bench_server_load scores COUNT FILE            (score request targets, one per line)\n"
        "       bench_server_load uploads COUNT FILE [MOVES]   (upload targets of MOVES moves, default 500)\n"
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

// The recorded game's first `moves` moves (3 to 500), uploaded under a nickname of its own.
std::string uploadTarget(int i, int moves) {
    ReplayRecord r;
    r.seed = RecordedGameSeed;
    r.mode = RecordedGameMode;
    r.entryCount = moves;
    r.entries = const_cast<MoveEntry*>(recordedGameMoves);
    static int scoredMoves = -1;
    static int32_t score = 0;
    if (scoredMoves != moves) {
        verifyReplay(r, &score);
        scoredMoves = moves;
    }
    r.score = score;
    const std::string name = "Up" + std::to_string(moves) + "m" + std::to_string(i);
    std::snprintf(r.nickname, sizeof r.nickname, "%s", name.c_str());
    r.ownerCode = 0x85EBCA6Bu * static_cast<uint32_t>(i + 1);
    std::vector<uint8_t> payload;
    buildReplayPayload(r, &payload);
    scrambleReplayPayload(payload.data(), payload.size());
    std::string letters;
    for (uint8_t b : payload) {
        letters += static_cast<char>('A' + (b & 15));
        letters += static_cast<char>('A' + (b >> 4));
    }
    return "/replays?z=1&a=" + std::to_string(r.score) + "&b=" + r.nickname +
           "&c=" + std::to_string(static_cast<int32_t>(r.ownerCode)) + "&d=" + std::to_string(r.mode) +
           "&e=" + std::to_string(uploadCheckValue(r.score, r.nickname, r.mode, r.ownerCode)) + "&f=" + letters;
}

MHD_Result helloAccess(void*, MHD_Connection* connection, const char*, const char*, const char*, const char*, size_t*,
                       void** requestContext) {
    // The first call only says the headers are in; answered then, the library would close the connection.
    static int seen;
    if (*requestContext == nullptr) {
        *requestContext = &seen;
        return MHD_YES;
    }
    static const char text[] = "hello\n";
    MHD_Response* response =
        MHD_create_response_from_buffer(sizeof text - 1, const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, "Content-Type", "text/plain; charset=utf-8");
    const MHD_Result queued = MHD_queue_response(connection, 200, response);
    MHD_destroy_response(response);
    return queued;
}

// The front end's library with nothing behind it: the same poll threads, answered on them.
int helloMicrohttpd(int port, int seconds) {
    const unsigned pollThreads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    // Set up as the server sets it up: its own listening socket, the same flags and poll threads.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1024) != 0)
        return 1;
    MHD_Daemon* daemon =
        MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC, 0, nullptr, nullptr,
                         &helloAccess, nullptr, MHD_OPTION_LISTEN_SOCKET, listener, MHD_OPTION_THREAD_POOL_SIZE,
                         pollThreads, MHD_OPTION_CONNECTION_LIMIT, 10000u, MHD_OPTION_END);
    if (!daemon) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    MHD_stop_daemon(daemon);
    return 0;
}

int connectFrom(uint32_t source, int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (s >= 0) close(s);
        return -1;
    }
    return s;
}

// COUNT connections from 127.0.1.0/24 and up (four per address), each sending one header byte a second; a
// connection the server closes is opened again, so COUNT stay open the whole time. Stops by itself.
int slowClients(int port, int count, int seconds) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    const std::string text = "GET /games/data/zovezaruv.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    std::vector<int> sockets(static_cast<size_t>(count), -1);
    std::vector<size_t> sent(sockets.size(), 0);
    const uint32_t base = (127u << 24) | (1u << 8);
    long reopened = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (size_t i = 0; i < sockets.size(); ++i) {
            if (sockets[i] >= 0) {
                const char byte = text[sent[i] % text.size()];
                if (send(sockets[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
                    ++sent[i];
                    continue;
                }
                close(sockets[i]);
                ++reopened;
            }
            sockets[i] = connectFrom(base + static_cast<uint32_t>(i / 4), port);
            sent[i] = 0;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    for (int s : sockets) {
        if (s >= 0) close(s);
    }
    std::fprintf(stderr, "slow clients: %d held, %ld reopened after the server closed them\n", count, reopened);
    return 0;
}

}   // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "hello") == 0) {
        const int port = std::atoi(argv[2]), seconds = std::atoi(argv[4]);
        if (port <= 0 || seconds <= 0) return usage();
        return helloMicrohttpd(port, seconds);
    }
    if (argc == 5 && std::strcmp(argv[1], "slow") == 0) {
        const int port = std::atoi(argv[2]), count = std::atoi(argv[3]), seconds = std::atoi(argv[4]);
        if (port <= 0 || count <= 0 || count > 20000 || seconds <= 0) return usage();
        return slowClients(port, count, seconds);
    }
    if (argc == 5 && std::strcmp(argv[1], "hello-httplib") == 0) {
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
    const bool uploads = (argc == 4 || argc == 5) && std::strcmp(argv[1], "uploads") == 0;
    if ((argc == 4 && std::strcmp(argv[1], "scores") == 0) || uploads) {
        const int count = std::atoi(argv[2]);
        const int moves = argc == 5 ? std::atoi(argv[4]) : 500;
        if (count <= 0 || count > 1000000 || moves < 3 || moves > 500) return usage();
        std::ofstream out(argv[3]);
        for (int i = 0; i < count; ++i) out << (uploads ? uploadTarget(i, moves) : scoreTarget(i)) << "\n";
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

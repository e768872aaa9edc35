// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the server tests: a throwaway PostgreSQL cluster, a temporary folder, and a small client of
// the game's exchanges built from the shared protocol pieces (requests, letters, scramble, replies).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "online/payload.h"
#include "online/protocol.h"
#include "replay/replaylog.h"
#include "replay/verify.h"
#include "server/exchange.h"
#include "server/http.h"
#include "support/recorded_game.h"

// ---- Folders and ports ----

inline std::string readTextFileForTest(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

inline std::string makeTempFolder(const char* tag) {
    std::string pattern = std::string("/tmp/marbolo-") + tag + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    const char* made = mkdtemp(buffer.data());
    return made ? std::string(made) : std::string();
}

inline int freeLoopbackPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// Runs a program with arguments (as the postgres user when we are root); its exit status, -1 on failure.
inline int runProgram(const std::vector<std::string>& args, bool asPostgres, const std::string& logFile) {
    std::vector<std::string> full;
    if (asPostgres && geteuid() == 0) full = {"/usr/sbin/runuser", "-u", "postgres", "--"};
    full.insert(full.end(), args.begin(), args.end());
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        FILE* log = std::fopen(logFile.c_str(), "a");
        if (log) {
            dup2(fileno(log), 1);
            dup2(fileno(log), 2);
        }
        std::vector<char*> argv;
        for (std::string& a : full) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- Plain HTTP ----

struct RawReply {
    int status = 0;
    std::string head, body;
};

// One request written by hand (so nothing normalises the target on the way).
inline RawReply rawGet(int port, const std::string& target, const std::string& method = "GET") {
    RawReply reply;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    timeval timeout{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return reply;
    }
    const bool body = method != "GET" && method != "HEAD" && method != "TRACE";
    const std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                (body ? "Content-Length: 0\r\n" : "") + "\r\n";
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<size_t>(n));
    close(s);
    const size_t split = all.find("\r\n\r\n");
    reply.head = all.substr(0, split);
    if (split != std::string::npos) reply.body = all.substr(split + 4);
    if (all.size() > 12) reply.status = std::atoi(all.c_str() + 9);
    return reply;
}

// A connection to the server from a chosen loopback address (all of 127.0.0.0/8 is this machine), so
// many "clients" can be told apart by address. -1 on failure.
inline int connectFrom(const std::string& source, int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    timeval timeout{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(s);
        return -1;
    }
    return s;
}

inline bool sendAll(int s, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = send(s, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads one reply from a keep-alive connection (its Content-Length body; none after HEAD). Status 0 when
// the connection ended or timed out first.
inline RawReply readReply(int s, bool head = false) {
    RawReply reply;
    std::string all;
    char c;
    while (all.find("\r\n\r\n") == std::string::npos) {
        if (recv(s, &c, 1, 0) != 1) return reply;
        all += c;
    }
    reply.head = all.substr(0, all.size() - 4);
    reply.status = std::atoi(all.c_str() + 9);
    size_t length = 0;
    std::string lower = reply.head;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const size_t at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::strtoul(reply.head.c_str() + at + 17, nullptr, 10);
    if (head) return reply;
    reply.body.resize(length);
    size_t got = 0;
    while (got < length) {
        const ssize_t n = recv(s, reply.body.data() + got, length - got, 0);
        if (n <= 0) {
            reply.status = 0;
            return reply;
        }
        got += static_cast<size_t>(n);
    }
    return reply;
}

// True when the server has closed the connection (end of stream or reset) within the wait.
inline bool closedByServer(int s, int waitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        pollfd p{s, POLLIN, 0};
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (poll(&p, 1, left > 0 ? left : 0) <= 0) return false;
        char buffer[512];
        const ssize_t n = recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) return true;   // 0: end of stream; -1: reset
    }
}

// ---- A throwaway PostgreSQL 15 cluster in a temporary folder, on a free loopback port ----

struct PostgresCluster {
    std::string folder;
    int port = 0;
    bool running = false;
    std::string why;   // why none could be started
    int databases = 0;
    std::string options;   // the server's settings, for starting it again after a stop
};

inline PostgresCluster& postgresCluster() {
    static PostgresCluster cluster;
    return cluster;
}

inline void stopPostgresCluster() {
    PostgresCluster& c = postgresCluster();
    if (!c.running) return;
    runProgram({"/usr/lib/postgresql/15/bin/pg_ctl", "-D", c.folder + "/data", "-m", "immediate", "-w", "stop"}, true,
               c.folder + "/ctl.log");
    c.running = false;
    std::error_code ignored;
    std::filesystem::remove_all(c.folder, ignored);
}

// Starts the cluster once per test program (stopped at exit); false with postgresCluster().why otherwise.
inline bool startPostgresCluster() {
    static std::once_flag once;
    std::call_once(once, [] {
        PostgresCluster& c = postgresCluster();
        const std::string bin = "/usr/lib/postgresql/15/bin/";
        if (access((bin + "initdb").c_str(), X_OK) != 0) {
            c.why = "PostgreSQL 15 is not installed (" + bin + "initdb missing)";
            return;
        }
        c.folder = makeTempFolder("pg");
        if (c.folder.empty()) {
            c.why = "no temporary folder";
            return;
        }
        if (geteuid() == 0) {
            if (runProgram({"/bin/chown", "postgres:postgres", c.folder}, false, "/dev/null") != 0) {
                c.why = "cannot hand the folder to the postgres user";
                return;
            }
        }
        const std::string log = c.folder + "/ctl.log";
        if (runProgram({bin + "initdb", "-D", c.folder + "/data", "-A", "trust", "-U", "postgres", "--no-sync",
                        "--encoding=UTF8", "--locale=C"},
                       true, log) != 0) {
            c.why = "initdb failed (see " + log + ")";
            return;
        }
        c.port = freeLoopbackPort();
        const std::string options = "-c listen_addresses=127.0.0.1 -c unix_socket_directories=" + c.folder +
                                    "/data -c fsync=off -c max_connections=100 -p " + std::to_string(c.port);
        c.options = options;
        if (runProgram({bin + "pg_ctl", "-D", c.folder + "/data", "-o", options, "-l", c.folder + "/data/server.log",
                        "-w", "-t", "30", "start"},
                       true, log) != 0) {
            c.why = "pg_ctl start failed (see " + log + ")";
            return;
        }
        c.running = true;
        std::atexit(stopPostgresCluster);
    });
    return postgresCluster().running;
}

inline std::string postgresUri(const std::string& database) {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(postgresCluster().port) + "/" + database;
}

// A new empty database in the cluster; its URI, or "" on failure.
inline std::string newPostgresDatabase() {
    if (!startPostgresCluster()) return "";
    PostgresCluster& c = postgresCluster();
    const std::string name = "marbolo_test_" + std::to_string(getpid()) + "_" + std::to_string(++c.databases);
    PGconn* admin = PQconnectdb(postgresUri("postgres").c_str());
    bool ok = PQstatus(admin) == CONNECTION_OK;
    if (ok) {
        PGresult* r = PQexec(admin, ("CREATE DATABASE " + name).c_str());
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
    PQfinish(admin);
    return ok ? postgresUri(name) : "";
}

// ---- The client side of the exchanges ----

inline std::vector<std::string> replyWords(const std::string& body) {
    std::vector<std::string> words;
    std::istringstream in(body);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

inline std::string scoreQuery(const std::string& name, int32_t s0, int32_t s1, int32_t s2, uint32_t owner,
                              int32_t checkShift = 0) {
    const int32_t b = scoreCheckValue(name.c_str(), s0, s1, s2, owner) + checkShift;
    return "a=" + name + "&b=" + std::to_string(b) + "&c=" + std::to_string(s0) + "&d=" + std::to_string(s1) +
           "&e=" + std::to_string(s2) + "&f=" + std::to_string(static_cast<int32_t>(owner)) + "&rand=4711";
}

inline std::string lettersOf(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        out += static_cast<char>('A' + (b & 15));
        out += static_cast<char>('A' + (b >> 4));
    }
    return out;
}

inline std::vector<uint8_t> bytesOf(const std::string& letters) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < letters.size(); i += 2)
        out.push_back(static_cast<uint8_t>(((letters[i] - 'A') & 15) | (((letters[i + 1] - 'A') & 15) << 4)));
    return out;
}

// The scrambled letters of a record, as the game sends them.
inline std::string uploadLetters(const ReplayRecord& record) {
    std::vector<uint8_t> payload;
    buildReplayPayload(record, &payload);
    scrambleReplayPayload(payload.data(), payload.size());
    return lettersOf(payload);
}

// "z=1&a=..&f=LETTERS" for the record; the query's fields may be given apart from the record's own.
struct UploadFields {
    int32_t score;
    std::string nickname;
    uint32_t owner;
    int32_t mode;
};

inline UploadFields fieldsOf(const ReplayRecord& r) { return {r.score, r.nickname, r.ownerCode, r.mode}; }

inline std::string uploadQuery(const UploadFields& f, const std::string& letters, int32_t checkShift = 0) {
    const int32_t e = uploadCheckValue(f.score, f.nickname.c_str(), f.mode, f.owner) + checkShift;
    return "z=1&a=" + std::to_string(f.score) + "&b=" + f.nickname +
           "&c=" + std::to_string(static_cast<int32_t>(f.owner)) + "&d=" + std::to_string(f.mode) +
           "&e=" + std::to_string(e) + "&f=" + letters;
}

inline std::string uploadQuery(const ReplayRecord& r) { return uploadQuery(fieldsOf(r), uploadLetters(r)); }

inline std::string downloadQuery(int32_t id, int32_t r, int32_t checkShift = 0) {
    return "z=3&a=" + std::to_string(id ^ r) + "&b=" + std::to_string(r) +
           "&c=" + std::to_string(downloadCheckValue(id, r) + checkShift);
}

// A replay of the first moves of the recorded 500-move game, with its real score; entries stay owned by
// the returned value.
struct TestReplay {
    ReplayRecord record;
    std::vector<MoveEntry> entries;
    TestReplay() = default;
    TestReplay(const TestReplay& o) : record(o.record), entries(o.entries) { record.entries = entries.data(); }
    TestReplay& operator=(const TestReplay& o) {
        record = o.record;
        entries = o.entries;
        record.entries = entries.data();
        return *this;
    }
};

// The recorded game's score after each number of moves (index = moves), computed once by re-playing.
inline const std::vector<int32_t>& recordedScores() {
    static std::vector<int32_t> scores;
    static std::once_flag once;
    std::call_once(once, [] {
        initReplayChecking();
        scores.assign(501, 0);
        for (int k = 1; k <= 500; ++k) {
            ReplayRecord r;
            r.seed = RecordedGameSeed;
            r.mode = RecordedGameMode;
            r.entryCount = k;
            r.entries = const_cast<MoveEntry*>(recordedGameMoves);
            int32_t reached = 0;
            verifyReplay(r, &reached);
            scores[k] = reached;
        }
    });
    return scores;
}

inline TestReplay recordedPrefix(int moves, const char* name, uint32_t owner) {
    TestReplay t;
    t.entries.assign(recordedGameMoves, recordedGameMoves + moves);
    t.record.seed = RecordedGameSeed;
    t.record.mode = RecordedGameMode;
    t.record.entryCount = moves;
    t.record.score = recordedScores()[moves];
    std::snprintf(t.record.nickname, sizeof t.record.nickname, "%s", name);
    t.record.ownerCode = owner;
    t.record.entries = t.entries.data();
    return t;
}

// Shortest prefixes with pairwise different scores, lowest score first (count of them).
inline std::vector<int> prefixesWithDistinctScores(int count) {
    std::vector<int> moves;
    int32_t last = -1;
    for (int k = 3; k <= 500 && static_cast<int>(moves.size()) < count; ++k) {
        if (recordedScores()[k] != last) {
            moves.push_back(k);
            last = recordedScores()[k];
        }
    }
    return moves;
}

// A server of the test's own on a loopback port with a fresh SQLite database in a temporary folder; the
// test sets options before start(). Stopped and its folder removed after the test.
class LoopbackServerTest : public ::testing::Test {
protected:
    std::string folder;
    HttpServer* server = nullptr;
    ServerOptions options;

    void prepare(const char* tag, int rate) {
        folder = makeTempFolder(tag);
        options.listenPort = 0;
        options.database = "sqlite:" + folder + "/scores.db";
        options.accessLog = AccessLogOff;
        options.threads = 4;
        options.rate = rate;
    }
    void TearDown() override {
        stopHttpServer(server);
        std::filesystem::remove_all(folder);
    }
    void start() {
        std::string error;
        server = startHttpServer(options, &error);
        ASSERT_NE(server, nullptr) << error;
    }
    int port() const { return httpServerPort(server); }
};

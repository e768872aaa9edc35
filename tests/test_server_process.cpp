// SPDX-License-Identifier: GPL-3.0-or-later
// The marbolo-server program itself: help and version, a clean stop on SIGTERM that drains keep-alive
// clients, SIGHUP survived, nothing answered "MarboloOK" lost to kill -9, and two servers sharing one
// PostgreSQL database.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "test_server_support.h"

namespace {

// Runs the built marbolo-server as a child process and judges it from outside, by its HTTP
// replies, log file and exit status. startServer forks and execs the program and returns once it
// answers; the tests then send requests, deliver a signal with kill and collect the end with
// waitForExit. RunningServer carries the pid and port between these steps, and a test must assert
// a positive pid before it signals. ServerGuard ends the child when an assertion leaves a test
// early. The PostgreSQL tests skip themselves when no database can be made.
const std::string serverProgram = std::string(MARBOLO_BINARY_DIR) + "/server/marbolo-server";

struct RunningServer {
    pid_t pid = -1;
    int port = 0;
};

// Kills a server a failed assertion left running.
struct ServerGuard {
    // Held by reference, so the guard sees the pid as it stands at scope exit; declare it after
    // the server it watches, so it is destroyed first.
    RunningServer& server;
    ~ServerGuard() {
        int status = 0;
        // waitpid with WNOHANG gives 0 only for a child that still runs. After waitForExit has
        // reaped it the call gives -1, so no signal goes to a pid the system may have handed to
        // another process.
        if (server.pid > 0 && waitpid(server.pid, &status, WNOHANG) == 0) {
            kill(server.pid, SIGKILL);
            waitpid(server.pid, nullptr, 0);
        }
    }
};

// Starts the program on a free loopback port and waits (at most 10 s) until it answers.
RunningServer startServer(const std::vector<std::string>& extra, const std::string& logFile) {
    RunningServer s;
    s.port = freeLoopbackPort();
    std::vector<std::string> args = {serverProgram, "--listen", "127.0.0.1:" + std::to_string(s.port)};
    args.insert(args.end(), extra.begin(), extra.end());
    s.pid = fork();
    if (s.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);   // never outlives the test
        FILE* log = std::fopen(logFile.c_str(), "a");
        // Only stderr goes to the log. It is opened for appending, so a restart on the same path
        // keeps the first run's lines.
        if (log) dup2(fileno(log), 2);
        std::vector<char*> argv;
        // argv holds pointers into args, so args must stay unchanged until execv, which also needs
        // the closing null pointer.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the atexit handlers copied by fork; a plain
        // exit would run stopPostgresCluster here and take down the cluster the parent still uses.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // A refused connection comes back as status 0, so it counts as "not ready yet" like any
        // other status but 200.
        if (rawGet(s.port, "/games/data/zovezaruv.htm").status == 200) return s;
        int status = 0;
        // A program that has already ended, for instance over a bad option, ends the wait at once
        // instead of using up the ten seconds.
        if (waitpid(s.pid, &status, WNOHANG) == s.pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(s.pid, SIGKILL);
    waitpid(s.pid, nullptr, 0);
    // Marks the failed start. Callers must check for it before calling kill, because kill(-1, ...)
    // signals every process this user may signal.
    s.pid = -1;
    return s;
}

// Waits up to ten seconds for the program to end; its exit status, or -1 (then it is killed).
int waitForExit(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        // Death by a signal gives -2, so it can be told from a normal exit (0 or more) and from
        // the timeout (-1).
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// popen goes through the shell, so option may also hold a redirection. *status gets the raw wait
// status, not the exit code: 0 means exit 0, other values need WEXITSTATUS, and -1 means the pipe
// failed.
std::string runForOutput(const std::string& option, int* status) {
    std::string command = serverProgram + " " + option;
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    *status = pipe ? pclose(pipe) : -1;
    return out;
}

// The fields stand in the order of the four words each row has in the reply.
struct ListedRow {
    int32_t score;
    std::string name;
    int32_t mode, id;
};

std::vector<ListedRow> listReplays(int port) {
    std::vector<std::string> w = replyWords(rawGet(port, "/replays?z=2").body);
    std::vector<ListedRow> rows;
    if (w.size() < 3 || w[0] != "MarboloOK") return rows;
    const size_t n = std::stoul(w[1]);
    // A reply of n rows has 3 + 4n words: "MarboloOK", the count, the rows and one last word that
    // is not read. With n = 2 that is 11 words, the rows being words 2 to 5 and 6 to 9. A mismatch
    // gives an empty list, just like a list without rows.
    if (w.size() != 3 + 4 * n) return rows;
    for (size_t i = 0; i < n; ++i)
        rows.push_back({std::stoi(w[2 + 4 * i]), w[3 + 4 * i], std::stoi(w[4 + 4 * i]), std::stoi(w[5 + 4 * i])});
    return rows;
}

TEST(ServerProgram, HelpAndVersion) {
    int status = 0;
    const std::string version = runForOutput("--version", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(version.rfind("marbolo-server ", 0), 0u);
    const std::string help = runForOutput("--help", &status);
    EXPECT_EQ(status, 0);
    for (const char* option :
         {"--listen ADDR:PORT", "--db URL", "--public-url URL", "--threads N", "--top N", "--rate N", "--web-root DIR",
          "--header-timeout N", "--connections-per-address N", "--version", "--help"}) {
        const size_t at = help.find(std::string("\n  ") + option);
        EXPECT_NE(at, std::string::npos) << option;
        EXPECT_EQ(help.find(std::string("\n  ") + option, at + 1), std::string::npos) << option;
    }
    // Every option's line is a single line: no continuation lines.
    EXPECT_EQ(help.find("\n     "), std::string::npos);
    runForOutput("--nonsense 2>/dev/null", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST(ServerProgram, StopsCleanlyOnSigterm) {
    const std::string folder = makeTempFolder("proc");
    RunningServer s = startServer({"--db", "sqlite:" + folder + "/db"}, folder + "/log");
    ServerGuard guard{s};
    ASSERT_GT(s.pid, 0) << readTextFileForTest(folder + "/log");
    EXPECT_EQ(replyWords(rawGet(s.port, "/scores?" + scoreQuery("Stop", 1, 1, 1, 1)).body).at(0), "MarboloOK");
    kill(s.pid, SIGTERM);
    // An unhandled SIGTERM would end the process by signal and give -2, so 0 shows that the
    // program caught it and exited by itself.
    EXPECT_EQ(waitForExit(s.pid), 0);
    const std::string log = readTextFileForTest(folder + "/log");
    EXPECT_NE(log.find("stopped"), std::string::npos) << log;
    std::filesystem::remove_all(folder);
}

// Clients keep asking on keep-alive connections while SIGTERM arrives: no request is lost, each client's
// last reply says "Connection: close", and the program exits 0 in bounded time.
TEST(ServerProgram, SigtermDrainsKeepAliveClients) {
    const std::string folder = makeTempFolder("drain");
    RunningServer s = startServer({"--db", "sqlite:" + folder + "/db", "--rate", "100000"}, folder + "/log");
    ServerGuard guard{s};
    ASSERT_GT(s.pid, 0) << readTextFileForTest(folder + "/log");
    constexpr int Clients = 8;
    std::atomic<int> lost{0}, closes{0}, answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < Clients; ++i) {
        clients.emplace_back([&, i] {
            const int c = connectFrom("127.0.0.1", s.port);
            if (c < 0) {
                ++lost;
                return;
            }
            const std::string request = i % 2 ? "GET /replays?z=2 HTTP/1.1\r\nHost: x\r\n\r\n"
                                              : "GET /games/data/zovezaruv.htm HTTP/1.1\r\nHost: x\r\n\r\n";
            for (int n = 0; n < 100000; ++n) {
                if (!sendAll(c, request)) {
                    ++lost;
                    break;
                }
                RawReply r = readReply(c);
                if (r.status != 200) {
                    ++lost;
                    break;
                }
                ++answered;
                if (r.head.find("Connection: close") != std::string::npos) {
                    ++closes;
                    EXPECT_TRUE(closedByServer(c, 2000));
                    break;
                }
            }
            close(c);
        });
    }
    while (answered.load() < 200) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto signalled = std::chrono::steady_clock::now();
    kill(s.pid, SIGTERM);
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(waitForExit(s.pid), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count(), 8.0);
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(closes.load(), Clients);
    // New connections are refused once it has stopped.
    EXPECT_LT(connectFrom("127.0.0.1", s.port), 0);
    std::filesystem::remove_all(folder);
}

// Log rotation's SIGHUP leaves the server running; it says so in the log.
TEST(ServerProgram, SighupKeepsItRunning) {
    const std::string folder = makeTempFolder("hup");
    RunningServer s = startServer({"--db", "sqlite:" + folder + "/db"}, folder + "/log");
    ServerGuard guard{s};
    ASSERT_GT(s.pid, 0) << readTextFileForTest(folder + "/log");
    // SIGHUP ends a process by default. Sending it three times also catches a handler that works
    // only once.
    for (int i = 0; i < 3; ++i) {
        kill(s.pid, SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(rawGet(s.port, "/games/data/zovezaruv.htm").status, 200);
    }
    int status = 0;
    // 0 means the child has not ended; its pid would come back if it had.
    EXPECT_EQ(waitpid(s.pid, &status, WNOHANG), 0);
    EXPECT_NE(readTextFileForTest(folder + "/log").find("SIGHUP"), std::string::npos);
    kill(s.pid, SIGTERM);
    EXPECT_EQ(waitForExit(s.pid), 0);
    std::filesystem::remove_all(folder);
}

// The parameter names the database kind, so the same crash test runs once on SQLite and once on
// PostgreSQL.
class ServerCrash : public ::testing::TestWithParam<const char*> {};

// Uploads a stream of distinct replays, kills the server with SIGKILL in the middle, restarts it on the
// same database: every upload answered "MarboloOK" is listed and downloads intact, nothing twice.
TEST_P(ServerCrash, KillNineKeepsEveryAnsweredUpload) {
    const std::string folder = makeTempFolder("crash");
    std::string database = "sqlite:" + folder + "/db";
    if (std::string(GetParam()) == "postgres") {
        database = newPostgresDatabase();
        if (database.empty()) GTEST_SKIP() << "PostgreSQL half skipped: " << postgresCluster().why;
    }
    const std::vector<std::string> args = {"--db", database, "--top", "1000", "--rate", "100000"};
    RunningServer s = startServer(args, folder + "/log");
    ServerGuard guard{s};
    ASSERT_GT(s.pid, 0) << readTextFileForTest(folder + "/log");

    recordedScores();
    std::vector<std::string> queries;
    for (int k = 3; k <= 500; ++k) {
        TestReplay t = recordedPrefix(k, ("K" + std::to_string(k)).c_str(), static_cast<uint32_t>(k) * 7919u);
        queries.push_back(uploadQuery(t.record));
    }
    std::set<std::string> answered;
    std::atomic<int> sent{0};
    std::thread uploader([&] {
        httplib::Client client("127.0.0.1", s.port);
        client.set_read_timeout(5, 0);
        for (size_t i = 0; i < queries.size(); ++i) {
            auto reply = client.Get(("/replays?" + queries[i]).c_str());
            if (!reply) break;
            ++sent;
            if (replyWords(reply->body).at(0) == "MarboloOK") answered.insert("K" + std::to_string(i + 3));
        }
    });
    while (sent.load() < 40) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(s.pid, SIGKILL);
    waitpid(s.pid, nullptr, 0);
    uploader.join();
    ASSERT_GE(answered.size(), 40u);

    RunningServer again = startServer(args, folder + "/log");
    ServerGuard guardAgain{again};
    ASSERT_GT(again.pid, 0) << readTextFileForTest(folder + "/log");
    std::vector<ListedRow> rows = listReplays(again.port);
    std::set<std::string> listed;
    for (const ListedRow& row : rows) {
        EXPECT_TRUE(listed.insert(row.name).second) << "twice: " << row.name;
        const int k = std::stoi(row.name.substr(1));
        EXPECT_EQ(row.score, recordedScores()[k]) << row.name;
    }
    for (const std::string& name : answered) EXPECT_TRUE(listed.count(name)) << "lost: " << name;
    // Listed ones download intact (each letter payload decodes to its replay).
    for (size_t i = 0; i < rows.size(); i += 17) {
        std::vector<std::string> w = replyWords(rawGet(again.port, "/replays?" + downloadQuery(rows[i].id, 99)).body);
        ASSERT_EQ(w.size(), 4u);
        const int k = std::stoi(rows[i].name.substr(1));
        EXPECT_EQ("z=1&a=" + std::to_string(rows[i].score),
                  queries[k - 3].substr(0, 6 + std::to_string(rows[i].score).size()));
        // The same payload, but for its owner field: the owner code stays on the server.
        const std::string payload = queries[k - 3].substr(queries[k - 3].find("&f=") + 3);
        std::vector<uint8_t> mine = bytesOf(payload), back = bytesOf(w[2]);
        ASSERT_EQ(mine.size(), back.size()) << rows[i].name;
        unscrambleReplayPayload(mine.data(), mine.size());
        unscrambleReplayPayload(back.data(), back.size());
        EXPECT_NE(std::memcmp(mine.data() + 32, back.data() + 32, 4), 0) << rows[i].name;
        std::memset(mine.data() + 32, 0, 4);
        std::memset(back.data() + 32, 0, 4);
        EXPECT_EQ(mine, back) << rows[i].name;
    }
    kill(again.pid, SIGTERM);
    EXPECT_EQ(waitForExit(again.pid), 0);
    std::filesystem::remove_all(folder);
}

// The generator names the cases "sqlite" and "postgres" instead of 0 and 1; such names may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, ServerCrash, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

TEST(ServerProgram, TwoServersShareOnePostgresDatabase) {
    const std::string database = newPostgresDatabase();
    if (database.empty()) GTEST_SKIP() << "PostgreSQL half skipped: " << postgresCluster().why;
    const std::string folder = makeTempFolder("pair");
    RunningServer a = startServer({"--db", database}, folder + "/a.log");
    RunningServer b = startServer({"--db", database}, folder + "/b.log");
    ServerGuard guardA{a}, guardB{b};
    ASSERT_GT(a.pid, 0) << readTextFileForTest(folder + "/a.log");
    ASSERT_GT(b.pid, 0) << readTextFileForTest(folder + "/b.log");

    // Rows come from verified games, uploaded to either server.
    TestReplay alpha = recordedPrefix(300, "Alpha", 1), beta = recordedPrefix(200, "Beta", 2);
    EXPECT_EQ(replyWords(rawGet(a.port, "/replays?" + uploadQuery(alpha.record)).body).at(0), "MarboloOK");
    EXPECT_EQ(replyWords(rawGet(b.port, "/replays?" + uploadQuery(beta.record)).body).at(0), "MarboloOK");
    // The nickname belongs to its first owner on both servers.
    EXPECT_EQ(replyWords(rawGet(b.port, "/scores?" + scoreQuery("Alpha", 1, 0, 0, 3)).body).at(0), "MarboloNO");
    const std::string viewer = "/scores?" + scoreQuery("Gamma", 0, 0, 0, 4);
    const std::string fromA = rawGet(a.port, viewer).body, fromB = rawGet(b.port, viewer).body;
    EXPECT_EQ(fromA, fromB);
    // The rows are numbered from 0, best score first: Alpha's 300 moves before Beta's 200.
    EXPECT_NE(fromA.find("2 2\n0 " + std::to_string(alpha.record.score) + " Alpha\n1 " +
                         std::to_string(beta.record.score) + " Beta\n"),
              std::string::npos)
        << fromA;

    std::vector<ListedRow> rowsA = listReplays(a.port);
    ASSERT_EQ(rowsA.size(), 2u);
    EXPECT_EQ(rowsA[0].name, "Alpha");
    EXPECT_EQ(rowsA[1].name, "Beta");
    // Beta went up through the second server and is fetched here from the first.
    EXPECT_EQ(replyWords(rawGet(a.port, "/replays?" + downloadQuery(rowsA[1].id, 5)).body).at(0), "MarboloOK");
    EXPECT_EQ(rawGet(a.port, "/").body, rawGet(b.port, "/").body);

    kill(a.pid, SIGTERM);
    kill(b.pid, SIGTERM);
    EXPECT_EQ(waitForExit(a.pid), 0);
    EXPECT_EQ(waitForExit(b.pid), 0);
    std::filesystem::remove_all(folder);
}

// A server of its own on a new PostgreSQL database (database empty: none to be had), with Alpha's verified
// game kept; the score request Alpha sends and the answer it gets.
struct AlphaOnPostgres {
    std::string database, folder, asks, answer;
    RunningServer server;
};

void startAlphaOnPostgres(const char* tag, AlphaOnPostgres* out) {
    out->database = newPostgresDatabase();
    if (out->database.empty()) return;
    out->folder = makeTempFolder(tag);
    out->server = startServer({"--db", out->database, "--rate", "100000"}, out->folder + "/server.log");
    ASSERT_GT(out->server.pid, 0) << readTextFileForTest(out->folder + "/server.log");
    TestReplay alpha = recordedPrefix(300, "Alpha", 1);
    ASSERT_EQ(replyWords(rawGet(out->server.port, "/replays?" + uploadQuery(alpha.record)).body).at(0), "MarboloOK");
    out->asks = "/scores?" + scoreQuery("Alpha", alpha.record.score, 0, 0, 1);
    out->answer = rawGet(out->server.port, out->asks).body;
    ASSERT_EQ(replyWords(out->answer).at(0), "MarboloOK") << out->answer;
}

// Each test on such a server, stopped afterwards: it must end cleanly on SIGTERM.
class ServerOnPostgres : public ::testing::Test {
protected:
    AlphaOnPostgres alpha;
    void SetUp() override {
        startAlphaOnPostgres("alphapg", &alpha);
        if (alpha.database.empty()) GTEST_SKIP() << "PostgreSQL half skipped: " << postgresCluster().why;
    }
    void TearDown() override {
        letGo();   // a test that stopped early leaves no lock for the server's stop to wait on
        for (int s : connections) close(s);
        if (alpha.server.pid > 0) {
            kill(alpha.server.pid, SIGTERM);
            EXPECT_EQ(waitForExit(alpha.server.pid), 0);
        }
        if (!alpha.folder.empty()) std::filesystem::remove_all(alpha.folder);
    }

    // Two keep-alive connections for each poll thread (as many as cores, four at most), each answered once:
    // the acceptor gives each thread two, and the server still reads score requests on the poll threads with
    // that many open. Then, with world and world_log locked in PostgreSQL (by `lock`, in a transaction),
    // Alpha's score request goes on the first connection: *backend is the "marbolo-poll" backend whose
    // statement waits on the lock (0 when none was seen waiting).
    void holdAScoreRequest(int* backend) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));   // the connections of SetUp are closed
        const int pollThreads = static_cast<int>(std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
        for (int i = 0; i < 2 * pollThreads; ++i) {
            connections.push_back(connectFrom("127.0.0.1", alpha.server.port));
            ASSERT_GE(connections.back(), 0);
            ASSERT_TRUE(sendAll(connections.back(), directory));
            ASSERT_EQ(readReply(connections.back()).status, 200) << i;
        }
        lock = PQconnectdb(alpha.database.c_str());
        PQclear(PQexec(lock, "BEGIN"));
        PGresult* locked = PQexec(lock, "LOCK TABLE world, world_log IN ACCESS EXCLUSIVE MODE");
        ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(lock);
        PQclear(locked);
        ASSERT_TRUE(sendAll(connections.at(0), "GET " + alpha.asks + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        *backend = 0;
        for (int tries = 0; tries < 100 && *backend == 0; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            PGresult* r = PQexec(lock,
                                 "SELECT pid FROM pg_stat_activity WHERE application_name = 'marbolo-poll' "
                                 "AND wait_event_type = 'Lock'");
            if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) *backend = std::atoi(PQgetvalue(r, 0, 0));
            PQclear(r);
        }
    }
    // Ends the lock's transaction and its connection (once).
    void letGo() {
        if (!lock) return;
        PQclear(PQexec(lock, "ROLLBACK"));
        PQfinish(lock);
        lock = nullptr;
    }
    const std::string directory = std::string("GET ") + DirectoryPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<int> connections;   // holdAScoreRequest's, closed after the test
    PGconn* lock = nullptr;
};

// The poll threads' own connections to PostgreSQL (which read returning players' score requests) lost at
// once, as when the database restarts: every request is still answered, alike, by the workers meanwhile, and
// the connections are opened again.
TEST_F(ServerOnPostgres, PollThreadsOpenLostPostgresConnectionsAgain) {
    auto pollConnections = [&] {
        PGconn* pg = PQconnectdb(alpha.database.c_str());
        PGresult* r = PQexec(pg,
                             "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'marbolo-poll' "
                             "AND datname = current_database()");
        const int n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
        PQclear(r);
        PQfinish(pg);
        return n;
    };
    // Each poll thread opened its connections before the server listened; they show once they said who they are.
    int opened = pollConnections();
    for (int waits = 0, last = -1; waits < 50 && opened != last; ++waits) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        last = opened;
        opened = pollConnections();
    }
    ASSERT_GT(opened, 0);
    PGconn* pg = PQconnectdb(alpha.database.c_str());
    PQclear(PQexec(pg,
                   "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
                   "'marbolo-poll' AND datname = current_database()"));
    PQfinish(pg);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(rawGet(alpha.server.port, alpha.asks).body, alpha.answer) << i;
    int back = 0;
    for (int waits = 0; waits < 150 && (back = pollConnections()) < opened; ++waits) {
        EXPECT_EQ(rawGet(alpha.server.port, alpha.asks).body, alpha.answer) << waits;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(back, opened);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(rawGet(alpha.server.port, alpha.asks).body, alpha.answer) << i;
}

// A score request whose statement waits on a lock in PostgreSQL holds its poll thread's connection to the
// database, never the thread: the other connections of every poll thread (the same one's among them) are
// answered meanwhile, and once the lock is let go the request gets its answer.
TEST_F(ServerOnPostgres, AScoreRequestWaitingInPostgresHoldsNoPollThread) {
    int backend = 0;
    holdAScoreRequest(&backend);
    if (HasFatalFailure()) return;
    // The statement waits on the lock, on one of the poll threads' own connections.
    EXPECT_GT(backend, 0);
    for (int round = 0; round < 5; ++round) {
        for (size_t i = 1; i < connections.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            ASSERT_TRUE(sendAll(connections[i], directory));
            EXPECT_EQ(readReply(connections[i]).status, 200) << i;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << i;
        }
    }
    pollfd unanswered{connections[0], POLLIN, 0};
    EXPECT_EQ(poll(&unanswered, 1, 0), 0);
    letGo();
    const RawReply late = readReply(connections[0]);
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(late.body, alpha.answer);
}

// A poll thread's statement whose answer never comes (its PostgreSQL backend stopped, as on a database host
// that hangs) is given up after 10 s: the request is handed to a worker and gets the same answer, and the
// server answers other requests all along.
TEST_F(ServerOnPostgres, AScoreRequestWhoseAnswerNeverComesIsAnsweredByAWorker) {
    // The statement is held on a lock until its backend is found and stopped; then the lock goes.
    int backend = 0;
    holdAScoreRequest(&backend);
    if (HasFatalFailure()) return;
    const timeval patient{30, 0};
    setsockopt(connections[0], SOL_SOCKET, SO_RCVTIMEO, &patient, sizeof patient);
    ASSERT_GT(backend, 0);
    const bool stopped = kill(backend, SIGSTOP) == 0;
    const int why = errno;
    // Whatever happens below, the backend runs again at the end.
    struct Resume {
        pid_t pid;
        bool stopped;
        ~Resume() {
            if (stopped) kill(pid, SIGCONT);
        }
    } resume{backend, stopped};
    const auto start = std::chrono::steady_clock::now();
    letGo();
    if (!stopped) {
        GTEST_SKIP() << "cannot stop a PostgreSQL backend: " << std::strerror(why);
    }
    // Meanwhile, every other request is answered at once.
    for (int i = 0; i < 5; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(rawGet(alpha.server.port, alpha.asks).body, alpha.answer) << i;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1)) << i;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const RawReply late = readReply(connections[0]);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(late.body, alpha.answer);
    EXPECT_GE(waited, std::chrono::seconds(9));
    EXPECT_LT(waited, std::chrono::seconds(15));
}

}   // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Running the server as a service: health and metrics for admin addresses only, the access log and its
// escaping, client addresses behind trusted proxies and per-/64 limits, database passwords never shown.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/prctl.h>

#include <fstream>
#include <regex>
#include <thread>

#include "server/config.h"
#include "server/http.h"
#include "server/metrics.h"
#include "server/netaddr.h"
#include "server/serverlog.h"
#include "test_server_support.h"

namespace {

// One request from a chosen loopback address, with extra header lines ("Name: value\r\n" each).
RawReply askFrom(const std::string& source, int port, const std::string& target, const std::string& headers = "",
                 const std::string& method = "GET") {
    RawReply reply;
    const int s = connectFrom(source, port);
    if (s < 0) return reply;
    if (sendAll(s, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n"))
        reply = readReply(s, method == "HEAD");
    close(s);
    return reply;
}

// The value of a sample line of the metrics text ("name{labels} value"); -1 when absent.
double sample(const std::string& metrics, const std::string& series) {
    const size_t at = metrics.find("\n" + series + " ");
    if (at == std::string::npos) return -1;
    return std::atof(metrics.c_str() + at + series.size() + 2);
}
double count(const std::string& metrics, const std::string& series) {
    const double v = sample(metrics, series);
    return v < 0 ? 0 : v;
}

class ServerOps : public LoopbackServerTest {
protected:
    void SetUp() override { prepare("ops", 1000); }
    std::string metrics() { return askFrom("127.0.0.1", port(), "/metrics").body; }
};

TEST(ServerAddresses, RangesParseAndMatch) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"10.0.0.0/8", true}, {"192.0.2.7", true},    {"2001:db8::/32", true},
                 {"::1", true},        {"10.0.0.0/33", false}, {"2001:db8::/129", false},
                 {"10.0.0.0/", false}, {"example.org", false}, {"10.0.0.0/8x", false},
                 {"", false},          {"1.2.3.4/-1", false}};
    for (const Case& c : cases) {
        NetRange r;
        EXPECT_EQ(parseNetRange(c.text, &r), c.ok) << c.text;
    }
    std::vector<NetRange> ranges;
    ASSERT_TRUE(parseNetRanges("10.0.0.0/8, 192.168.1.0/24,2001:db8:5::/48", &ranges));
    EXPECT_EQ(ranges.size(), 3u);
    EXPECT_FALSE(parseNetRanges("10.0.0.0/8,bogus", &ranges));
    EXPECT_EQ(ranges.size(), 3u);   // unchanged by a failed parse
    ASSERT_TRUE(parseNetRanges("none", &ranges));
    EXPECT_TRUE(ranges.empty());
    ASSERT_TRUE(parseNetRanges("10.0.0.0/8,192.168.1.0/24,2001:db8:5::/48,127.0.0.1", &ranges));
    struct Match {
        const char* address;
        bool in;
    } matches[] = {{"10.200.3.4", true},      {"11.0.0.1", false},          {"192.168.1.255", true},
                   {"192.168.2.1", false},    {"2001:db8:5:ffff::1", true}, {"2001:db8:6::1", false},
                   {"::ffff:10.1.1.1", true}, {"127.0.0.1", true},          {"127.0.0.2", false}};
    for (const Match& m : matches) {
        NetAddress a;
        ASSERT_TRUE(parseNetAddress(m.address, &a)) << m.address;
        EXPECT_EQ(inNetRanges(a, ranges), m.in) << m.address;
    }
}

TEST(ServerAddresses, ForwardedForIsReadOnlyFromTrustedPeers) {
    std::vector<NetRange> trusted;
    ASSERT_TRUE(parseNetRanges("10.0.0.0/8,127.0.0.1", &trusted));
    struct Case {
        const char* peer;
        const char* forwarded;
        const char* client;
    } cases[] = {
        {"203.0.113.5", "198.51.100.1", "203.0.113.5"},   // not a proxy: the header is ignored
        {"127.0.0.1", "", "127.0.0.1"},                   // a proxy's own request
        {"127.0.0.1", "198.51.100.1", "198.51.100.1"},
        {"127.0.0.1", "6.6.6.6, 198.51.100.1", "198.51.100.1"},             // the client forged a first entry
        {"127.0.0.1", "6.6.6.6, 198.51.100.1, 10.1.1.1", "198.51.100.1"},   // two proxies in a row
        {"127.0.0.1", "10.2.2.2, 10.1.1.1", "10.2.2.2"},                    // all trusted: the left-most
        {"127.0.0.1", "6.6.6.6, garbage, 10.1.1.1", "10.1.1.1"},            // stops at what is not an address
        {"127.0.0.1", "  2001:db8::7 ", "2001:db8::7"},
        {"127.0.0.1", "[2001:db8::8]", "2001:db8::8"},
        {"127.0.0.1", ",,", "127.0.0.1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(forwardedClient(c.peer, c.forwarded, trusted), c.client) << c.peer << " / " << c.forwarded;
    EXPECT_EQ(forwardedClient("127.0.0.1", "198.51.100.1", {}), "127.0.0.1");
}

TEST(ServerAddresses, IPv6ClientsAreCountedPerSlash64) {
    EXPECT_EQ(limitKey("192.0.2.1"), "192.0.2.1");
    EXPECT_NE(limitKey("192.0.2.1"), limitKey("192.0.2.2"));
    EXPECT_EQ(limitKey("2001:db8:1:2::1"), "2001:db8:1:2::/64");
    EXPECT_EQ(limitKey("2001:db8:1:2:aaaa:bbbb:cccc:dddd"), limitKey("2001:db8:1:2::1"));
    EXPECT_NE(limitKey("2001:db8:1:3::1"), limitKey("2001:db8:1:2::1"));
}

// A user agent built to forge a second log line, or to break out of its quotes, stays inside its field.
TEST(ServerLog, HostileFieldsCannotForgeLines) {
    const std::string agent =
        "x\" 200 0 \"-\" \"y\"\n127.0.0.1 - - [01/Jan/2026:00:00:00 +0000] \"GET /admin\r\\\x1b[2J\xff";
    AccessEntry e;
    e.when = 1700000000;
    e.client = "127.0.0.1";
    e.method = "GET";
    e.target = "/replays?z=1&a=123&b=Secret&c=987654&f=ABCDEF";
    e.protocol = "HTTP/1.1";
    e.status = 200;
    e.bytes = 12;
    e.milliseconds = 1.5;
    e.userAgent = agent;
    e.note = "wrong check value";
    const std::string common = accessLine(AccessLogCommon, e);
    EXPECT_EQ(common,
              "127.0.0.1 - - [14/Nov/2023:22:13:20 +0000] \"GET /replays HTTP/1.1\" 200 12 \"-\" "
              "\"x\\\" 200 0 \\\"-\\\" \\\"y\\\"\\x0a127.0.0.1 - - [01/Jan/2026:00:00:00 +0000] \\\"GET /admin\\x0d"
              "\\\\\\x1b[2J\\xff\" 1.50ms \"wrong check value\"\n");
    const std::string json = accessLine(AccessLogJson, e);
    EXPECT_EQ(json,
              "{\"time\":\"2023-11-14T22:13:20Z\",\"client\":\"127.0.0.1\",\"method\":\"GET\",\"path\":\"/replays\","
              "\"status\":200,\"bytes\":12,\"ms\":1.50,\"agent\":\"x\\\" 200 0 \\\"-\\\" \\\"y\\\"\\u000a127.0.0.1 - - "
              "[01/Jan/2026:00:00:00 +0000] \\\"GET /admin\\u000d\\\\\\u001b[2J\\u00ff\",\"refused\":\"wrong check "
              "value\"}\n");
    for (const std::string& line : {common, json}) {
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_EQ(line.find("Secret"), std::string::npos);
        EXPECT_EQ(line.find("987654"), std::string::npos);
        for (char c : line) EXPECT_TRUE(c == '\n' || (c >= ' ' && c <= '~')) << static_cast<int>(c);
    }
}

TEST(ServerLog, DatabasePasswordsAreNeverShown) {
    struct Case {
        const char* url;
        const char* password;
    } cases[] = {{"postgresql://u:secret@host/db", "secret"},
                 {"postgres://u:s%40cret@host:5432/db?sslmode=require", "s%40cret"},
                 {"postgresql://u@host/db?sslmode=require&password=secret", "secret"},
                 {"postgresql://host/db", ""},
                 {"postgresql://u@host/db", ""},
                 {"sqlite:/var/lib/x.db", ""}};
    for (const Case& c : cases) EXPECT_EQ(databasePassword(c.url), c.password) << c.url;
    EXPECT_EQ(withoutPassword("connect postgres://u:s%40cret@h failed for s@cret", "postgres://u:s%40cret@h/db"),
              "connect postgres://u:****@h failed for ****");

    // A mistyped URL is refused without repeating it, on the command line, in the file and the environment.
    const char* argv[] = {"marbolo-server", "--db", "postgresql:/u:secret@host/db"};
    ServerOptions options;
    std::string error;
    EXPECT_EQ(parseServerOptions(3, argv, &options, &error), OptionsError);
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    const std::string folder = makeTempFolder("pw");
    std::ofstream(folder + "/bad.conf") << "db = postgresq://u:secret@host/db\n";
    std::vector<std::string> arguments;
    EXPECT_FALSE(readServerConfig(folder + "/bad.conf", &arguments, &error));
    EXPECT_NE(error.find("invalid value for db"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    const char* environment[] = {"MARBOLO_SERVER_DB=postgresq://u:secret@host/db", nullptr};
    const char* bare[] = {"marbolo-server"};
    ServerArguments gathered;
    EXPECT_FALSE(gatherServerArguments(1, bare, "/nonexistent", environment, &gathered, &error));
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    std::filesystem::remove_all(folder);
}

// Health, readiness and metrics answer the admin addresses only; everyone else gets 404, as for a route
// that does not exist. A request forwarded by a proxy that is not trusted is never an admin's.
TEST_F(ServerOps, AdminRoutesAnswerOnlyAdminAddresses) {
    ASSERT_TRUE(parseNetRanges("127.0.0.2", &options.adminFrom));
    start();
    for (const char* path : {"/healthz", "/readyz", "/metrics"}) {
        EXPECT_EQ(askFrom("127.0.0.2", port(), path).status, 200) << path;
        EXPECT_EQ(askFrom("127.0.0.2", port(), path, "", "HEAD").status, 200) << path;
        EXPECT_EQ(askFrom("127.0.0.1", port(), path).status, 404) << path;
        EXPECT_EQ(askFrom("127.0.0.3", port(), path, "", "HEAD").status, 404) << path;
        EXPECT_EQ(askFrom("127.0.0.2", port(), path, "X-Forwarded-For: 127.0.0.2\r\n").status, 404) << path;
    }
    EXPECT_EQ(askFrom("127.0.0.2", port(), "/healthz").body, "ok\n");
    EXPECT_EQ(askFrom("127.0.0.2", port(), "/readyz").body, "ready\n");
}

TEST_F(ServerOps, AdminAddressesBehindATrustedProxyAreTheForwardedOnes) {
    ASSERT_TRUE(parseNetRanges("127.0.0.9", &options.trustedProxies));
    start();   // admin-from: loopback
    EXPECT_EQ(askFrom("127.0.0.9", port(), "/metrics", "X-Forwarded-For: 203.0.113.4\r\n").status, 404);
    EXPECT_EQ(askFrom("127.0.0.9", port(), "/metrics", "X-Forwarded-For: 127.0.0.1\r\n").status, 200);
    EXPECT_EQ(askFrom("127.0.0.9", port(), "/metrics").status, 200);   // the proxy host itself
}

// The counters move with the requests: by route and status, refusals by reason, the rate limit, the
// re-play times, the rows per mode and the open connections.
TEST_F(ServerOps, MetricsCountersMoveWithTheRequests) {
    options.rate = 1;   // burst 2, per client address
    start();
    const std::string before = metrics();
    EXPECT_NE(before.find("# TYPE marbolo_requests_total counter\n"), std::string::npos) << before;
    EXPECT_NE(before.find("# TYPE marbolo_replay_seconds histogram\n"), std::string::npos);
    EXPECT_EQ(sample(before, "marbolo_world_rows{mode=\"0\"}"), 0);

    TestReplay game = recordedPrefix(150, "Metra", 77);
    EXPECT_EQ(replyWords(askFrom("127.0.1.1", port(), "/replays?" + uploadQuery(game.record)).body).at(0), "MarboloOK");
    EXPECT_EQ(replyWords(askFrom("127.0.1.1", port(), "/scores?" + scoreQuery("Metra", 1, 2, 3, 77, 1)).body).at(1),
              "wrong");
    EXPECT_EQ(askFrom("127.0.1.1", port(), "/replays?z=2").status, 429);
    EXPECT_EQ(askFrom("127.0.1.2", port(), "/nothing").status, 404);
    const int held = connectFrom("127.0.1.3", port());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string after = metrics();
    close(held);

    const auto moved = [&](const std::string& series) { return count(after, series) - count(before, series); };
    EXPECT_EQ(moved("marbolo_requests_total{route=\"replays\",status=\"200\"}"), 1) << after;
    EXPECT_EQ(moved("marbolo_requests_total{route=\"scores\",status=\"200\"}"), 1);
    EXPECT_EQ(moved("marbolo_requests_total{route=\"replays\",status=\"429\"}"), 1);
    EXPECT_EQ(moved("marbolo_requests_total{route=\"other\",status=\"404\"}"), 1);
    EXPECT_EQ(moved("marbolo_requests_total{route=\"metrics\",status=\"200\"}"), 1);
    EXPECT_EQ(moved("marbolo_refusals_total{reason=\"wrong check value\"}"), 1);
    EXPECT_EQ(moved("marbolo_refusals_total{reason=\"rate limit\"}"), 1);
    EXPECT_EQ(moved("marbolo_rate_limited_total"), 1);
    EXPECT_EQ(moved("marbolo_replay_seconds_count"), 1);
    EXPECT_EQ(moved("marbolo_replay_seconds_bucket{le=\"+Inf\"}"), 1);
    EXPECT_GT(moved("marbolo_replay_seconds_sum"), 0);
    EXPECT_EQ(sample(after, "marbolo_world_rows{mode=\"" + std::to_string(game.record.mode) + "\"}"), 1);
    EXPECT_EQ(sample(after, "marbolo_kept_replays{mode=\"" + std::to_string(game.record.mode) + "\"}"), 1);
    EXPECT_GE(sample(after, "marbolo_open_connections"), 2);   // the one held, and the one asking
    EXPECT_EQ(moved("marbolo_database_errors_total"), 0);
    // Every sample line is "name value" or "name{labels} value".
    size_t at = 0;
    while (at < after.size()) {
        const size_t end = after.find('\n', at);
        const std::string line = after.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        EXPECT_EQ(line.rfind("marbolo_", 0), 0u) << line;
        EXPECT_NE(line.find(' '), std::string::npos) << line;
    }
}

// /readyz asks the database with a bound of about a second: a database held by another process's writer is
// "not ready" in time, and ready again once the lock is gone. /healthz never waits for it.
TEST_F(ServerOps, ReadyzAnswersInBoundedTimeWhenTheDatabaseHangs) {
    start();
    EXPECT_EQ(askFrom("127.0.0.1", port(), "/readyz").status, 200);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((folder + "/scores.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto asked = std::chrono::steady_clock::now();
    const RawReply locked = askFrom("127.0.0.1", port(), "/readyz");
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_EQ(locked.status, 503) << locked.body;
    EXPECT_LT(waited, 2.5);
    EXPECT_EQ(askFrom("127.0.0.1", port(), "/healthz").status, 200);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    bool ready = false;
    for (int i = 0; i < 50 && !ready; ++i) {
        ready = askFrom("127.0.0.1", port(), "/readyz").status == 200;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ready);
}

// Behind a trusted proxy two clients get buckets of their own; a peer that is not trusted cannot pick
// its bucket with X-Forwarded-For; two addresses of one /64 share a bucket.
TEST_F(ServerOps, RateBucketsFollowTheClientAddress) {
    options.rate = 1;   // burst 2
    ASSERT_TRUE(parseNetRanges("127.0.0.9", &options.trustedProxies));
    start();
    const auto via = [&](const std::string& peer, const std::string& client) {
        return askFrom(peer, port(), "/replays?z=2", "X-Forwarded-For: " + client + "\r\n").status;
    };
    EXPECT_EQ(via("127.0.0.9", "198.51.100.1"), 200);
    EXPECT_EQ(via("127.0.0.9", "198.51.100.1"), 200);
    EXPECT_EQ(via("127.0.0.9", "198.51.100.1"), 429);
    EXPECT_EQ(via("127.0.0.9", "198.51.100.2"), 200);            // another client behind the same proxy
    EXPECT_EQ(via("127.0.0.9", "6.6.6.6, 198.51.100.1"), 429);   // a forged first entry changes nothing

    EXPECT_EQ(via("127.0.0.5", "203.0.113.1"), 200);
    EXPECT_EQ(via("127.0.0.5", "203.0.113.2"), 200);
    EXPECT_EQ(via("127.0.0.5", "203.0.113.3"), 429);   // an untrusted peer is its own bucket, whatever it says

    EXPECT_EQ(via("127.0.0.9", "2001:db8:1:2::1"), 200);
    EXPECT_EQ(via("127.0.0.9", "2001:db8:1:2::ffff"), 200);
    EXPECT_EQ(via("127.0.0.9", "2001:db8:1:2:aaaa::5"), 429);   // the same /64
    EXPECT_EQ(via("127.0.0.9", "2001:db8:1:3::1"), 200);        // the next /64
}

// A trusted proxy carries many clients' connections: it is not held to the per-address cap.
TEST_F(ServerOps, TrustedProxiesAreNotHeldToTheConnectionCap) {
    options.connectionsPerAddress = 2;
    ASSERT_TRUE(parseNetRanges("127.0.0.9", &options.trustedProxies));
    start();
    std::vector<int> proxy, plain;
    for (int i = 0; i < 4; ++i) proxy.push_back(connectFrom("127.0.0.9", port()));
    for (int i = 0; i < 3; ++i) plain.push_back(connectFrom("127.0.0.8", port()));
    const std::string request = "GET /games/data/zovezaruv.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int s : proxy) {
        ASSERT_TRUE(sendAll(s, request));
        EXPECT_EQ(readReply(s).status, 200);
    }
    int answered = 0;
    for (int s : plain) {
        if (sendAll(s, request) && readReply(s).status == 200) ++answered;
    }
    EXPECT_EQ(answered, 2);
    for (int s : proxy) close(s);
    for (int s : plain) close(s);
}

// ---- The program ----

const std::string serverProgram = std::string(MARBOLO_BINARY_DIR) + "/server/marbolo-server";

struct Program {
    pid_t pid = -1;
    int port = 0;
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Starts the program on a free loopback port (its standard error to errFile) and waits until it answers.
bool startProgram(Program* p, const std::vector<std::string>& extra, const std::string& errFile) {
    p->port = freeLoopbackPort();
    std::vector<std::string> args = {serverProgram, "--listen", "127.0.0.1:" + std::to_string(p->port)};
    args.insert(args.end(), extra.begin(), extra.end());
    p->pid = fork();
    if (p->pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        FILE* log = std::fopen(errFile.c_str(), "a");
        if (log) dup2(fileno(log), 2);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
        if (rawGet(p->port, "/healthz").status == 200) return true;
        int status = 0;
        if (waitpid(p->pid, &status, WNOHANG) == p->pid) {
            p->pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int stopProgram(Program* p) {
    kill(p->pid, SIGTERM);
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (waitpid(p->pid, &status, WNOHANG) == p->pid) {
            p->pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// logrotate's way: the log is renamed, SIGHUP makes the server open a new one at the same path; the
// lines before go to the old file, the lines after to the new. The same SIGHUP reloads the config
// file's safe settings (here the access log's format and the rate).
TEST(ServerProgramLog, SighupReopensARotatedLogAndReloadsSafeSettings) {
    const std::string folder = makeTempFolder("rot");
    const std::string log = folder + "/server.log";
    const std::string config = folder + "/server.conf";
    std::ofstream(config) << "access-log = common\nrate = 1000\ntrusted-proxy = 127.0.0.0/8\n";
    Program p;
    ASSERT_TRUE(
        startProgram(&p, {"--config", config, "--db", "sqlite:" + folder + "/db", "--log", log}, folder + "/stderr"))
        << readTextFileForTest(folder + "/stderr");
    // A hostile user agent tries to forge a line; a forwarded client address shows as the client.
    const std::string hostile = "evil\" 200 1 \"-\" \"x\"\x1b\xff";
    // A header folded onto a second line, which a naive log would write as a line of its own.
    askFrom("127.0.0.1", p.port, "/", "User-Agent: a\r\n 127.0.0.1 - - [forged] \"GET /forged\r\n");
    EXPECT_EQ(askFrom("127.0.0.1", p.port, "/replays?z=2&secret=1",
                      "User-Agent: " + hostile + "\r\nX-Forwarded-For: 198.51.100.77\r\n")
                  .status,
              200);
    ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
    EXPECT_EQ(rawGet(p.port, "/games/data/zovezaruv.htm").status, 200);   // still into the renamed file
    std::ofstream(config) << "access-log = json\nrate = 1\ntrusted-proxy = 127.0.0.0/8\n";
    kill(p.pid, SIGHUP);
    std::string reopened;
    for (int i = 0; i < 200 && reopened.find("SIGHUP") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        reopened = readTextFileForTest(log);
    }
    EXPECT_EQ(rawGet(p.port, "/nothing").status, 404);
    int limited = 0;
    for (int i = 0; i < 4; ++i) limited += rawGet(p.port, "/replays?z=2").status == 429;
    EXPECT_GE(limited, 1);   // rate 1, burst 2
    EXPECT_EQ(stopProgram(&p), 0);

    const std::vector<std::string> old = linesOf(readTextFileForTest(log + ".1"));
    const std::vector<std::string> fresh = linesOf(readTextFileForTest(log));
    ASSERT_GE(old.size(), 3u);
    EXPECT_NE(readTextFileForTest(log + ".1").find("marbolo-server: listening on port"), std::string::npos);
    // The start-up messages may land among the first requests' lines: the lines are found by what they say.
    auto lineWith = [&old](const std::string& text) {
        for (const std::string& line : old) {
            if (line.find(text) != std::string::npos) return line;
        }
        return std::string();
    };
    const std::string hostileLine = lineWith("\"GET /replays HTTP/1.1\" 200 ");
    EXPECT_EQ(hostileLine.rfind("198.51.100.77 - - [", 0), 0u) << hostileLine;
    EXPECT_EQ(hostileLine.find("secret"), std::string::npos) << hostileLine;
    EXPECT_NE(hostileLine.find("\"evil\\\" 200 1 \\\"-\\\" \\\"x\\\"\\x1b\\xff\" "), std::string::npos) << hostileLine;
    EXPECT_NE(lineWith("\"GET /games/data/zovezaruv.htm HTTP/1.1\" 200 "), "");   // written after the rename
    for (const std::string& line : old) {
        // Every line is the server's own or one request's, never a piece a forged header made.
        static const std::regex requestLine(R"(^(127\.0\.0\.1|198\.51\.100\.77) - - \[\d\d/[A-Z][a-z]{2}/\d{4}:)");
        EXPECT_TRUE(line.rfind("marbolo-server: ", 0) == 0 || std::regex_search(line, requestLine)) << line;
    }
    ASSERT_GE(fresh.size(), 4u);
    EXPECT_NE(fresh[0].find("SIGHUP: log reopened"), std::string::npos) << fresh[0];
    EXPECT_EQ(fresh[1].rfind("{\"time\":\"", 0), 0u) << fresh[1];
    EXPECT_NE(fresh[1].find("\"path\":\"/nothing\",\"status\":404"), std::string::npos) << fresh[1];
    EXPECT_EQ(fresh.back(), "marbolo-server: stopped");
    EXPECT_EQ(readTextFileForTest(folder + "/stderr"), "");
    std::filesystem::remove_all(folder);
}

TEST(ServerProgramLog, AccessLogOffWritesOnlyMessages) {
    const std::string folder = makeTempFolder("off");
    Program p;
    ASSERT_TRUE(startProgram(&p, {"--db", "sqlite:" + folder + "/db", "--access-log", "off"}, folder + "/stderr"));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rawGet(p.port, "/replays?z=2").status, 200);
    EXPECT_EQ(stopProgram(&p), 0);
    for (const std::string& line : linesOf(readTextFileForTest(folder + "/stderr")))
        EXPECT_EQ(line.rfind("marbolo-server: ", 0), 0u) << line;
    std::filesystem::remove_all(folder);
}

// A database URL with a password never shows it: not when the database cannot be reached at start, not
// when the URL is mistyped, not in the log of a running server whose connections are cut.
TEST(ServerProgramLog, TheDatabasePasswordIsNeverEchoed) {
    const std::string folder = makeTempFolder("pass");
    for (const std::string& url : {std::string("postgresql://marbolo:hunter2secret@127.0.0.1:1/marbolo"),
                                   std::string("postgresql://marbolo@127.0.0.1:1/marbolo?password=hunter2secret"),
                                   std::string("postgresql:/marbolo:hunter2secret@127.0.0.1/marbolo"),
                                   std::string("postgresql://marbolo:hunter2secret@[::1/x")}) {
        Program p;
        EXPECT_FALSE(startProgram(&p, {"--db", url}, folder + "/start.log"));
    }
    const std::string start = readTextFileForTest(folder + "/start.log");
    EXPECT_NE(start.find("marbolo-server: "), std::string::npos);
    EXPECT_EQ(start.find("hunter2"), std::string::npos) << start;

    const std::string database = newPostgresDatabase();
    if (database.empty()) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "PostgreSQL half skipped: " << postgresCluster().why;
    }
    // The test cluster trusts every local connection, so any password is accepted.
    const std::string withPassword = "postgresql://postgres:hunter2secret@" + database.substr(database.find('@') + 1);
    Program p;
    ASSERT_TRUE(startProgram(&p, {"--db", withPassword, "--threads", "2"}, folder + "/run.log"))
        << readTextFileForTest(folder + "/run.log");
    EXPECT_EQ(rawGet(p.port, "/replays?z=2").status, 200);
    // Cut the server's connections from the database side: the next requests meet broken connections.
    PGconn* admin = PQconnectdb(postgresUri("postgres").c_str());
    const std::string name = database.substr(database.rfind('/') + 1);
    PQclear(PQexec(admin,
                   ("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name + "'").c_str()));
    PQfinish(admin);
    for (int i = 0; i < 4; ++i) rawGet(p.port, "/replays?z=2");
    const std::string metrics = rawGet(p.port, "/metrics").body;
    EXPECT_EQ(stopProgram(&p), 0);
    const std::string log = readTextFileForTest(folder + "/run.log");
    EXPECT_NE(log.find("marbolo-server: database error: "), std::string::npos) << log;
    EXPECT_NE(log.find("terminat"), std::string::npos) << log;   // the database's own words
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_GE(sample(metrics, "marbolo_database_reconnects_total"), 1) << metrics;
    EXPECT_GE(sample(metrics, "marbolo_database_errors_total"), 1) << metrics;
    std::filesystem::remove_all(folder);
}

}   // namespace

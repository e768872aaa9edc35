// SPDX-License-Identifier: GPL-3.0-or-later
// The server's front end under hostile clients on loopback: slow and idle connections by the thousand, huge
// announced bodies, too many connections from one address, and HEAD for every GET route.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "server/http.h"
#include "test_server_support.h"

namespace {

using Clock = std::chrono::steady_clock;

void raiseFileLimit() {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
}

std::string header(const RawReply& reply, const std::string& name) {
    std::string lower = reply.head, key = "\r\n" + name + ":";
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const size_t at = lower.find(key);
    if (at == std::string::npos) return "";
    const size_t start = reply.head.find_first_not_of(' ', at + key.size());
    return reply.head.substr(start, reply.head.find("\r\n", start) - start);
}

class ServerFrontEnd : public LoopbackServerTest {
protected:
    void SetUp() override {
        raiseFileLimit();
        prepare("front", 100000);
    }
};

// A thousand connections dripping one header byte a second, and more holding idle keep-alive, while an
// honest client goes on: each honest request is answered in bounded time, and every slow or idle
// connection is closed once its header deadline has passed.
TEST_F(ServerFrontEnd, SlowAndIdleClientsDoNotStarveHonestOnes) {
    options.headerTimeout = 3;
    options.connectionsPerAddress = 8;
    start();
    const auto first = Clock::now();
    const std::string dripText = "GET /games/data/zovezaruv.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";

    std::vector<int> drippers, idlers;
    for (int i = 0; i < 1000; ++i) {
        const int s = connectFrom("127.0.1." + std::to_string(1 + i / 5), port());
        ASSERT_GE(s, 0) << i;
        drippers.push_back(s);
    }
    for (int i = 0; i < 200; ++i) {
        const int s = connectFrom("127.0.2." + std::to_string(1 + i / 4), port());
        ASSERT_GE(s, 0) << i;
        ASSERT_TRUE(sendAll(s, "GET /games/data/zovezaruv.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_EQ(readReply(s).status, 200) << i;
        idlers.push_back(s);
    }
    const auto opened = Clock::now();

    std::atomic<bool> stop{false};
    std::thread drip([&] {
        for (size_t k = 0; !stop.load(); ++k) {
            for (int s : drippers) send(s, &dripText[k % dripText.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = 0; i < 10 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // Before the deadline the slow ones are still open: they are not simply refused. (Skipped when opening
    // them took so long, as under a sanitizer, that the first ones' deadline is near.)
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (Clock::now() - first < std::chrono::milliseconds(2500)) {
        for (int i = 0; i < 1000; i += 97) EXPECT_FALSE(closedByServer(drippers[i], 0)) << i;
        EXPECT_FALSE(closedByServer(idlers[0], 0));
    }

    const std::string routes[] = {"/games/data/zovezaruv.htm", "/replays?z=2", "/",
                                  "/scores?" + scoreQuery("Honest", 120, 0, 0, 77)};
    int answered = 0, requests = 0;
    double slowest = 0;
    const int honest = connectFrom("127.0.0.1", port());
    ASSERT_GE(honest, 0);
    int connection = honest;
    while (Clock::now() - opened < std::chrono::milliseconds(3600)) {
        const std::string& target = routes[requests % 4];
        const auto sent = Clock::now();
        ++requests;
        if (!sendAll(connection, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) break;
        RawReply r = readReply(connection);
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - sent).count());
        if (r.status == 200) ++answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(honest);
    EXPECT_GT(requests, 50);
    EXPECT_EQ(answered, requests);
    EXPECT_LT(slowest, 2.0) << "an honest request waited " << slowest << " s";

    // Past the deadline (3 s) and a sweep, every slow and idle connection has been closed by the server.
    int stillOpen = 0;
    for (int s : drippers) stillOpen += closedByServer(s, 50) ? 0 : 1;
    for (int s : idlers) stillOpen += closedByServer(s, 50) ? 0 : 1;
    EXPECT_EQ(stillOpen, 0);
    stop = true;
    drip.join();
    for (int s : drippers) close(s);
    for (int s : idlers) close(s);
    EXPECT_EQ(rawGet(port(), "/games/data/zovezaruv.htm").status, 200);
}

// A body over the limit is refused on its header, before any of it is sent; small bodies are read and
// dropped; a chunked body that runs past the limit ends the connection.
TEST_F(ServerFrontEnd, HugeBodiesAreRefusedOnTheirHeader) {
    start();
    const struct {
        const char* head;
        const char* body;
        int status;
    } cases[] = {
        {"POST /replays HTTP/1.1\r\nContent-Length: 1000000000\r\n", "", 413},
        {"GET /scores HTTP/1.1\r\nContent-Length: 1000000000\r\n", "", 413},
        {"GET /replays?z=2 HTTP/1.1\r\nContent-Length: 8193\r\n", "", 413},
        {"PUT / HTTP/1.1\r\nContent-Length: 99999999999\r\n", "", 413},
        {"GET /replays?z=2 HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 50000000\r\n", "", 413},
        {"POST /replays HTTP/1.1\r\nContent-Length: 5\r\n", "hello", 405},
        {"GET /games/data/zovezaruv.htm HTTP/1.1\r\nContent-Length: 5\r\n", "hello", 200},
    };
    for (const auto& c : cases) {
        const int s = connectFrom("127.0.0.1", port());
        ASSERT_GE(s, 0);
        const auto sent = Clock::now();
        ASSERT_TRUE(sendAll(s, std::string(c.head) + "Host: 127.0.0.1\r\n\r\n" + c.body));
        RawReply r = readReply(s);
        EXPECT_EQ(r.status, c.status) << c.head;
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - sent).count(), 2.0) << c.head;
        if (c.status != 200) {
            EXPECT_TRUE(closedByServer(s, 2000)) << c.head;
        }
        close(s);
    }
    // Chunked: the body has no announced size; past the limit the connection is closed without an answer.
    const int s = connectFrom("127.0.0.1", port());
    ASSERT_GE(s, 0);
    std::string chunked = "GET /replays?z=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 20; ++i) chunked += "400\r\n" + std::string(1024, 'x') + "\r\n";
    sendAll(s, chunked);
    EXPECT_TRUE(closedByServer(s, 2000));
    close(s);
    EXPECT_EQ(rawGet(port(), "/replays?z=2").status, 200);
}

// A body dripped a byte at a time is held to the same deadline as the headers.
TEST_F(ServerFrontEnd, SlowBodiesEndAtTheDeadline) {
    options.headerTimeout = 1;
    start();
    const int s = connectFrom("127.0.0.1", port());
    ASSERT_TRUE(sendAll(s, "GET /replays?z=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5000\r\n\r\n"));
    const auto sent = Clock::now();
    bool closed = false;
    while (!closed && Clock::now() - sent < std::chrono::seconds(4)) {
        send(s, "x", 1, MSG_NOSIGNAL);
        closed = closedByServer(s, 300);
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - sent).count(), 0.9);
    close(s);
}

// A fifth connection from an address that holds four is closed at once; other addresses are not touched,
// and a freed slot can be used again.
TEST_F(ServerFrontEnd, ConnectionsPerAddressAreCapped) {
    options.connectionsPerAddress = 4;
    start();
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(connectFrom("127.0.3.1", port()));
        ASSERT_GE(held.back(), 0);
        // Answered, so the server has taken this one in before the next (its poll threads take new
        // connections in no fixed order).
        ASSERT_TRUE(sendAll(held.back(), "GET /games/data/zovezaruv.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_EQ(readReply(held.back()).status, 200);
    }
    const int extra = connectFrom("127.0.3.1", port());
    ASSERT_GE(extra, 0);   // the kernel accepts; the server closes it
    sendAll(extra, "GET /games/data/zovezaruv.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(readReply(extra).status, 0);
    close(extra);
    const int other = connectFrom("127.0.3.2", port());
    ASSERT_TRUE(sendAll(other, "GET /games/data/zovezaruv.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(readReply(other).status, 200);
    close(other);
    // Each held connection works, and once one is closed the address may open another.
    ASSERT_TRUE(sendAll(held[0], "GET /games/data/zovezaruv.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(readReply(held[0]).status, 200);
    close(held[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int again = connectFrom("127.0.3.1", port());
    ASSERT_TRUE(sendAll(again, "GET /games/data/zovezaruv.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(readReply(again).status, 200);
    close(again);
    for (size_t i = 1; i < held.size(); ++i) close(held[i]);
}

// HEAD answers every GET route with the same status and headers and no body.
TEST_F(ServerFrontEnd, HeadAnswersEveryGetRoute) {
    const std::string web = folder + "/web";
    std::filesystem::create_directories(web);
    std::ofstream(web + "/index.html") << "<!DOCTYPE html><html><body>" << std::string(3000, 'm') << "</body></html>";
    options.webRoot = web;
    start();
    TestReplay game = recordedPrefix(120, "Hedda", 5);
    ASSERT_EQ(replyWords(rawGet(port(), "/replays?" + uploadQuery(game.record)).body).at(0), "MarboloOK");
    const std::string targets[] = {"/",
                                   "/games/data/zovezaruv.htm",
                                   "/replays?z=2",
                                   "/replays?z=3&a=1&b=2&c=3",
                                   "/scores?" + scoreQuery("Hedda", 0, 0, 0, 5),
                                   "/play/",
                                   "/play/index.html",
                                   "/play",
                                   "/nothing",
                                   "/replays?z=2&f=" + std::string(9000, 'A'),
                                   "/healthz",
                                   "/readyz"};
    for (const std::string& target : targets) {
        for (const char* encoding : {"", "gzip"}) {
            const std::string extra = std::string("Accept-Encoding: ") + encoding + "\r\n";
            const int g = connectFrom("127.0.0.1", port());
            ASSERT_TRUE(sendAll(g, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n"));
            RawReply got = readReply(g);
            close(g);
            const int s = connectFrom("127.0.0.1", port());
            ASSERT_TRUE(sendAll(s, "HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n"));
            RawReply head = readReply(s, true);
            // Nothing follows the head: the next reply on the connection starts right after it.
            RawReply next;
            if (got.status != 414 && sendAll(s, "GET /games/data/zovezaruv.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
                next = readReply(s);
            close(s);
            const std::string what = target.substr(0, 40) + " " + encoding;
            EXPECT_NE(got.status, 0) << what;
            EXPECT_EQ(head.status, got.status) << what;
            EXPECT_EQ(header(head, "Content-Type"), header(got, "Content-Type")) << what;
            EXPECT_EQ(header(head, "Content-Encoding"), header(got, "Content-Encoding")) << what;
            EXPECT_EQ(header(head, "ETag"), header(got, "ETag")) << what;
            if (got.status != 414) {
                EXPECT_EQ(header(head, "Content-Length"), std::to_string(got.body.size())) << what;
                EXPECT_EQ(next.status, 200) << what;
            }
        }
    }
}

// The page at / is sent gzipped to clients that accept it, as a plain body to the rest.
TEST_F(ServerFrontEnd, PlainPagesAreCompressedWhenAccepted) {
    start();
    // Thirty players' verified games make the page long enough to be worth compressing.
    for (int i = 0; i < 30; ++i) {
        const TestReplay game = recordedPrefix(300, ("Name" + std::to_string(i)).c_str(), 900 + i);
        ASSERT_EQ(replyWords(rawGet(port(), "/replays?" + uploadQuery(game.record)).body).at(0), "MarboloOK");
    }
    const int s = connectFrom("127.0.0.1", port());
    ASSERT_TRUE(sendAll(s, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n"));
    RawReply zipped = readReply(s);
    ASSERT_TRUE(sendAll(s, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    RawReply plain = readReply(s);
    close(s);
    EXPECT_EQ(header(zipped, "Content-Encoding"), "gzip");
    EXPECT_EQ(header(plain, "Content-Encoding"), "");
    EXPECT_LT(zipped.body.size(), plain.body.size());
    EXPECT_NE(plain.body.find("<td>Name29</td>"), std::string::npos);
    z_stream z{};
    inflateInit2(&z, 15 + 16);
    std::string out(plain.body.size() + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(zipped.body.data());
    z.avail_in = static_cast<uInt>(zipped.body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_EQ(out, plain.body);
}

// Malformed requests get an error and leave the server answering.
TEST_F(ServerFrontEnd, MalformedRequestsAreRefused) {
    start();
    const char* attacks[] = {
        "GARBAGE\r\n\r\n",
        "GET\r\n\r\n",
        "GET /replays?z=2 HTTP/9.9\r\nHost: x\r\n\r\n",
        "GET /replays?z=2 HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
        "GET /replays?z=2 HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
        "GET /replays?z=2 HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n",
        "GET /\x01\x02 HTTP/1.1\r\nHost: x\r\n\r\n",
    };
    for (const char* attack : attacks) {
        const int s = connectFrom("127.0.0.1", port());
        ASSERT_GE(s, 0);
        sendAll(s, attack);
        RawReply r = readReply(s);
        EXPECT_NE(r.status, 200) << attack;
        close(s);
    }
    // Headers larger than a connection's memory: refused, not grown without bound.
    const int s = connectFrom("127.0.0.1", port());
    std::string big = "GET / HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 200; ++i) big += "X-Filler-" + std::to_string(i) + ": " + std::string(400, 'f') + "\r\n";
    sendAll(s, big + "\r\n");
    RawReply r = readReply(s);
    EXPECT_TRUE(r.status >= 400 && r.status < 500) << r.status;
    close(s);
    EXPECT_EQ(rawGet(port(), "/games/data/zovezaruv.htm").status, 200);
}

}   // namespace

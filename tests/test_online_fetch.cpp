// SPDX-License-Identifier: GPL-3.0-or-later
// The fetch worker against a loopback server: hand-over, failure, cancel, waiting for an earlier worker,
// the directory page, and the readers of reply words and letter-coded bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "online/fetch.h"
#include "online/protocol.h"
#include "platform/headless/script.h"
#include "platform/platform.h"
#include "support/http_server.h"
#include "support/test_support.h"
#include "ui/fetchnotice.h"
#include "ui/message.h"

namespace {

std::string messageText() {
    std::string text;
    for (const char16_t* p = waitingMessageText; p && *p; ++p) text.push_back(static_cast<char>(*p));
    return text;
}

class FetchTest : public ::testing::Test {
protected:
    // What the pump hook saw: message boxes (answered at once) and the screens by pump.
    std::vector<std::string> messages;
    long cancelAtFetchPump = -1;   // presses "Cancel" at this pump of the busy notice
    long fetchPumps = 0;
    long lastMessagePump = -2;
    // Set by a test whose server answers at once: the notice's pump waits (boundedly) until the answer has
    // gone out and the worker had time to take it, so the test does not race the loopback connection.
    std::atomic<bool>* holdNoticeUntil = nullptr;

    void SetUp() override {
        freshStart();
        resizeFrameBuffer();
        forgetServers();
        startPumpHook();
        onPump = [this](long pump) {
            std::string screen = currentScreenName();
            if (holdNoticeUntil && screen != "fetch") {
                for (int waited = 0; !holdNoticeUntil->load() && waited < 5000; ++waited)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                holdNoticeUntil = nullptr;
            }
            if (screen == "message") {
                // A box spans several pumps; it is counted once.
                if (pump != lastMessagePump + 1) messages.push_back(messageText());
                lastMessagePump = pump;
                queueSoft(CommandSoftLeft);
            } else if (screen == "fetch") {
                if (++fetchPumps == cancelAtFetchPump) queueSoft(CommandSoftRight);
            }
        };
    }
    void TearDown() override {
        stopPumpHook();
        stopTestServer();
        forgetServers();
    }
    void useServer(TestHandler handler) {
        ASSERT_NE(startTestServer(std::move(handler)), 0);
        PlatformOptions options = platformOptions();
        options.serverUrl = testServerUrl();
        platformSetOptions(options);
    }
    bool fetchPath(const std::string& path) { return fetchUrl((testServerUrl() + path).c_str()); }
};

TestAnswer answerWith(const std::string& body) {
    TestAnswer answer;
    answer.body = body;
    return answer;
}

// A quick reply is seen by the first pass of the wait: the notice's own frame is the only pump.
TEST_F(FetchTest, QuickReplyIsHandedOverAfterTheNoticeFrame) {
    std::atomic<bool> answered{false};
    useServer([&answered](const std::string&) {
        answered = true;
        return answerWith("hello world");
    });
    holdNoticeUntil = &answered;
    long before = headlessPumpCount();
    ASSERT_TRUE(fetchPath("/x"));
    EXPECT_EQ(headlessPumpCount() - before, 1);
    EXPECT_EQ(fetchPumps, 0);
    EXPECT_FALSE(fetchWaiting);
    char word[16];
    EXPECT_EQ(readToken(word, sizeof(word)), 5);
    EXPECT_STREQ(word, "hello");
    EXPECT_EQ(readToken(word, sizeof(word)), 5);
    EXPECT_STREQ(word, "world");
    closeReply();
    EXPECT_TRUE(messages.empty());
    stopTestServer();
}

TEST_F(FetchTest, FailuresTellThePlayer) {
    useServer([](const std::string& target) {
        TestAnswer answer = answerWith("MarboloOK");
        if (target == "/missing") answer.status = 404;
        if (target == "/broken") answer.status = 500;
        return answer;
    });
    for (const char* path : {"/missing", "/broken"}) {
        messages.clear();
        EXPECT_FALSE(fetchPath(path)) << path;
        EXPECT_EQ(messages, std::vector<std::string>{"Cannot connect to the server"}) << path;
    }
    // Nobody listening, and addresses that are not http or https.
    std::string closedPort = testServerUrl() + "/x";
    stopTestServer();
    for (std::string url :
         {closedPort, std::string("?a=1"), std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x")}) {
        messages.clear();
        EXPECT_FALSE(fetchUrl(url.c_str())) << url;
        EXPECT_EQ(messages, std::vector<std::string>{"Cannot connect to the server"}) << url;
    }
}

TEST_F(FetchTest, BodyOverTheCapIsAFailedFetch) {
    useServer([](const std::string&) { return answerWith(std::string(4 * 1024 * 1024 + 1, 'A')); });
    EXPECT_FALSE(fetchPath("/big"));
    EXPECT_EQ(messages, std::vector<std::string>{"Cannot connect to the server"});
}

// Redirects are followed up to five times, and only to http or https addresses.
TEST_F(FetchTest, RedirectsAreLimited) {
    useServer([](const std::string& target) {
        TestAnswer answer = answerWith("arrived");
        if (target.rfind("/hop", 0) == 0) {
            int n = std::stoi(target.substr(4));
            answer.status = 302;
            answer.headers = "Location: " + (n > 1 ? "/hop" + std::to_string(n - 1) : std::string("/end")) + "\r\n";
        } else if (target == "/elsewhere") {
            answer.status = 302;
            answer.headers = "Location: file:///etc/hostname\r\n";
        }
        return answer;
    });
    ASSERT_TRUE(fetchPath("/hop5"));   // /hopN answers with N redirects in a row
    char word[16];
    readToken(word, sizeof(word));
    EXPECT_STREQ(word, "arrived");
    closeReply();
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(fetchPath("/hop6"));
    EXPECT_FALSE(fetchPath("/elsewhere"));
    EXPECT_EQ(messages.size(), 2u);
}

// "Cancel" during a slow reply gives false without a message; the next fetch waits for the first worker
// before it starts its own request, and then reads its own reply.
TEST_F(FetchTest, CancelThenFetchAgainWaitsForTheEarlierWorker) {
    useServer([](const std::string& target) {
        TestAnswer answer = answerWith(target == "/slow" ? "first" : "second");
        if (target == "/slow") answer.delayMs = 800;
        return answer;
    });
    cancelAtFetchPump = 3;
    EXPECT_FALSE(fetchPath("/slow"));
    EXPECT_TRUE(messages.empty());
    cancelAtFetchPump = -1;
    uint32_t clockBefore = platformTicks();
    ASSERT_TRUE(fetchPath("/fast"));
    char word[16];
    readToken(word, sizeof(word));
    EXPECT_STREQ(word, "second");
    closeReply();
    EXPECT_GE(platformTicks() - clockBefore, 100u);   // at least one of the 100 ms waits
    std::vector<TestRequest> requests = testServerRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/slow");
    EXPECT_EQ(requests[1].target, "/fast");
    ASSERT_GE(requests[0].answeredMs, 0);
    EXPECT_GE(requests[1].arrivedMs, requests[0].answeredMs);
}

// A quit request ends the wait without a cancel: the player is told, and the reply that arrives later is
// the worker's to release; the next fetch proceeds once that worker is done.
TEST_F(FetchTest, QuitWhileWaitingTellsThePlayer) {
    useServer([](const std::string& target) {
        TestAnswer answer = answerWith(target);
        if (target == "/slow") answer.delayMs = 300;
        return answer;
    });
    onPump = [this](long pump) {
        std::string screen = currentScreenName();
        if (screen == "fetch" && ++fetchPumps == 2) headlessQueueEvent(PlatformEvent{EventQuit, 0, 0, 0});
        if (screen == "message" && pump != lastMessagePump + 1) messages.push_back(messageText());
        if (screen == "message") lastMessagePump = pump;
    };
    EXPECT_FALSE(fetchPath("/slow"));
    EXPECT_TRUE(quitRequested);
    EXPECT_EQ(messages, std::vector<std::string>{"Cannot connect to the server"});
    quitRequested = false;
    ASSERT_TRUE(fetchPath("/next"));
    char word[16];
    readToken(word, sizeof(word));
    EXPECT_STREQ(word, "/next");
    closeReply();
}

TEST_F(FetchTest, ServerAddressOption) {
    struct Case {
        std::vector<const char*> argv;
        int used;
        const char* url;
    } cases[] = {
        {{"prog", "--server", "http://example.test:81/"}, 2, "http://example.test:81"},
        {{"prog", "--server", "https://h/root//"}, 2, "https://h/root"},
        {{"prog", "--server"}, -1, "http://127.0.0.1:8080"},
        {{"prog", "--server", ""}, -1, "http://127.0.0.1:8080"},
        {{"prog", "--serverx", "a"}, 0, "http://127.0.0.1:8080"},
    };
    unsetenv("MARBOLO_SERVER");
    for (const Case& c : cases) {
        PlatformOptions options;
        std::string error;
        std::vector<char*> argv;
        for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(parseCommonOption(static_cast<int>(argv.size()), argv.data(), 1, &options, &error), c.used);
        platformSetOptions(options);
        EXPECT_EQ(platformServerUrl(), c.url);
    }
    PlatformOptions options;
    platformSetOptions(options);
    setenv("MARBOLO_SERVER", "http://from.environment:9/", 1);
    EXPECT_EQ(platformServerUrl(), "http://from.environment:9");
    options.serverUrl = "http://option:1";
    platformSetOptions(options);
    EXPECT_EQ(platformServerUrl(), "http://option:1");   // the option wins
    unsetenv("MARBOLO_SERVER");
}

// A worker that never returns blocks the next fetch for 100 waits of 100 ms; then false, no message.
TEST_F(FetchTest, StuckEarlierWorkerGivesUpSilently) {
    useServer([](const std::string& target) {
        TestAnswer answer = answerWith("late");
        answer.silent = target == "/never";
        return answer;
    });
    cancelAtFetchPump = 2;
    EXPECT_FALSE(fetchPath("/never"));
    uint32_t clockBefore = platformTicks();
    EXPECT_FALSE(fetchPath("/fast"));
    EXPECT_EQ(platformTicks() - clockBefore, 10000u);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(testServerRequests().size(), 1u);
    stopTestServer();   // the stuck worker fails now and ends
    cancelAtFetchPump = -1;
    useServer([](const std::string&) { return answerWith("again"); });
    EXPECT_TRUE(fetchPath("/x"));
    closeReply();
}

// The light moves one position every fourth frame and the dump shows it while the notice waits.
TEST_F(FetchTest, LightMovesEveryFourthFrame) {
    useServer([](const std::string&) {
        TestAnswer answer;
        answer.silent = true;
        return answer;
    });
    std::vector<int> lights;
    std::vector<std::string> dumps;
    onPump = [&](long) {
        if (std::string(currentScreenName()) != "fetch") return;
        lights.push_back(fetchLightPosition);
        if (lights.size() == 10) dumps.push_back(headlessDumpJson());
        if (lights.size() == 90) queueSoft(CommandSoftLeft);
    };
    EXPECT_FALSE(fetchPath("/never"));
    ASSERT_EQ(lights.size(), 90u);
    // The pump of the n-th strip frame (n from 1) comes after that frame's step: p = (n / 4) mod 20.
    for (size_t i = 0; i < lights.size(); ++i) EXPECT_EQ(lights[i], static_cast<int>(((i + 1) / 4) % 20)) << i;
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_NE(dumps[0].find("\"screen\":\"fetch\""), std::string::npos);
    EXPECT_NE(dumps[0].find("\"fetch\":{\"busy\":true,\"light\":2}"), std::string::npos) << dumps[0];
    stopTestServer();
}

TEST_F(FetchTest, DirectoryPageSetsBothBases) {
    std::string replay, score;
    useServer([&](const std::string& target) {
        return answerWith(target == DirectoryPath ? replay + "\r\n" + score + "\n" : "reply " + target);
    });
    replay = testServerUrl() + "/replays.cgi";
    score = testServerUrl() + "/scores.cgi";
    ASSERT_TRUE(fetchQuery(ScoreBase, "?a=1&b=2"));
    char word[64];
    readToken(word, sizeof(word));
    readToken(word, sizeof(word));
    EXPECT_STREQ(word, "/scores.cgi?a=1&b=2");
    closeReply();
    ASSERT_TRUE(fetchQuery(ReplayBase, "?z=2"));
    closeReply();
    std::vector<TestRequest> requests = testServerRequests();
    ASSERT_EQ(requests.size(), 3u);   // the directory page only once
    EXPECT_EQ(requests[0].target, DirectoryPath);
    EXPECT_EQ(requests[2].target, "/replays.cgi?z=2");
}

TEST_F(FetchTest, DirectoryOfOneWordLeavesTheScoreBaseEmpty) {
    useServer([](const std::string&) { return answerWith("  " + testServerUrl() + "/only  "); });
    // The score request goes to the empty base: nowhere, and the server sees only the directory fetch.
    EXPECT_FALSE(fetchQuery(ScoreBase, "?a=AnnLee2"));
    EXPECT_EQ(messages, std::vector<std::string>{"Cannot connect to the server"});
    EXPECT_EQ(testServerRequests().size(), 1u);
    // The replay base is the one word, kept without the directory being fetched again.
    ASSERT_TRUE(fetchQuery(ReplayBase, "?z=1"));
    closeReply();
    std::vector<TestRequest> requests = testServerRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/only?z=1");
}

TEST_F(FetchTest, LongBaseIsCutTo99Characters) {
    std::string longBase;
    useServer([&](const std::string&) { return answerWith(longBase + " " + longBase); });
    longBase = testServerUrl() + "/";
    longBase += std::string(150 - longBase.size(), 'x');
    ASSERT_TRUE(discoverServers());
    // Both bases are the first 99 characters: the requests go to that path with the query after it.
    const std::string cutPath = longBase.substr(testServerUrl().size(), 99 - testServerUrl().size());
    ASSERT_TRUE(fetchQuery(ReplayBase, "?z=1"));
    closeReply();
    ASSERT_TRUE(fetchQuery(ScoreBase, "?a=1"));
    closeReply();
    std::vector<TestRequest> requests = testServerRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].target, cutPath + "?z=1");
    EXPECT_EQ(requests[2].target, cutPath + "?a=1");
}

TEST_F(FetchTest, FailedDirectoryIsRetriedAtTheNextRequest) {
    int calls = 0;
    useServer([&](const std::string& target) {
        TestAnswer answer = answerWith(testServerUrl() + "/r " + testServerUrl() + "/s");
        if (target == DirectoryPath && calls++ == 0) answer.status = 503;
        return answer;
    });
    EXPECT_FALSE(fetchQuery(ReplayBase, "?z=2"));
    EXPECT_TRUE(fetchQuery(ReplayBase, "?z=2"));
    closeReply();
    // No base was kept from the failed directory fetch: the second request fetches the directory again.
    std::vector<TestRequest> requests = testServerRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, DirectoryPath);
    EXPECT_EQ(requests[1].target, DirectoryPath);
    EXPECT_EQ(requests[2].target, "/r?z=2");
}

TEST_F(FetchTest, ReadNumberTable) {
    struct Case {
        const char* word;
        int32_t value;
    } cases[] = {
        {"12ab3", 123},
        {"-7", -7},
        {"7-", -7},
        {"abc", 0},
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"4294967296", 0},                                                               // wraps instead of overflowing
        {"1234567890123456789", static_cast<int32_t>(123456789012345u % 4294967296u)},   // 15 characters count
        {"+-+5", -5},
    };
    std::string body;
    for (const Case& c : cases) body += std::string(c.word) + " \t\r\n";
    useServer([&](const std::string&) { return answerWith(body); });
    ASSERT_TRUE(fetchPath("/n"));
    for (const Case& c : cases) EXPECT_EQ(readNumber(), c.value) << c.word;
    EXPECT_EQ(readNumber(), 0);   // the reply has ended
    closeReply();
}

TEST_F(FetchTest, ReadTokenCutsAndEnds) {
    std::string body = "\r\n  short\ta2345678901234567890\nlast";
    body += '\0';
    body += "after \xC3\xA9t\xC3\xA9";
    useServer([&](const std::string&) { return answerWith(body); });
    ASSERT_TRUE(fetchPath("/t"));
    char word[16];
    EXPECT_EQ(readToken(word, sizeof(word)), 5);
    EXPECT_STREQ(word, "short");
    EXPECT_EQ(readToken(word, sizeof(word)), 15);
    EXPECT_STREQ(word, "a23456789012345");
    EXPECT_EQ(readToken(nullptr, 0), 0);   // consumed, nothing stored
    EXPECT_EQ(readToken(word, sizeof(word)), 5);
    EXPECT_STREQ(word, "after");
    EXPECT_EQ(readToken(word, sizeof(word)), 5);   // bytes 128..255 belong to words
    EXPECT_EQ(static_cast<uint8_t>(word[0]), 0xC3);
    for (int i = 0; i < 3; ++i) {
        std::strcpy(word, "junk");
        EXPECT_EQ(readToken(word, sizeof(word)), 0);
        EXPECT_STREQ(word, "");
        EXPECT_EQ(readReplyByte(), 0);
    }
    closeReply();
}

TEST_F(FetchTest, ReadReplyByteIsSigned) {
    useServer([](const std::string&) { return answerWith("A\xFF\x80"); });
    ASSERT_TRUE(fetchPath("/b"));
    EXPECT_EQ(readReplyByte(), 65);
    EXPECT_EQ(readReplyByte(), -1);
    EXPECT_EQ(readReplyByte(), -128);
    EXPECT_EQ(readReplyByte(), 0);
    closeReply();
    EXPECT_EQ(readReplyByte(), 0);   // no reply at all
}

TEST_F(FetchTest, LetterCodingTable) {
    struct Case {
        const char* letters;
        std::vector<uint8_t> bytes;
    } cases[] = {{"MD", {0x3C}}, {"PP", {0xFF}}, {"AA", {0x00}}, {"BAAB", {0x01, 0x10}}, {"HBOK", {0x17, 0xAE}}};
    std::string body;
    for (const Case& c : cases) body += c.letters;
    useServer([&](const std::string&) { return answerWith(body); });
    ASSERT_TRUE(fetchPath("/l"));
    for (const Case& c : cases) {
        std::vector<uint8_t> read(c.bytes.size(), 0x55);
        readLetters(read.data(), static_cast<int>(read.size()));
        EXPECT_EQ(read, c.bytes) << c.letters;
        std::vector<char> letters(2 * c.bytes.size() + 1, '#');
        encodeLetters(c.bytes.data(), static_cast<int>(c.bytes.size()), letters.data());
        EXPECT_STREQ(letters.data(), c.letters);
    }
    closeReply();
    // Every byte survives the round trip.
    uint8_t all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    char letters[513];
    encodeLetters(all, 256, letters);
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(letters[i] >= 'A' && letters[i] <= 'P');
    useServer([&](const std::string&) { return answerWith(letters); });
    ASSERT_TRUE(fetchPath("/all"));
    uint8_t back[256];
    readLetters(back, 256);
    closeReply();
    EXPECT_EQ(std::memcmp(all, back, 256), 0);
}

}   // namespace

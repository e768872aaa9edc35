// SPDX-License-Identifier: GPL-3.0-or-later
// The replay exchange against a loopback server: the upload's request and answers, the online list (its
// counts, rows, scrolling and "Cancel"), and the download with its byte-count bounds, trailer and re-play check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "online/exchange.h"
#include "online/fetch.h"
#include "online/payload.h"
#include "online/protocol.h"
#include "persist/savestate.h"
#include "platform/headless/script.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "replay/verify.h"
#include "rules/board.h"
#include "screen/view.h"
#include "support/http_server.h"
#include "support/recorded_game.h"
#include "support/test_support.h"
#include "ui/exchangemenu.h"
#include "ui/message.h"

namespace {

// Given to queueKey, these move the list's choice by one row, forwards and backwards. The choice
// stops at the first and last row instead of wrapping.
constexpr int KeyDownCode = 40, KeyUpCode = 38;

// Narrows the waiting message to plain chars by dropping the upper byte, which is enough for the
// ASCII texts compared here. A null pointer gives an empty string.
std::string messageText() {
    std::string text;
    for (const char16_t* p = waitingMessageText; p && *p; ++p) text.push_back(static_cast<char>(*p));
    return text;
}

// Letters written out independently: low nibble first, "A" + value.
std::string letters(const std::vector<uint8_t>& bytes) {
    // Two letters come out per byte, from "A" for 0 to "P" for 15: 0x4A becomes "KE", 10 first and
    // then 4.
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(static_cast<char>('A' + (b & 15)));
        out.push_back(static_cast<char>('A' + (b >> 4)));
    }
    return out;
}

// The inverse of letters(): "KE" gives 10 | 4 << 4 = 0x4A. Comparing i + 1 with the size keeps the
// empty string from underflowing and drops an odd last letter.
std::vector<uint8_t> fromLetters(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(((text[i] - 'A') & 15) | (((text[i + 1] - 'A') & 15) << 4)));
    return out;
}

// A record of the recorded game's first `entries` moves with its true score.
ReplayRecord* recordedRecord(int entries, const char* name) {
    // The record is verified twice. The first pass only has to find the moves legal and hands back
    // the score they earn; with that score stored, the second pass must call the whole record
    // valid. The caller owns the returned copy and releases it with freeReplay.
    ReplayRecord source = recordedReplay(entries, 0, name);
    source.ownerCode = 0xFFFFFFF6u;   // sent as -10
    ReplayRecord* record = copyReplay(&source);
    int32_t score = 0;
    EXPECT_NE(verifyReplay(*record, &score), ReplayIllegalMove);
    record->score = score;
    EXPECT_EQ(verifyReplay(*record), ReplayValid);
    return record;
}

// The scrambled payload letters of a record, as the server stores and sends them.
std::string payloadLetters(const ReplayRecord& record) {
    // The payload is scrambled in place and only then turned into letters, so the text is twice as
    // long as the payload has bytes.
    std::vector<uint8_t> payload;
    EXPECT_TRUE(buildReplayPayload(record, &payload));
    scrambleReplayPayload(payload.data(), payload.size());
    return letters(payload);
}

// The count travels encoded, not as the plain number of bytes. It is passed apart from the
// letters, and the closing word can be replaced, so a test can break one part of the reply and
// leave the rest well formed.
std::string downloadReply(int32_t bytes, const std::string& payloadText, const char* end = "MarboloEND") {
    return "MarboloOK\n" + std::to_string(encodeByteCount(bytes)) + "\n" + payloadText + "\n" + end + "\n";
}

std::string listReply(const std::vector<OnlineRow>& rows) {
    std::string body = "MarboloOK\r\n" + std::to_string(rows.size()) + "\r\n";
    for (const OnlineRow& r : rows)
        body +=
            std::to_string(r.score) + " " + r.name + " " + std::to_string(r.mode) + " " + std::to_string(r.id) + "\r\n";
    return body + "MarboloEND\r\n";
}

// Row i has score 1000 - 10 * i, a mode running through 0, 1, 2 and the id 500 + i, so row 2 is
// 980, "Player2", 2, 502. In long lists the scores drop below zero, which is still a valid row.
std::vector<OnlineRow> someRows(int n) {
    std::vector<OnlineRow> rows(n);
    for (int i = 0; i < n; ++i) {
        rows[i].score = 1000 - 10 * i;
        // The remainder limits the number to nine digits, so the name has at most 15 characters.
        std::snprintf(rows[i].name, sizeof rows[i].name, "Player%u", static_cast<unsigned>(i) % 1000000000u);
        rows[i].mode = i % 3;
        rows[i].id = 500 + i;
    }
    return rows;
}

// The calls under test return only when their screens have closed, so a test cannot press keys
// after calling them. Input comes from the pump hook instead: it looks at the current screen on
// each pass, records and dismisses messages, and leaves the list to the test's onList. The test
// therefore sets up replies and keys first, makes the call, then checks the result, the messages
// and the requests.
class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        startGameScreen(240, 320);
        forgetServers();
        startPumpHook();
        onPump = [this](long pump) {
            const std::string screen = currentScreenName();
            if (screen == "message") {
                // A message stays up for several passes but is recorded once: shown on passes 7, 8
                // and 9, it is stored on 7 only, because 8 and 9 directly follow a pass that
                // showed it. Two messages with no other pass between them would count as one.
                if (pump != lastMessagePump + 1) messages.push_back(messageText());
                lastMessagePump = pump;
                queueSoft(CommandSoftLeft);
            } else if (screen == "list") {
                ++listPumps;
                if (onList) onList(listPumps);
            }
        };
        // The server has to be running before the options are set, because they take its address
        // from testServerUrl().
        ASSERT_NE(startTestServer([this](const std::string& target) { return answer(target); }), 0);
        PlatformOptions options = platformOptions();
        options.serverUrl = testServerUrl();
        platformSetOptions(options);
    }
    // The pump hook and the server both call back into this fixture, so they are stopped here,
    // while its members still exist.
    void TearDown() override {
        stopPumpHook();
        stopTestServer();
        forgetServers();
    }

    // Served on the server's threads: the directory page, then the replies the test set.
    TestAnswer answer(const std::string& target) {
        TestAnswer a;
        if (target == DirectoryPath) {
            // The directory page is two lines, the replay address and the score address. It is
            // answered ahead of the lock since it uses none of the replies a test can change.
            a.body = testServerUrl() + "/replays\n" + testServerUrl() + "/scores\n";
            return a;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // rfind with position 0 tests for a prefix, so the parameters after z do not matter: z=2
        // gets the list, z=3 a download, z=1 the answer to an upload. Other targets get a 404.
        if (target.rfind("/replays?z=2", 0) == 0) a.body = listBody;
        else if (target.rfind("/replays?z=3", 0) == 0) a.body = downloadBody;
        else if (target.rfind("/replays?z=1", 0) == 0) a.body = uploadBody;
        else a.status = 404;
        return a;
    }
    // Replaces all three replies at once. An argument left out becomes an empty reply, so nothing
    // served for an earlier case lingers.
    void serve(const std::string& list, const std::string& download = "", const std::string& upload = "") {
        std::lock_guard<std::mutex> lock(mutex);
        listBody = list;
        downloadBody = download;
        uploadBody = upload;
    }
    // The exchange's requests (the directory page left out).
    std::vector<std::string> requests() {
        // The server's log grows over the whole test, so a test with several uploads compares the
        // count before and after.
        std::vector<std::string> out;
        for (const TestRequest& r : testServerRequests())
            if (r.target != DirectoryPath) out.push_back(r.target);
        return out;
    }
    // On the list: moves with the keys (one per pass), then answers with the soft key.
    void listKeys(std::vector<int> keys, int softKey) {
        // The lambda holds its own copies of the keys and the soft key, as it runs long after this
        // function has returned.
        onList = [keys, softKey](long n) {
            // One key every second pass, so each is seen by its own pass.
            if (n % 2 != 0) return;
            // Pass 2 gives index 0, pass 4 index 1, and so on. With two keys the soft key follows
            // on pass 6. The count must start from 0 for each list, so tests that open several set
            // listPumps back first.
            const size_t index = static_cast<size_t>(n / 2 - 1);
            if (index < keys.size()) queueKey(keys[index]);
            else if (index == keys.size()) queueSoft(softKey);
        };
    }

    // Guards the three reply bodies, which the test writes in serve() and the server's threads
    // read in answer().
    std::mutex mutex;
    std::string listBody, downloadBody, uploadBody;
    std::vector<std::string> messages;
    // Starts at -2 so that a message on the very first pass, numbered 0, does not look like the
    // continuation of an earlier one.
    long lastMessagePump = -2;
    long listPumps = 0;
    std::function<void(long)> onList;
};

// Moves start at byte 36 of the payload and take two bytes each. Four moves end at byte 44 and
// three at byte 42, yet both payloads have 48 bytes, or 96 letters; 500 moves end at 1036 and give
// 1040 bytes, or 2080 letters. A refusing word and an empty reply lead to the same message.
TEST_F(ExchangeTest, UploadSendsTheRecordAndItsPayloadLetters) {
    struct Case {
        int entries;
        size_t letterCount;
        const char* reply;
        const char* message;
    } cases[] = {
        {3, 96, "MarboloOK", "Upload successful!"},
        {4, 96, "Refused", "Your replay could not fit the Top50, so it cannot be uploaded."},
        {500, 2080, "", "Your replay could not fit the Top50, so it cannot be uploaded."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        ReplayRecord* record = recordedRecord(c.entries, "Ann");
        serve("", "", c.reply);
        const size_t before = requests().size();
        messages.clear();
        uploadReplay(record);
        ASSERT_EQ(requests().size(), before + 1);
        const std::string target = requests().back();
        // The parameters are compared as one prefix, which fixes their order too. The check value
        // in e covers the score, the name, the 2 sent as d and the owner code in its unsigned
        // form, although c shows that code as a signed number.
        const std::string prefix = "/replays?z=1&a=" + std::to_string(record->score) + "&b=Ann&c=-10&d=2&e=" +
                                   std::to_string(uploadCheckValue(record->score, "Ann", 2, 0xFFFFFFF6u)) + "&f=";
        ASSERT_EQ(target.substr(0, prefix.size()), prefix);
        const std::string sent = target.substr(prefix.size());
        EXPECT_EQ(sent.size(), c.letterCount);
        EXPECT_EQ(sent, payloadLetters(*record));
        // Undone in the other order, the letters give back the record's payload.
        std::vector<uint8_t> bytes = fromLetters(sent);
        unscrambleReplayPayload(bytes.data(), bytes.size());
        std::vector<uint8_t> expected;
        buildReplayPayload(*record, &expected);
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
        freeReplay(record);
    }
}

// The same record is uploaded twice. The first call gives up and leaves it intact; after the
// player's global nickname is set, the second call goes through.
TEST_F(ExchangeTest, ARecordWithoutNicknameIsUploadedUnderThePlayers) {
    serve("", "", "MarboloOK");
    ReplayRecord* record = recordedRecord(3, "");
    // Without a nickname of the player's either, nothing is sent and nothing is said.
    uploadReplay(record);
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(messages.empty());

    std::strcpy(nickname, "Zed42");
    uploadReplay(record);
    // The borrowed name is written into the record itself, not just into the request.
    EXPECT_STREQ(record->nickname, "Zed42");
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_NE(requests()[0].find("&b=Zed42&"), std::string::npos) << requests()[0];
    EXPECT_EQ(messages, std::vector<std::string>{"Upload successful!"});
    freeReplay(record);
}

// A name that is not letters and digits (a damaged save file) never reaches a URL.
TEST_F(ExchangeTest, ANameThatIsNotLettersAndDigitsIsNotSent) {
    serve("", "", "MarboloOK");
    // The space and the "&" would break up the request, "&z=9" adding a parameter of its own;
    // "%20" would be read as an escape; the last name has bytes outside ASCII.
    for (const char* name : {"a b", "x&z=9", "na%20me", "\xC3\xA9t\xC3\xA9"}) {
        ReplayRecord* record = recordedRecord(3, name);
        uploadReplay(record);
        freeReplay(record);
    }
    EXPECT_TRUE(requests().empty());
}

// The key on pass 2 has moved the choice to row 1 by the time the screen is dumped on pass 4.
// Cancelling must leave the list request as the only one.
TEST_F(ExchangeTest, TheListIsShownAndCancelMakesNoDownload) {
    const std::vector<OnlineRow> rows = someRows(3);
    serve(listReply(rows));
    std::string dump;
    onList = [&](long n) {
        if (n == 2) queueKey(KeyDownCode);
        if (n == 4) {
            dump = headlessDumpJson();
            queueSoft(CommandSoftRight);   // "Cancel"
        }
    };
    EXPECT_EQ(downloadReplay(), nullptr);
    EXPECT_EQ(requests(), std::vector<std::string>{"/replays?z=2"});
    EXPECT_TRUE(messages.empty());
    EXPECT_NE(dump.find("\"screen\":\"list\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"softKeys\":[\"View\",\"Cancel\"]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"onlineList\":{\"rows\":[[1000,\"Player0\",0,500],[990,\"Player1\",1,501],"
                        "[980,\"Player2\",2,502]],\"chosen\":1,\"scroll\":0}"),
              std::string::npos)
        << dump;
    // The view must not keep pointing at the rows once the list has closed.
    EXPECT_EQ(onlineListView.rows, nullptr);
}

// The extra one leaves 0 free to mean that nothing was chosen, even for a row with id 0. With ids
// 500 to 503, two steps down give 502 + 1 = 503, five steps stop at the last row and give 504, and
// a step up from the first row stays there and gives 501.
TEST_F(ExchangeTest, ViewReturnsTheChosenIdPlusOne) {
    serve(listReply(someRows(4)));
    struct Case {
        std::vector<int> keys;
        int softKey;
        int expected;
    } cases[] = {
        {{}, CommandSoftLeft, 501},
        {{KeyDownCode, KeyDownCode}, CommandSoftLeft, 503},
        {{KeyDownCode, KeyDownCode, KeyDownCode, KeyDownCode, KeyDownCode}, CommandSoftLeft, 504},
        {{KeyDownCode, KeyUpCode, KeyUpCode}, CommandSoftLeft, 501},
        {{KeyDownCode}, CommandSoftRight, 0},
    };
    for (const Case& c : cases) {
        listPumps = 0;
        listKeys(c.keys, c.softKey);
        EXPECT_EQ(browseOnlineReplays(), c.expected);
    }
}

// The list's scroll figures on a frame buffer 268 pixels high (visible height 228).
TEST_F(ExchangeTest, TheChoiceAndTheScrollMoveTogether) {
    resizeFrameBufferTo(240, 268, -1);
    ASSERT_EQ(frameBuffer.height, 268);
    struct Case {
        int rows;
        int downs;
        int chosen;
        int scroll;
    } cases[] = {
        {5, 1, 1, 0},   {5, 4, 4, 0},      {5, 9, 4, 0},   // M = 0: only the choice moves
        {20, 1, 1, 24}, {20, 10, 10, 240}, {20, 11, 11, 252}, {20, 15, 15, 252}, {20, 30, 19, 252},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.downs) + " downs");
        serve(listReply(someRows(c.rows)));
        listPumps = 0;
        int chosen = -1, scroll = -1;
        onList = [&](long n) {
            if (n % 2 != 0) return;
            if (n / 2 <= c.downs) queueKey(KeyDownCode);
            if (n / 2 == c.downs + 1) {
                chosen = onlineListView.chosen;
                scroll = onlineListView.scroll;
                queueSoft(CommandSoftRight);
            }
        };
        EXPECT_EQ(browseOnlineReplays(), 0);
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(scroll, c.scroll);
    }
    // Back up again: the scroll goes down to 0 with the choice.
    serve(listReply(someRows(20)));
    listPumps = 0;
    std::vector<int> keys(12, KeyDownCode);
    for (int i = 0; i < 12; ++i) keys.push_back(KeyUpCode);
    int scrollAtEnd = -1;
    onList = [&](long n) {
        if (n % 2 != 0) return;
        const size_t index = static_cast<size_t>(n / 2 - 1);
        if (index < keys.size()) {
            queueKey(keys[index]);
        } else {
            scrollAtEnd = onlineListView.scroll;
            queueSoft(CommandSoftLeft);
        }
    };
    EXPECT_EQ(browseOnlineReplays(), 501);
    EXPECT_EQ(scrollAtEnd, 0);
}

// Two kinds of failure are told apart. A missing opening or closing word or a count that is out of
// range or does not match the rows is a "Server Error"; a row with an impossible mode or id is
// "Corrupt data", and one such row spoils the whole list even when the others are good.
TEST_F(ExchangeTest, ListRepliesThatCannotBeShown) {
    const std::string row = "100 Ann 1 7\n";
    struct Case {
        const char* name;
        std::string body;
        const char* message;
    } cases[] = {
        {"no OK", "Nope\n1\n" + row + "MarboloEND", "Server Error"},
        {"empty reply", "", "Server Error"},
        {"no rows", "MarboloOK 0 MarboloEND", "There are no uploaded replays online. Please try again later."},
        {"negative count", "MarboloOK -3 " + row + "MarboloEND", "Server Error"},
        {"count over 1,000", listReply(someRows(1001)), "Server Error"},
        {"huge count", "MarboloOK 2147483647 " + row + "MarboloEND", "Server Error"},
        {"no end", "MarboloOK 2 " + row + row + "MarboloEN", "Server Error"},
        {"fewer rows than counted", "MarboloOK 3 " + row + row + "MarboloEND", "Server Error"},
        {"mode 3", "MarboloOK 2 " + row + "5 Bob 3 8\nMarboloEND", "Corrupt data"},
        {"mode -1", "MarboloOK 1 5 Bob -1 8\nMarboloEND", "Corrupt data"},
        // Ids are row numbers: a negative one would read as "nothing chosen", the largest has no id + 1.
        {"id -1", "MarboloOK 1 5 Bob 1 -1\nMarboloEND", "Corrupt data"},
        {"id -2147483648", "MarboloOK 1 5 Bob 1 -2147483648\nMarboloEND", "Corrupt data"},
        {"id 2147483647", "MarboloOK 2 " + row + "5 Bob 1 2147483647\nMarboloEND", "Corrupt data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.body);
        messages.clear();
        listPumps = 0;
        EXPECT_EQ(browseOnlineReplays(), 0);
        // The list screen must not appear even for one pass; the reply is judged as a whole
        // beforehand.
        EXPECT_EQ(listPumps, 0);
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
    }
    // A list of exactly 1,000 rows is shown.
    serve(listReply(someRows(1000)));
    listKeys({}, CommandSoftRight);
    listPumps = 0;
    messages.clear();
    EXPECT_EQ(browseOnlineReplays(), 0);
    EXPECT_GT(listPumps, 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(ExchangeTest, ADownloadedReplayIsCheckedAndReturned) {
    ReplayRecord* source = recordedRecord(120, "Bob");
    std::vector<OnlineRow> rows = someRows(2);
    // An id outside the usual 500 and up shows that the request carries the chosen row's id and
    // not its position.
    rows[1].id = 4242;
    const std::string good = payloadLetters(*source);
    const int32_t bytes = static_cast<int32_t>(good.size() / 2);
    serve(listReply(rows), downloadReply(bytes, good));
    listKeys({KeyDownCode}, CommandSoftLeft);
    auxRandomState = 99;
    ReplayRecord* got = downloadReplay();
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(got->seed, source->seed);
    EXPECT_EQ(got->score, source->score);
    EXPECT_EQ(got->mode, source->mode);
    EXPECT_EQ(got->entryCount, 120);
    EXPECT_STREQ(got->nickname, "Bob");
    EXPECT_EQ(got->ownerCode, source->ownerCode);
    EXPECT_EQ(std::memcmp(got->entries, source->entries, 120 * sizeof(MoveEntry)), 0);

    // The request: a = id XOR r, b = r below the bound, c the check value of both.
    const std::vector<std::string> sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    // The number in b differs from run to run as far as these checks care: XOR with it undoes
    // itself, so a ^ b gives the id back. With b = 5, a would be 4247, and 4247 ^ 5 = 4242.
    int a = 0, b = 0, c = 0;
    ASSERT_EQ(std::sscanf(sent[1].c_str(), "/replays?z=3&a=%d&b=%d&c=%d", &a, &b, &c), 3) << sent[1];
    EXPECT_GE(b, 0);
    EXPECT_LT(b, static_cast<int>(DownloadBound));
    EXPECT_EQ(a ^ b, 4242);
    EXPECT_EQ(c, downloadCheckValue(4242, b));
    // sscanf ignores whatever follows the third number, so the target is rebuilt in full to show
    // that nothing does.
    EXPECT_EQ(sent[1], "/replays?z=3&a=" + std::to_string(a) + "&b=" + std::to_string(b) + "&c=" + std::to_string(c));
    freeReplay(got);
    freeReplay(source);
}

// The byte count is checked before any letter is read: 30 and 100,001 are server errors, while 31 and
// 100,000 are read (and then refused, the letters being garbage).
TEST_F(ExchangeTest, ByteCountsOutsideTheBoundsAreRefusedBeforeReading) {
    struct Case {
        int32_t bytes;
        const char* message;
    } cases[] = {
        {30, "Server Error"},     {100001, "Server Error"}, {31, "Corrupt data"},
        {100000, "Corrupt data"}, {-4, "Server Error"},     {0, "Server Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string garbage(2 * static_cast<size_t>(c.bytes > 0 ? c.bytes : 1), 'C');
        serve(listReply(someRows(1)), downloadReply(c.bytes, garbage));
        listKeys({}, CommandSoftLeft);
        listPumps = 0;
        messages.clear();
        EXPECT_EQ(downloadReplay(), nullptr);
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
    }
}

TEST_F(ExchangeTest, BrokenOrForgedDownloadsAreCorruptData) {
    ReplayRecord* source = recordedRecord(60, "Bob");
    // Takes the payload by value, because scrambling works in place and the caller's plain copy is
    // used again.
    auto lettersOf = [](std::vector<uint8_t> payload) {
        scrambleReplayPayload(payload.data(), payload.size());
        return letters(payload);
    };
    std::vector<uint8_t> plain;
    ASSERT_TRUE(buildReplayPayload(*source, &plain));
    // The change is made before scrambling, so the reply still unscrambles properly and has to be
    // refused for its content.
    auto changed = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> p = plain;
        p[at] = value;
        return p;
    };
    auto withScore = [&](int32_t score) {
        std::vector<uint8_t> p = plain;
        // The score sits in bytes 8 to 11, lowest byte first: 300 is stored as 2C 01 00 00.
        for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(score) >> (8 * i));
        return p;
    };
    std::vector<uint8_t> illegal = plain;
    illegal[36 + 2 * 10] = 0x44;   // the eleventh move from (4, 4) to (4, 4)
    illegal[36 + 2 * 10 + 1] = 0x44;
    std::vector<uint8_t> unscrambledOnce = plain;
    // Only one pass with ExchangeKey1 is applied here, in place of the full scrambleReplayPayload,
    // so the receiver's unscrambling cannot arrive at the plain payload.
    chainScramble(unscrambledOnce.data(), unscrambledOnce.size(), ExchangeKey1);
    // The forged score is the case that needs the re-play: the record is well formed and its moves
    // are legal, but they do not earn the extra 50. Byte 12 holds the mode, and byte 4 raises the
    // number of moves from 60 to 61. The last two cases break the words around the payload and so
    // end as "Server Error".
    struct Case {
        const char* name;
        std::string reply;
        const char* message;
    } cases[] = {
        {"wrong trailer", downloadReply(static_cast<int32_t>(plain.size()), lettersOf(changed(plain.size() - 1, 'X'))),
         "Corrupt data"},
        {"scrambled once only", downloadReply(static_cast<int32_t>(plain.size()), letters(unscrambledOnce)),
         "Corrupt data"},
        {"forged score", downloadReply(static_cast<int32_t>(plain.size()), lettersOf(withScore(source->score + 50))),
         "Corrupt data"},
        {"illegal move", downloadReply(static_cast<int32_t>(plain.size()), lettersOf(illegal)), "Corrupt data"},
        {"mode 5", downloadReply(static_cast<int32_t>(plain.size()), lettersOf(changed(12, 5))), "Corrupt data"},
        {"entries past the payload", downloadReply(static_cast<int32_t>(plain.size()), lettersOf(changed(4, 61))),
         "Corrupt data"},
        {"no end word", downloadReply(static_cast<int32_t>(plain.size()), lettersOf(plain), "MarboloOK"),
         "Server Error"},
        {"no OK word", "Nope 100 AAAA MarboloEND", "Server Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(listReply(someRows(1)), c.reply);
        listKeys({}, CommandSoftLeft);
        listPumps = 0;
        messages.clear();
        EXPECT_EQ(downloadReplay(), nullptr);
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
    }
    freeReplay(source);
}

// The readers below the screens answer with a verdict and show nothing: the messages are the screens'.
// Whatever the reply, it is closed afterwards and nothing is handed back unless it was read.
TEST_F(ExchangeTest, TheRepliesAreReadIntoVerdictsWithoutAWord) {
    const std::string row = "100 Ann 1 7\n";
    struct ListCase {
        const char* name;
        std::string body;
        OnlineReply reply;
        int32_t count;
    } lists[] = {
        {"two rows", "MarboloOK 2 " + row + "5 Bob 2 8\nMarboloEND trailing words", OnlineReplyRead, 2},
        {"no OK", "Nope\n1\n" + row + "MarboloEND", OnlineReplyServerError, 0},
        {"no rows", "MarboloOK 0 MarboloEND", OnlineReplyEmpty, 0},
        {"count over 1,000", listReply(someRows(1001)), OnlineReplyServerError, 0},
        {"no end", "MarboloOK 2 " + row + row + "MarboloEN more", OnlineReplyServerError, 0},
        {"mode 3", "MarboloOK 2 " + row + "5 Bob 3 8\nMarboloEND", OnlineReplyCorrupt, 0},
    };
    for (const ListCase& c : lists) {
        SCOPED_TRACE(c.name);
        serve(c.body);
        messages.clear();
        ASSERT_TRUE(fetchQuery(ReplayBase, OnlineListQuery));
        OnlineRow stale[1];
        OnlineRow* rows = stale;   // must be overwritten
        int32_t count = -1;
        EXPECT_EQ(readOnlineList(&rows, &count), c.reply);
        EXPECT_EQ(count, c.count);
        ASSERT_NE(rows, stale);
        EXPECT_EQ(rows != nullptr, c.reply == OnlineReplyRead);
        if (rows) {
            EXPECT_STREQ(rows[1].name, "Bob");
        }
        delete[] rows;
        EXPECT_EQ(readReplyByte(), 0);   // closed
        EXPECT_TRUE(messages.empty());
    }

    ReplayRecord* source = recordedRecord(60, "Bob");
    const std::string good = payloadLetters(*source);
    const int32_t bytes = static_cast<int32_t>(good.size() / 2);
    std::vector<uint8_t> plain;
    ASSERT_TRUE(buildReplayPayload(*source, &plain));
    plain[8] ^= 0x10;   // the recorded score, 16 off
    scrambleReplayPayload(plain.data(), plain.size());
    const std::string forged = letters(plain);
    struct DownloadCase {
        const char* name;
        std::string body;
        OnlineReply reply;
    } downloads[] = {
        {"the replay", downloadReply(bytes, good), OnlineReplyRead},
        {"30 bytes", downloadReply(30, std::string(60, 'C')), OnlineReplyServerError},
        {"forged score", downloadReply(bytes, forged), OnlineReplyCorrupt},
        {"no end word", downloadReply(bytes, good, "MarboloOK"), OnlineReplyServerError},
    };
    for (const DownloadCase& c : downloads) {
        SCOPED_TRACE(c.name);
        serve("", c.body);
        messages.clear();
        char request[DownloadRequestSize];
        buildDownloadRequest(7, request);
        ASSERT_TRUE(fetchQuery(ReplayBase, request));
        ReplayRecord* record = source;   // must be overwritten
        EXPECT_EQ(readDownloadedReplay(&record), c.reply);
        EXPECT_EQ(record != nullptr, c.reply == OnlineReplyRead);
        if (record) {
            EXPECT_EQ(record->score, source->score);
            freeReplay(record);
        }
        EXPECT_EQ(readReplyByte(), 0);
        EXPECT_TRUE(messages.empty());
    }
    freeReplay(source);
}

}   // namespace

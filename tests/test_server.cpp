// The server's exchanges called in-process: main paths and refusals, on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/store.h"
#include "test_server_support.h"

namespace {

struct Backend {
    const char* name;
};

class ServerExchange : public ::testing::TestWithParam<Backend> {
protected:
    ServerContext context;
    std::string folder;
    std::string database;

    void SetUp() override { openWithTop(50); }

    void TearDown() override {
        closeStore(context.store);
        context.store = nullptr;
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }

    bool postgres() const { return std::string(GetParam().name) == "postgres"; }

    void openWithTop(int top) {
        if (database.empty()) {
            if (postgres()) {
                database = newPostgresDatabase();
                if (database.empty()) GTEST_SKIP() << "PostgreSQL half skipped: " << postgresCluster().why;
            } else {
                folder = makeTempFolder("server");
                database = "sqlite:" + folder + "/scores.db";
            }
        }
        closeStore(context.store);
        std::string error;
        context.store = openStore(database, 4, top, &error);
        ASSERT_NE(context.store, nullptr) << error;
        context.top = top;
        context.publicUrl = "http://127.0.0.1:8080";
    }

    Reply get(const std::string& path, const std::string& query = "") {
        RequestInfo request;
        request.path = path;
        request.query = query;
        return handleRequest(context, request);
    }
    std::vector<std::string> words(const std::string& path, const std::string& query = "") {
        return replyWords(get(path, query).body);
    }
    std::string firstWord(const std::string& path, const std::string& query) {
        std::vector<std::string> w = words(path, query);
        return w.empty() ? "" : w[0];
    }

    // The list's rows as (score, name, mode, id).
    struct Row {
        int32_t score;
        std::string name;
        int32_t mode, id;
    };
    std::vector<Row> listRows() {
        std::vector<std::string> w = words("/replays", "z=2");
        EXPECT_GE(w.size(), 3u);
        if (w.size() < 3) return {};
        EXPECT_EQ(w[0], "MarboloOK");
        const size_t n = std::stoul(w[1]);
        EXPECT_EQ(w.size(), 3 + 4 * n);
        EXPECT_EQ(w.back(), "MarboloEND");
        std::vector<Row> rows;
        for (size_t i = 0; i < n && 2 + 4 * i + 3 < w.size(); ++i) {
            rows.push_back({std::stoi(w[2 + 4 * i]), w[3 + 4 * i], std::stoi(w[4 + 4 * i]), std::stoi(w[5 + 4 * i])});
        }
        return rows;
    }
};

// The score reply, parsed as the game reads it.
struct ScoreReply {
    bool ok = false;
    int32_t place[3] = {};
    std::vector<std::vector<std::string>> rows[3];
};

ScoreReply parseScores(const std::vector<std::string>& w) {
    ScoreReply r;
    size_t i = 0;
    if (w.empty() || w[i++] != "MarboloOK") return r;
    for (int mode = 0; mode < 3; ++mode) {
        if (i + 2 > w.size()) return r;
        r.place[mode] = std::stoi(w[i++]);
        const int n = std::stoi(w[i++]);
        for (int k = 0; k < n; ++k) {
            if (i + 3 > w.size()) return r;
            r.rows[mode].push_back({w[i], w[i + 1], w[i + 2]});
            i += 3;
        }
    }
    r.ok = i + 1 == w.size() && w[i] == "MarboloEND";
    return r;
}

TEST_P(ServerExchange, DirectoryNamesBothBases) {
    EXPECT_EQ(words("/games/data/zovezaruv.htm"),
              (std::vector<std::string>{"http://127.0.0.1:8080/replays", "http://127.0.0.1:8080/scores"}));
}

TEST_P(ServerExchange, ScoresKeepTheBestEverAndRankTiesByWhoCameFirst) {
    ScoreReply ann = parseScores(words("/scores", scoreQuery("Ann", 500, 0, 70, 11)));
    ASSERT_TRUE(ann.ok);
    EXPECT_EQ(ann.place[0], 0);
    ASSERT_EQ(ann.rows[0].size(), 1u);
    EXPECT_EQ(ann.rows[0][0], (std::vector<std::string>{"0", "500", "Ann"}));
    EXPECT_TRUE(ann.rows[1].empty());   // a score of 0 is not entered

    // Bob reaches the same Standard score later: he ranks after Ann.
    ScoreReply bob = parseScores(words("/scores", scoreQuery("Bob", 500, 30, 90, 22)));
    ASSERT_TRUE(bob.ok);
    EXPECT_EQ(bob.place[0], 1);
    EXPECT_EQ(bob.place[1], 0);
    EXPECT_EQ(bob.place[2], 0);
    ASSERT_EQ(bob.rows[0].size(), 2u);
    EXPECT_EQ(bob.rows[0][1], (std::vector<std::string>{"1", "500", "Bob"}));
    EXPECT_EQ(bob.rows[2][0], (std::vector<std::string>{"0", "90", "Bob"}));
    EXPECT_EQ(bob.rows[2][1], (std::vector<std::string>{"1", "70", "Ann"}));

    // Ann sends lower scores later (a new installation...): her best ever stays; a better one moves her up.
    ScoreReply again = parseScores(words("/scores", scoreQuery("Ann", 10, 0, 95, 11)));
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.place[0], 0);
    EXPECT_EQ(again.rows[0][0], (std::vector<std::string>{"0", "500", "Ann"}));
    EXPECT_EQ(again.place[2], 0);
    EXPECT_EQ(again.rows[2][0], (std::vector<std::string>{"0", "95", "Ann"}));
    // A player without a score in a mode is placed after everyone with the same (zero) or higher score.
    EXPECT_EQ(again.place[1], 1);
}

TEST_P(ServerExchange, ScoreTableShowsTheTopRowsOnly) {
    openWithTop(3);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(firstWord("/scores", scoreQuery("P" + std::to_string(i), 100 + i, 0, 0, 100 + i)), "MarboloOK");
    }
    ScoreReply low = parseScores(words("/scores", scoreQuery("Low", 1, 0, 0, 7)));
    ASSERT_TRUE(low.ok);
    EXPECT_EQ(low.place[0], 5);
    ASSERT_EQ(low.rows[0].size(), 3u);
    EXPECT_EQ(low.rows[0][0][2], "P4");
    EXPECT_EQ(low.rows[0][2][2], "P2");
}

TEST_P(ServerExchange, ScoreRequestsAreRefused) {
    ASSERT_EQ(firstWord("/scores", scoreQuery("Owner", 5, 5, 5, 1234)), "MarboloOK");
    const std::string good = scoreQuery("Cleo", 10, 20, 30, 99);
    const struct {
        const char* why;
        std::string query;
    } cases[] = {
        {"forged check value", scoreQuery("Cleo", 10, 20, 30, 99, 1)},
        {"nickname of another owner", scoreQuery("Owner", 5, 5, 5, 4321)},
        {"score above a million", scoreQuery("Cleo", 1000001, 0, 0, 99)},
        {"negative score", scoreQuery("Cleo", -5, 0, 0, 99)},
        {"nickname of 16 characters", scoreQuery("ABCDEFGHIJKLMNOP", 1, 1, 1, 99)},
        {"empty nickname", scoreQuery("", 1, 1, 1, 99)},
        {"nickname with a blank", "a=A%20B&b=1&c=1&d=1&e=1&f=1&rand=1"},
        {"nickname with punctuation", "a=Ann!&b=1&c=1&d=1&e=1&f=1&rand=1"},
        {"missing key", "a=Cleo&b=1&c=1&d=1&e=1&f=1"},
        {"unknown key", good + "&x=1"},
        {"key given twice", good + "&c=10"},
        {"number with a sign", "a=Cleo&b=1&c=+1&d=1&e=1&f=1&rand=1"},
        {"number too long", "a=Cleo&b=1&c=00000000001&d=1&e=1&f=1&rand=1"},
        {"trailing ampersand", good + "&"},
        {"empty query", ""},
    };
    for (const auto& c : cases) {
        Reply reply = get("/scores", c.query);
        EXPECT_EQ(reply.status, 200) << c.why;
        EXPECT_EQ(replyWords(reply.body)[0], "MarboloNO") << c.why;
        EXPECT_FALSE(reply.note.empty()) << c.why;
    }
    EXPECT_EQ(firstWord("/scores", good), "MarboloOK");
    EXPECT_EQ(parseScores(words("/scores", scoreQuery("Owner", 5, 5, 5, 1234))).rows[0].size(), 2u);
}

TEST_P(ServerExchange, UploadListDownloadRoundTrip) {
    TestReplay game = recordedPrefix(500, "Zed", 0xDEADBEEF);
    ASSERT_EQ(game.record.score, RecordedGameScore);
    const std::string letters = uploadLetters(game.record);
    EXPECT_EQ(letters.size(), 2080u);
    EXPECT_EQ(firstWord("/replays", uploadQuery(fieldsOf(game.record), letters)), "MarboloOK");

    std::vector<Row> rows = listRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].score, RecordedGameScore);
    EXPECT_EQ(rows[0].name, "Zed");
    EXPECT_EQ(rows[0].mode, RecordedGameMode);

    std::vector<std::string> w = words("/replays", downloadQuery(rows[0].id, 12345));
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], "MarboloOK");
    EXPECT_EQ(decodeByteCount(std::stoi(w[1])), 1040);
    EXPECT_EQ(w[2], letters);
    EXPECT_EQ(w[3], "MarboloEND");
    std::vector<uint8_t> bytes = bytesOf(w[2]);
    unscrambleReplayPayload(bytes.data(), bytes.size());
    ReplayRecord* back = nullptr;
    ASSERT_EQ(parseReplayPayload(bytes.data(), bytes.size(), &back), PayloadOk);
    EXPECT_EQ(back->entryCount, 500);
    EXPECT_EQ(std::memcmp(back->entries, recordedGameMoves, 1000), 0);
    freeReplay(back);

    // The same replay sent again (a retry) is kept once.
    EXPECT_EQ(firstWord("/replays", uploadQuery(fieldsOf(game.record), letters)), "MarboloOK");
    EXPECT_EQ(listRows().size(), 1u);
}

TEST_P(ServerExchange, UploadsAreRefused) {
    TestReplay owned = recordedPrefix(40, "Owned", 777);
    ASSERT_EQ(firstWord("/replays", uploadQuery(owned.record)), "MarboloOK");

    TestReplay game = recordedPrefix(120, "Vic", 4242);
    const UploadFields f = fieldsOf(game.record);
    const std::string letters = uploadLetters(game.record);

    TestReplay illegal = game;
    illegal.entries[60] = packMove(0, 0, 0, 0);   // a move onto its own cell
    TestReplay tooHigh = game;
    tooHigh.record.score += 1;
    TestReplay tooShort = recordedPrefix(2, "Vic", 4242);
    TestReplay foreign = recordedPrefix(120, "Owned", 4242);

    // 501 entries: the header says 501, the entries are there.
    std::vector<uint8_t> long501;
    {
        TestReplay full = recordedPrefix(500, "Vic", 4242);
        buildReplayPayload(full.record, &long501);
        long501.resize(long501.size() - 4);
        long501.push_back(0x44);   // one more move and its padding
        long501.push_back(0x84);
        long501.push_back(0);
        long501.push_back(0);
        long501.insert(long501.end(), {'V', 'A', 'D', 'O'});
        const int32_t count = 501;
        std::memcpy(long501.data() + 4, &count, 4);
        scrambleReplayPayload(long501.data(), long501.size());
    }
    std::vector<uint8_t> badTrailer;
    buildReplayPayload(game.record, &badTrailer);
    badTrailer[badTrailer.size() - 1] = 'I';
    scrambleReplayPayload(badTrailer.data(), badTrailer.size());
    std::vector<uint8_t> unscrambled;
    buildReplayPayload(game.record, &unscrambled);

    UploadFields otherScore = f, otherName = f, otherOwner = f, otherMode = f;
    otherScore.score += 10;
    otherName.nickname = "Vicky";
    otherOwner.owner += 1;
    otherMode.mode = 0;
    UploadFields tooHighFields = fieldsOf(tooHigh.record);

    const struct {
        const char* why;
        std::string query;
    } cases[] = {
        {"forged check value", uploadQuery(f, letters, 1)},
        {"wrong trailer", uploadQuery(f, lettersOf(badTrailer))},
        {"not scrambled", uploadQuery(f, lettersOf(unscrambled))},
        {"header score differs", uploadQuery(otherScore, letters)},
        {"header nickname differs", uploadQuery(otherName, letters)},
        {"header owner differs", uploadQuery(otherOwner, letters)},
        {"header mode differs", uploadQuery(otherMode, letters)},
        {"illegal move", uploadQuery(illegal.record)},
        {"score one point too high", uploadQuery(tooHighFields, uploadLetters(tooHigh.record))},
        {"501 entries", uploadQuery(f, lettersOf(long501))},
        {"2 entries", uploadQuery(tooShort.record)},
        {"oversized payload", uploadQuery(f, letters + std::string(2082 - letters.size(), 'A'))},
        {"odd letter count", uploadQuery(f, letters + "A")},
        {"letter beyond P", uploadQuery(f, letters.substr(0, 10) + "Q" + letters.substr(11))},
        {"lower-case letters", uploadQuery(f, letters.substr(0, 10) + "a" + letters.substr(11))},
        {"digits in the payload", uploadQuery(f, letters.substr(0, 10) + "1" + letters.substr(11))},
        {"percent escape", uploadQuery(f, letters.substr(0, 10) + "%41" + letters.substr(11))},
        {"extra padding words", uploadQuery(f, letters + "AAAAAAAA")},
        {"nickname of another owner", uploadQuery(foreign.record)},
        {"missing payload", "z=1&a=1&b=Vic&c=1&d=0&e=1"},
        {"unknown exchange", "z=4"},
        {"list with extra keys", "z=2&a=1"},
    };
    for (const auto& c : cases) {
        Reply reply = get("/replays", c.query);
        const std::vector<std::string> w = replyWords(reply.body);
        ASSERT_FALSE(w.empty()) << c.why;
        EXPECT_EQ(w[0], "MarboloNO") << c.why;
        EXPECT_FALSE(reply.note.empty()) << c.why;
        EXPECT_EQ(reply.note.find(letters.substr(0, 20)), std::string::npos) << c.why;
    }
    ASSERT_EQ(listRows().size(), 1u);
    EXPECT_EQ(firstWord("/replays", uploadQuery(f, letters)), "MarboloOK");
    EXPECT_EQ(listRows().size(), 2u);
}

TEST_P(ServerExchange, FullTopTableKeepsOnlyTheBest) {
    openWithTop(3);
    const std::vector<int> moves = prefixesWithDistinctScores(6);
    ASSERT_EQ(moves.size(), 6u);
    // The middle three first, then a lower one (refused), then the two higher ones (each trims the lowest).
    for (int i : {2, 3, 4}) {
        TestReplay t = recordedPrefix(moves[i], ("M" + std::to_string(i)).c_str(), 500 + i);
        ASSERT_EQ(firstWord("/replays", uploadQuery(t.record)), "MarboloOK") << i;
    }
    TestReplay lower = recordedPrefix(moves[1], "M1", 501);
    EXPECT_EQ(firstWord("/replays", uploadQuery(lower.record)), "MarboloNO");
    // A tie with the lowest kept one ranks after it, so it does not fit either.
    TestReplay tie = recordedPrefix(moves[2], "Tie", 900);
    EXPECT_EQ(firstWord("/replays", uploadQuery(tie.record)), "MarboloNO");
    for (int i : {5, 0}) {
        TestReplay t = recordedPrefix(moves[i], ("M" + std::to_string(i)).c_str(), 500 + i);
        EXPECT_EQ(firstWord("/replays", uploadQuery(t.record)), i == 5 ? "MarboloOK" : "MarboloNO") << i;
    }
    std::vector<Row> rows = listRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "M5");
    EXPECT_EQ(rows[1].name, "M4");
    EXPECT_EQ(rows[2].name, "M3");
    // The trimmed replay can no longer be downloaded.
    EXPECT_EQ(firstWord("/replays", downloadQuery(1, 77)), "MarboloNO");
}

TEST_P(ServerExchange, DownloadsAreRefused) {
    TestReplay game = recordedPrefix(30, "Dee", 5);
    ASSERT_EQ(firstWord("/replays", uploadQuery(game.record)), "MarboloOK");
    const int32_t id = listRows().at(0).id;
    ASSERT_EQ(firstWord("/replays", downloadQuery(id, 0)), "MarboloOK");
    ASSERT_EQ(firstWord("/replays", downloadQuery(id, DownloadBound - 1)), "MarboloOK");
    const struct {
        const char* why;
        std::string query;
    } cases[] = {
        {"forged check value", downloadQuery(id, 321, 1)},
        {"unknown id", downloadQuery(id + 1000, 321)},
        {"r at the bound", downloadQuery(id, DownloadBound)},
        {"negative r", "z=3&a=" + std::to_string(id) + "&b=-1&c=1"},
        {"missing check", "z=3&a=1&b=1"},
        {"id zero", downloadQuery(0, 5)},
    };
    for (const auto& c : cases) EXPECT_EQ(firstWord("/replays", c.query), "MarboloNO") << c.why;
}

TEST_P(ServerExchange, ConcurrentUploadsAndScoresNeverOverfillTheTable) {
    openWithTop(5);
    const std::vector<int> moves = prefixesWithDistinctScores(24);
    ASSERT_EQ(moves.size(), 24u);
    std::vector<TestReplay> games;
    for (size_t i = 0; i < moves.size(); ++i) {
        games.push_back(recordedPrefix(moves[i], ("C" + std::to_string(i)).c_str(), 1000 + static_cast<uint32_t>(i)));
    }
    std::vector<std::string> queries;
    for (const TestReplay& g : games) queries.push_back(uploadQuery(g.record));
    std::atomic<int> next{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = next++; i < static_cast<int>(queries.size()); i = next++) {
                RequestInfo request;
                request.path = "/replays";
                request.query = queries[i];
                const std::string word = replyWords(handleRequest(context, request).body).at(0);
                if (word != "MarboloOK" && word != "MarboloNO") ++failures;
                RequestInfo scores;
                scores.path = "/scores";
                const std::string q = scoreQuery("S" + std::to_string(t), i, 0, 0, t);
                scores.query = q;
                if (replyWords(handleRequest(context, scores).body).at(0) != "MarboloOK") ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    std::vector<Row> rows = listRows();
    ASSERT_EQ(rows.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rows[i].name, "C" + std::to_string(23 - i));
    ScoreReply table = parseScores(words("/scores", scoreQuery("Late", 0, 0, 0, 5)));
    ASSERT_TRUE(table.ok);
    EXPECT_EQ(table.rows[0].size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerExchange, ::testing::Values(Backend{"sqlite"}, Backend{"postgres"}),
                         [](const ::testing::TestParamInfo<Backend>& info) { return std::string(info.param.name); });

TEST(ServerPieces, QuerySplittingIsStrict) {
    QueryPair pairs[8];
    int count = 0;
    EXPECT_TRUE(splitQuery("a=1&b=Xy-2", pairs, 8, &count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(pairs[1].value, "Xy-2");
    EXPECT_TRUE(splitQuery("", pairs, 8, &count));
    EXPECT_EQ(count, 0);
    for (const char* bad : {"a", "=1", "a=1&&b=2", "a=1&a=2", "A=1", "a=%41", "a=1+2", "a=1;b=2", "a=b=c", "a=1&",
                            "a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9", "a=\xc3\xa9"}) {
        EXPECT_FALSE(splitQuery(bad, pairs, 8, &count)) << bad;
    }
    EXPECT_FALSE(splitQuery("f=" + std::string(MaxQueryLength, 'A'), pairs, 8, &count));
}

TEST(ServerPieces, NumbersAndNicknames) {
    int64_t v = 0;
    EXPECT_TRUE(parseDecimal("-2147483648", INT32_MIN, INT32_MAX, &v));
    EXPECT_EQ(v, INT32_MIN);
    EXPECT_TRUE(parseDecimal("1000000", 0, 1000000, &v));
    for (const char* bad : {"", "-", "1000001", "-1", "+1", "1e3", " 1", "2147483648", "99999999999", "0x10"}) {
        EXPECT_FALSE(parseDecimal(bad, bad[0] == '2' ? INT32_MIN : 0, bad[0] == '2' ? INT32_MAX : 1000000, &v)) << bad;
    }
    EXPECT_TRUE(validNickname("AnnLee2"));
    EXPECT_TRUE(validNickname("ABCDEFGHIJKLMNO"));
    for (const char* bad : {"", "ABCDEFGHIJKLMNOP", "Ann Lee", "Ann<b>", "\xc3\xa9t\xc3\xa9", "a-b"}) {
        EXPECT_FALSE(validNickname(bad)) << bad;
    }
    EXPECT_EQ(escapeHtml("<a href=\"x\">&'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
}

}  // namespace

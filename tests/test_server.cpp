// SPDX-License-Identifier: GPL-3.0-or-later
// The server's exchanges called in-process: main paths and refusals, on SQLite and on PostgreSQL.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <sqlite3.h>
#include <thread>

#include "server/admin.h"
#include "server/standin.h"
#include "server/store.h"
#include "server/walgather.h"
#include "server/webroot.h"
#include "test_server_support.h"

namespace {

// The tests send requests straight to handleRequest() on a ServerContext, once per backend, and
// read the text replies back as words. openWithTop() creates the database on its first call and
// reopens the same one later, so it serves both to change the table size and to act as a restart.
// The games are prefixes of one recorded game, which gives genuine scores of different heights. A
// typical test uploads some, then compares the replay list, the score table and downloads. Score
// requests only claim a score and a place, while rows come from verified uploads. Later tests open
// further stores on the same database or edit it through execOn().
struct Backend {
    // Compared by postgres() to choose the database, and also used as the suffix of the test
    // names.
    const char* name;
};

class ServerExchange : public ::testing::TestWithParam<Backend> {
protected:
    ServerContext context;
    std::string folder;
    std::string database;

    void SetUp() override { openWithTop(50); }

    // The store is closed before its folder is deleted, since the SQLite file lies in there. The
    // folder name stays empty on PostgreSQL, where there is nothing to delete.
    void TearDown() override {
        closeStore(context.store);
        context.store = nullptr;
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }

    bool postgres() const { return std::string(GetParam().name) == "postgres"; }

    void openWithTop(int top) {
        // Only the first call makes a database. A test that has set the name itself gets that
        // database opened instead, which the upgrade test relies on.
        if (database.empty()) {
            if (postgres()) {
                database = newPostgresDatabase();
                // GTEST_SKIP leaves only this function, but when SetUp made the call, gtest then
                // does not run the test body.
                if (database.empty()) GTEST_SKIP() << "PostgreSQL half skipped: " << postgresCluster().why;
            } else {
                folder = makeTempFolder("server");
                database = "sqlite:" + folder + "/scores.db";
            }
        }
        // The earlier store goes first, so the new one can carry nothing over but what is in the
        // database.
        closeStore(context.store);
        std::string error;
        context.store = openStore(database, 4, top, &error);
        ASSERT_NE(context.store, nullptr) << error;
        // The context has its own copy of the table size, which must match the one the store was
        // opened with.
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
        // An empty reply gives an empty word, so the comparison in the test fails instead of the
        // index running past the end.
        return w.empty() ? "" : w[0];
    }

    // The list's rows as (score, name, mode, id).
    struct Row {
        int32_t score;
        std::string name;
        int32_t mode, id;
    };
    // Asks for the list and checks its frame: MarboloOK, the row count n, four words per row and
    // MarboloEND, so 3 + 4n words, or 11 for two rows. The checks are EXPECT ones because the
    // ASSERT macros cannot be used in a function that returns a value.
    std::vector<Row> listRows() {
        std::vector<std::string> w = words("/replays", "z=2");
        EXPECT_GE(w.size(), 3u);
        if (w.size() < 3) return {};
        EXPECT_EQ(w[0], "MarboloOK");
        const size_t n = std::stoul(w[1]);
        EXPECT_EQ(w.size(), 3 + 4 * n);
        EXPECT_EQ(w.back(), "MarboloEND");
        std::vector<Row> rows;
        // 2 + 4i + 3 is the index of row i's last word. Checking it keeps a reply shorter than its
        // count claims from being read past its end.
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

// Reads MarboloOK and then, for each of three modes, a place, a row count and that many rows. A
// reply that breaks off returns early with ok still false, though rows read so far stay in the
// result.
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
    // The end word must be the last one, so surplus words fail too. In "MarboloOK 0 1 0 50 Ann 0 0
    // 0 0 MarboloEND" the loop stops at i = 10 of 11 words, and ok becomes true.
    r.ok = i + 1 == w.size() && w[i] == "MarboloEND";
    return r;
}

TEST_P(ServerExchange, DirectoryNamesBothBases) {
    EXPECT_EQ(words("/games/data/zovezaruv.htm"),
              (std::vector<std::string>{"http://127.0.0.1:8080/replays", "http://127.0.0.1:8080/scores"}));
}

constexpr int M = RecordedGameMode;   // the recorded game's mode: the one mode uploads can reach here

// Like prefixesWithDistinctScores, without the prefixes that score nothing (a score of 0 is no row).
std::vector<int> scoringPrefixes(int count) {
    // One more than needed is requested: the scores are distinct, so at most one of them is 0, and
    // dropping it still leaves enough. Tests depend on the result running from the lowest score to
    // the highest.
    std::vector<int> all = prefixesWithDistinctScores(count + 1), moves;
    for (int k : all) {
        if (recordedScores()[k] > 0 && static_cast<int>(moves.size()) < count) moves.push_back(k);
    }
    return moves;
}

// The claims of a score request with the given best in the recorded game's mode.
std::string claim(const std::string& nickname, int32_t best, uint32_t owner) {
    int32_t s[3] = {0, 0, 0};
    // The other two modes claim 0, so just the place and rows of mode M are of interest in the
    // reply.
    s[M] = best;
    return scoreQuery(nickname, s[0], s[1], s[2], owner);
}

TEST_P(ServerExchange, ForgedScoreRequestsNeverBecomeRows) {
    // The right check value and a million in every mode, but no game behind it.
    ScoreReply cheat = parseScores(words("/scores", scoreQuery("Cheater", 1000000, 1000000, 1000000, 66)));
    ASSERT_TRUE(cheat.ok);
    for (int mode = 0; mode < 3; ++mode) EXPECT_TRUE(cheat.rows[mode].empty()) << mode;

    TestReplay ann = recordedPrefix(300, "Ann", 11);
    ASSERT_EQ(words("/replays", uploadQuery(ann.record)),
              (std::vector<std::string>{"MarboloOK", "world", "best", "kept"}));
    cheat = parseScores(words("/scores", scoreQuery("Cheater", 1000000, 1000000, 1000000, 66)));
    // A million beats Ann's verified score, so the claim is placed at 0, yet the table's row 0 is
    // still Ann's.
    ASSERT_TRUE(cheat.ok);
    // The claim is only placed for the one who sent it: first, and no row of its own.
    EXPECT_EQ(cheat.place[M], 0);
    ASSERT_EQ(cheat.rows[M].size(), 1u);
    EXPECT_EQ(cheat.rows[M][0], (std::vector<std::string>{"0", std::to_string(ann.record.score), "Ann"}));
    for (int mode = 0; mode < 3; ++mode) {
        if (mode != M) {
            EXPECT_TRUE(cheat.rows[mode].empty()) << mode;
        }
    }
    // Nobody else sees the claim either, and the page does not show it.
    ScoreReply viewer = parseScores(words("/scores", claim("Viewer", 0, 5)));
    ASSERT_TRUE(viewer.ok);
    EXPECT_EQ(viewer.rows[M].size(), 1u);
    EXPECT_EQ(viewer.place[M], 1);
    EXPECT_EQ(get("/").body.find("Cheater"), std::string::npos);
    // The request did claim the nickname for its owner code, as the first request under a nickname does.
    TestReplay taken = recordedPrefix(20, "Cheater", 67);
    EXPECT_EQ(get("/replays", uploadQuery(taken.record)).body, std::string("MarboloNO\n") + NicknameTakenReason + "\n");
}

TEST_P(ServerExchange, WorldRowsKeepEachVerifiedBestAndRankTiesByWhoCameFirst) {
    const std::vector<int> moves = scoringPrefixes(4);
    ASSERT_EQ(moves.size(), 4u);
    TestReplay ann = recordedPrefix(moves[2], "Ann", 11);
    ASSERT_EQ(firstWord("/replays", uploadQuery(ann.record)), "MarboloOK");
    // Bob reaches the same score later: he ranks after Ann.
    TestReplay bob = recordedPrefix(moves[2], "Bob", 22);
    ASSERT_EQ(firstWord("/replays", uploadQuery(bob.record)), "MarboloOK");
    const std::string high = std::to_string(ann.record.score);
    // Bob's score equals Ann's, so one row stands before his and his place is 1.
    ScoreReply b = parseScores(words("/scores", claim("Bob", bob.record.score, 22)));
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.place[M], 1);
    ASSERT_EQ(b.rows[M].size(), 2u);
    EXPECT_EQ(b.rows[M][0], (std::vector<std::string>{"0", high, "Ann"}));
    EXPECT_EQ(b.rows[M][1], (std::vector<std::string>{"1", high, "Bob"}));

    // A lower game later leaves Ann's row as it is; her place stays first whatever she claims below it.
    TestReplay lower = recordedPrefix(moves[0], "Ann", 11);
    EXPECT_EQ(words("/replays", uploadQuery(lower.record)),
              (std::vector<std::string>{"MarboloOK", "world", "best", "stands"}));
    // Ann claims 0 here and is still first, because her stored row counts and not the smaller
    // claim.
    ScoreReply a = parseScores(words("/scores", claim("Ann", 0, 11)));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.place[M], 0);
    EXPECT_EQ(a.rows[M][0], (std::vector<std::string>{"0", high, "Ann"}));
    // A player without a game in a mode is placed after everyone who has one.
    EXPECT_EQ(parseScores(words("/scores", claim("Nobody", 0, 1))).place[M], 2);

    // Bob's better game moves him up; his old game is no longer a row's proof, and it is still listed.
    TestReplay better = recordedPrefix(moves[3], "Bob", 22);
    ASSERT_EQ(firstWord("/replays", uploadQuery(better.record)), "MarboloOK");
    b = parseScores(words("/scores", claim("Bob", better.record.score, 22)));
    EXPECT_EQ(b.place[M], 0);
    ASSERT_EQ(b.rows[M].size(), 2u);
    EXPECT_EQ(b.rows[M][0][2], "Bob");
    EXPECT_EQ(b.rows[M][0][1], std::to_string(better.record.score));
    EXPECT_EQ(b.rows[M][1][2], "Ann");
    // A claim above the verified best is placed as a claim: behind every equal verified score.
    EXPECT_EQ(parseScores(words("/scores", claim("Ann", better.record.score, 11))).place[M], 1);
    // One point more than Bob's verified score puts nobody before her, so the same player moves
    // from place 1 to place 0 by the claim alone.
    EXPECT_EQ(parseScores(words("/scores", claim("Ann", better.record.score + 1, 11))).place[M], 0);
}

TEST_P(ServerExchange, ScoreTableShowsTheTopRowsOnly) {
    openWithTop(3);
    const std::vector<int> moves = scoringPrefixes(5);
    // The games arrive from lowest to highest, each under a new nickname and owner code, so each
    // one becomes its player's row.
    for (int i = 0; i < 5; ++i) {
        TestReplay t = recordedPrefix(moves[i], ("P" + std::to_string(i)).c_str(), 100 + i);
        ASSERT_EQ(replyWords(get("/replays", uploadQuery(t.record)).body).back(), "kept") << i;
    }
    ScoreReply low = parseScores(words("/scores", claim("Low", 1, 7)));
    ASSERT_TRUE(low.ok);
    // The place counts all five rows although only three are shown. A claim of 1 is behind every
    // one of them, even a row that scored just 1.
    EXPECT_EQ(low.place[M], 5);
    ASSERT_EQ(low.rows[M].size(), 3u);
    EXPECT_EQ(low.rows[M][0][2], "P4");
    // Rows 0 to 2 are P4, P3 and P2; P1 and P0 have been pushed out of sight.
    EXPECT_EQ(low.rows[M][2][2], "P2");
}

TEST_P(ServerExchange, ScoreRequestsAreRefused) {
    TestReplay owned = recordedPrefix(30, "Owner", 1234);
    ASSERT_EQ(firstWord("/replays", uploadQuery(owned.record)), "MarboloOK");
    // The request that the cases below spoil in different ways. It is sent unchanged afterwards.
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
        // A refusal is still an HTTP success: the game learns of it from the first word of the
        // body, while the note carries the reason on the server's side.
        EXPECT_EQ(reply.status, 200) << c.why;
        EXPECT_EQ(replyWords(reply.body)[0], "MarboloNO") << c.why;
        EXPECT_FALSE(reply.note.empty()) << c.why;
    }
    // The nickname's refusal names its reason on the second line, for the game to say so.
    EXPECT_EQ(get("/scores", scoreQuery("Owner", 5, 5, 5, 4321)).body,
              std::string("MarboloNO\n") + NicknameTakenReason + "\n");
    // The unspoiled request passes, which shows that the fields it shares with the refused ones
    // were acceptable.
    EXPECT_EQ(firstWord("/scores", good), "MarboloOK");
    ScoreReply mine = parseScores(words("/scores", claim("Owner", owned.record.score, 1234)));
    ASSERT_TRUE(mine.ok);
    // The accepted claim for Cleo added no row; the one row is Owner's, from the uploaded game.
    EXPECT_EQ(mine.rows[M].size(), 1u);
}

TEST_P(ServerExchange, UploadListDownloadRoundTrip) {
    TestReplay game = recordedPrefix(500, "Zed", 0xDEADBEEF);
    ASSERT_EQ(game.record.score, RecordedGameScore);
    const std::string letters = uploadLetters(game.record);
    // Two letters carry one byte, so 2080 letters are 1040 bytes: 500 moves of two bytes each make
    // 1000, and the other 40 are the header and the trailer.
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
    // The count is sent in an encoded form and has to be decoded before it can be compared with
    // the byte size.
    EXPECT_EQ(decodeByteCount(std::stoi(w[1])), 1040);
    EXPECT_EQ(w[2].size(), letters.size());
    EXPECT_EQ(w[3], "MarboloEND");
    // The way back mirrors the upload: letters to bytes, then unscrambling in place, then parsing.
    // The parser would not accept bytes that are still scrambled.
    std::vector<uint8_t> bytes = bytesOf(w[2]);
    unscrambleReplayPayload(bytes.data(), bytes.size());
    // The parser allocates the record and hands it over. It is released with freeReplay() only
    // after the last request that uses its owner code.
    ReplayRecord* back = nullptr;
    ASSERT_EQ(parseReplayPayload(bytes.data(), bytes.size(), &back), PayloadOk);
    EXPECT_EQ(back->entryCount, 500);
    // 500 moves of two bytes are 1000 bytes, so this compares the complete game.
    EXPECT_EQ(std::memcmp(back->entries, recordedGameMoves, 1000), 0);
    // Everything but the owner code comes back: it stays on the server, a keyed stand-in goes out.
    EXPECT_NE(back->ownerCode, 0xDEADBEEFu);
    uint64_t key[2];
    storeSecret(context.store, key);
    EXPECT_EQ(back->ownerCode, ownerStandIn(key, 0xDEADBEEFu));
    EXPECT_EQ(back->score, RecordedGameScore);
    EXPECT_STREQ(back->nickname, "Zed");
    EXPECT_EQ(verifyReplay(*back), ReplayValid);
    // The stand-in does not speak for the owner: the same game under it is refused, the nickname is Zed's.
    Reply stolen = get("/replays", uploadQuery(*back));
    EXPECT_EQ(stolen.body, std::string("MarboloNO\n") + NicknameTakenReason + "\n");
    EXPECT_EQ(firstWord("/scores", scoreQuery("Zed", 1, 1, 1, back->ownerCode)), "MarboloNO");
    freeReplay(back);
    // The key is the database's: the same after a restart, so the stand-in is too.
    openWithTop(50);
    uint64_t again[2];
    storeSecret(context.store, again);
    EXPECT_EQ(again[0], key[0]);
    EXPECT_EQ(again[1], key[1]);
    // The random number differs from the first download (7 instead of 12345), but the payload must
    // be the same letter for letter.
    EXPECT_EQ(words("/replays", downloadQuery(rows[0].id, 7))[2], w[2]);

    // The same replay sent again (a retry) is kept once.
    EXPECT_EQ(firstWord("/replays", uploadQuery(fieldsOf(game.record), letters)), "MarboloOK");
    // The count stays at one: an identical upload is accepted without making a second list entry.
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
    // The query is later built from this same record, so header and fields agree, and only
    // replaying the moves can reveal the extra point.
    TestReplay tooHigh = game;
    tooHigh.record.score += 1;
    // Two moves are too few for an upload, even though the game itself is genuine.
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
        // The entry count sits at byte 4 of the header. It has to be changed before scrambling,
        // because afterwards the bytes at that position no longer hold the plain number.
        std::memcpy(long501.data() + 4, &count, 4);
        scrambleReplayPayload(long501.data(), long501.size());
    }
    std::vector<uint8_t> badTrailer;
    buildReplayPayload(game.record, &badTrailer);
    // Only the last trailer byte is changed, and the payload is then scrambled as usual, so
    // everything before it is still well formed.
    badTrailer[badTrailer.size() - 1] = 'I';
    scrambleReplayPayload(badTrailer.data(), badTrailer.size());
    std::vector<uint8_t> unscrambled;
    buildReplayPayload(game.record, &unscrambled);

    // These copies change one field of the query each, while the payload keeps the original
    // header. The upload must be refused because the two disagree.
    UploadFields otherScore = f, otherName = f, otherOwner = f, otherMode = f;
    otherScore.score += 10;
    otherName.nickname = "Vicky";
    otherOwner.owner += 1;
    otherMode.mode = 0;
    UploadFields tooHighFields = fieldsOf(tooHigh.record);

    // The fixed limits are approached closely: 2082 letters is one byte more than the 2080 of a
    // full game, and a single added letter leaves half a byte. The altered letters sit at position
    // 10, with the length kept except for the percent escape.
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
        // The note must not repeat the payload; its first 20 letters stand for the rest in this
        // check.
        EXPECT_EQ(reply.note.find(letters.substr(0, 20)), std::string::npos) << c.why;
    }
    ASSERT_EQ(listRows().size(), 1u);
    // The unchanged game of Vic is accepted after all the refusals, so none of them had used up
    // the nickname or stored the game.
    EXPECT_EQ(firstWord("/replays", uploadQuery(f, letters)), "MarboloOK");
    EXPECT_EQ(listRows().size(), 2u);
}

TEST_P(ServerExchange, FullTopTableListsOnlyTheBestAndKeepsEveryRowsProof) {
    openWithTop(3);
    const std::vector<int> moves = scoringPrefixes(6);
    ASSERT_EQ(moves.size(), 6u);
    // The middle three first, then a lower one, then the two higher ones (each pushes the lowest out).
    for (int i : {2, 3, 4}) {
        TestReplay t = recordedPrefix(moves[i], ("M" + std::to_string(i)).c_str(), 500 + i);
        ASSERT_EQ(firstWord("/replays", uploadQuery(t.record)), "MarboloOK") << i;
    }
    // Not listed, but it is M1's first verified game: it becomes M1's row.
    TestReplay lower = recordedPrefix(moves[1], "M1", 501);
    // The two halves of the answer are independent: MarboloNO concerns the list of replays, while
    // "kept" says that the world table took the game.
    EXPECT_EQ(words("/replays", uploadQuery(lower.record)),
              (std::vector<std::string>{"MarboloNO", "not", "in", "the", "top", "table", "world", "best", "kept"}));
    // A tie with the lowest listed one ranks after it, so it is not listed either.
    TestReplay tie = recordedPrefix(moves[2], "Tie", 900);
    EXPECT_EQ(firstWord("/replays", uploadQuery(tie.record)), "MarboloNO");
    // A game below the list that does not beat the player's row is refused and not kept.
    TestReplay worse = recordedPrefix(moves[0], "M1", 501);
    EXPECT_EQ(words("/replays", uploadQuery(worse.record)),
              (std::vector<std::string>{"MarboloNO", "not", "in", "the", "top", "table", "world", "best", "stands"}));
    // M5 beats the three listed games and pushes M2 off the list. M0 stays below the list but, as
    // a first game, still becomes a row.
    for (int i : {5, 0}) {
        TestReplay t = recordedPrefix(moves[i], ("M" + std::to_string(i)).c_str(), 500 + i);
        EXPECT_EQ(firstWord("/replays", uploadQuery(t.record)), i == 5 ? "MarboloOK" : "MarboloNO") << i;
    }
    std::vector<Row> rows = listRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "M5");
    EXPECT_EQ(rows[1].name, "M4");
    EXPECT_EQ(rows[2].name, "M3");
    // Every world row rests on a replay that can still be downloaded, listed or not.
    ScoreReply table = parseScores(words("/scores", claim("Look", 0, 1)));
    EXPECT_EQ(table.place[M], 7);   // M0..M5 and Tie
    for (int id = 1; id <= 7; ++id) EXPECT_EQ(firstWord("/replays", downloadQuery(id, 77)), "MarboloOK") << id;
    // M2 improves past the list's end: its earlier game proves nothing now and is gone.
    TestReplay m2 = recordedPrefix(moves[5], "M2", 502);
    EXPECT_EQ(firstWord("/replays", uploadQuery(m2.record)), "MarboloOK");
    // Id 1 was M2's first game. M5 had already taken it off the list, and with M2's better game it
    // stops being a row's proof as well, so nothing keeps it any more.
    EXPECT_EQ(firstWord("/replays", downloadQuery(1, 77)), "MarboloNO");
    EXPECT_EQ(listRows().size(), 3u);
}

TEST_P(ServerExchange, DownloadsAreRefused) {
    TestReplay game = recordedPrefix(30, "Dee", 5);
    ASSERT_EQ(firstWord("/replays", uploadQuery(game.record)), "MarboloOK");
    const int32_t id = listRows().at(0).id;
    // The lowest and the highest accepted random number are tried first, so the refusal at
    // DownloadBound below marks the exact edge.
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
    const std::vector<int> moves = scoringPrefixes(24);
    ASSERT_EQ(moves.size(), 24u);
    std::vector<TestReplay> games;
    for (size_t i = 0; i < moves.size(); ++i) {
        games.push_back(recordedPrefix(moves[i], ("C" + std::to_string(i)).c_str(), 1000 + static_cast<uint32_t>(i)));
    }
    std::vector<std::string> queries;
    for (const TestReplay& g : games) queries.push_back(uploadQuery(g.record));
    // The shared counter hands out each index once, whichever thread asks. Failures are counted
    // and checked after the join instead of being asserted inside the threads.
    std::atomic<int> next{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = next++; i < static_cast<int>(queries.size()); i = next++) {
                RequestInfo request;
                request.path = "/replays";
                request.query = queries[i];
                const std::string word = replyWords(handleRequest(context, request).body).at(0);
                // Both words are fine here: whether a game still makes the top five depends on
                // which others were stored before it.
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
    // All 24 scores differ, so the outcome does not depend on the order of arrival: C23 down to
    // C19 must be listed.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rows[i].name, "C" + std::to_string(23 - i));
    ScoreReply table = parseScores(words("/scores", scoreQuery("Late", 0, 0, 0, 5)));
    ASSERT_TRUE(table.ok);
    EXPECT_EQ(table.rows[M].size(), 5u);
    EXPECT_EQ(table.place[M], 24);   // every uploader has a row: no claim of S0..S7 is among them
}

// Mutated requests (bytes changed, cut, repeated) are answered with a refusal or a reply, never anything else.
TEST_P(ServerExchange, MutatedRequestsAreAnsweredSafely) {
    TestReplay game = recordedPrefix(80, "Mut", 3);
    const std::string seeds[][2] = {
        {"/replays", uploadQuery(game.record)},
        {"/scores", scoreQuery("Mut", 40, 50, 60, 3)},
        {"/replays", downloadQuery(1, 4)},
        {"/replays", "z=2"},
    };
    uint32_t random = 12345;
    auto next = [&random] { return random = random * 1664525u + 1013904223u; };
    const char alphabet[] = "AP0-9=&z%Qa\xff\x00";
    for (int i = 0; i < 1500; ++i) {
        const auto& seed = seeds[i % 4];
        std::string query = seed[1];
        const int edits = 1 + next() % 4;
        for (int e = 0; e < edits && !query.empty(); ++e) {
            const size_t at = next() % query.size();
            switch (next() % 4) {
                case 0:
                    query[at] = alphabet[next() % (sizeof alphabet - 1)];
                    break;
                case 1:
                    query.erase(at, 1 + next() % 8);
                    break;
                case 2:
                    query.insert(at, query.substr(at, next() % 16));
                    break;
                default:
                    query.resize(at);
                    break;
            }
        }
        Reply reply = get(seed[0], query);
        const std::vector<std::string> w = replyWords(reply.body);
        ASSERT_FALSE(w.empty()) << query;
        EXPECT_TRUE(w[0] == "MarboloOK" || w[0] == "MarboloNO") << query;
        EXPECT_EQ(reply.status, 200);
    }
    // Whatever was kept is a replay that re-plays to its score.
    for (const Row& row : listRows()) {
        std::vector<std::string> w = words("/replays", downloadQuery(row.id, 9));
        ASSERT_EQ(w.size(), 4u);
        std::vector<uint8_t> bytes = bytesOf(w[2]);
        unscrambleReplayPayload(bytes.data(), bytes.size());
        ReplayRecord* back = nullptr;
        ASSERT_EQ(parseReplayPayload(bytes.data(), bytes.size(), &back), PayloadOk);
        EXPECT_EQ(verifyReplay(*back), ReplayValid);
        freeReplay(back);
    }
}

// Runs statements on the test's database directly (the schema of an earlier server, a check of its rows).
bool execOn(const std::string& database, const std::string& sql, std::string* firstValue = nullptr) {
    if (database.rfind("sqlite:", 0) == 0) {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(database.substr(7).c_str(), &db) == SQLITE_OK;
        std::string value;
        // SQLite calls this once per row. It keeps the first value that is neither NULL nor empty
        // and returns 0, as any other result would abort the statement.
        auto keep = [](void* out, int, char** values, char**) {
            if (values[0] && static_cast<std::string*>(out)->empty()) *static_cast<std::string*>(out) = values[0];
            return 0;
        };
        ok = ok && sqlite3_exec(db, sql.c_str(), keep, &value, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        if (firstValue) *firstValue = value;
        return ok;
    }
    PGconn* pg = PQconnectdb(database.c_str());
    PGresult* r = PQexec(pg, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    // The value belongs to the PGresult, so it is copied into the string before PQclear releases
    // it.
    if (ok && firstValue) *firstValue = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    PQfinish(pg);
    return ok;
}

TEST_P(ServerExchange, UpgradeFromTheFirstSchemaKeepsEveryReplayAndShowsOnlyVerifiedRows) {
    closeStore(context.store);
    context.store = nullptr;
    if (postgres()) {
        database = newPostgresDatabase();
        if (database.empty()) GTEST_SKIP() << "PostgreSQL half skipped: " << postgresCluster().why;
    } else {
        database = "sqlite:" + folder + "/first.db";
    }
    const bool pg = postgres();
    const std::string replays =
        pg ? "CREATE TABLE replays (id serial PRIMARY KEY, mode integer NOT NULL, score integer NOT NULL, "
             "nickname text NOT NULL, owner_code bigint NOT NULL, byte_count integer NOT NULL, letters text NOT NULL)"
           : "CREATE TABLE replays (id INTEGER PRIMARY KEY AUTOINCREMENT, mode INTEGER NOT NULL, score INTEGER NOT "
             "NULL, nickname TEXT NOT NULL, owner_code INTEGER NOT NULL, byte_count INTEGER NOT NULL, letters TEXT NOT "
             "NULL)";
    ASSERT_TRUE(execOn(database, "CREATE TABLE marbolo_schema (version integer NOT NULL)"));
    ASSERT_TRUE(execOn(database, "INSERT INTO marbolo_schema (version) VALUES (1)"));
    ASSERT_TRUE(execOn(database, "CREATE TABLE nicknames (nickname text PRIMARY KEY, owner_code bigint NOT NULL)"));
    ASSERT_TRUE(execOn(database,
                       "CREATE TABLE scores (nickname text NOT NULL, mode integer NOT NULL, best integer "
                       "NOT NULL, reached bigint NOT NULL, PRIMARY KEY (nickname, mode))"));
    ASSERT_TRUE(execOn(database, replays));
    // Two players with kept games (Ann twice), and claimed scores, one of them forged.
    const std::vector<int> moves = scoringPrefixes(3);
    const TestReplay games[] = {recordedPrefix(moves[0], "Ann", 1), recordedPrefix(moves[2], "Ann", 1),
                                recordedPrefix(moves[1], "Bob", 2)};
    ASSERT_TRUE(execOn(database, "INSERT INTO nicknames VALUES ('Ann', 1), ('Bob', 2), ('Forger', 3)"));
    for (const TestReplay& g : games) {
        ASSERT_TRUE(execOn(database,
                           "INSERT INTO replays (mode, score, nickname, owner_code, byte_count, letters) "
                           "VALUES (" +
                               std::to_string(M) + ", " + std::to_string(g.record.score) + ", '" + g.record.nickname +
                               "', " + std::to_string(g.record.ownerCode) + ", " +
                               std::to_string(replayPayloadSize(g.record.entryCount)) + ", '" +
                               uploadLetters(g.record) + "')"));
    }
    ASSERT_TRUE(execOn(database, "INSERT INTO scores VALUES ('Forger', " + std::to_string(M) +
                                     ", 999999, 1), ('Ann', " + std::to_string(M) + ", 5000, 2)"));

    openWithTop(50);
    ScoreReply table = parseScores(words("/scores", claim("Viewer", 0, 9)));
    ASSERT_TRUE(table.ok);
    ASSERT_EQ(table.rows[M].size(), 2u);
    EXPECT_EQ(table.rows[M][0], (std::vector<std::string>{"0", std::to_string(games[1].record.score), "Ann"}));
    EXPECT_EQ(table.rows[M][1], (std::vector<std::string>{"1", std::to_string(games[2].record.score), "Bob"}));
    EXPECT_EQ(get("/").body.find("Forger"), std::string::npos);
    // Every replay is still there and downloads; the claimed scores stay in their table, unread.
    EXPECT_EQ(listRows().size(), 3u);
    for (int id = 1; id <= 3; ++id) EXPECT_EQ(firstWord("/replays", downloadQuery(id, 5)), "MarboloOK") << id;
    std::string value;
    ASSERT_TRUE(execOn(database, "SELECT COUNT(*) FROM scores", &value));
    EXPECT_EQ(value, "2");
    ASSERT_TRUE(execOn(database, "SELECT version FROM marbolo_schema", &value));
    EXPECT_EQ(value, "3");
    // Opening again changes nothing.
    openWithTop(50);
    EXPECT_EQ(parseScores(words("/scores", claim("Viewer", 0, 9))).rows[M], table.rows[M]);
    EXPECT_EQ(listRows().size(), 3u);
}

// A file of the version before (every table with a rowid, schema 3) keeps its tables as they were made
// and every row when this version opens it and keeps games in it; a new file gets the tables keyed by
// nickname as one B-tree each, and pages of 2 KiB. PostgreSQL's tables are as before.
TEST_P(ServerExchange, AFileOfTheVersionBeforeKeepsItsTablesAndRowsWhenWrittenAgain) {
    if (postgres()) GTEST_SKIP() << "SQLite files only";
    std::string sql;
    for (const char* table : {"nicknames", "world"}) {
        ASSERT_TRUE(execOn(database, std::string("SELECT sql FROM sqlite_schema WHERE name = '") + table + "'", &sql));
        EXPECT_NE(sql.find("WITHOUT ROWID"), std::string::npos) << table;
    }
    // Small pages: a kept game dirties fewer bytes of the log in each index it goes into.
    std::string pageSize;
    ASSERT_TRUE(execOn(database, "PRAGMA page_size", &pageSize));
    EXPECT_EQ(pageSize, "2048");
    closeStore(context.store);
    context.store = nullptr;
    database = "sqlite:" + folder + "/before.db";
    const char* const before[] = {
        "CREATE TABLE marbolo_schema (version INTEGER NOT NULL)",
        "INSERT INTO marbolo_schema (version) VALUES (3)",
        "CREATE TABLE nicknames (nickname TEXT PRIMARY KEY, owner_code INTEGER NOT NULL)",
        "CREATE TABLE scores (nickname TEXT NOT NULL, mode INTEGER NOT NULL, best INTEGER NOT NULL, "
        "reached INTEGER NOT NULL, PRIMARY KEY (nickname, mode))",
        "CREATE TABLE replays (id INTEGER PRIMARY KEY AUTOINCREMENT, mode INTEGER NOT NULL, "
        "score INTEGER NOT NULL, nickname TEXT NOT NULL, owner_code INTEGER NOT NULL, byte_count INTEGER NOT NULL, "
        "letters TEXT NOT NULL, kept INTEGER NOT NULL DEFAULT 0)",
        "CREATE INDEX replays_rank ON replays (mode, score DESC, id)",
        "CREATE INDEX replays_player ON replays (nickname, mode, score)",
        "CREATE TABLE world (nickname TEXT NOT NULL, mode INTEGER NOT NULL, best INTEGER NOT NULL, "
        "reached INTEGER NOT NULL, replay_id INTEGER NOT NULL, PRIMARY KEY (nickname, mode))",
        "CREATE INDEX world_rank ON world (mode, best DESC, reached, nickname, replay_id)",
        "CREATE INDEX world_order ON world (reached)",
        "CREATE INDEX world_proof ON world (replay_id)",
        "CREATE TABLE world_log (seq INTEGER PRIMARY KEY, mode INTEGER NOT NULL, best INTEGER NOT NULL, "
        "old_best INTEGER NOT NULL)",
        "CREATE TABLE banned (nickname TEXT PRIMARY KEY, since INTEGER NOT NULL)",
    };
    for (const char* statement : before) ASSERT_TRUE(execOn(database, statement)) << statement;
    // Ann and Bob, each with a kept game proving a row, as the version before left them.
    const std::vector<int> moves = scoringPrefixes(3);
    const TestReplay ann = recordedPrefix(moves[0], "Ann", 1), bob = recordedPrefix(moves[1], "Bob", 2);
    ASSERT_TRUE(execOn(database, "INSERT INTO nicknames VALUES ('Ann', 1), ('Bob', 2)"));
    int id = 0;
    for (const TestReplay* g : {&ann, &bob}) {
        ++id;
        const std::string score = std::to_string(g->record.score);
        ASSERT_TRUE(execOn(database,
                           "INSERT INTO replays (mode, score, nickname, owner_code, byte_count, letters, "
                           "kept) VALUES (" +
                               std::to_string(M) + ", " + score + ", '" + g->record.nickname + "', " +
                               std::to_string(g->record.ownerCode) + ", " +
                               std::to_string(replayPayloadSize(g->record.entryCount)) + ", '" +
                               uploadLetters(g->record) + "', 1700000000)"));
        ASSERT_TRUE(execOn(database, "INSERT INTO world VALUES ('" + std::string(g->record.nickname) + "', " +
                                         std::to_string(M) + ", " + score + ", " + std::to_string(id) + ", " +
                                         std::to_string(id) + ")"));
        ASSERT_TRUE(execOn(database, "INSERT INTO world_log VALUES (" + std::to_string(id) + ", " + std::to_string(M) +
                                         ", " + score + ", 0)"));
    }
    const char* const schemaText =
        "SELECT group_concat(name || ':' || sql, '|') FROM (SELECT * FROM sqlite_schema ORDER BY rowid)";
    std::string tablesBefore;
    ASSERT_TRUE(execOn(database, schemaText, &tablesBefore));

    openWithTop(50);
    // Ann betters her row; Cleo is new; Bob's row and game are left as they were.
    const TestReplay better = recordedPrefix(moves[2], "Ann", 1), cleo = recordedPrefix(moves[1], "Cleo", 3);
    for (const TestReplay* g : {&better, &cleo}) {
        const std::vector<std::string> w = words("/replays", uploadQuery(g->record));
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(w.back(), "kept") << g->record.nickname;
    }
    openWithTop(50);
    std::string tablesAfter;
    ASSERT_TRUE(execOn(database, schemaText, &tablesAfter));
    // What was there comes first, unchanged; after it only what every server adds at its start (the secret).
    EXPECT_EQ(tablesAfter.rfind(tablesBefore, 0), 0u) << tablesAfter;
    EXPECT_EQ(tablesAfter.find("WITHOUT ROWID"), std::string::npos);
    ASSERT_TRUE(execOn(database, "PRAGMA page_size", &pageSize));
    EXPECT_EQ(pageSize, "4096");   // as the file was made
    std::string rows;
    ASSERT_TRUE(execOn(database,
                       "SELECT group_concat(nickname || ' ' || best || ' ' || reached || ' ' || replay_id, ',') FROM "
                       "(SELECT * FROM world ORDER BY nickname)",
                       &rows));
    EXPECT_EQ(rows, "Ann " + std::to_string(better.record.score) + " 3 3,Bob " + std::to_string(bob.record.score) +
                        " 2 2,Cleo " + std::to_string(cleo.record.score) + " 4 4");
    ASSERT_TRUE(execOn(database,
                       "SELECT group_concat(nickname || ' ' || owner_code, ',') FROM "
                       "(SELECT * FROM nicknames ORDER BY nickname)",
                       &rows));
    EXPECT_EQ(rows, "Ann 1,Bob 2,Cleo 3");
    // Every game is kept (Ann's first one is still listed), each downloads, and the log has every change.
    EXPECT_EQ(listRows().size(), 4u);
    for (int kept = 1; kept <= 4; ++kept) EXPECT_EQ(firstWord("/replays", downloadQuery(kept, 5)), "MarboloOK") << kept;
    ASSERT_TRUE(execOn(database, "SELECT group_concat(seq, ',') FROM world_log", &rows));
    EXPECT_EQ(rows, "1,2,3,4");
    const ScoreReply table = parseScores(words("/scores", claim("Viewer", 0, 9)));
    ASSERT_TRUE(table.ok);
    ASSERT_EQ(table.rows[M].size(), 3u);
    EXPECT_EQ(table.rows[M][0][2], "Ann");
}

// Two servers on one database (each with its own connections and its own rank index) under concurrent
// uploads and score requests: no row is lost, and both answer every player alike.
TEST_P(ServerExchange, TwoServersOnOneDatabaseGiveIdenticalTablesAndPlaces) {
    openWithTop(10);
    std::string error;
    // The copy shares the settings, and its store is replaced at once so that the two contexts do
    // not use the same one.
    ServerContext second = context;
    second.store = openStore(database, 4, 10, &error);
    ASSERT_NE(second.store, nullptr) << error;
    const std::vector<int> moves = scoringPrefixes(12);
    ASSERT_EQ(moves.size(), 12u);
    // 16 players, several with equal scores (ties are decided by who reached them first), each sending
    // a lower and then a higher game through either server.
    std::vector<std::string> queries;
    // Players 0, 6 and 12 share both of their games' scores, as do the others that are six apart.
    // Player p's lower game is at index 2p and the higher one at 2p + 1.
    for (int p = 0; p < 16; ++p) {
        const std::string name = "T" + std::to_string(p);
        queries.push_back(uploadQuery(recordedPrefix(moves[p % 6], name.c_str(), 100 + p).record));
        queries.push_back(uploadQuery(recordedPrefix(moves[6 + p % 6], name.c_str(), 100 + p).record));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const ServerContext& server = t % 2 ? second : context;
            // A step of 4 keeps i as even or odd as t, so the first server receives the lower
            // games and the second the higher ones. A player's two games therefore race each other
            // across the servers.
            for (size_t i = t; i < queries.size(); i += 4) {
                RequestInfo up;
                up.path = "/replays";
                up.query = queries[i];
                const std::string last = replyWords(handleRequest(server, up).body).back();
                if (last != "kept" && last != "stands") ++failures;   // the lower game may come second
                // Two successive queries belong to one player, so i / 2 gives the number in the
                // nickname and the owner code: index 7 is T3 with code 103.
                const std::string q = claim("T" + std::to_string(i / 2), 0, 100 + static_cast<int>(i / 2));
                RequestInfo score;
                score.path = "/scores";
                score.query = q;
                if (replyWords(handleRequest(server, score).body).at(0) != "MarboloOK") ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<int> places;
    for (int p = 0; p < 16; ++p) {
        const std::string q = claim("T" + std::to_string(p), 0, 100 + p);
        RequestInfo score;
        score.path = "/scores";
        score.query = q;
        const std::string one = handleRequest(context, score).body, two = handleRequest(second, score).body;
        // The complete replies are compared, so the rows, their order and the player's place must
        // all agree, including how ties were decided.
        EXPECT_EQ(one, two) << p;
        ScoreReply r = parseScores(replyWords(one));
        ASSERT_TRUE(r.ok);
        places.insert(r.place[M]);
    }
    // Every player has a row of their higher game, and no two share a place.
    EXPECT_EQ(places.size(), 16u);
    // 16 different places with 15 as the highest can only be 0 to 15, without a gap.
    EXPECT_EQ(*places.rbegin(), 15);
    closeStore(second.store);
}

// The change log keeps only its newest entries; a server that fell further behind rebuilds its rank index
// and still answers exactly as the one that saw every change.
TEST_P(ServerExchange, ChangeLogStaysBoundedAndALaggingServerStillAgrees) {
    openWithTop(10);
    std::string error;
    ServerContext second = context;
    second.store = openStore(database, 4, 10, &error);
    ASSERT_NE(second.store, nullptr) << error;
    constexpr int Keep = 4;
    // Both servers need the small limit, since they write to and trim the same log.
    storeSetLogKeep(context.store, Keep);
    storeSetLogKeep(second.store, Keep);
    const std::vector<int> moves = scoringPrefixes(12);
    ASSERT_EQ(moves.size(), 12u);
    auto score = [&](const ServerContext& server, int p) {
        const std::string q = claim("L" + std::to_string(p), 0, 300 + p);
        RequestInfo request;
        request.path = "/scores";
        request.query = q;
        return handleRequest(server, request).body;
    };
    auto upload = [&](const ServerContext& server, int p, int k) {
        const std::string q = uploadQuery(recordedPrefix(moves[k], ("L" + std::to_string(p)).c_str(), 300 + p).record);
        RequestInfo request;
        request.path = "/replays";
        request.query = q;
        return replyWords(handleRequest(server, request).body).back();
    };
    // Lower games, each followed by a score request on the other server: it keeps up change by change.
    for (int p = 0; p < 16; ++p) {
        ASSERT_EQ(upload(context, p, p % 6), "kept") << p;
        ASSERT_EQ(score(second, p), score(context, p)) << p;
    }
    int64_t entries = 0, rebuilds = 0;
    ASSERT_EQ(storeLogState(second.store, &entries, &rebuilds), StoreOk);
    // Following the log was enough so far, so the index has not been rebuilt.
    EXPECT_EQ(rebuilds, 0);
    // Higher games while the second server answers nothing: it falls 16 changes behind a log of 4.
    for (int p = 0; p < 16; ++p) ASSERT_EQ(upload(context, p, 6 + p % 6), "kept") << p;
    ASSERT_EQ(storeLogState(context.store, &entries, &rebuilds), StoreOk);
    // The log may grow to twice the limit, eight entries here, so trimming need not happen at
    // every change.
    EXPECT_LE(entries, 2 * Keep);
    EXPECT_GE(entries, 1);
    std::set<int> places;
    // The first request to the second server finds that the changes it lacks are gone from the
    // log. It rebuilds then, and the remaining 15 requests use the new index.
    for (int p = 0; p < 16; ++p) {
        const std::string one = score(context, p), two = score(second, p);
        EXPECT_EQ(one, two) << p;
        ScoreReply r = parseScores(replyWords(two));
        ASSERT_TRUE(r.ok);
        places.insert(r.place[M]);
    }
    EXPECT_EQ(places.size(), 16u);
    ASSERT_EQ(storeLogState(second.store, &entries, &rebuilds), StoreOk);
    // Exactly one rebuild: after it the second server is up to date again and does not repeat the
    // work.
    EXPECT_EQ(rebuilds, 1);
    closeStore(second.store);
}

// Servers starting at once on a new database end with one secret key: the stand-ins they serve agree.
TEST_P(ServerExchange, ServersStartingAtOnceShareOneSecret) {
    closeStore(context.store);
    context.store = nullptr;
    std::string fresh;
    if (postgres()) {
        fresh = newPostgresDatabase();
        ASSERT_FALSE(fresh.empty());
    } else {
        fresh = "sqlite:" + folder + "/fresh.db";
    }
    constexpr int Servers = 4;
    Store* stores[Servers] = {};
    std::string errors[Servers];
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Servers; ++i) {
        threads.emplace_back([&, i] {
            // Every thread reports in and waits until all four have arrived, so that the
            // openStore() calls overlap as much as possible.
            ++ready;
            while (ready.load() < Servers) std::this_thread::yield();
            // Each thread writes to its own array element, so the results need no lock.
            stores[i] = openStore(fresh, 2, 10, &errors[i]);
        });
    }
    for (std::thread& t : threads) t.join();
    uint64_t first[2] = {};
    for (int i = 0; i < Servers; ++i) {
        ASSERT_NE(stores[i], nullptr) << errors[i];
        uint64_t key[2];
        storeSecret(stores[i], key);
        if (i == 0) {
            first[0] = key[0];
            first[1] = key[1];
        }
        EXPECT_EQ(key[0], first[0]) << i;
        EXPECT_EQ(key[1], first[1]) << i;
        EXPECT_EQ(ownerStandIn(key, 0x12345678u), ownerStandIn(first, 0x12345678u)) << i;
    }
    for (Store* store : stores) closeStore(store);
    std::string rows;
    ASSERT_TRUE(execOn(fresh, "SELECT COUNT(*) FROM marbolo_secret", &rows));
    EXPECT_EQ(rows, "1");
    // A second key cannot be added beside it.
    EXPECT_FALSE(execOn(fresh, "INSERT INTO marbolo_secret (k0, k1) VALUES (1, 2)"));
    // A database that got two keys from servers of before keeps one (the lower) when opened.
    ASSERT_TRUE(execOn(fresh, "DROP INDEX marbolo_secret_one"));
    // The keys are stored as signed numbers, and this one is next to the lowest a 64-bit integer
    // can hold, so it counts as the lower of the two whatever key was generated.
    ASSERT_TRUE(execOn(fresh, "INSERT INTO marbolo_secret (k0, k1) VALUES (-9223372036854775807, 5)"));
    std::string error;
    Store* again = openStore(fresh, 2, 10, &error);
    ASSERT_NE(again, nullptr) << error;
    uint64_t key[2];
    storeSecret(again, key);
    // The store returns the key unsigned, so it is cast back to compare it with the number
    // inserted.
    EXPECT_EQ(static_cast<int64_t>(key[0]), -9223372036854775807LL);
    EXPECT_EQ(key[1], 5u);
    closeStore(again);
    ASSERT_TRUE(execOn(fresh, "SELECT COUNT(*) FROM marbolo_secret", &rows));
    EXPECT_EQ(rows, "1");
}

TEST_P(ServerExchange, PageLinksRowsAndListedReplaysToTheBrowserGame) {
    TestReplay game = recordedPrefix(200, "Pia", 8);
    ASSERT_EQ(firstWord("/replays", uploadQuery(game.record)), "MarboloOK");
    const int32_t id = listRows().at(0).id;
    EXPECT_EQ(get("/").body.find("watch="), std::string::npos);   // no browser game: no links
    WebRoot web;
    std::string error;
    const std::string dir = makeTempFolder("web");
    std::FILE* f = std::fopen((dir + "/index.html").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("<html></html>", f);
    std::fclose(f);
    ASSERT_TRUE(loadWebRoot(dir, &web, &error)) << error;
    context.webRoot = &web;
    const std::string page = get("/").body;
    context.webRoot = nullptr;
    std::filesystem::remove_all(dir);
    const std::string link =
        "<a href=\"/play/marbolo.html?watch=" + std::to_string(id) + "\">" + std::to_string(game.record.score) + "</a>";
    // Once in the world table, once in the list of replays.
    const size_t first = page.find(link);
    ASSERT_NE(first, std::string::npos) << page;
    EXPECT_NE(page.find(link, first + 1), std::string::npos);
}

// Holds the writers' lock of the test's database from outside while it lives, so the store's writer waits
// and every upload sent meanwhile goes into one batch.
struct HeldWriters {
    sqlite3* lite = nullptr;
    PGconn* pg = nullptr;
    explicit HeldWriters(const std::string& database) {
        if (database.rfind("sqlite:", 0) == 0) {
            sqlite3_open(database.substr(7).c_str(), &lite);
            EXPECT_EQ(sqlite3_exec(lite, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        } else {
            pg = PQconnectdb(database.c_str());
            PGresult* r = PQexec(pg, "SELECT pg_advisory_lock(730001)");
            EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK);
            PQclear(r);
        }
    }
    void release() {
        if (lite) {
            sqlite3_exec(lite, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(lite);
        }
        if (pg) {
            PQclear(PQexec(pg, "SELECT pg_advisory_unlock(730001)"));
            PQfinish(pg);
        }
        lite = nullptr;
        pg = nullptr;
    }
    ~HeldWriters() { release(); }
};

// Uploads (nickname, query) handed to the store while its writers are held, so that they meet in one batch;
// their replies by nickname, once every one is answered (empty when they were not, within 20 s).
std::map<std::string, Reply> uploadTogether(const ServerContext& context, const std::string& database,
                                            const std::vector<std::pair<std::string, std::string>>& uploads) {
    // Shared with the callbacks, which may still come after a wait that gave up.
    struct Answers {
        std::map<std::string, Reply> replies;
        std::mutex lock;
        std::condition_variable allDone;
    };
    const auto answers = std::make_shared<Answers>();
    {
        HeldWriters held(database);
        for (const auto& [name, query] : uploads) {
            RequestInfo up;
            up.path = "/replays";
            up.query = query;
            handleRequestThen(context, up, [answers, name = name](Reply reply) {
                std::lock_guard<std::mutex> hold(answers->lock);
                answers->replies[name] = std::move(reply);
                answers->allDone.notify_all();
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::unique_lock<std::mutex> hold(answers->lock);
    if (!answers->allDone.wait_for(hold, std::chrono::seconds(20),
                                   [&] { return answers->replies.size() == uploads.size(); }))
        return {};
    return answers->replies;
}

// Uploads handed to the store together: each reply is handed over once, and only when its game can already
// be read through another connection (committed, so durable); every game is kept.
TEST_P(ServerExchange, ConcurrentUploadsAreAllKeptAndEachAnsweredOnlyOnceCommitted) {
    constexpr int Players = 24;
    const std::vector<int> moves = scoringPrefixes(4);
    std::vector<std::string> queries;
    for (int p = 0; p < Players; ++p) {
        const std::string name = "G" + std::to_string(p);
        queries.push_back(uploadQuery(recordedPrefix(moves[p % 4], name.c_str(), 300 + p).record));
    }
    std::mutex lock;
    std::condition_variable allDone;
    int answered = 0;
    std::atomic<int> notYetVisible{0}, refused{0}, twice{0};
    std::vector<int> times(Players, 0);
    HeldWriters held(database);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int p = t; p < Players; p += 4) {
                RequestInfo up;
                up.path = "/replays";
                up.query = queries[p];
                handleRequestThen(context, up, [&, p](Reply reply) {
                    std::string rows;
                    execOn(database, "SELECT COUNT(*) FROM world WHERE nickname = 'G" + std::to_string(p) + "'", &rows);
                    if (rows != "1") ++notYetVisible;
                    const std::vector<std::string> w = replyWords(reply.body);
                    if (reply.status != 200 || w.empty() || w.back() != "kept") ++refused;
                    std::lock_guard<std::mutex> hold(lock);
                    if (++times[p] > 1) ++twice;
                    ++answered;
                    allDone.notify_all();
                });
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));   // the uploads wait behind the held lock
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(answered, 0) << "answered before anything could be written";
    }
    held.release();
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(allDone.wait_for(hold, std::chrono::seconds(20), [&] { return answered >= Players; }));
    }
    EXPECT_EQ(notYetVisible.load(), 0);
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(twice.load(), 0);
    std::string rows;
    ASSERT_TRUE(execOn(database, "SELECT COUNT(*) FROM world WHERE nickname LIKE 'G%'", &rows));
    EXPECT_EQ(rows, std::to_string(Players));
}

// One upload of a batch whose write the database refuses is answered "storage unavailable" and leaves
// nothing behind (not even its nickname's claim); the uploads before and after it in the same transaction
// are kept and answered as kept. Once the database takes it again, so is the refused one.
TEST_P(ServerExchange, OneFailingWriteInABatchLosesNoneOfTheOthers) {
    const std::string trigger =
        postgres() ? "CREATE FUNCTION refuse_faulty() RETURNS trigger AS $$ BEGIN IF NEW.nickname = 'Faulty' THEN "
                     "RAISE EXCEPTION 'refused by the test'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql; "
                     "CREATE TRIGGER refuse_faulty BEFORE INSERT ON replays FOR EACH ROW EXECUTE FUNCTION "
                     "refuse_faulty()"
                   : "CREATE TRIGGER refuse_faulty BEFORE INSERT ON replays WHEN NEW.nickname = 'Faulty' "
                     "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END";
    ASSERT_TRUE(execOn(database, trigger));
    const std::vector<int> moves = scoringPrefixes(3);
    const char* const names[] = {"Anna", "Bert", "Faulty", "Cleo", "Dora"};
    std::vector<std::pair<std::string, std::string>> uploads;
    for (int i = 0; i < 5; ++i)
        uploads.emplace_back(names[i], uploadQuery(recordedPrefix(moves[i % 3], names[i], 400 + i).record));
    std::map<std::string, Reply> replies = uploadTogether(context, database, uploads);
    ASSERT_EQ(replies.size(), 5u);
    for (const char* name : names) {
        const Reply& reply = replies[name];
        const std::vector<std::string> w = replyWords(reply.body);
        std::string rows, claims;
        ASSERT_TRUE(execOn(database, std::string("SELECT COUNT(*) FROM world WHERE nickname = '") + name + "'", &rows));
        ASSERT_TRUE(
            execOn(database, std::string("SELECT COUNT(*) FROM nicknames WHERE nickname = '") + name + "'", &claims));
        if (std::string(name) == "Faulty") {
            EXPECT_EQ(reply.status, 503);
            EXPECT_EQ(reply.note, "storage unavailable");
            EXPECT_EQ(rows, "0");
            EXPECT_EQ(claims, "0");
        } else {
            EXPECT_EQ(reply.status, 200) << name;
            ASSERT_FALSE(w.empty()) << name;
            EXPECT_EQ(w.back(), "kept") << name;
            EXPECT_EQ(rows, "1") << name;
            EXPECT_EQ(claims, "1") << name;
        }
    }
    ASSERT_TRUE(execOn(database, "DROP TRIGGER refuse_faulty" + std::string(postgres() ? " ON replays" : "")));
    const std::vector<std::string> again =
        words("/replays", uploadQuery(recordedPrefix(moves[2], "Faulty", 402).record));
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back(), "kept");
}

// Refused uploads in one batch with kept ones (a banned nickname, another owner's, a game of no score under a
// new nickname that the full top leaves out) change nothing, not even a claim, and are answered as when
// sent alone; the kept ones around them stand.
TEST_P(ServerExchange, RefusedUploadsInABatchWriteNothingAndLeaveTheOthersKept) {
    openWithTop(1);
    const std::vector<int> moves = scoringPrefixes(3);
    // The longest game scoring nothing (the shortest ones are refused for their size before the store).
    int nothing = moves[0];
    while (nothing > 1 && recordedScores()[nothing] != 0) --nothing;
    ASSERT_EQ(firstWord("/replays", uploadQuery(recordedPrefix(moves[2], "Leader", 1).record)), "MarboloOK");
    ASSERT_TRUE(execOn(database, "INSERT INTO banned (nickname, since) VALUES ('Barred', 1)"));
    ASSERT_TRUE(execOn(database, "INSERT INTO nicknames (nickname, owner_code) VALUES ('Owned', 7)"));
    struct Case {
        const char* name;
        int moves;
        uint32_t owner;
        bool kept;
    };
    const Case cases[] = {
        {"Keep1", moves[0], 11, true}, {"Barred", moves[1], 12, false}, {"Keep2", moves[1], 13, true},
        {"Owned", moves[1], 8, false}, {"Nobody", nothing, 14, false},  {"Keep3", moves[0], 15, true},
    };
    std::vector<std::pair<std::string, std::string>> uploads;
    for (const Case& k : cases)
        uploads.emplace_back(k.name, uploadQuery(recordedPrefix(k.moves, k.name, k.owner).record));
    std::map<std::string, Reply> replies = uploadTogether(context, database, uploads);
    ASSERT_EQ(replies.size(), 6u);
    std::string claims;
    ASSERT_TRUE(execOn(database,
                       std::string("SELECT ") + (postgres() ? "string_agg" : "group_concat") +
                           "(nickname || ' ' || owner_code, ',') FROM (SELECT * FROM nicknames ORDER BY 1) n",
                       &claims));
    EXPECT_EQ(claims, "Keep1 11,Keep2 13,Keep3 15,Leader 1,Owned 7");
    for (const Case& k : cases) {
        std::string rows;
        ASSERT_TRUE(
            execOn(database, std::string("SELECT COUNT(*) FROM world WHERE nickname = '") + k.name + "'", &rows));
        EXPECT_EQ(rows, k.kept ? "1" : "0") << k.name;
        const Reply& reply = replies[k.name];
        if (k.kept) {
            EXPECT_EQ(replyWords(reply.body).back(), "kept") << k.name;
            continue;
        }
        // Nothing of it stayed, so the same upload alone is answered alike.
        const Reply alone = get("/replays", uploadQuery(recordedPrefix(k.moves, k.name, k.owner).record));
        EXPECT_EQ(reply.status, alone.status) << k.name;
        EXPECT_EQ(reply.body, alone.body) << k.name;
        EXPECT_EQ(reply.status, 200) << k.name;
        EXPECT_EQ(replyWords(reply.body).front(), "MarboloNO") << k.name;
    }
}

// A payload seen valid skips its re-play when it comes again, but nothing else does: the same letters under
// other query values, or letters changed by one, are refused as they would have been the first time.
TEST_P(ServerExchange, RepeatsOfAValidGameDoNotOpenADoorForOthers) {
    const std::vector<int> moves = scoringPrefixes(2);
    TestReplay game = recordedPrefix(moves[1], "Remy", 77);
    const UploadFields f = fieldsOf(game.record);
    const std::string letters = uploadLetters(game.record);
    ASSERT_EQ(words("/replays", uploadQuery(f, letters)).back(), "kept");
    TestReplay lower = game;
    lower.record.entryCount = moves[0];   // the header still claims the longer game's score
    UploadFields otherScore = f, otherName = f;
    otherScore.score += 10;
    otherName.nickname = "Rema";
    std::string changed = letters;
    changed[40] = changed[40] == 'A' ? 'B' : 'A';
    const struct {
        const char* why;
        std::string query;
    } cases[] = {
        {"header score differs", uploadQuery(otherScore, letters)},
        {"header nickname differs", uploadQuery(otherName, letters)},
        {"one letter changed", uploadQuery(f, changed)},
        {"fewer moves than the score needs", uploadQuery(f, uploadLetters(lower.record))},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> w = words("/replays", c.query);
        ASSERT_FALSE(w.empty()) << c.why;
        EXPECT_EQ(w[0], "MarboloNO") << c.why;
    }
    const std::vector<std::string> repeat = words("/replays", uploadQuery(f, letters));
    ASSERT_FALSE(repeat.empty());
    EXPECT_EQ(repeat[0], "MarboloOK");
    EXPECT_EQ(repeat.back(), "kept");
    EXPECT_EQ(listRows().size(), 1u);
}

// A repeat of a kept game is answered from a read; in every state the table can be in, that answer is the
// one the writer gives for the same upload, and a game not kept (or kept under another owner) is left to
// the writer.
TEST_P(ServerExchange, RepeatsReadFromTheTableAnswerAsTheWriterWould) {
    openWithTop(2);
    const std::vector<int> moves = scoringPrefixes(4);
    const auto replayOf = [&](int prefix, const char* name, uint32_t owner) {
        TestReplay game = recordedPrefix(moves[prefix], name, owner);
        StoreNewReplay r;
        r.mode = game.record.mode;
        r.score = game.record.score;
        r.nickname = name;
        r.ownerCode = owner;
        r.letters = uploadLetters(game.record);
        r.byteCount = static_cast<int32_t>(r.letters.size() / 2);
        return r;
    };
    const StoreNewReplay low = replayOf(0, "Lou", 5), high = replayOf(1, "Lou", 5);
    const StoreNewReplay otherA = replayOf(2, "Ada", 6), otherB = replayOf(3, "Bo", 7);
    const auto same = [&](const StoreNewReplay& r, const char* when) {
        StoreKept read, written;
        ASSERT_EQ(storeFindKept(context.store, r, context.top, &read), StoreOk) << when;
        ASSERT_EQ(storeKeepReplay(context.store, r, context.top, &written), StoreOk) << when;
        EXPECT_EQ(read.id, written.id) << when;
        EXPECT_EQ(read.listed, written.listed) << when;
        EXPECT_EQ(read.worldBest, written.worldBest) << when;
    };
    StoreKept kept;
    EXPECT_EQ(storeFindKept(context.store, low, context.top, &kept), StoreUnknownId);   // never kept
    ASSERT_EQ(storeKeepReplay(context.store, low, context.top, &kept), StoreOk);
    same(low, "listed, the proof of its row");
    StoreNewReplay stranger = low;
    stranger.ownerCode = 99;   // the same payload under another owner code: the writer refuses it
    EXPECT_EQ(storeFindKept(context.store, stranger, context.top, &kept), StoreUnknownId);
    ASSERT_EQ(storeKeepReplay(context.store, high, context.top, &kept), StoreOk);
    same(low, "listed, its row resting on a better game now");
    same(high, "the better game");
    ASSERT_EQ(storeKeepReplay(context.store, otherA, context.top, &kept), StoreOk);
    ASSERT_EQ(storeKeepReplay(context.store, otherB, context.top, &kept), StoreOk);
    same(high, "pushed below the top two, still the proof of its row");
}

// The store's SQLite file layer holds a commit's log writes until the sync. Transactions of every size (a
// row, far more than one write of the system layer takes, more than the page cache holds so pages are
// written to the log and rewritten before the commit) are all read back whole by a connection of the
// system's own layer while the writer still holds the log open, and one rolled back leaves nothing.
TEST(ServerWalGather, EveryCommitIsReadBackWholeThroughThePlainLayer) {
    const char* layer = walGatherVfs();
    ASSERT_NE(layer, nullptr);
    const std::string folder = makeTempFolder("walgather");
    const std::string path = folder + "/gather.db";
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &writer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, layer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA cache_size=20; "
                           "CREATE TABLE t (id INTEGER PRIMARY KEY, batch INTEGER, body TEXT); "
                           "CREATE INDEX t_body ON t (body)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const int sizes[] = {1, 7, 64, 300, 2000};   // rows of 2,000 bytes per transaction
    int64_t expected = 0;
    for (int batch = 0; batch < static_cast<int>(std::size(sizes)); ++batch) {
        std::string sql = "BEGIN;";
        for (int i = 0; i < sizes[batch]; ++i) {
            sql += "INSERT INTO t (batch, body) VALUES (" + std::to_string(batch) + ", printf('%0*d', 2000, " +
                   std::to_string(expected + i) + "));";
        }
        sql += "COMMIT;";
        ASSERT_EQ(sqlite3_exec(writer, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sizes[batch];
        expected += sizes[batch];
        sqlite3* reader = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* query = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(reader,
                                     "SELECT COUNT(*), SUM(length(body) = 2000 AND CAST(body AS INTEGER) = id - 1) "
                                     "FROM t",
                                     -1, &query, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int64(query, 0), expected) << sizes[batch];
        EXPECT_EQ(sqlite3_column_int64(query, 1), expected) << sizes[batch];
        sqlite3_finalize(query);
        std::string check;
        auto keep = [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) = values[0] ? values[0] : "";
            return 0;
        };
        ASSERT_EQ(sqlite3_exec(reader, "PRAGMA integrity_check", keep, &check, nullptr), SQLITE_OK);
        EXPECT_EQ(check, "ok") << sizes[batch];
        sqlite3_close(reader);
    }
    ASSERT_EQ(sqlite3_exec(writer,
                           "BEGIN; INSERT INTO t (batch, body) SELECT 9, body || 'x' FROM t; ROLLBACK; "
                           "PRAGMA wal_checkpoint(TRUNCATE)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(writer);
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT COUNT(*), MAX(batch) FROM t", -1, &query, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(query, 0), expected);
    EXPECT_EQ(sqlite3_column_int64(query, 1), static_cast<int64_t>(std::size(sizes)) - 1);
    sqlite3_finalize(query);
    sqlite3_close(reader);
    std::filesystem::remove_all(folder);
}

// What a write would change: every row of the tables a score request could write to or read from. (Not the
// file's bytes: the store's checkpointer copies the log into the file at any time.)
std::string databaseState(const std::string& database) {
    const bool lite = database.rfind("sqlite:", 0) == 0;
    const std::string concat = lite ? "group_concat" : "string_agg";
    std::string state;
    const bool read = execOn(database,
                             "SELECT COALESCE((SELECT " + concat +
                                 "(nickname || ':' || owner_code, ',') FROM "
                                 "(SELECT * FROM nicknames ORDER BY nickname) n), '') || '/' || "
                                 "COALESCE((SELECT " +
                                 concat +
                                 "(nickname || ':' || mode || ':' || best || ':' || reached || ':' || replay_id, "
                                 "',') FROM (SELECT * FROM world ORDER BY nickname, mode) w), '') || '/' || "
                                 "(SELECT COUNT(*) FROM world_log) || '/' || (SELECT COUNT(*) FROM replays) || '/' || "
                                 "(SELECT COUNT(*) FROM banned)",
                             &state);
    EXPECT_TRUE(read);
    return state;
}

// A PostgreSQL score request as a poll thread reads it: sent on a connection of its own (kept in *kept when
// given, for the next call; opened for this one alone otherwise), read once the socket has the answer.
// False when it needs a worker.
bool readOnOwnConnection(const ServerContext& context, const RequestInfo& request, Reply* reply,
                         StoreAsync** kept = nullptr) {
    ScoreAsk ask;
    const ScoresBegun begun = beginScores(context, request, &ask, reply);
    if (begun != ScoresAsk) return begun == ScoresAnswered;
    StoreAsync* async = kept && *kept ? *kept : storeOpenAsync(context.store);
    EXPECT_NE(async, nullptr);
    if (!async) return false;
    EXPECT_TRUE(storeAsyncSend(async, ask.name));
    int got = 0;
    for (int waits = 0; (got = storeAsyncRead(async)) == 0 && waits < 500; ++waits) {
        pollfd p{storeAsyncSocket(async), POLLIN, 0};
        poll(&p, 1, 10);
    }
    EXPECT_EQ(got, 1);
    const bool answered = got == 1 && finishScores(context, async, ask, reply);
    EXPECT_TRUE(storeAsyncIdle(async));
    if (kept) {
        *kept = async;
    } else {
        storeCloseAsync(async);
    }
    return answered;
}

TEST_P(ServerExchange, ScoreRequestsReadWithoutWaitingAnswerAsTheWorkersDoAndNeverWrite) {
    auto now = [&](const ServerContext& server, const std::string& query, Reply* reply) {
        RequestInfo request;
        request.path = "/scores";
        request.query = query;
        // SQLite: read from the thread's own read-only connection; PostgreSQL: sent without blocking on a
        // connection of the thread's and answered when the answer comes. Neither ever handles the other's.
        Reply other;
        if (postgres()) {
            EXPECT_FALSE(answerWithoutWaiting(server, request, &other));
            return readOnOwnConnection(server, request, reply);
        }
        ScoreAsk ask;
        EXPECT_EQ(beginScores(server, request, &ask, &other), ScoresNotOurs);
        return answerWithoutWaiting(server, request, reply);
    };
    TestReplay ann = recordedPrefix(300, "Ann", 11);
    ASSERT_EQ(firstWord("/replays", uploadQuery(ann.record)), "MarboloOK");
    ASSERT_EQ(firstWord("/scores", claim("Viewer", 0, 5)), "MarboloOK");
    ASSERT_EQ(firstWord("/scores", claim("Zork", 0, 9)), "MarboloOK");
    Reply reply;
    ASSERT_TRUE(execOn(database, "INSERT INTO banned (nickname, since) VALUES ('Zork', 1)"));
    const struct {
        const char* why;
        std::string query;
        bool answered;   // without a worker
    } cases[] = {
        {"returning player with a verified row", claim("Ann", ann.record.score, 11), true},
        {"returning player claiming less than the row", claim("Ann", 1, 11), true},
        {"claim above the proven best", claim("Ann", ann.record.score + 500, 11), true},
        {"returning player without a game", claim("Viewer", 40, 5), true},
        {"wrong owner code", claim("Ann", 5, 12), true},
        {"banned nickname", claim("Zork", 5, 9), true},
        {"forged check value", scoreQuery("Ann", 1, 2, 3, 11, 1), true},
        {"missing key", "a=Ann&b=1&c=1&d=1&e=1&f=11", true},
        {"percent escape", "a=A%20B&b=1&c=1&d=1&e=1&f=1&rand=1", true},
        {"empty query", "", true},
        {"new nickname to claim", claim("Newbie", 7, 77), false},
    };
    for (const auto& c : cases) {
        const std::string before = databaseState(database);
        Reply inline_;
        EXPECT_EQ(now(context, c.query, &inline_), c.answered) << c.why;
        EXPECT_EQ(databaseState(database), before) << c.why;
        const Reply worker = get("/scores", c.query);
        if (!c.answered) {
            // Handed over, the request claims the nickname; the next one is answered at once, alike.
            EXPECT_EQ(firstWord("/scores", c.query), "MarboloOK") << c.why;
            ASSERT_TRUE(now(context, c.query, &inline_)) << c.why;
        }
        EXPECT_EQ(inline_.status, worker.status) << c.why;
        EXPECT_EQ(inline_.body, worker.body) << c.why;
        EXPECT_EQ(inline_.note, worker.note) << c.why;
        EXPECT_EQ(inline_.headers, worker.headers) << c.why;
        EXPECT_EQ(inline_.contentType, worker.contentType) << c.why;
    }
    // Another server on the file catches up from the change log alike; one too far behind for the log
    // needs a rebuild of its index, which is left to a worker.
    storeSetLogKeep(context.store, 2);
    std::string error;
    ServerContext second = context;
    second.store = openStore(database, 2, context.top, &error);
    ASSERT_NE(second.store, nullptr) << error;
    const std::vector<int> moves = scoringPrefixes(8);
    ASSERT_EQ(moves.size(), 8u);
    TestReplay bob = recordedPrefix(moves[3], "Bob", 21);
    ASSERT_EQ(firstWord("/replays", uploadQuery(bob.record)), "MarboloOK");
    const std::string bobAsks = claim("Bob", bob.record.score, 21);
    if (postgres()) {
        // Reading the log is a second statement: a worker's. Once it did, the next is read at once.
        EXPECT_FALSE(now(second, bobAsks, &reply));
        RequestInfo caught;
        caught.path = "/scores";
        caught.query = bobAsks;
        EXPECT_EQ(handleRequest(second, caught).body, get("/scores", bobAsks).body);
    }
    ASSERT_TRUE(now(second, bobAsks, &reply));
    EXPECT_EQ(reply.body, get("/scores", bobAsks).body);
    for (int k = 0; k < 6; ++k) {
        TestReplay more = recordedPrefix(moves[k], ("P" + std::to_string(k)).c_str(), 40 + k);
        ASSERT_EQ(firstWord("/replays", uploadQuery(more.record)), "MarboloOK") << k;
    }
    const std::string before = databaseState(database);
    EXPECT_FALSE(now(second, bobAsks, &reply));
    EXPECT_EQ(databaseState(database), before);
    RequestInfo request;
    request.path = "/scores";
    request.query = bobAsks;
    const std::string rebuilt = handleRequest(second, request).body;
    EXPECT_EQ(rebuilt, get("/scores", bobAsks).body);
    ASSERT_TRUE(now(second, bobAsks, &reply));
    EXPECT_EQ(reply.body, rebuilt);
    closeStore(second.store);
}

// Readers answering at once beside uploads on the workers: every answer read without waiting is a whole
// table, and once the uploads are done it is the one the workers give. (PostgreSQL: a read that needs more
// than its one statement goes to a worker, as the server does, which brings the index up to date.)
TEST_P(ServerExchange, ScoreRequestsReadBesideUploadsAreWholeAndEndAlike) {
    openWithTop(5);
    auto readNow = [&](const RequestInfo& request, Reply* reply, StoreAsync** own) {
        return postgres() ? readOnOwnConnection(context, request, reply, own)
                          : answerWithoutWaiting(context, request, reply);
    };
    const std::vector<int> moves = scoringPrefixes(16);
    ASSERT_EQ(moves.size(), 16u);
    std::vector<std::string> uploads;
    for (size_t i = 0; i < moves.size(); ++i)
        uploads.push_back(uploadQuery(
            recordedPrefix(moves[i], ("U" + std::to_string(i)).c_str(), 500 + static_cast<uint32_t>(i)).record));
    for (int t = 0; t < 4; ++t)
        ASSERT_EQ(firstWord("/scores", claim("R" + std::to_string(t), 0, 600 + t)), "MarboloOK");
    std::atomic<bool> done{false};
    std::atomic<int> failures{0}, answered{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            const std::string q = claim("R" + std::to_string(t), 0, 600 + t);
            RequestInfo request;
            request.path = "/scores";
            request.query = q;
            StoreAsync* own = nullptr;
            for (int i = 0; i < 2000 && !done.load(); ++i) {
                Reply reply;
                if (!readNow(request, &reply, &own)) {
                    if (postgres()) handleRequest(context, request);
                    continue;
                }
                ++answered;
                const ScoreReply r = parseScores(replyWords(reply.body));
                if (!r.ok || r.rows[M].size() > 5) ++failures;
            }
            storeCloseAsync(own);
        });
    }
    std::vector<std::thread> writers;
    std::atomic<int> next{0};
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&] {
            for (int i = next++; i < static_cast<int>(uploads.size()); i = next++) {
                RequestInfo request;
                request.path = "/replays";
                request.query = uploads[i];
                // Two writers race: an upload that five better ones overtook is not listed, yet its row is kept.
                const Reply up = handleRequest(context, request);
                if (replyWords(up.body).at(0) != "MarboloOK" && up.body.find("world best kept") == std::string::npos)
                    ++failures;
            }
        });
    }
    for (std::thread& t : writers) t.join();
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(answered.load(), 0);
    for (int t = 0; t < 4; ++t) {
        const std::string q = claim("R" + std::to_string(t), 0, 600 + t);
        RequestInfo request;
        request.path = "/scores";
        request.query = q;
        Reply reply;
        const std::string worker = get("/scores", q).body;
        ASSERT_TRUE(readNow(request, &reply, nullptr)) << t;
        EXPECT_EQ(reply.body, worker) << t;
        EXPECT_EQ(parseScores(replyWords(reply.body)).place[M], 16) << t;
    }
}

// A server remembers the players it answered (on PostgreSQL, so that a returning player costs one cheap
// statement while nothing that bears on their rows changed). Whatever other servers or the host change,
// every answer, through the poll threads and through the workers, is the one a server that remembers
// nobody gives.
TEST_P(ServerExchange, RememberedPlayersAreAnsweredAsIfReadAfresh) {
    const std::vector<int> moves = scoringPrefixes(3);
    ASSERT_EQ(moves.size(), 3u);
    const int other = (M + 1) % 3, third = (M + 2) % 3;
    // A row in a mode uploads cannot reach here, as another server would make it.
    auto rowBySql = [&](const std::string& name, uint32_t owner, int mode, int best) {
        return execOn(database, "INSERT INTO nicknames (nickname, owner_code) VALUES ('" + name + "', " +
                                    std::to_string(owner) + ") ON CONFLICT (nickname) DO NOTHING") &&
               execOn(database, "INSERT INTO world (nickname, mode, best, reached, replay_id) SELECT '" + name + "', " +
                                    std::to_string(mode) + ", " + std::to_string(best) +
                                    ", COALESCE(MAX(reached), 0) + 1, 0 FROM world") &&
               execOn(database, "INSERT INTO world_log (seq, mode, best, old_best) SELECT COALESCE(MAX(seq), 0) + 1, " +
                                    std::to_string(mode) + ", " + std::to_string(best) + ", 0 FROM world_log");
    };
    auto admin = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"admin", "--db", database});
        std::vector<const char*> argv;
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        const char* const environment[] = {nullptr};
        return runAdmin(static_cast<int>(arguments.size()), argv.data(), environment);
    };
    // Ann and Bea reach the same best, Ann first; Dee has no game; Full has a row in every mode, one of them
    // at the level of Twin's, who reached it first.
    std::map<std::string, uint32_t> owners = {{"Ann", 11}, {"Bea", 12}, {"Dee", 14}, {"Full", 15}, {"Twin", 16}};
    ASSERT_EQ(firstWord("/replays", uploadQuery(recordedPrefix(moves[1], "Ann", 11).record)), "MarboloOK");
    ASSERT_EQ(firstWord("/replays", uploadQuery(recordedPrefix(moves[1], "Bea", 12).record)), "MarboloOK");
    ASSERT_EQ(firstWord("/scores", claim("Dee", 0, 14)), "MarboloOK");
    ASSERT_EQ(firstWord("/replays", uploadQuery(recordedPrefix(moves[0], "Full", 15).record)), "MarboloOK");
    ASSERT_TRUE(rowBySql("Twin", 16, other, 5000));
    ASSERT_TRUE(rowBySql("Full", 15, other, 5000));
    ASSERT_TRUE(rowBySql("Full", 15, third, 7000));

    std::string error;
    ServerContext second = context;
    second.store = openStore(database, 2, context.top, &error);
    ASSERT_NE(second.store, nullptr) << error;
    StoreAsync* own = nullptr;
    int asked = 0, polledAnswers = 0;
    std::string query;   // the request's text, which RequestInfo only views
    auto ask = [&](const std::string& name, uint32_t owner) {
        query = scoreQuery(name, 0, 0, 0, owner);
        RequestInfo request;
        request.path = "/scores";
        request.query = query;
        return request;
    };
    // Each player asks the first server through its poll-thread path, the second through a worker, then a
    // server opened afresh; the first two remember them for the next round.
    auto everyoneAlike = [&](const std::string& why) {
        handleRequest(context, ask("Viewer", 9));   // brings the first server's index up to date
        for (const auto& [name, owner] : owners) {
            const RequestInfo request = ask(name, owner);
            Reply polled;
            const bool answered = postgres() ? readOnOwnConnection(context, request, &polled, &own)
                                             : answerWithoutWaiting(context, request, &polled);
            const std::string worker = handleRequest(second, request).body;
            ServerContext fresh = context;
            fresh.store = openStore(database, 1, context.top, &error);
            ASSERT_NE(fresh.store, nullptr) << error;
            const std::string expected = handleRequest(fresh, request).body;
            closeStore(fresh.store);
            ++asked;
            if (answered) {
                ++polledAnswers;
                EXPECT_EQ(polled.body, expected) << why << ": " << name;
            }
            EXPECT_EQ(worker, expected) << why << ": " << name;
        }
    };
    everyoneAlike("at first");
    const struct {
        const char* why;
        std::function<void()> change;
    } cases[] = {
        {"Ann betters her best, so Bea has no equal best before hers any more",
         [&] {
             ASSERT_EQ(firstWord("/replays", uploadQuery(recordedPrefix(moves[2], "Ann", 11).record)), "MarboloOK");
         }},
        {"Cid reaches Bea's level after her",
         [&] {
             ASSERT_EQ(firstWord("/replays", uploadQuery(recordedPrefix(moves[1], "Cid", 17).record)), "MarboloOK");
         }},
        {"Dee's first game makes a row in a mode where she had none",
         [&] {
             ASSERT_EQ(firstWord("/replays", uploadQuery(recordedPrefix(moves[0], "Dee", 14).record)), "MarboloOK");
         }},
        {"the host bans Twin, whose equal best came before Full's",
         [&] {
             ASSERT_EQ(admin({"ban", "Twin"}), 0);
         }},
        {"the host unbans Twin",
         [&] {
             ASSERT_EQ(admin({"unban", "Twin"}), 0);
         }},
        {"the host releases Bea and another owner claims her nickname",
         [&] {
             ASSERT_EQ(admin({"release", "Bea"}), 0);
             owners["Bea"] = 99;
         }},
        {"the host renames Ann, and Ann's owner asks under the freed name",
         [&] {
             ASSERT_EQ(admin({"rename", "Ann", "Anna"}), 0);
         }},
        {"another server moves Full's best, then makes more changes than a server keeps one by one",
         [&] {
             ASSERT_TRUE(execOn(
                 database, "UPDATE world SET best = 7500 WHERE nickname = 'Full' AND mode = " + std::to_string(third)));
             ASSERT_TRUE(execOn(database,
                                "INSERT INTO world_log (seq, mode, best, old_best) SELECT COALESCE(MAX(seq), "
                                "0) + 1, " +
                                    std::to_string(third) + ", 7500, 7000 FROM world_log"));
             // Changes of nobody's row (a score beyond any), five thousand of them.
             ASSERT_TRUE(execOn(database,
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                                "INSERT INTO world_log (seq, mode, best, old_best) "
                                "SELECT (SELECT MAX(seq) FROM world_log) + i, 0, 99999999, 99999999 FROM n"));
         }},
    };
    for (const auto& c : cases) {
        c.change();
        if (HasFatalFailure()) break;
        everyoneAlike(c.why);
    }
    // Only a claim is left to a worker (Bea's new owner, Ann's name freed).
    EXPECT_GE(polledAnswers, asked - 2);
    storeCloseAsync(own);
    closeStore(second.store);
}

// The backend's name becomes the end of each test's name, so a failure shows at once which
// database it happened on.
INSTANTIATE_TEST_SUITE_P(Backends, ServerExchange, ::testing::Values(Backend{"sqlite"}, Backend{"postgres"}),
                         [](const ::testing::TestParamInfo<Backend>& param) { return std::string(param.param.name); });

TEST(ServerPieces, QuerySplittingIsStrict) {
    // Eight pairs fit. The query with nine keys, a to i, in the list below has to be refused and
    // not cut off after the eighth.
    QueryPair pairs[8];
    int count = 0;
    EXPECT_TRUE(splitQuery("a=1&b=Xy-2", pairs, 8, &count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(pairs[1].value, "Xy-2");
    // An empty query is valid splitting with no pairs. Refusing it is left to the exchange that
    // needs its keys.
    EXPECT_TRUE(splitQuery("", pairs, 8, &count));
    EXPECT_EQ(count, 0);
    // Keys have to be lower-case and unique, each with one equals sign, and escapes are refused
    // rather than decoded. A value such as "Xy-2" may contain capitals and a minus.
    for (const char* bad : {"a", "=1", "a=1&&b=2", "a=1&a=2", "A=1", "a=%41", "a=1+2", "a=1;b=2", "a=b=c", "a=1&",
                            "a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9", "a=\xc3\xa9"}) {
        EXPECT_FALSE(splitQuery(bad, pairs, 8, &count)) << bad;
    }
    // The two characters of "f=" bring this to two above the permitted length.
    EXPECT_FALSE(splitQuery("f=" + std::string(MaxQueryLength, 'A'), pairs, 8, &count));
}

TEST(ServerPieces, NumbersAndNicknames) {
    int64_t v = 0;
    EXPECT_TRUE(parseDecimal("-2147483648", INT32_MIN, INT32_MAX, &v));
    EXPECT_EQ(v, INT32_MIN);
    EXPECT_TRUE(parseDecimal("1000000", 0, 1000000, &v));
    for (const char* bad : {"", "-", "1000001", "-1", "+1", "1e3", " 1", "2147483648", "99999999999", "0x10"}) {
        // The only string that starts with 2 is 2147483648, one above INT32_MAX, so it is tried
        // against the full 32-bit range. The others are tried against 0 to 1000000, where 1000001
        // is just outside.
        EXPECT_FALSE(parseDecimal(bad, bad[0] == '2' ? INT32_MIN : 0, bad[0] == '2' ? INT32_MAX : 1000000, &v)) << bad;
    }
    EXPECT_TRUE(validNickname("AnnLee2"));
    // Fifteen characters are the longest accepted nickname; the list below starts with the empty
    // one and one of sixteen.
    EXPECT_TRUE(validNickname("ABCDEFGHIJKLMNO"));
    for (const char* bad : {"", "ABCDEFGHIJKLMNOP", "Ann Lee", "Ann<b>", "\xc3\xa9t\xc3\xa9", "a-b"}) {
        EXPECT_FALSE(validNickname(bad)) << bad;
    }
    // The ampersand must become one &amp;amp; while those that belong to the other replacements
    // are not escaped a second time.
    EXPECT_EQ(escapeHtml("<a href=\"x\">&'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
}

}   // namespace

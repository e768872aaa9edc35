// SPDX-License-Identifier: GPL-3.0-or-later
// The host's side of a running marbolo-server: admin commands against a live server on SQLite and on
// PostgreSQL, hostile arguments, backup and restore, no replay lost to a smaller --top, private files,
// and a PostgreSQL restart under load.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "test_server_support.h"

namespace {

// Runs the real server program as a child process on a loopback port and drives it from two sides:
// HTTP requests play the game clients, while short-lived "admin" processes act on the same
// database. startLive returns true only once the server answers; admin waits for its command to
// end and keeps its exit status and text. The tests then compare server replies, the replay
// listing or a text dump of the tables. The database string ties the processes together, so a
// command must get the one the server was started with. A LiveServer can be started again, but
// only after stop(), because startLive overwrites the pid.
const std::string serverProgram = std::string(MARBOLO_BINARY_DIR) + "/server/marbolo-server";
constexpr int M = RecordedGameMode;

// Owns one server process. A pid of -1 means there is none, and the destructor calls stop(), so a
// test that leaves early through a failed ASSERT still takes its server down with it.
struct LiveServer {
    pid_t pid = -1;
    int port = 0;
    ~LiveServer() { stop(); }
    // SIGTERM, then the exit status (-1: it had to be killed).
    int stop() {
        // A second stop, or one before any start, returns 0 and sends no signal. The test matters:
        // kill() with -1 would signal every process this user may reach, and with 0 the whole
        // process group.
        if (pid <= 0) return 0;
        kill(pid, SIGTERM);
        int result = -1;
        // At most 1000 polls 10 ms apart, so about ten seconds for an orderly shutdown before
        // SIGKILL.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Ended by a signal gives -2, not -1, because the child is already reaped here and
                // the SIGKILL branch below must run only for one that is still there.
                result = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (result == -1) {
            kill(pid, SIGKILL);
            // A blocking wait is enough after SIGKILL, which cannot be ignored; it also reaps the
            // child so no zombie stays behind.
            waitpid(pid, nullptr, 0);
        }
        // Forgets the reaped pid, which the system may give to another process, so the destructor
        // cannot signal it.
        pid = -1;
        return result;
    }
};

// Starts the program on a free loopback port (standard error to logFile) and waits until it answers.
bool startLive(LiveServer* s, const std::vector<std::string>& extra, const std::string& logFile,
               const std::vector<std::string>& environment = {}) {
    // Chosen before the fork, so that parent and child agree on the port without having to
    // exchange it.
    s->port = freeLoopbackPort();
    std::vector<std::string> args = {serverProgram, "--listen", "127.0.0.1:" + std::to_string(s->port), "--rate",
                                     "100000"};
    args.insert(args.end(), extra.begin(), extra.end());
    s->pid = fork();
    if (s->pid == 0) {
        // The kernel kills the server if its parent dies, for example when a test crashes and no
        // destructor runs. The setting survives execv.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // putenv keeps the pointer itself and makes no copy; the child's strings live until execv
        // has taken the environment over. The variables are added to the inherited ones.
        for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
        // Opened for appending, so a second start with the same file keeps the first run's lines.
        // A test that searches the log of one particular run must therefore give that run its own
        // file.
        FILE* log = std::fopen(logFile.c_str(), "a");
        if (log) dup2(fileno(log), 2);
        // The pointers lead into args, which must not change or go away before execv. The closing
        // null pointer marks the end of the list.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit leaves at once, so the child neither runs the
        // parent's exit handlers nor goes on with the tests as a second copy.
        _exit(127);
    }
    // Readiness is tested by asking for a page until it comes back with status 200, for at most
    // ten seconds. The steady clock keeps that limit true even if the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (rawGet(s->port, "/games/data/zovezaruv.htm").status == 200) return true;
        int status = 0;
        if (waitpid(s->pid, &status, WNOHANG) == s->pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    s->stop();
    return false;
}

// status stays -1 if the pipe could not be made and is also -1 if a signal ended the command; 127
// means that the program could not be executed. Neither equals the 0, 1 or 2 the tests expect.
struct AdminRun {
    int status = -1;
    std::string out;   // standard output and standard error together
};

// "marbolo-server admin ARGS..." run directly (no shell: hostile arguments arrive as they are).
AdminRun admin(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    AdminRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return run;
    std::vector<std::string> args = {serverProgram, "admin"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
        // Both streams go into one pipe, so a test can search for a message without knowing which
        // of the two carried it.
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must give up its own write end first: while any copy of it is open, read() never
    // reports the end and the loop below would hang.
    close(pipeFds[1]);
    char buffer[4096];
    // The pipe is emptied before the wait. The other way round, a command with more output than
    // the pipe holds would block on writing while the parent blocked on its exit.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Puts --db and the database ahead of the command. The arguments come by value, so the insertion
// leaves the caller's list alone; an empty list becomes just the --db pair, which is how the "no
// command given" case is made.
AdminRun adminOn(const std::string& database, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--db", database});
    return admin(arguments);
}

// One row of the replay list, its fields in the order in which the reply sends them.
struct Listed {
    int32_t score;
    std::string name;
    int32_t mode, id;
};

// Asks the server for its replay list and splits it into rows in the server's order. A refused or
// malformed reply gives an empty vector, so a test that expects absence should also check
// elsewhere that the list can be read.
std::vector<Listed> listed(int port) {
    std::vector<std::string> w = replyWords(rawGet(port, "/replays?z=2").body);
    std::vector<Listed> rows;
    if (w.size() < 3 || w[0] != "MarboloOK") return rows;
    const size_t n = std::stoul(w[1]);
    // A good reply has the status word, the count, four words per row and one closing word. With n
    // = 2 that makes 11: row 0 is words 2 to 5, row 1 is words 6 to 9, and word 10 closes.
    // Checking the exact size first keeps the indexing below within bounds.
    if (w.size() != 3 + 4 * n) return rows;
    for (size_t i = 0; i < n; ++i)
        rows.push_back({std::stoi(w[2 + 4 * i]), w[3 + 4 * i], std::stoi(w[4 + 4 * i]), std::stoi(w[5 + 4 * i])});
    return rows;
}

// Returns the id of the first row with that name, which matters when a player has several. 0 means
// not listed; it cannot be mistaken for a replay, since the admin commands refuse 0 as an id.
int32_t idOf(const std::vector<Listed>& rows, const std::string& name) {
    for (const Listed& r : rows) {
        if (r.name == name) return r.id;
    }
    return 0;
}

// An empty body gives an empty string, so a lost connection shows up as a failed comparison with
// "MarboloOK" and not as an out-of-range access.
std::string firstWordOf(const RawReply& reply) {
    const std::vector<std::string> w = replyWords(reply.body);
    return w.empty() ? "" : w[0];
}

// Fetches the score table in the name of a player. Name and owner code both count: the reply is a
// refusal if the nickname is banned or belongs to another owner, which is why neutral checks ask
// as "Viewer".
std::string scoresBody(int port, const std::string& name, uint32_t owner) {
    return rawGet(port, "/scores?" + scoreQuery(name, 0, 0, 0, owner)).body;
}

// Picks move counts at which the recorded game has a positive score, each with a different score.
// One more than needed is requested because, among distinct scores, at most one can be zero. The
// result can still be shorter than count, so callers that rely on the length assert it.
std::vector<int> scoringPrefixes(int count) {
    std::vector<int> all = prefixesWithDistinctScores(count + 1), moves;
    for (int k : all) {
        if (recordedScores()[k] > 0 && static_cast<int>(moves.size()) < count) moves.push_back(k);
    }
    return moves;
}

// Every row of every table, sorted, as text: two databases with equal dumps hold the same data.
std::string dumpTables(const std::string& database) {
    const char* const tables[] = {"marbolo_schema", "marbolo_secret", "nicknames",    "replays",       "world",
                                  "world_log",      "banned",         "banned_world", "banned_replays"};
    std::string dump;
    for (const char* table : tables) {
        std::vector<std::string> rows;
        const std::string sql = std::string("SELECT * FROM ") + table;
        if (database.rfind("sqlite:", 0) == 0) {
            sqlite3* db = nullptr;
            sqlite3_open_v2(database.substr(7).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) rows.push_back("(no table)");
            while (st && sqlite3_step(st) == SQLITE_ROW) {
                std::string row;
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    const unsigned char* v = sqlite3_column_text(st, c);
                    row += std::string(v ? reinterpret_cast<const char*>(v) : "NULL") + "|";
                }
                rows.push_back(row);
            }
            sqlite3_finalize(st);
            sqlite3_close(db);
        } else {
            PGconn* pg = PQconnectdb(database.c_str());
            PGresult* r = PQexec(pg, sql.c_str());
            if (PQresultStatus(r) != PGRES_TUPLES_OK) rows.push_back("(no table)");
            for (int i = 0; i < PQntuples(r); ++i) {
                std::string row;
                for (int c = 0; c < PQnfields(r); ++c) row += std::string(PQgetvalue(r, i, c)) + "|";
                rows.push_back(row);
            }
            PQclear(r);
            PQfinish(pg);
        }
        std::sort(rows.begin(), rows.end());
        dump += std::string("== ") + table + " " + std::to_string(rows.size()) + "\n";
        for (const std::string& row : rows) dump += row + "\n";
    }
    return dump;
}

// The nickname inside a downloaded replay.
std::string nicknameInDownload(int port, int32_t id) {
    const std::vector<std::string> w = replyWords(rawGet(port, "/replays?" + downloadQuery(id, 7)).body);
    // The payload is the third word, so a shorter reply is treated like a refusal and gives an
    // empty name.
    if (w.size() < 3 || w[0] != "MarboloOK") return "";
    std::vector<uint8_t> bytes = bytesOf(w[2]);
    // The payload is scrambled on the wire and has to be unscrambled in place before the parser
    // can read it. A parse failure returns "(unreadable)", which a failed test then shows apart
    // from a refused download.
    unscrambleReplayPayload(bytes.data(), bytes.size());
    ReplayRecord* record = nullptr;
    if (parseReplayPayload(bytes.data(), bytes.size(), &record) != PayloadOk) return "(unreadable)";
    // Copied out before freeReplay, since the name is stored in the record.
    const std::string name = record->nickname;
    freeReplay(record);
    return name;
}

// Gives each parameterised test a fresh folder, a fresh database of the backend named by the
// parameter, and a running server on it.
class AdminLive : public ::testing::TestWithParam<const char*> {
protected:
    std::string folder, database;
    LiveServer server;

    void SetUp() override {
        folder = makeTempFolder("admin");
        if (std::string(GetParam()) == "postgres") {
            database = newPostgresDatabase();
            // The skip returns from SetUp and the test body does not run, but TearDown does;
            // stop() on a server that was never started does nothing, and the folder is still
            // removed.
            if (database.empty()) GTEST_SKIP() << "PostgreSQL half skipped: " << postgresCluster().why;
        } else {
            database = "sqlite:" + folder + "/live.db";
        }
        // --top 20 is more than the tests on this fixture upload, so a replay missing from the
        // list was removed or hidden by a command and not by the limit.
        ASSERT_TRUE(startLive(&server, {"--db", database, "--top", "20"}, folder + "/server.log"))
            << readTextFileForTest(folder + "/server.log");
    }
    void TearDown() override {
        // The server goes first, because on SQLite it has files open in the folder that is deleted
        // next.
        server.stop();
        std::filesystem::remove_all(folder);
    }
    std::string upload(const TestReplay& game) {
        return firstWordOf(rawGet(server.port, "/replays?" + uploadQuery(game.record)));
    }
};

// Ann, Bob (one game each) and Zork (two games) upload; then the host deletes, bans, renames and releases
// while the server runs, and every answer of the server follows at once.
TEST_P(AdminLive, CommandsChangeWhatTheRunningServerAnswers) {
    const std::vector<int> moves = scoringPrefixes(4);
    ASSERT_EQ(moves.size(), 4u);
    // The two Zork games share owner code 33, so they count as one player with two replays; the
    // other two players have codes of their own.
    const TestReplay ann = recordedPrefix(moves[3], "Ann", 11), bob = recordedPrefix(moves[2], "Bob", 22),
                     eve1 = recordedPrefix(moves[0], "Zork", 33), eve2 = recordedPrefix(moves[1], "Zork", 33);
    for (const TestReplay* g : {&ann, &bob, &eve1, &eve2}) ASSERT_EQ(upload(*g), "MarboloOK");
    std::vector<Listed> rows = listed(server.port);
    ASSERT_EQ(rows.size(), 4u);
    // The ids are noted now, because after the delete and the rename these names no longer lead to
    // them.
    const int32_t bobId = idOf(rows, "Bob"), annId = idOf(rows, "Ann");

    // list: every replay with its id, mode, nickname, score and moves.
    AdminRun list = adminOn(database, {"list"});
    ASSERT_EQ(list.status, 0) << list.out;
    for (const TestReplay* g : {&ann, &bob, &eve1, &eve2}) {
        // The spaces around the values make each one match as a whole word: a score of 12 is not
        // found inside 112. The two spaces after the move count belong to that column.
        EXPECT_NE(list.out.find(std::string(g->record.nickname) + " "), std::string::npos) << list.out;
        EXPECT_NE(list.out.find(" " + std::to_string(g->record.score) + " "), std::string::npos) << list.out;
        EXPECT_NE(list.out.find(" " + std::to_string(g->record.entryCount) + "  "), std::string::npos) << list.out;
    }
    EXPECT_NE(list.out.find("4 replays"), std::string::npos) << list.out;

    // delete: Bob's only replay goes from the list and the downloads, and his world row (it rested on it).
    AdminRun del = adminOn(database, {"delete", std::to_string(bobId)});
    EXPECT_EQ(del.status, 0) << del.out;
    EXPECT_NE(del.out.find("deleted replay " + std::to_string(bobId)), std::string::npos) << del.out;
    EXPECT_EQ(idOf(listed(server.port), "Bob"), 0);
    // The id itself is tried as well as the list, since a replay can be missing from the list and
    // still be downloadable, as the --top test shows.
    EXPECT_EQ(replyWords(rawGet(server.port, "/replays?" + downloadQuery(bobId, 5)).body),
              (std::vector<std::string>{"MarboloNO", "unknown", "replay"}));
    // The name ends its line in the score table, so the leading space and the newline make this an
    // exact match.
    EXPECT_EQ(scoresBody(server.port, "Viewer", 9).find(" Bob\n"), std::string::npos);
    EXPECT_EQ(rawGet(server.port, "/").body.find("Bob"), std::string::npos);
    // The id is gone by now, so repeating the command finds nothing to do and ends with 1.
    EXPECT_EQ(adminOn(database, {"delete", std::to_string(bobId)}).status, 1);

    // ban: Zork's rows vanish from the score reply, the page and the list; her requests are refused.
    ASSERT_NE(scoresBody(server.port, "Viewer", 9).find(" Zork\n"), std::string::npos);
    AdminRun ban = adminOn(database, {"ban", "Zork"});
    EXPECT_EQ(ban.status, 0) << ban.out;
    // One world row against two replays: both of Zork's uploads fed the same row.
    EXPECT_NE(ban.out.find("banned Zork: 1 world rows and 2 replays"), std::string::npos) << ban.out;
    EXPECT_EQ(scoresBody(server.port, "Viewer", 9).find("Zork"), std::string::npos);
    EXPECT_EQ(rawGet(server.port, "/").body.find("Zork"), std::string::npos);
    EXPECT_EQ(idOf(listed(server.port), "Zork"), 0);
    const std::string refusedScore = scoresBody(server.port, "Zork", 33);
    // rfind with position 0 tests only the start of the reply, so whatever follows the reason is
    // left open.
    EXPECT_EQ(refusedScore.rfind("MarboloNO\nnickname banned", 0), 0u) << refusedScore;
    TestReplay eve3 = recordedPrefix(moves[3], "Zork", 33);
    const std::string refusedUpload = rawGet(server.port, "/replays?" + uploadQuery(eve3.record)).body;
    EXPECT_EQ(refusedUpload.rfind("MarboloNO\nnickname banned", 0), 0u) << refusedUpload;
    EXPECT_EQ(adminOn(database, {"ban", "Zork"}).out, "Zork is already banned\n");
    // unban: all of it back.
    AdminRun unban = adminOn(database, {"unban", "Zork"});
    EXPECT_EQ(unban.status, 0) << unban.out;
    EXPECT_NE(scoresBody(server.port, "Viewer", 9).find(" " + std::to_string(eve2.record.score) + " Zork\n"),
              std::string::npos);
    // Four uploads less Bob's deleted one.
    EXPECT_EQ(listed(server.port).size(), 3u);
    EXPECT_EQ(firstWordOf(rawGet(server.port, "/scores?" + scoreQuery("Zork", 0, 0, 0, 33))), "MarboloOK");

    // rename: the rows, the list and the name inside the downloaded replay follow.
    AdminRun rename = adminOn(database, {"rename", "Ann", "Anna"});
    EXPECT_EQ(rename.status, 0) << rename.out;
    const std::string table = scoresBody(server.port, "Viewer", 9);
    EXPECT_NE(table.find(" " + std::to_string(ann.record.score) + " Anna\n"), std::string::npos) << table;
    EXPECT_EQ(table.find(" Ann\n"), std::string::npos) << table;
    // The same id under the new name shows that the replay was renamed in place and not stored
    // again.
    EXPECT_EQ(idOf(listed(server.port), "Anna"), annId);
    EXPECT_EQ(nicknameInDownload(server.port, annId), "Anna");
    // Anna keeps her owner code: her own requests pass, another owner's are refused...
    EXPECT_EQ(firstWordOf(rawGet(server.port, "/scores?" + scoreQuery("Anna", 0, 0, 0, 11))), "MarboloOK");
    EXPECT_EQ(firstWordOf(rawGet(server.port, "/scores?" + scoreQuery("Anna", 0, 0, 0, 44))), "MarboloNO");
    EXPECT_EQ(adminOn(database, {"rename", "Zork", "Anna"}).status, 1);   // taken
    // ...until the name is released: the next owner claims it, with its row.
    AdminRun release = adminOn(database, {"release", "Anna"});
    EXPECT_EQ(release.status, 0) << release.out;
    // The order of these two requests matters: the first one after the release claims the name.
    // Code 44 asks first and gets it, so the former owner's 11 is now refused.
    EXPECT_EQ(firstWordOf(rawGet(server.port, "/scores?" + scoreQuery("Anna", 0, 0, 0, 44))), "MarboloOK");
    EXPECT_EQ(firstWordOf(rawGet(server.port, "/scores?" + scoreQuery("Anna", 0, 0, 0, 11))), "MarboloNO");
    EXPECT_EQ(adminOn(database, {"release", "Nobody"}).status, 1);

    AdminRun check = adminOn(database, {"check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("check: ok"), std::string::npos) << check.out;
    // Status 0 also shows that the server survived all of these changes and left by itself on
    // SIGTERM.
    EXPECT_EQ(server.stop(), 0);
}

// Hostile or mistaken arguments: a clear error, exit status 2 (usage) or 1 (nothing to do), and every
// table exactly as it was.
TEST_P(AdminLive, HostileArgumentsChangeNothing) {
    const std::vector<int> moves = scoringPrefixes(2);
    ASSERT_EQ(upload(recordedPrefix(moves[1], "Ann", 11)), "MarboloOK");
    ASSERT_EQ(upload(recordedPrefix(moves[0], "Bob", 22)), "MarboloOK");
    // Taken after both uploads; every command below is measured against this one dump.
    const std::string before = dumpTables(database);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Status 2 is for arguments wrong in themselves, 1 for well-formed ones that the data rules
    // out. 99999999999 is above 2147483647, the largest 32-bit id; "Sixteen_letters_" is 16
    // characters long; 4242 is a proper id that no replay has.
    const Case cases[] = {
        {{"delete", "abc"}, 2, "not a replay id"},
        {{"delete", "1 OR 1=1"}, 2, "not a replay id"},
        {{"delete", "1; DROP TABLE replays"}, 2, "not a replay id"},
        {{"delete", "-1"}, 2, "not a replay id"},
        {{"delete", "0"}, 2, "not a replay id"},
        {{"delete", "99999999999"}, 2, "not a replay id"},
        {{"delete", ""}, 2, "not a replay id"},
        {{"delete", "4242"}, 1, "no kept replay has the id 4242"},
        {{"ban", "Robert'); DROP TABLE replays;--"}, 2, "not a nickname"},
        {{"ban", "Ann\" OR \"1\"=\"1"}, 2, "not a nickname"},
        {{"ban", "%"}, 2, "not a nickname"},
        {{"ban", "Sixteen_letters_"}, 2, "not a nickname"},
        {{"unban", "Ann"}, 1, "Ann is not banned"},
        {{"rename", "Ann", "x'y"}, 2, "not a nickname"},
        {{"rename", "Ann'--", "Zed"}, 2, "not a nickname"},
        {{"rename", "Ann", "Bob"}, 1, "Bob is already in use"},
        {{"rename", "Ann", "Ann"}, 2, "the same"},
        {{"rename", "Nobody", "Zed"}, 1, "nobody uses the nickname Nobody"},
        {{"release", "' OR ''='"}, 2, "not a nickname"},
        {{"trim", "0"}, 2, "not a count"},
        {{"trim", "5; DELETE FROM replays"}, 2, "not a count"},
        {{"trim", "1001"}, 2, "not a count"},
        {{"delete"}, 2, "delete takes 1 argument"},
        {{"rename", "Ann"}, 2, "rename takes 2 arguments"},
        {{"list", "extra"}, 2, "list takes 0 arguments"},
        {{"drop"}, 2, "unknown command drop"},
        {{}, 2, "no command given"},
    };
    for (const Case& c : cases) {
        AdminRun run = adminOn(database, c.args);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        // Compared after each command and not once at the end, so a failure points to the command
        // that changed something.
        EXPECT_EQ(dumpTables(database), before) << run.out;
    }
    EXPECT_EQ(listed(server.port).size(), 2u);
    AdminRun help = admin({"--help"});
    EXPECT_EQ(help.status, 0);
    // A command's line in the help starts with exactly two spaces; the newline in front rules out
    // a match in the middle of a sentence.
    for (const char* command : {"list", "delete ID", "rename OLD NEW", "ban NICK", "unban NICK", "release NICK",
                                "backup FILE", "restore FILE", "check", "trim N"})
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
}

// Every command of "admin --help" has its entry in the manual page's ADMIN COMMANDS, and the server's
// own --help points to them.
TEST(AdminHelp, EveryCommandIsInTheManualPage) {
    const std::string man = readTextFileForTest(std::string(MARBOLO_SOURCE_DIR) + "/packaging/man/marbolo-server.1");
    const size_t section = man.find("\n.SH ADMIN COMMANDS\n");
    ASSERT_NE(section, std::string::npos);
    const std::string entries = man.substr(section, man.find("\n.SH ", section + 1) - section);
    AdminRun help = admin({"--help"});
    ASSERT_EQ(help.status, 0);
    const size_t start = help.out.find("Commands:\n");
    ASSERT_NE(start, std::string::npos);
    std::istringstream lines(help.out.substr(start));
    std::string line;
    int commands = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("  ", 0) != 0 || line.size() < 3 || !std::islower(static_cast<unsigned char>(line[2]))) continue;
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        ++commands;
        const bool plain = entries.find("\n.TP\n.B " + name + "\n") != std::string::npos;
        const bool withArguments = entries.find("\n.TP\n.BI " + name + " \"") != std::string::npos;
        EXPECT_TRUE(plain || withArguments) << name << " in the manual page's ADMIN COMMANDS";
    }
    EXPECT_EQ(commands, 10);
    AdminRun server = admin({});
    EXPECT_EQ(server.status, 2);
    FILE* pipe = popen((serverProgram + " --help").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char chunk[512];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    pclose(pipe);
    EXPECT_NE(text.find("'marbolo-server admin --help' lists them"), std::string::npos) << text;
}

// The lambda puts the backend's name into the test names in place of an index, so that one half
// can be picked with a filter. GetParam() compares against these same strings.
INSTANTIATE_TEST_SUITE_P(Backends, AdminLive, ::testing::Values("sqlite", "postgres"),
                         [](const auto& param) { return std::string(param.param); });

// A backup taken while the server runs, then more changes, then a restore with the server stopped: every
// table as it was at the backup. The backup is private; a restore is refused while a server has the file
// open, and a damaged file is never restored.
TEST(AdminBackup, BackupThenRestoreGivesIdenticalTables) {
    const std::string folder = makeTempFolder("backup");
    const std::string database = "sqlite:" + folder + "/live.db";
    LiveServer server;
    ASSERT_TRUE(startLive(&server, {"--db", database}, folder + "/server.log"));
    const std::vector<int> moves = scoringPrefixes(3);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "P" + std::to_string(i);
        ASSERT_EQ(firstWordOf(rawGet(
                      server.port, "/replays?" + uploadQuery(recordedPrefix(moves[i], name.c_str(), 100 + i).record))),
                  "MarboloOK");
    }
    ASSERT_EQ(adminOn(database, {"ban", "P0"}).status, 0);
    const std::string atBackup = dumpTables(database);
    const std::string file = folder + "/copy.db";
    AdminRun backup = adminOn(database, {"backup", file});
    ASSERT_EQ(backup.status, 0) << backup.out;
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(dumpTables("sqlite:" + file), atBackup);
    EXPECT_EQ(adminOn(database, {"backup", file}).status, 1);   // never over an existing file

    // Later changes, which the restore undoes.
    ASSERT_EQ(adminOn(database, {"delete", std::to_string(listed(server.port).at(0).id)}).status, 0);
    ASSERT_EQ(adminOn(database, {"unban", "P0"}).status, 0);
    ASSERT_EQ(firstWordOf(rawGet(server.port, "/scores?" + scoreQuery("Late", 0, 0, 0, 7))), "MarboloOK");
    const std::string changed = dumpTables(database);
    ASSERT_NE(changed, atBackup);
    AdminRun busy = adminOn(database, {"restore", file});
    EXPECT_EQ(busy.status, 1) << busy.out;
    EXPECT_NE(busy.out.find("stop it first"), std::string::npos) << busy.out;
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(dumpTables(database), changed);

    // Not a database, or a damaged one: refused, the database untouched.
    const std::string junk = folder + "/junk.db";
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("SQLite format 3 but not really", f);
    std::fclose(f);
    AdminRun refused = adminOn(database, {"restore", junk});
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_EQ(adminOn(database, {"restore", folder + "/missing.db"}).status, 1);
    EXPECT_EQ(dumpTables(database), changed);

    AdminRun restore = adminOn(database, {"restore", file});
    ASSERT_EQ(restore.status, 0) << restore.out;
    EXPECT_EQ(dumpTables(database), atBackup);
    // The server starts on it and answers from it.
    ASSERT_TRUE(startLive(&server, {"--db", database}, folder + "/server.log"));
    EXPECT_EQ(listed(server.port).size(), 2u);
    EXPECT_EQ(scoresBody(server.port, "Viewer", 1).find("P0"), std::string::npos);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(adminOn(database, {"check"}).status, 0);

    AdminRun pg = adminOn("postgresql://nobody@127.0.0.1:1/none", {"backup", folder + "/pg.dump"});
    EXPECT_EQ(pg.status, 1);
    std::filesystem::remove_all(folder);
}

// A restart with a smaller --top keeps every replay (the ones below it stay downloadable) and says that
// "admin trim" removes them; the trim does, keeping every replay a world row rests on.
TEST(AdminTop, RestartWithASmallerTopKeepsEveryReplay) {
    const std::string folder = makeTempFolder("top");
    const std::string database = "sqlite:" + folder + "/live.db";
    LiveServer server;
    ASSERT_TRUE(startLive(&server, {"--db", database, "--top", "20"}, folder + "/first.log"));
    const std::vector<int> moves = scoringPrefixes(8);
    ASSERT_EQ(moves.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(
            firstWordOf(rawGet(server.port, "/replays?" + uploadQuery(recordedPrefix(moves[i], "Climber", 5).record))),
            "MarboloOK");
    }
    std::vector<Listed> all = listed(server.port);
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(server.stop(), 0);

    ASSERT_TRUE(startLive(&server, {"--db", database, "--top", "3"}, folder + "/second.log"));
    const std::string log = readTextFileForTest(folder + "/second.log");
    EXPECT_NE(log.find("5 replays of mode " + std::to_string(M) + " rank below --top 3"), std::string::npos) << log;
    EXPECT_NE(log.find("'marbolo-server admin trim 3' removes them"), std::string::npos) << log;
    EXPECT_EQ(listed(server.port).size(), 3u);
    for (const Listed& row : all) {
        EXPECT_EQ(firstWordOf(rawGet(server.port, "/replays?" + downloadQuery(row.id, 3))), "MarboloOK") << row.id;
    }
    EXPECT_EQ(server.stop(), 0);
    AdminRun list = adminOn(database, {"--top", "3", "list"});
    EXPECT_EQ(list.status, 2);   // admin takes only --config and --db
    list = admin({"--db", database, "list"}, {"MARBOLO_SERVER_TOP=3"});
    EXPECT_NE(list.out.find("8 replays"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("beyond --top"), std::string::npos) << list.out;

    AdminRun trim = adminOn(database, {"trim", "3"});
    EXPECT_EQ(trim.status, 0) << trim.out;
    EXPECT_NE(trim.out.find("removed"), std::string::npos) << trim.out;
    ASSERT_TRUE(startLive(&server, {"--db", database, "--top", "3"}, folder + "/third.log"));
    EXPECT_EQ(readTextFileForTest(folder + "/third.log").find("rank below"), std::string::npos);
    std::vector<Listed> kept = listed(server.port);
    ASSERT_EQ(kept.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kept[i].id, all[i].id);
    EXPECT_EQ(firstWordOf(rawGet(server.port, "/replays?" + downloadQuery(all[3].id, 3))), "MarboloNO");
    EXPECT_EQ(server.stop(), 0);
    std::filesystem::remove_all(folder);
}

// The default database and its folder are the host's alone, and so are SQLite's -wal and -shm files.
TEST(AdminFiles, TheDatabaseAndItsFolderArePrivate) {
    const std::string folder = makeTempFolder("modes");
    chmod(folder.c_str(), 0755);
    LiveServer server;
    // A permissive umask, as a careless service manager might leave.
    const mode_t old = umask(0);
    const bool started = startLive(&server, {}, folder + "/server.log", {"XDG_DATA_HOME=" + folder + "/data"});
    umask(old);
    ASSERT_TRUE(started) << readTextFileForTest(folder + "/server.log");
    ASSERT_EQ(firstWordOf(rawGet(server.port, "/replays?" + uploadQuery(recordedPrefix(100, "Modes", 1).record))),
              "MarboloOK");
    const std::string base = folder + "/data/marbolo-server";
    struct Expected {
        std::string path;
        mode_t mode;
    };
    for (const Expected& e :
         {Expected{folder + "/data", 0700}, Expected{base, 0700}, Expected{base + "/marbolo-server.db", 0600},
          Expected{base + "/marbolo-server.db-wal", 0600}, Expected{base + "/marbolo-server.db-shm", 0600}}) {
        struct stat info {};
        ASSERT_EQ(stat(e.path.c_str(), &info), 0) << e.path;
        EXPECT_EQ(info.st_mode & 0777, e.mode) << e.path;
    }
    EXPECT_EQ(server.stop(), 0);
    std::filesystem::remove_all(folder);
}

// PostgreSQL stopped and started again, first between two bursts of requests (every pooled connection is
// then stale), then under a steady stream: while it is down the server answers 503 and logs the database's
// own words (never the password); once it is back, no request fails.
TEST(AdminPostgres, RestartFailsNoRequestOnceItIsBack) {
    std::string database = newPostgresDatabase();
    if (database.empty()) GTEST_SKIP() << "PostgreSQL skipped: " << postgresCluster().why;
    const std::string password = "Pa55wordNeverLogged";
    const size_t at = database.find("postgres@");
    ASSERT_NE(at, std::string::npos);
    database.replace(at, 9, "postgres:" + password + "@");
    const std::string folder = makeTempFolder("pgrestart");
    LiveServer server;
    ASSERT_TRUE(startLive(&server, {"--db", database, "--threads", "8"}, folder + "/server.log"))
        << readTextFileForTest(folder + "/server.log");

    struct Answer {
        std::chrono::steady_clock::time_point sent;
        int status;
        std::string first;
    };
    std::mutex lock;
    std::vector<Answer> answers;
    std::atomic<bool> running{true}, paused{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            const std::string query = "/scores?" + scoreQuery("Load" + std::to_string(t), 0, 0, 0, 50 + t);
            while (running) {
                if (paused) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                const auto sent = std::chrono::steady_clock::now();
                const RawReply reply = rawGet(server.port, query);
                std::lock_guard<std::mutex> hold(lock);
                answers.push_back({sent, reply.status, firstWordOf(reply)});
            }
        });
    }
    const std::string bin = "/usr/lib/postgresql/15/bin/";
    PostgresCluster& cluster = postgresCluster();
    const auto stopPostgres = [&] {
        return runProgram({bin + "pg_ctl", "-D", cluster.folder + "/data", "-m", "fast", "-w", "stop"}, true,
                          cluster.folder + "/ctl.log");
    };
    const auto startPostgres = [&] {
        return runProgram({bin + "pg_ctl", "-D", cluster.folder + "/data", "-o", cluster.options, "-l",
                           cluster.folder + "/data/server.log", "-w", "-t", "30", "start"},
                          true, cluster.folder + "/ctl.log");
    };
    const auto failedSince = [&](std::chrono::steady_clock::time_point since, int* total) {
        std::lock_guard<std::mutex> hold(lock);
        int failed = 0;
        *total = 0;
        for (const Answer& a : answers) {
            if (a.sent < since) continue;
            ++*total;
            if (a.status != 200 || a.first != "MarboloOK") ++failed;
        }
        return failed;
    };

    // 1: the pool filled by eight clients at once, then a restart while nobody asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    paused = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(stopPostgres(), 0);
    ASSERT_EQ(startPostgres(), 0) << readTextFileForTest(cluster.folder + "/ctl.log");
    const auto quietBack = std::chrono::steady_clock::now();
    paused = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    int total = 0;
    EXPECT_EQ(failedSince(quietBack, &total), 0) << "after a quiet restart";
    EXPECT_GT(total, 20);

    // 2: a restart under the stream.
    ASSERT_EQ(stopPostgres(), 0);
    const auto down = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const auto starting = std::chrono::steady_clock::now();
    ASSERT_EQ(startPostgres(), 0) << readTextFileForTest(cluster.folder + "/ctl.log");
    const auto back = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    running = false;
    for (std::thread& t : clients) t.join();

    int whileDown = 0, downRefused = 0;
    for (const Answer& a : answers) {
        if (a.sent >= down && a.sent < starting) {
            ++whileDown;
            if (a.status == 503 && a.first == "MarboloNO") ++downRefused;
        }
    }
    EXPECT_GT(whileDown, 0);
    EXPECT_EQ(downRefused, whileDown);
    EXPECT_EQ(failedSince(back, &total), 0) << "after a restart under load";
    EXPECT_GT(total, 20);
    EXPECT_EQ(server.stop(), 0);
    const std::string log = readTextFileForTest(folder + "/server.log");
    EXPECT_NE(log.find("marbolo-server: database error: cannot connect: connection to server at"), std::string::npos)
        << log;
    EXPECT_EQ(log.find(password), std::string::npos) << log;
    std::filesystem::remove_all(folder);
}

}   // namespace

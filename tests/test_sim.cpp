// SPDX-License-Identifier: GPL-3.0-or-later
// marbolo-sim: the line protocol, driven through the built program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Runs the marbolo-sim program with a script of commands on its standard input and checks the JSON
// lines it prints. runSim passes the script through a temporary file and returns the output lines
// with the exit code; the tests then find each reply by its position. Blank and comment lines give
// no reply, so they take up no position. Each call starts a new process, so a test that needs an
// earlier state must send its commands again.
struct SimRun {
    std::vector<std::string> lines;
    int exitCode = -1;
};

// The script goes through a file because popen gives a pipe in one direction only, used here for
// the output. An early return leaves no lines and exit code -1.
SimRun runSim(const std::string& input) {
    SimRun run;
    const std::string program = std::string(MARBOLO_BINARY_DIR) + "/marbolo-sim";
    if (access(program.c_str(), X_OK) != 0) {
        ADD_FAILURE() << program << " is missing: build the marbolo-sim target first";
        return run;
    }
    // mkstemp writes the real name over the six X's, so this must be a writable array; from then
    // on it holds the file's path.
    char pattern[] = "/tmp/marbolo-sim-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) return run;
    close(fd);
    {
        // The block closes the stream, which flushes it, before the shell opens the file;
        // otherwise the program could read a cut script.
        std::ofstream out(pattern, std::ios::binary);
        out << input;
    }
    const std::string command = program + " < " + pattern;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::string current;
    int c;
    while ((c = std::fgetc(pipe)) != EOF) {
        if (c == '\n') {
            run.lines.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(c));
        }
    }
    // Keeps a last line that has no newline; output ending in a newline adds no empty entry, so
    // the tests can count lines exactly.
    if (!current.empty()) run.lines.push_back(current);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::remove(pattern);
    return run;
}

std::string zeros(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += i ? ",0" : "0";
    return s;
}

// The board as a "board" command's numbers, with the given cells (x, y, kind) set.
std::string boardLine(const std::vector<std::vector<int>>& cells) {
    // Cells run through y first: (4, 8) is 4 * 9 + 8 = 44 and (8, 8) is the last, 80. Cells not
    // given stay 0, empty.
    int board[81] = {};
    for (const auto& c : cells) board[c[0] * 9 + c[1]] = c[2];
    std::string s = "board";
    for (int k : board) s += " " + std::to_string(k);
    return s;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}   // namespace

TEST(Sim, StartStateAndSilentLines) {
    const SimRun run = runSim("\n# a comment\n   \nstate\n#state\n");
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0],
              "{\"ok\":true,\"mode\":0,\"score\":[0,0,0],\"best\":[10,10,10],\"free\":0,"
              "\"announced\":[0,0,0],\"over\":0,\"rng\":0,\"board\":[" +
                  zeros(81) +
                  "],\"replay\":{\"seed\":0,\"mode\":0,\"count\":0,\"score\":0},\"cues\":[],"
                  "\"banners\":[]}");
    EXPECT_EQ(runSim("").lines.size(), 0u);
}

TEST(Sim, NewGameWorkedOutFromSeedZero) {
    // From state 0: announced blue, black, blue drop at (7, 7), (4, 2), (3, 2); the new announced are
    // 5, 2, 4 and the generator ends at 3989110284 (worked out from the generator's formula).
    const SimRun run = runSim("new 0 0\n");
    ASSERT_EQ(run.lines.size(), 1u);
    int board[81] = {};
    board[7 * 9 + 7] = 7;
    board[4 * 9 + 2] = 8;
    board[3 * 9 + 2] = 7;
    std::string cells;
    for (int i = 0; i < 81; ++i) cells += (i ? "," : "") + std::to_string(board[i]);
    EXPECT_EQ(run.lines[0],
              "{\"ok\":true,\"mode\":0,\"score\":[0,0,0],\"best\":[10,10,10],\"free\":78,"
              "\"announced\":[5,2,4],\"over\":0,\"rng\":3989110284,\"board\":[" +
                  cells +
                  "],\"replay\":{\"seed\":0,\"mode\":0,\"count\":0,\"score\":0},"
                  "\"cues\":[\"BallDrop\"],\"banners\":[]}");
}

TEST(Sim, BadLinesChangeNothing) {
    const char* bad[] = {
        "fly 1 2",        "move 1 2 3",      "move 0 0 9 0",     "move -1 0 0 0", "path 0 0 0", "set 0 0 21",
        "set 0 9 1",      "announce 0 0 20", "mode 3",           "new 3 0",       "new 0 -1",   "new 0 4294967296",
        "rng 4294967296", "rng x",           "score 1.5",        "best",          "free 1 2",   "state 1",
        "endgame now",    "board 0 0 0",     "score 2147483648", "set 0 0 +1",
    };
    std::string input = "new 1 77\nstate\n";
    for (const char* line : bad) input += std::string(line) + "\nstate\n";
    const SimRun run = runSim(input);
    ASSERT_EQ(run.lines.size(), 2 + 2 * (sizeof bad / sizeof bad[0]));
    const std::string reference = run.lines[1];
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        const std::string& reply = run.lines[2 + 2 * i];
        EXPECT_EQ(reply.rfind("{\"ok\":false,\"error\":\"", 0), 0u) << bad[i] << ": " << reply;
        EXPECT_EQ(reply.back(), '}') << bad[i];
        EXPECT_EQ(run.lines[3 + 2 * i], reference) << bad[i];
    }
}

TEST(Sim, SettingCommandsAndLimits) {
    // The mode must come before score and best, which write the current mode's slot: after "mode
    // 2" the -5 lands third.
    const SimRun run = runSim(boardLine({{0, 0, 1}, {8, 8, 20}}) +
                              "\nset 4 4 15\nannounce 19 0 7\nrng 4294967295\nmode 2\nscore -5\nbest 99\nfree 3\n");
    ASSERT_EQ(run.lines.size(), 8u);
    EXPECT_TRUE(contains(run.lines[0], "\"free\":79"));
    EXPECT_TRUE(contains(run.lines[1], "\"free\":79"));   // set leaves freeCount alone
    EXPECT_TRUE(contains(run.lines[1], "\"board\":[1,0,"));
    EXPECT_TRUE(contains(run.lines[1], ",15,"));
    EXPECT_TRUE(contains(run.lines[1], ",20],"));
    EXPECT_TRUE(contains(run.lines[2], "\"announced\":[19,0,7]"));
    EXPECT_TRUE(contains(run.lines[3], "\"rng\":4294967295"));
    EXPECT_TRUE(contains(run.lines[4], "\"mode\":2"));
    EXPECT_TRUE(contains(run.lines[5], "\"score\":[0,0,-5]"));
    EXPECT_TRUE(contains(run.lines[6], "\"best\":[10,10,99]"));
    EXPECT_TRUE(contains(run.lines[7], "\"free\":3"));
    for (const std::string& line : run.lines) EXPECT_TRUE(contains(line, "\"cues\":[],\"banners\":[]}"));
}

TEST(Sim, PathReplies) {
    const SimRun run = runSim(boardLine({{0, 0, 1}, {4, 4, 2}}) + "\npath 0 0 2 2\npath 0 0 4 4\npath 3 3 3 3\n");
    ASSERT_EQ(run.lines.size(), 4u);
    // Both ends are listed. Other routes are just as short, so the exact text also pins which one
    // is chosen.
    EXPECT_EQ(run.lines[1], "{\"ok\":true,\"path\":[[0,0],[0,1],[0,2],[1,2],[2,2]]}");
    EXPECT_EQ(run.lines[2], "{\"ok\":false,\"path\":[]}");
    EXPECT_EQ(run.lines[3], "{\"ok\":false,\"path\":[]}");
}

TEST(Sim, MovesLinesBannersAndTheRecord) {
    // Four reds in row 0 and a fifth at (4, 8); the best is 3, so the line passes it.
    std::string input = "new 0 0\n" + boardLine({{0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 8, 4}, {8, 8, 15}}) +
                        "\nbest 3\nmove 8 8 8 7\nmove 4 8 4 0\nmove 4 0 4 0\nmove 5 5 5 6\nendgame\nendgame\n";
    const SimRun run = runSim(input);
    ASSERT_EQ(run.lines.size(), 9u);
    // The rock does not move: no cue, nothing recorded.
    EXPECT_EQ(run.lines[3].rfind("{\"ok\":false,\"mode\":0", 0), 0u);
    EXPECT_TRUE(contains(run.lines[3], "\"replay\":{\"seed\":0,\"mode\":0,\"count\":0,\"score\":0},\"cues\":[]"));
    // The line: five points, the highscore banner, recorded with its score; nothing drops.
    EXPECT_EQ(run.lines[4].rfind("{\"ok\":true,\"mode\":0,\"score\":[5,0,0],\"best\":[3,10,10],\"free\":80", 0), 0u)
        << run.lines[4];
    EXPECT_TRUE(contains(run.lines[4],
                         "\"replay\":{\"seed\":0,\"mode\":0,\"count\":1,\"score\":5},"
                         "\"cues\":[\"BallMove\",\"PlaceBall\",\"Line\"],\"banners\":[4]}"));
    // Empty source and an empty board cell: false, unrecorded.
    EXPECT_TRUE(contains(run.lines[5], "\"count\":1,"));
    EXPECT_EQ(run.lines[5].rfind("{\"ok\":false", 0), 0u);
    EXPECT_EQ(run.lines[6].rfind("{\"ok\":false", 0), 0u);
    // Game over: the best becomes 5, with both banners; a second endgame does nothing.
    EXPECT_TRUE(contains(run.lines[7], "\"best\":[5,10,10]"));
    EXPECT_TRUE(contains(run.lines[7], "\"over\":1"));
    EXPECT_TRUE(contains(run.lines[7], "\"banners\":[5,4]}"));
    EXPECT_TRUE(contains(run.lines[8], "\"banners\":[]}"));
}

TEST(Sim, MoveThatDropsIsRecorded) {
    const SimRun run = runSim("new 2 123\nstate\n");
    ASSERT_EQ(run.lines.size(), 2u);
    // Find a ball and an empty neighbour from the board of the reply.
    const std::string& s = run.lines[1];
    const size_t at = s.find("\"board\":[") + 9;
    std::vector<int> board;
    size_t p = at;
    for (int i = 0; i < 81; ++i) {
        board.push_back(std::stoi(s.substr(p)));
        p = s.find_first_of(",]", p) + 1;
    }
    int from = -1, to = -1;
    for (int i = 0; i < 81 && from < 0; ++i) {
        if (board[i] == 0) continue;
        const int x = i / 9, y = i % 9;
        const int nx = x < 8 ? x + 1 : x - 1;
        if (board[nx * 9 + y] == 0) {
            from = i;
            to = nx * 9 + y;
        }
    }
    ASSERT_GE(from, 0);
    const std::string move = "move " + std::to_string(from / 9) + " " + std::to_string(from % 9) + " " +
                             std::to_string(to / 9) + " " + std::to_string(to % 9);
    const SimRun after = runSim("new 2 123\n" + move + "\n");
    ASSERT_EQ(after.lines.size(), 2u);
    EXPECT_TRUE(contains(after.lines[1], "\"free\":75")) << after.lines[1];
    EXPECT_TRUE(contains(after.lines[1],
                         "\"replay\":{\"seed\":123,\"mode\":2,\"count\":1,\"score\":0},"
                         "\"cues\":[\"BallMove\",\"PlaceBall\",\"BallDrop\"],\"banners\":[]}"));
}

// marbolo-sim: runs the game rules with no view attached, one command per input line, one JSON reply.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/cues.h"
#include "app/dump.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "platform/headless/headless.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "rules/statejson.h"
#include "screen/view.h"

namespace {

// A fresh program start as the protocol defines it.
void startState() {
    layoutMode = 1;
    selectBoardLayout();
    resizeFrameBufferTo(240, 320, 294);
    viewAttached = false;
    resetGameState();
    gameRandomSeeded = true;
    game.randomState = 0;
    initEffectPool();
    initReplayLog();
    cueHistory.clear();
}

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        size_t start = i;
        while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// A decimal integer within [low, high]; a leading '-' only where low is negative.
bool parseNumber(const std::string& text, long long low, long long high, long long* value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        if (v > 10000000000LL) return false;
    }
    if (negative) v = -v;
    if (v < low || v > high) return false;
    *value = v;
    return true;
}


std::string stateReply(bool ok, uint32_t bannerStart) {
    std::string s = "{\"ok\":";
    s += ok ? "true" : "false";
    appendGameStateJson(s);
    s += ",\"cues\":[";
    for (size_t i = 0; i < cueHistory.size(); ++i) {
        if (i) s += ",";
        s += jsonString(cueHistory[i]);
    }
    s += "],\"banners\":[";
    int banners[256];
    int n = bannerSince(bannerStart, banners, 256);
    for (int i = 0; i < n; ++i) {
        if (i) s += ",";
        s += std::to_string(banners[i]);
    }
    s += "]}";
    return s;
}

std::string errorReply(const std::string& reason) { return "{\"ok\":false,\"error\":" + jsonString(reason) + "}"; }

struct Command {
    const char* name;
    int count;   // numbers expected (-1: the board's 81)
};

// Runs one command line; returns the reply.
std::string runCommand(const std::vector<std::string>& words) {
    const std::string& name = words[0];
    static const Command commands[] = {
        {"new", 2},   {"move", 4}, {"path", 4},     {"endgame", 0}, {"set", 3}, {"board", 81}, {"announce", 3},
        {"rng", 1},   {"mode", 1}, {"score", 1},    {"best", 1},    {"free", 1}, {"state", 0},
    };
    int expected = -1;
    for (const Command& c : commands) {
        if (name == c.name) expected = c.count;
    }
    if (expected < 0) return errorReply("unknown command");
    if (static_cast<int>(words.size()) - 1 != expected) return errorReply("wrong count of numbers");

    // Ranges per argument; every number is checked before anything changes.
    const long long int32Low = INT32_MIN, int32High = INT32_MAX, u32High = UINT32_MAX;
    std::vector<long long> n(words.size() - 1);
    auto need = [&](int index, long long low, long long high) {
        return parseNumber(words[index + 1], low, high, &n[index]);
    };
    bool good = true;
    if (name == "new") {
        good = need(0, 0, 2) && need(1, 0, u32High);
    } else if (name == "move" || name == "path") {
        for (int i = 0; i < 4 && good; ++i) good = need(i, 0, 8);
    } else if (name == "set") {
        good = need(0, 0, 8) && need(1, 0, 8) && need(2, 0, 20);
    } else if (name == "board") {
        for (int i = 0; i < 81 && good; ++i) good = need(i, 0, 20);
    } else if (name == "announce") {
        for (int i = 0; i < 3 && good; ++i) good = need(i, 0, 19);
    } else if (name == "rng") {
        good = need(0, 0, u32High);
    } else if (name == "mode") {
        good = need(0, 0, 2);
    } else if (name == "score" || name == "best" || name == "free") {
        good = need(0, int32Low, int32High);
    }
    if (!good) return errorReply("bad or out-of-range number");

    cueHistory.clear();
    const uint32_t bannerStart = bannerMark();
    bool ok = true;
    if (name == "new") {
        game.mode = static_cast<int32_t>(n[0]);
        game.randomState = static_cast<uint32_t>(n[1]);
        newGame();
    } else if (name == "move") {
        int fx = static_cast<int>(n[0]), fy = static_cast<int>(n[1]);
        int tx = static_cast<int>(n[2]), ty = static_cast<int>(n[3]);
        ok = tryMove(fx, fy, tx, ty);
        if (ok) recordMove(fx, fy, tx, ty);
    } else if (name == "path") {
        bool found = findPath(static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]),
                              static_cast<int>(n[3]));
        std::string s = found ? "{\"ok\":true,\"path\":[" : "{\"ok\":false,\"path\":[";
        for (int i = 0; found && i < pathList.count; ++i) {
            if (i) s += ",";
            s += "[" + std::to_string(pathList.cells[i].x) + "," + std::to_string(pathList.cells[i].y) + "]";
        }
        cueHistory.clear();
        return s + "]}";
    } else if (name == "endgame") {
        endGame();
    } else if (name == "set") {
        game.board[cellIndex(static_cast<int>(n[0]), static_cast<int>(n[1]))] = static_cast<uint8_t>(n[2]);
    } else if (name == "board") {
        int empty = 0;
        for (int i = 0; i < CellCount; ++i) {
            game.board[i] = static_cast<uint8_t>(n[i]);
            if (n[i] == 0) ++empty;
        }
        game.freeCount = empty;
    } else if (name == "announce") {
        for (int i = 0; i < 3; ++i) game.announced[i] = static_cast<uint8_t>(n[i]);
    } else if (name == "rng") {
        game.randomState = static_cast<uint32_t>(n[0]);
    } else if (name == "mode") {
        game.mode = static_cast<int32_t>(n[0]);
    } else if (name == "score") {
        currentScore() = static_cast<int32_t>(n[0]);
    } else if (name == "best") {
        currentBest() = static_cast<int32_t>(n[0]);
    } else if (name == "free") {
        game.freeCount = static_cast<int32_t>(n[0]);
    }
    std::string reply = stateReply(ok, bannerStart);
    cueHistory.clear();
    return reply;
}

}  // namespace

const char simUsage[] =
    "Usage: marbolo-sim [--version] [--help]\n"
    "Runs the Marbolo rules with no view attached: one command per line on standard input, one JSON\n"
    "reply line on standard output.\n"
    "\n"
    "Commands: new MODE SEED, move FX FY TX TY, path FX FY TX TY, endgame, set X Y KIND, board K1..K81,\n"
    "announce K1 K2 K3, rng STATE, mode M, score N, best N, free N, state; lines starting with # are skipped.\n"
    "\n"
    "  --version  print the version and exit\n"
    "  --help     print this help and exit\n";

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--version") {
            std::printf("marbolo-sim %s\n", MARBOLO_VERSION);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(simUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "marbolo-sim: unknown option '%s'\n%s", argv[i], simUsage);
        return 2;
    }
    startState();
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> words = splitWords(line);
        if (words.empty() || words[0][0] == '#') continue;
        std::string reply = runCommand(words);
        // The headless backend keeps a record of every sound handed to it; a long session must not grow.
        headlessReset(HeadlessConfig{});
        std::fputs(reply.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    return 0;
}

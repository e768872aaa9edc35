// SPDX-License-Identifier: GPL-3.0-or-later
// The marbolo-sim line protocol: one command line in, one JSON reply out, on the rules with no view.
#include "tools/sim/protocol.h"

#include <cstdint>
#include <string>
#include <vector>

#include "app/dump.h"
#include "app/statejson.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/moves.h"

// The rules alone: nothing is drawn or played, so no layout or frame buffer is needed.
void simStart() {
    resetGameState();
    gameRandomSeeded = true;
    initReplayLog();
    simCues.clear();
    simBanners.clear();
}

namespace {

// Any run of spaces, tabs, CR or LF counts as one separator, so input with CRLF line ends works
// too. A line of nothing but separators yields an empty list, which simReply takes as "no
// command".
std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        size_t start = i;
        while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        // After trailing blanks start has reached the end of the line together with i; the test
        // keeps that from adding an empty word. simReply relies on it when it looks at the first
        // character of words[0].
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
    // Refuses an empty text and a lone "-", which would otherwise pass as 0.
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // Stops long before v * 10 could overflow, however many digits follow. The limit lies
        // above every 32-bit bound runCommand passes, so no acceptable value is lost:
        // "99999999999" fails at its eleventh digit, while 4294967295 gets through.
        if (v > 10000000000LL) return false;
    }
    if (negative) v = -v;
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

// appendGameStateJson writes straight after the ok value, so its text has to bring its own leading
// comma and end without one. The cue and banner lists are read here, so they may be emptied only
// after this returns.
std::string stateReply(bool ok) {
    std::string s = "{\"ok\":";
    s += ok ? "true" : "false";
    appendGameStateJson(s);
    s += ",\"cues\":[";
    for (size_t i = 0; i < simCues.size(); ++i) {
        if (i) s += ",";
        s += jsonString(simCues[i]);
    }
    s += "],\"banners\":[";
    for (size_t i = 0; i < simBanners.size(); ++i) {
        if (i) s += ",";
        s += std::to_string(simBanners[i]);
    }
    s += "]}";
    return s;
}

struct Command {
    const char* name;
    int count;   // numbers expected (-1: the board's 81)
};

// Runs one command line; returns the reply.
std::string runCommand(const std::vector<std::string>& words) {
    const std::string& name = words[0];
    static const Command commands[] = {
        {"new", 2}, {"move", 4}, {"path", 4},  {"endgame", 0}, {"set", 3},  {"board", 81}, {"announce", 3},
        {"rng", 1}, {"mode", 1}, {"score", 1}, {"best", 1},    {"free", 1}, {"state", 0},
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

    simCues.clear();
    simBanners.clear();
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
        bool found =
            findPath(static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]), static_cast<int>(n[3]));
        std::string s = found ? "{\"ok\":true,\"path\":[" : "{\"ok\":false,\"path\":[";
        for (int i = 0; found && i < pathList.count; ++i) {
            if (i) s += ",";
            s += "[" + std::to_string(pathList.cells[i].x) + "," + std::to_string(pathList.cells[i].y) + "]";
        }
        simCues.clear();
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
    std::string reply = stateReply(ok);
    simCues.clear();
    simBanners.clear();
    return reply;
}

}   // namespace

// jsonString supplies the quotes around the reason, giving for example
// {"ok":false,"error":"unknown command"}.
std::string errorReply(const std::string& reason) { return "{\"ok\":false,\"error\":" + jsonString(reason) + "}"; }

bool simReply(const std::string& line, std::string* reply) {
    std::vector<std::string> words = splitWords(line);
    // The emptiness test has to come first, as words[0] exists only after it. Leading blanks are
    // already gone, so an indented # line is skipped as well; *reply is left as it was.
    if (words.empty() || words[0][0] == '#') return false;
    *reply = runCommand(words);
    return true;
}

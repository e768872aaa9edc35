// SPDX-License-Identifier: GPL-3.0-or-later
// The directory page, the score table, the replay upload (re-played before it is kept), list and download,
// and the HTML page of the world tables.
#include "server/exchange.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_set>

#include "online/payload.h"
#include "online/protocol.h"
#include "replay/replaylog.h"
#include "replay/verify.h"
#include "server/metrics.h"
#include "server/standin.h"
#include "server/store.h"
#include "server/webroot.h"

namespace {

// Indexed by the mode number that an upload carries in "d", so 0 shows as Standard and 2 as
// Extended; reordering the names would relabel stored scores on the page.
const char* const modeNames[StoreModes] = {"Standard", "Advanced", "Extended"};

// Status stays at 200 on purpose: the game takes any other status as "try later", while this is a
// final answer. The reason goes out as the second line and also into note, which feeds the log and
// the refusal metrics.
Reply refuse(const char* reason) {
    Reply reply;
    reply.body = "MarboloNO\n";
    reply.body += reason;
    reply.body += "\n";
    reply.note = reason;
    return reply;
}

// Leaves note empty, so an unknown path is logged as a 404 but not counted among the refusals.
Reply notFound() {
    Reply reply;
    reply.status = 404;
    reply.body = "Not found\n";
    return reply;
}

// The pairs of a query must be exactly the given keys.
bool exactKeys(const QueryPair* pairs, int count, const char* const* keys, int keyCount) {
    // Equal counts plus every key found means an exact match, in any order, because splitQuery has
    // already rejected repeated keys: seven pairs holding seven distinct wanted keys leave no room
    // for a stranger.
    if (count != keyCount) return false;
    for (int k = 0; k < keyCount; ++k) {
        bool found = false;
        for (int i = 0; i < count; ++i) found = found || pairs[i].key == keys[k];
        if (!found) return false;
    }
    return true;
}

// A missing key gives an empty view, which parseDecimal and validNickname both refuse. The view
// points into the request's query and must not outlive it.
std::string_view valueOf(const QueryPair* pairs, int count, std::string_view key) {
    for (int i = 0; i < count; ++i) {
        if (pairs[i].key == key) return pairs[i].value;
    }
    return {};
}

bool storeAnswer(StoreResult result, Reply* refusal) {
    switch (result) {
        case StoreOk:
            return true;
        case StoreNicknameTaken:
            *refusal = refuse(NicknameTakenReason);
            return false;
        case StoreNotInTop:
            *refusal = refuse("not in the top table");
            return false;
        case StoreUnknownId:
            *refusal = refuse("unknown replay");
            return false;
        case StoreBanned:
            *refusal = refuse("nickname banned by the server's host");
            return false;
        case StoreFailed:
        case StoreWouldWrite:
            break;
    }
    // The database cannot be reached: the game treats any answer but 200 as "try later".
    *refusal = refuse("storage unavailable");
    refusal->status = 503;
    refusal->headers.push_back({"Retry-After", "5"});
    return false;
}

// Uses the configured public address and no database, which lets the HTTP layer answer it on a
// poll thread. publicUrl must have no trailing slash, or the paths would get two.
Reply directory(const ServerContext& context) {
    Reply reply;
    reply.body = context.publicUrl + "/replays\n" + context.publicUrl + "/scores\n";
    return reply;
}

// A score request's fields, checked. False with the refusal in *out.
bool askOfScores(const QueryPair* pairs, int count, ScoreAsk* ask, Reply* out) {
    const auto refused = [out](const char* reason) {
        *out = refuse(reason);
        return false;
    };
    static const char* const keys[] = {"a", "b", "c", "d", "e", "f", "rand"};
    if (!exactKeys(pairs, count, keys, 7)) return refused("malformed score request");
    const std::string_view nickname = valueOf(pairs, count, "a");
    int64_t check = 0, owner = 0, random = 0, best[StoreModes] = {};
    if (!validNickname(nickname)) return refused("invalid nickname");
    bool ok = parseDecimal(valueOf(pairs, count, "b"), INT32_MIN, INT32_MAX, &check) &&
              parseDecimal(valueOf(pairs, count, "f"), INT32_MIN, INT32_MAX, &owner) &&
              parseDecimal(valueOf(pairs, count, "rand"), 0, 999999999, &random);
    const char* scoreKeys[StoreModes] = {"c", "d", "e"};
    for (int mode = 0; mode < StoreModes && ok; ++mode) {
        ok = parseDecimal(valueOf(pairs, count, scoreKeys[mode]), 0, MaxScore, &best[mode]);
    }
    if (!ok) return refused("malformed score request");
    const std::string name(nickname);
    const uint32_t ownerCode = static_cast<uint32_t>(static_cast<int32_t>(owner));
    if (check != scoreCheckValue(name.c_str(), static_cast<int32_t>(best[0]), static_cast<int32_t>(best[1]),
                                 static_cast<int32_t>(best[2]), ownerCode))
        return refused("wrong check value");

    ask->name = name;
    ask->ownerCode = ownerCode;
    for (int mode = 0; mode < StoreModes; ++mode) ask->scores[mode] = static_cast<int32_t>(best[mode]);
    return true;
}

// The reply to a score request from the store's answer; false when the store would need to write or wait.
bool scoresFromStore(StoreResult result, const StoreTable (&tables)[StoreModes], Reply* out) {
    if (result == StoreWouldWrite) return false;
    Reply refusal;
    if (!storeAnswer(result, &refusal)) {
        *out = std::move(refusal);
        return true;
    }
    // The rows' lines come ready from the store; only the places are written here.
    Reply reply;
    size_t size = 32;
    for (const StoreTable& table : tables) size += 24 + (table.rowLines ? table.rowLines->size() : 0);
    reply.body.reserve(size);
    reply.body = "MarboloOK\n";
    char head[32];
    for (const StoreTable& table : tables) {
        const int n = std::snprintf(head, sizeof head, "%d %d\n", static_cast<int>(table.place),
                                    static_cast<int>(table.rowLines ? table.rowCount : 0));
        reply.body.append(head, static_cast<size_t>(n));
        if (table.rowLines) reply.body += *table.rowLines;
    }
    reply.body += "MarboloEND\n";
    *out = std::move(reply);
    return true;
}

// reading: answered only when the store can without writing or waiting (false otherwise, *out untouched).
bool scoresReply(const ServerContext& context, const QueryPair* pairs, int count, bool reading, Reply* out) {
    ScoreAsk ask;
    if (!askOfScores(pairs, count, &ask, out)) return true;
    StoreTable tables[StoreModes];
    const StoreResult result =
        reading ? storeSubmitScoresReading(context.store, ask.name, ask.ownerCode, ask.scores, context.top, tables)
                : storeSubmitScores(context.store, ask.name, ask.ownerCode, ask.scores, context.top, tables);
    return scoresFromStore(result, tables, out);
}

Reply scores(const ServerContext& context, const QueryPair* pairs, int count) {
    Reply reply;
    scoresReply(context, pairs, count, false, &reply);
    return reply;
}

// Payloads whose re-play came out valid lately, by their letters. The letters are the whole record (moves,
// seed, mode, score, nickname, owner code), and a re-play depends on nothing else, so a payload seen valid
// before is valid again: its repeats (a game uploading again after a lost reply) skip the re-play. Bounded;
// the oldest is forgotten first.
struct VerifiedPayloads {
    std::mutex lock;
    std::unordered_set<std::string> letters;
    std::deque<const std::string*> order;
};

constexpr size_t VerifiedRemembered = 2048;

VerifiedPayloads& verifiedPayloads() {
    static VerifiedPayloads memo;
    return memo;
}

bool verifiedBefore(std::string_view letters) {
    VerifiedPayloads& memo = verifiedPayloads();
    std::lock_guard<std::mutex> hold(memo.lock);
    return memo.letters.count(std::string(letters)) > 0;
}

void rememberVerified(std::string_view letters) {
    VerifiedPayloads& memo = verifiedPayloads();
    std::lock_guard<std::mutex> hold(memo.lock);
    const auto added = memo.letters.emplace(letters);
    if (!added.second) return;
    memo.order.push_back(&*added.first);
    if (memo.order.size() > VerifiedRemembered) {
        memo.letters.erase(*memo.order.front());
        memo.order.pop_front();
    }
}

// What the kept (or refused) replay's reply says.
Reply keptReply(StoreResult stored, const StoreKept& outcome) {
    // The first line is all an older game reads; the last line says what became of the world table row.
    if (stored == StoreNotInTop) {
        Reply reply = refuse("not in the top table");
        reply.body += WorldBestStands;
        reply.body += "\n";
        return reply;
    }
    Reply refusal;
    if (!storeAnswer(stored, &refusal)) return refusal;
    Reply reply = outcome.listed ? Reply() : refuse("not in the top table");
    if (outcome.listed) reply.body = "MarboloOK\n";
    reply.body += outcome.worldBest ? WorldBestKept : WorldBestStands;
    reply.body += "\n";
    return reply;
}

// Checks and re-plays an upload. A refusal comes back at once (false, in *now); a valid replay is queued
// with the store and its reply handed to done once it is kept (true).
bool uploadThen(const ServerContext& context, const QueryPair* pairs, int count, Reply* now, ReplyThen& done) {
    static const char* const keys[] = {"z", "a", "b", "c", "d", "e", "f"};
    const auto answer = [now](Reply reply) {
        *now = std::move(reply);
        return false;
    };
    if (!exactKeys(pairs, count, keys, 7)) return answer(refuse("malformed upload"));
    int64_t score = 0, owner = 0, mode = 0, check = 0;
    const std::string_view nickname = valueOf(pairs, count, "b");
    const std::string_view letters = valueOf(pairs, count, "f");
    if (!validNickname(nickname)) return answer(refuse("invalid nickname"));
    if (!parseDecimal(valueOf(pairs, count, "a"), 0, MaxScore, &score) ||
        !parseDecimal(valueOf(pairs, count, "c"), INT32_MIN, INT32_MAX, &owner) ||
        !parseDecimal(valueOf(pairs, count, "d"), 0, StoreModes - 1, &mode) ||
        !parseDecimal(valueOf(pairs, count, "e"), INT32_MIN, INT32_MAX, &check))
        return answer(refuse("malformed upload"));
    const std::string name(nickname);
    const uint32_t ownerCode = static_cast<uint32_t>(static_cast<int32_t>(owner));
    if (check != uploadCheckValue(static_cast<int32_t>(score), name.c_str(), static_cast<int32_t>(mode), ownerCode))
        return answer(refuse("wrong check value"));

    // The letters: an even count of A..P within the sizes of 3 to 500 moves.
    if (letters.size() % 2 != 0 || letters.size() < LetterPayloadMin || letters.size() > LetterPayloadMax)
        return answer(refuse("payload size"));
    uint8_t bytes[LetterPayloadMax / 2];
    const size_t size = letters.size() / 2;
    for (size_t i = 0; i < size; ++i) {
        const char low = letters[2 * i], high = letters[2 * i + 1];
        if (low < 'A' || low > 'P' || high < 'A' || high > 'P') return answer(refuse("payload letters"));
        bytes[i] = static_cast<uint8_t>((low - 'A') | ((high - 'A') << 4));
    }
    unscrambleReplayPayload(bytes, size);
    ReplayRecord* record = nullptr;
    const PayloadVerdict verdict = parseReplayPayload(bytes, size, &record);
    if (verdict == PayloadBadTrailer) return answer(refuse("wrong trailer"));
    if (verdict != PayloadOk) return answer(refuse("bad record"));
    const bool agrees = record->score == score && std::strcmp(record->nickname, name.c_str()) == 0 &&
                        record->ownerCode == ownerCode && record->mode == mode;
    const bool countOk = record->entryCount >= 3 && record->entryCount <= ReplayCapacity &&
                         size == replayPayloadSize(record->entryCount);
    ReplayVerdict played = ReplayBadHeader;
    bool repeat = false;
    if (agrees && countOk) {
        if (verifiedBefore(letters)) {
            played = ReplayValid;
            repeat = true;
        } else {
            const auto started = std::chrono::steady_clock::now();
            played = verifyReplay(*record);
            metricsReplayTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            if (played == ReplayValid) rememberVerified(letters);
        }
    }
    freeReplay(record);
    if (!agrees) return answer(refuse("header disagrees with the request"));
    if (!countOk) return answer(refuse("entry count"));
    if (played == ReplayIllegalMove) return answer(refuse("illegal move"));
    if (played != ReplayValid) return answer(refuse("score differs from the re-play"));

    StoreNewReplay kept;
    kept.mode = static_cast<int32_t>(mode);
    kept.score = static_cast<int32_t>(score);
    kept.nickname = name;
    kept.ownerCode = ownerCode;
    kept.byteCount = static_cast<int32_t>(size);
    kept.letters = std::string(letters);
    // A repeat of a game kept already is answered from a read, without queueing behind the writer: what the
    // writer would answer for it, since keeping it again writes nothing.
    StoreKept found;
    if (repeat && storeFindKept(context.store, kept, context.top, &found) == StoreOk)
        return answer(keptReply(StoreOk, found));
    storeKeepReplayThen(
        context.store, std::move(kept), context.top,
        [then = std::move(done)](StoreResult stored, const StoreKept& outcome) { then(keptReply(stored, outcome)); });
    return true;
}

// The same, waiting for the store's answer.
Reply upload(const ServerContext& context, const QueryPair* pairs, int count) {
    Reply now;
    std::mutex lock;
    std::condition_variable ready;
    bool finished = false;
    ReplyThen done = [&](Reply reply) {
        std::lock_guard<std::mutex> hold(lock);
        now = std::move(reply);
        finished = true;
        ready.notify_one();
    };
    if (!uploadThen(context, pairs, count, &now, done)) return now;
    std::unique_lock<std::mutex> hold(lock);
    ready.wait(hold, [&] { return finished; });
    return now;
}

// The row count precedes the rows, each written as score, name, mode and id. Spaces can separate
// them because upload accepts no nickname containing one.
Reply list(const ServerContext& context) {
    std::vector<StoreReplayRow> rows;
    Reply refusal;
    if (!storeAnswer(storeListReplays(context.store, &rows), &refusal)) return refusal;
    Reply reply;
    reply.body = "MarboloOK\n" + std::to_string(rows.size()) + "\n";
    for (const StoreReplayRow& row : rows) {
        reply.body += std::to_string(row.score) + " " + row.name + " " + std::to_string(row.mode) + " " +
                      std::to_string(row.id) + "\n";
    }
    reply.body += "MarboloEND\n";
    return reply;
}

Reply download(const ServerContext& context, const QueryPair* pairs, int count) {
    static const char* const keys[] = {"z", "a", "b", "c"};
    if (!exactKeys(pairs, count, keys, 4)) return refuse("malformed download");
    int64_t a = 0, r = 0, c = 0;
    if (!parseDecimal(valueOf(pairs, count, "a"), INT32_MIN, INT32_MAX, &a) ||
        !parseDecimal(valueOf(pairs, count, "b"), 0, DownloadBound - 1, &r) ||
        !parseDecimal(valueOf(pairs, count, "c"), INT32_MIN, INT32_MAX, &c))
        return refuse("malformed download");
    // XOR with the same number undoes itself: id 11 with "b" = 6 travels as 13, and 13 ^ 6 is 11
    // again.
    const int32_t id = static_cast<int32_t>(a) ^ static_cast<int32_t>(r);
    if (c != downloadCheckValue(id, static_cast<int32_t>(r))) return refuse("wrong check value");
    // XOR of a negative "a" gives a negative id, which is refused without asking the store.
    if (id <= 0) return refuse("unknown replay");
    int32_t byteCount = 0;
    std::string letters;
    Reply refusal;
    if (!storeAnswer(storeFetchReplay(context.store, id, &byteCount, &letters), &refusal)) return refusal;
    // The owner code stays on the server: the payload goes out with its stand-in.
    uint64_t key[2];
    storeSecret(context.store, key);
    // Rewrites the letters in place before the body is built. If that fails the download is
    // refused, so the stored owner code doesn't go out.
    if (!replaceOwnerInLetters(key, &letters)) return refuse("unknown replay");
    Reply reply;
    reply.body = "MarboloOK\n" + std::to_string(encodeByteCount(byteCount)) + "\n" + letters + "\nMarboloEND\n";
    return reply;
}

// Dispatches on "z"; a query without it yields an empty value and ends as an unknown exchange. The
// list takes no other key, so a count of 1 is a full check, while upload and download check their
// own key sets.
Reply replays(const ServerContext& context, const QueryPair* pairs, int count) {
    const std::string_view z = valueOf(pairs, count, "z");
    if (z == "1") return upload(context, pairs, count);
    if (z == "2") {
        if (count != 1) return refuse("malformed list request");
        return list(context);
    }
    if (z == "3") return download(context, pairs, count);
    return refuse("unknown exchange");
}

// The text as a link to the browser game playing the kept replay, when the server has the browser game.
std::string watchLink(const ServerContext& context, int32_t id, const std::string& text) {
    // The text goes into the HTML unescaped; callers pass numbers turned into text.
    if (!context.webRoot || id <= 0) return text;
    return "<a href=\"/play/marbolo.html?watch=" + std::to_string(id) + "\">" + text + "</a>";
}

// Reads the tables and the replay list before writing any HTML, so a storage failure gives a plain
// 503 and not half a page.
Reply page(const ServerContext& context) {
    StoreTable tables[StoreModes];
    std::vector<StoreReplayRow> kept;
    Reply reply;
    if (storeReadTables(context.store, context.top, tables) != StoreOk ||
        storeListReplays(context.store, &kept) != StoreOk) {
        reply.status = 503;
        reply.body = "The score tables cannot be read right now.\n";
        reply.note = "storage unavailable";
        return reply;
    }
    reply.contentType = "text/html; charset=utf-8";
    // A browser may keep the page but must check with the server before showing it again.
    reply.headers.push_back({"Cache-Control", "no-cache"});
    std::string& h = reply.body;
    h = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>Marbolo world scores</title><style>"
        "body{font-family:sans-serif;margin:0 auto;max-width:40em;padding:0.5em;color:#222;background:#f7f7f2}"
        "h1{font-size:1.4em}h2{font-size:1.1em;margin-top:1.2em}"
        "table{border-collapse:collapse;width:100%}td,th{padding:0.2em 0.4em;text-align:left;"
        "border-bottom:1px solid #ddd}td.n{text-align:right;width:4em}"
        "</style></head><body>\n<h1>Marbolo world scores</h1>\n";
    h += "<p>Every score below was reached by a game the server re-played move by move: a player's best game "
         "is uploaded by the game's \"Online...\" before the table is fetched.</p>\n";
    if (context.webRoot) h += "<p><a href=\"/play/\">Play Marbolo in your browser</a></p>\n";
    for (int mode = 0; mode < StoreModes; ++mode) {
        h += "<h2>" + escapeHtml(modeNames[mode]) + "</h2>\n";
        if (tables[mode].rows.empty()) {
            h += "<p>No scores yet.</p>\n";
            continue;
        }
        h += "<table><tr><th>#</th><th>Name</th><th class=\"n\">Score</th></tr>\n";
        for (size_t i = 0; i < tables[mode].rows.size(); ++i) {
            const StoreScoreRow& row = tables[mode].rows[i];
            // The place is the row's position, so the store's order is the ranking, and equal
            // scores get successive numbers.
            h += "<tr><td>" + std::to_string(i + 1) + "</td><td>" + escapeHtml(row.name) + "</td><td class=\"n\">" +
                 watchLink(context, row.replayId, std::to_string(row.score)) + "</td></tr>\n";
        }
        h += "</table>\n";
    }
    h += "<h2>Replays</h2>\n";
    if (kept.empty()) {
        h += "<p>No replays uploaded yet.</p>\n";
    } else {
        h += "<table><tr><th>Name</th><th>Mode</th><th class=\"n\">Score</th></tr>\n";
        for (const StoreReplayRow& row : kept) {
            // The mode comes from a stored row, so it is range-checked before it indexes
            // modeNames.
            const char* modeName = row.mode >= 0 && row.mode < StoreModes ? modeNames[row.mode] : "?";
            h += "<tr><td>" + escapeHtml(row.name) + "</td><td>" + escapeHtml(modeName) + "</td><td class=\"n\">" +
                 watchLink(context, row.id, std::to_string(row.score)) + "</td></tr>\n";
        }
        h += "</table>\n";
    }
    h += "</body></html>\n";
    return reply;
}

}   // namespace

// Each re-play runs on a game of its own (verifyReplay): nothing to set up, on any number of workers.
void initReplayChecking() {}

bool splitQuery(std::string_view query, QueryPair* pairs, int capacity, int* count) {
    *count = 0;
    if (query.size() > MaxQueryLength) return false;
    size_t i = 0;
    while (i < query.size()) {
        size_t end = query.find('&', i);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view item = query.substr(i, end - i);
        const size_t equals = item.find('=');
        if (equals == std::string_view::npos || equals == 0) return false;
        const std::string_view key = item.substr(0, equals), value = item.substr(equals + 1);
        for (char ch : key) {
            if (ch < 'a' || ch > 'z') return false;
        }
        for (char ch : value) {
            const bool ok =
                (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-';
            if (!ok) return false;
        }
        for (int k = 0; k < *count; ++k) {
            if (pairs[k].key == key) return false;
        }
        if (*count >= capacity) return false;
        pairs[(*count)++] = {key, value};
        i = end + 1;
        if (end + 1 == query.size()) return false;   // a trailing '&'
    }
    return true;
}

// Writes *value only on success. Leading zeros are accepted, so "007" reads as 7.
bool parseDecimal(std::string_view text, int64_t low, int64_t high, int64_t* value) {
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        // Where negatives are not allowed, even "-0" is refused.
        if (low >= 0) return false;
        negative = true;
        i = 1;
    }
    const size_t digits = text.size() - i;
    // Refuses an empty text and a lone '-'. Ten digits reach at most 9999999999, so v can't
    // overflow in 64 bits.
    if (digits < 1 || digits > 10) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    if (negative) v = -v;
    // Compared after the sign is applied, so -2147483648 is accepted when low is INT32_MIN.
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

// The text replies separate fields with spaces and newlines, so widening this set would break
// their rows.
bool validNickname(std::string_view name) {
    if (name.empty() || name.size() > 15) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Routes on the path exactly as sent, without decoding. The prefix test includes the slash, so
// "/player" is not taken for a file under /play/, and without a web root those paths are 404.
Reply handleRequest(const ServerContext& context, const RequestInfo& request) {
    if (request.path == "/play" || request.path.rfind("/play/", 0) == 0) {
        if (!context.webRoot) return notFound();
        return serveWebFile(*context.webRoot, request);
    }
    // One slot more than the largest key set of seven. The pairs view request.query, which
    // outlives them in this call.
    QueryPair pairs[8];
    int count = 0;
    if (request.path == DirectoryPath) return directory(context);
    if (request.path == "/") return page(context);
    if (request.path == "/scores") {
        if (!splitQuery(request.query, pairs, 8, &count)) return refuse("malformed score request");
        return scores(context, pairs, count);
    }
    if (request.path == "/replays") {
        if (!splitQuery(request.query, pairs, 8, &count)) return refuse("malformed replay request");
        return replays(context, pairs, count);
    }
    return notFound();
}

bool answerWithoutWaiting(const ServerContext& context, const RequestInfo& request, Reply* reply) {
    if (request.path != "/scores" || !context.store || storeIsPostgres(context.store)) return false;
    QueryPair pairs[8];
    int count = 0;
    if (!splitQuery(request.query, pairs, 8, &count)) {
        *reply = refuse("malformed score request");
        return true;
    }
    return scoresReply(context, pairs, count, true, reply);
}

ScoresBegun beginScores(const ServerContext& context, const RequestInfo& request, ScoreAsk* ask, Reply* reply) {
    if (request.path != "/scores" || !context.store || !storeIsPostgres(context.store)) return ScoresNotOurs;
    QueryPair pairs[8];
    int count = 0;
    if (!splitQuery(request.query, pairs, 8, &count)) {
        *reply = refuse("malformed score request");
        return ScoresAnswered;
    }
    return askOfScores(pairs, count, ask, reply) ? ScoresAsk : ScoresAnswered;
}

bool finishScores(const ServerContext& context, StoreAsync* async, const ScoreAsk& ask, Reply* reply) {
    StoreTable tables[StoreModes];
    const StoreResult result = storeAsyncFinish(async, ask.name, ask.ownerCode, ask.scores, context.top, tables);
    return scoresFromStore(result, tables, reply);
}

void handleRequestThen(const ServerContext& context, const RequestInfo& request, ReplyThen done) {
    QueryPair pairs[8];
    int count = 0;
    if (request.path == "/replays" && splitQuery(request.query, pairs, 8, &count) &&
        valueOf(pairs, count, "z") == "1") {
        Reply now;
        if (!uploadThen(context, pairs, count, &now, done)) done(std::move(now));
        return;
    }
    done(handleRequest(context, request));
}

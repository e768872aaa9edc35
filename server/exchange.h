// SPDX-License-Identifier: GPL-3.0-or-later
// The game's exchanges as plain functions: one request (path, raw query, a few headers) in, one reply out.
// The HTTP layer only forwards to handleRequest, so tests and fuzz targets can call it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Store;
struct WebRoot;

struct ServerContext {
    Store* store = nullptr;
    int top = 50;
    std::string publicUrl;              // without a trailing '/'
    const WebRoot* webRoot = nullptr;   // null: no /play/
};

struct RequestInfo {
    std::string_view path;             // the request target's path, as sent (not decoded)
    std::string_view query;            // what follows '?', as sent
    std::string_view acceptEncoding;   // for the web root
    std::string_view ifNoneMatch;
};

struct Reply {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string note;       // why a request was refused, for the log (never the payload)
    bool encoded = false;   // body bytes are final (already compressed or not): send them as they are
};

constexpr int MaxQueryLength = 2400;   // the longest request the client sends is about 2,150 characters
constexpr int MaxScore = 1000000;
constexpr int LetterPayloadMin = 96;     // 48 bytes: 3 moves
constexpr int LetterPayloadMax = 2080;   // 1,040 bytes: 500 moves

// Kept for callers from before re-plays ran on games of their own: nothing is left to set up.
void initReplayChecking();

Reply handleRequest(const ServerContext& context, const RequestInfo& request);
// The same, with the reply handed to done (exactly once). A verified upload is kept by the store's writer
// in a batch with others; done then runs on the writer's thread, after the batch is durable. Any other
// reply is handed over before this returns. The request's views need not outlive this call.
using ReplyThen = std::function<void(Reply)>;
void handleRequestThen(const ServerContext& context, const RequestInfo& request, ReplyThen done);

// A score request answered at once, without writing and without waiting for the database's writer (true and
// *reply, the same reply handleRequest gives); false when it needs a worker: any other route, a PostgreSQL
// store, a nickname to claim, a busy database. Never blocks on a lock held across a write or a sync.
bool answerWithoutWaiting(const ServerContext& context, const RequestInfo& request, Reply* reply);

// A PostgreSQL score request on a thread that must not block: beginScores checks it (ScoresAnswered: a
// refusal in *reply) and gives what the store is to read (ScoresAsk: storeAsyncSend(ask->name) on a
// connection of the caller's); once storeAsyncRead has all of the answer, finishScores makes the reply
// (false: the request needs a worker, handleRequest). The replies are those handleRequest gives.
struct ScoreAsk {
    std::string name;
    uint32_t ownerCode = 0;
    int32_t scores[3] = {};
};
enum ScoresBegun { ScoresNotOurs, ScoresAnswered, ScoresAsk };
ScoresBegun beginScores(const ServerContext& context, const RequestInfo& request, ScoreAsk* ask, Reply* reply);
struct StoreAsync;
bool finishScores(const ServerContext& context, StoreAsync* async, const ScoreAsk& ask, Reply* reply);

// ---- Pieces, exposed for tests ----

// Splits a raw query into key=value pairs: keys are lower-case letters, values letters, digits and '-',
// no key twice, no percent-escapes, at most 8 pairs and MaxQueryLength characters. False otherwise.
struct QueryPair {
    std::string_view key;
    std::string_view value;
};
bool splitQuery(std::string_view query, QueryPair* pairs, int capacity, int* count);
// A decimal number within [low, high]: an optional '-' (only when low < 0) and 1 to 10 digits.
bool parseDecimal(std::string_view text, int64_t low, int64_t high, int64_t* value);
// 1 to 15 characters, only A-Z, a-z and 0-9.
bool validNickname(std::string_view name);
// HTML text with &, <, >, " and ' escaped.
std::string escapeHtml(std::string_view text);

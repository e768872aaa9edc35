// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP side of the server: an event-driven front end (libmicrohttpd) feeding a bounded worker pool;
// GET and HEAD only, header deadline, body and connection caps, rate limit, access log, health and metrics.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "server/exchange.h"
#include "server/options.h"

struct HttpServer;

// Longest request target answered (longer: 414) and largest request body accepted (larger: 413, refused on
// its header without reading it).
constexpr size_t MaxTargetLength = 8192;
constexpr size_t MaxBodyLength = 8192;

// Opens the database (and the web root), binds the listen address and starts answering on threads of its
// own. Null with *error when any of it fails.
HttpServer* startHttpServer(const ServerOptions& options, std::string* error);
int httpServerPort(const HttpServer* server);
const std::string& httpServerPublicUrl(const HttpServer* server);
const std::string& httpServerDatabase(const HttpServer* server);
// Stops accepting and drains: requests in flight, and requests arriving on open connections while it
// drains, are answered with "Connection: close"; once none has come for a moment (or after drainSeconds)
// the open connections are closed. Then the database is closed and the server freed.
// Applies the settings that may change while the server runs: the access log's format, the rate, the
// trusted proxies and the admin addresses. Everything else needs a restart.
void reloadHttpServer(HttpServer* server, const ServerOptions& options);
void stopHttpServer(HttpServer* server, double drainSeconds = 10);

// ---- The front end's own decisions, without a connection (for tests and the fuzz target) ----

// Why a request is refused on its head alone: status 0 when it is not. takeToken is asked (once) only when
// the checks before the rate limit passed.
struct HeadRefusal {
    int status = 0;
    const char* text = nullptr;
    const char* note = nullptr;
    const char* headerName = nullptr;   // an extra header of the refusal (Retry-After, Allow), or null
    const char* headerValue = nullptr;
};
HeadRefusal refuseHead(std::string_view method, size_t targetLength, bool conflictingLengths, const char* contentLength,
                       const std::function<bool()>& takeToken);
// A Content-Length above MaxBodyLength, or not a number at all.
bool bodyTooLong(const char* contentLength);
// A request target (path and query, as sent) answered by the exchanges or the web root.
Reply answerTarget(const ServerContext& context, std::string_view target, std::string_view acceptEncoding,
                   std::string_view ifNoneMatch);
// Gzips a plain text reply longer than a packet when the client accepts it and it gets smaller; true then.
bool compressReply(Reply* reply, std::string_view acceptEncoding);

// The HTTP side of the server: an event-driven front end (libmicrohttpd) feeding a bounded worker pool;
// GET and HEAD only, header deadline, body and connection caps, rate limit, access log, health and metrics.
#pragma once

#include <string>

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

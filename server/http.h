// The HTTP side of the server: cpp-httplib workers, GET only, rate limit, one log line per request.
#pragma once

#include <string>

#include "server/options.h"

struct HttpServer;

// Opens the database (and the web root), binds the listen address and starts answering on a thread of its
// own. Null with *error when any of it fails.
HttpServer* startHttpServer(const ServerOptions& options, std::string* error);
int httpServerPort(const HttpServer* server);
const std::string& httpServerPublicUrl(const HttpServer* server);
const std::string& httpServerDatabase(const HttpServer* server);
// Stops accepting, lets the requests in flight finish, closes the database and frees the server.
void stopHttpServer(HttpServer* server);

// SPDX-License-Identifier: GPL-3.0-or-later
// The server's command line: listen address, database, public URL, worker threads, table size, rate, web root,
// logs, trusted proxies and who may read health and metrics.
#pragma once

#include <string>
#include <vector>

#include "server/netaddr.h"
#include "server/serverlog.h"

// Loopback: 127.0.0.0/8 and ::1.
std::vector<NetRange> defaultAdminFrom();

struct ServerOptions {
    std::string listenHost = "127.0.0.1";
    int listenPort = 8080;   // 0: any free port (the bound one is used for the default public URL)
    std::string database;    // "sqlite:PATH" or a libpq URI; empty: the default SQLite file
    std::string publicUrl;   // empty: "http://" + the listen address
    int threads = 8;
    int top = 50;                                  // rows kept per mode (score table rows shown, replays kept)
    int rate = 20;                                 // requests per second per client address; the burst is twice that
    std::string webRoot;                           // served at /play/ when set
    AccessLogFormat accessLog = AccessLogCommon;   // one line per request in the log
    std::string log = "-";                         // the log file; "-": standard error
    int headerTimeout = 5;            // seconds for a request's headers to arrive (from connect or the last reply)
    int connectionsPerAddress = 32;   // open connections allowed per client address
    std::vector<NetRange> trustedProxies;                   // peers whose X-Forwarded-For names the client
    std::vector<NetRange> adminFrom = defaultAdminFrom();   // who may ask /healthz, /readyz and /metrics
};

enum OptionsResult { OptionsRun, OptionsHelp, OptionsVersion, OptionsError };

// Reads argv strictly; on OptionsError *error says why.
OptionsResult parseServerOptions(int argc, const char* const* argv, ServerOptions* options, std::string* error);
// "--help": every option, one line each.
const char* serverHelpText();
const char* serverVersionText();

// "host:port" as it appears in a URL (IPv6 hosts in brackets).
std::string hostPortText(const std::string& host, int port);
// The default database: sqlite: and $XDG_DATA_HOME/marbolo-server/marbolo-server.db (else under
// ~/.local/share), the folder created when needed. Empty when no home folder is known.
std::string defaultDatabase(std::string* error);
// A public URL the directory page can name: http(s)://, printable ASCII without blanks, quotes or '?',
// short enough that "/replays" and "/scores" after it stay within 99 characters.
bool validPublicUrl(const std::string& url, std::string* error);

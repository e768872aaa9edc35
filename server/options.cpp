// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing the server's command line and the defaults that depend on the environment.
#include "server/options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the server's arguments into ServerOptions and holds the help text and defaults that go
// with them. parseServerOptions takes the arguments in order, checks each value with the helper
// that suits it and stops at the first bad one with *error set. An option given twice keeps its
// last value, so settings placed later in the list override earlier ones. Values stored before an
// error stay in *options, so after a failure the caller should not use them. defaultDatabase is
// separate from the parsing and also creates the folder it names.
bool parseInt(const std::string& text, long low, long high, int* value) {
    // Nine digits at most keep v below 1,000,000,000, so neither the sum nor the cast to int can
    // overflow. With digits only, signs and blanks are refused too.
    if (text.empty() || text.size() > 9) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    // *value is written only after this check, so a refused number leaves the default in place.
    if (v < low || v > high) return false;
    *value = static_cast<int>(v);
    return true;
}

// "ADDR:PORT", "[v6]:PORT".
bool parseListen(const std::string& text, std::string* host, int* port) {
    size_t colon;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        *host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        if (colon == std::string::npos) return false;
        *host = text.substr(0, colon);
        if (host->find(':') != std::string::npos) return false;   // a bare IPv6 address needs brackets
    }
    if (host->empty()) return false;
    for (char c : *host) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
                  c == ':';
        if (!ok) return false;
    }
    return parseInt(text.substr(colon + 1), 0, 65535, port);
}

// Creates each folder on the way down, as mkdir -p does: "/a/b" makes "/a", then "/a/b". Starting
// at 1 skips the leading slash. Folders already there keep their mode; only new ones get 0700,
// closed to other users.
bool makeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

}   // namespace

const char* serverHelpText() {
    return "Usage: marbolo-server [OPTION]...\n"
           "The Marbolo game server: world score tables and verified replay exchange over HTTP.\n"
           "\n"
           "  --listen ADDR:PORT  address to listen on (default 127.0.0.1:8080; [::1]:PORT for IPv6)\n"
           "  --db URL            sqlite:PATH (default $XDG_DATA_HOME/marbolo-server/marbolo-server.db) or "
           "postgresql://user@host/dbname\n"
           "  --public-url URL    base URL players reach this server at (default http:// + the listen address)\n"
           "  --threads N         worker threads answering requests (default 8, 1 to 256)\n"
           "  --top N             rows per mode in the score tables and replays kept per mode (default 50)\n"
           "  --rate N            requests per second allowed per client address, burst 2N (default 20)\n"
           "  --web-root DIR      serve the browser build in DIR at /play/\n"
           "  --header-timeout N  seconds a client has to send a request's headers; idle connections close then "
           "(default 5)\n"
           "  --connections-per-address N  open connections allowed per client address (default 32)\n"
           "  --log FILE          write the log to FILE, reopened on SIGHUP; - for standard error (default -)\n"
           "  --access-log FORMAT one line per request: off, common (NCSA combined) or json (default common)\n"
           "  --trusted-proxy CIDR,...  peers whose X-Forwarded-For names the client (default none)\n"
           "  --admin-from CIDR,...     addresses that may read /healthz, /readyz, /metrics (default 127.0.0.0/8,::1)\n"
           "  --config FILE       read key = value settings from FILE (default /etc/marbolo-server.conf if it exists)\n"
           "  --version           print the version and exit\n"
           "  --help              print this help and exit\n"
           "\n"
           "MARBOLO_SERVER_* environment variables (e.g. MARBOLO_SERVER_LISTEN) override the config file;\n"
           "the options above override both.\n"
           "\n"
           "Maintenance (list, delete, rename, ban, release, backup, restore, check, trim):\n"
           "marbolo-server admin [--config FILE] [--db URL] COMMAND; 'marbolo-server admin --help' lists them.\n";
}

// Loopback only, in both families. The result of parseNetRanges is not looked at because the text
// is fixed.
std::vector<NetRange> defaultAdminFrom() {
    std::vector<NetRange> ranges;
    parseNetRanges("127.0.0.0/8,::1", &ranges);
    return ranges;
}

// MARBOLO_VERSION has to be a macro holding a string literal, as the three pieces are joined at
// compile time.
const char* serverVersionText() { return "marbolo-server " MARBOLO_VERSION "\n"; }

// The reverse of parseListen: a colon in the host means IPv6, so "::1" and 8080 give "[::1]:8080".
std::string hostPortText(const std::string& host, int port) {
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

OptionsResult parseServerOptions(int argc, const char* const* argv, ServerOptions* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help") return OptionsHelp;
        if (name == "--version") return OptionsVersion;
        const bool takesValue = name == "--listen" || name == "--db" || name == "--public-url" || name == "--threads" ||
                                name == "--top" || name == "--rate" || name == "--web-root" ||
                                name == "--header-timeout" || name == "--connections-per-address" || name == "--log" ||
                                name == "--access-log" || name == "--trusted-proxy" || name == "--admin-from";
        if (!takesValue) {
            *error = "unknown option " + name;
            return OptionsError;
        }
        if (i + 1 >= argc) {
            *error = name + " needs a value";
            return OptionsError;
        }
        const std::string value = argv[++i];
        bool ok = true;
        if (name == "--listen") {
            ok = parseListen(value, &options->listenHost, &options->listenPort);
        } else if (name == "--db") {
            ok = value.rfind("sqlite:", 0) == 0
                     ? value.size() > 7
                     : (value.rfind("postgresql://", 0) == 0 || value.rfind("postgres://", 0) == 0);
            options->database = value;
        } else if (name == "--public-url") {
            ok = validPublicUrl(value, error);
            if (!ok) return OptionsError;
            options->publicUrl = value;
        } else if (name == "--threads") {
            ok = parseInt(value, 1, 256, &options->threads);
        } else if (name == "--top") {
            ok = parseInt(value, 1, 1000, &options->top);
        } else if (name == "--rate") {
            ok = parseInt(value, 1, 1000000, &options->rate);
        } else if (name == "--header-timeout") {
            ok = parseInt(value, 1, 3600, &options->headerTimeout);
        } else if (name == "--connections-per-address") {
            ok = parseInt(value, 1, 100000, &options->connectionsPerAddress);
        } else if (name == "--log") {
            ok = !value.empty();
            options->log = value;
        } else if (name == "--access-log") {
            ok = value == "off" || value == "common" || value == "json";
            options->accessLog = value == "off" ? AccessLogOff : value == "json" ? AccessLogJson : AccessLogCommon;
        } else if (name == "--trusted-proxy") {
            ok = parseNetRanges(value, &options->trustedProxies);
        } else if (name == "--admin-from") {
            ok = parseNetRanges(value, &options->adminFrom);
        } else if (name == "--web-root") {
            ok = !value.empty();
            options->webRoot = value;
        }
        if (!ok) {
            // A database URL may hold a password: it is never repeated.
            *error = name == "--db" ? "invalid value for --db: use sqlite:PATH or postgresql://..."
                                    : "invalid value for " + name + ": " + value;
            return OptionsError;
        }
    }
    return OptionsRun;
}

std::string defaultDatabase(std::string* error) {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A relative path would depend on the folder the server is started in, so it is passed over
    // and HOME is tried next.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else if (home && home[0] == '/') {
        base = std::string(home) + "/.local/share";
    } else {
        *error = "no data folder: set XDG_DATA_HOME or HOME, or give --db";
        return "";
    }
    const std::string folder = base + "/marbolo-server";
    if (!makeFolders(folder)) {
        *error = "cannot create " + folder + ": " + std::strerror(errno);
        return "";
    }
    // With HOME=/home/x and no XDG_DATA_HOME this is
    // "sqlite:/home/x/.local/share/marbolo-server/marbolo-server.db". An empty result instead
    // means failure, with the reason in *error.
    return "sqlite:" + folder + "/marbolo-server.db";
}

bool validPublicUrl(const std::string& url, std::string* error) {
    const bool scheme = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    bool clean = true;
    for (char c : url) {
        if (c <= ' ' || c > '~' || c == '"' || c == '<' || c == '>' || c == '\'' || c == '?' || c == '#' || c == '\\' ||
            c == '&')
            clean = false;
    }
    // The longer of the two base URLs ("/replays") must fit the client's 99 characters.
    if (!scheme || !clean || url.size() + 8 > 99 || url.back() == '/') {
        *error =
            "the public URL must be http:// or https://, without a trailing '/', blanks or quotes, and at "
            "most 91 characters: " +
            url;
        return false;
    }
    return true;
}

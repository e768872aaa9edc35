// SPDX-License-Identifier: GPL-3.0-or-later
// The server's log: standard error or a file (reopened on SIGHUP), access lines in the common or the
// JSON format, and database URLs shown without their password.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

enum AccessLogFormat { AccessLogOff, AccessLogCommon, AccessLogJson };

// "-" keeps standard error; a path is opened for appending (0640, created when missing) and put in place
// of standard error, so every message of the process goes there. False with *error when it cannot be opened.
bool openServerLog(const std::string& path, std::string* error);
// Opens the log's path again (after logrotate has moved the file away); the old file is closed. Nothing
// to do for standard error. False with *error (the old file stays in use).
bool reopenServerLog(std::string* error);
const std::string& serverLogPath();

// "marbolo-server: TEXT" as one line, written in one call so lines of several threads never mix; the
// database password, if any was registered, is shown as "****".
void logMessage(const std::string& text);
// The password of the database URL (registered once, before any thread logs) is hidden in every message.
void hideInLog(const std::string& databaseUrl);

struct AccessEntry {
    std::time_t when = 0;
    std::string_view client;   // the client address (the forwarded one only from trusted proxies)
    std::string_view method;
    std::string_view target;     // as sent: only the path before '?' is logged
    std::string_view protocol;   // "HTTP/1.1"
    int status = 0;
    uint64_t bytes = 0;   // body bytes sent
    double milliseconds = 0;
    std::string_view userAgent;
    std::string_view note;   // a refusal's reason
};
// One access line with its newline. Every outside field is escaped: no quote, backslash, control or
// non-ASCII byte reaches the line as it came.
std::string accessLine(AccessLogFormat format, const AccessEntry& entry);
void logAccess(AccessLogFormat format, const AccessEntry& entry);

// The password of a PostgreSQL URL ("postgresql://user:PASSWORD@host/db" or "?password=PASSWORD"); "" if none.
std::string databasePassword(const std::string& url);
// The text with every occurrence of the URL's password (as written and percent-decoded) as "****".
std::string withoutPassword(const std::string& text, const std::string& url);

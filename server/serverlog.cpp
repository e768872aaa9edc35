// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the server's log lines and access lines, reopening the log file, and hiding database passwords.
#include "server/serverlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::string logPath = "-";
std::vector<std::string> hidden;   // set before the threads start, read only afterwards

void writeAll(const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(2, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void replaceAll(std::string* text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (size_t at = text->find(what); at != std::string::npos; at = text->find(what, at + with.size()))
        text->replace(at, what.size(), with);
}

// Outside text inside a quoted field: quote, backslash, control and non-ASCII bytes as \" \\ \xHH.
void appendQuoted(std::string* out, std::string_view text, size_t limit) {
    if (text.empty()) {
        *out += '-';
        return;
    }
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            *out += hex;
        } else {
            *out += static_cast<char>(c);
        }
    }
    if (text.size() > limit) *out += "...";
}

void appendJson(std::string* out, std::string_view text, size_t limit) {
    *out += '"';
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            *out += hex;
        } else {
            *out += static_cast<char>(c);
        }
    }
    if (text.size() > limit) *out += "...";
    *out += '"';
}

std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

}   // namespace

bool openServerLog(const std::string& path, std::string* error) {
    if (path != "-") {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
        if (fd < 0) {
            *error = "cannot open the log " + path + ": " + std::strerror(errno);
            return false;
        }
        // The new file takes standard error's place in one step: a line written meanwhile goes to one file
        // or the other, never nowhere.
        dup2(fd, 2);
        close(fd);
    }
    logPath = path;
    return true;
}

bool reopenServerLog(std::string* error) { return logPath == "-" || openServerLog(logPath, error); }

const std::string& serverLogPath() { return logPath; }

void hideInLog(const std::string& databaseUrl) {
    const std::string password = databasePassword(databaseUrl);
    for (const std::string& secret : {password, percentDecoded(password)}) {
        if (!secret.empty() && std::find(hidden.begin(), hidden.end(), secret) == hidden.end())
            hidden.push_back(secret);
    }
}

void logMessage(const std::string& text) {
    std::string line = "marbolo-server: " + text;
    for (const std::string& secret : hidden) replaceAll(&line, secret, "****");
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    line += '\n';
    writeAll(line);
}

std::string accessLine(AccessLogFormat format, const AccessEntry& e) {
    std::string line;
    line.reserve(256);
    if (format == AccessLogJson) {
        char when[32];
        std::tm utc;
        gmtime_r(&e.when, &utc);
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
        line += "{\"time\":\"";
        line += when;
        line += "\",\"client\":";
        appendJson(&line, e.client, 64);
        line += ",\"method\":";
        appendJson(&line, e.method, 16);
        line += ",\"path\":";
        appendJson(&line, pathOf(e.target), 200);
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, ",\"status\":%d,\"bytes\":%llu,\"ms\":%.2f,\"agent\":", e.status,
                      static_cast<unsigned long long>(e.bytes), e.milliseconds);
        line += numbers;
        appendJson(&line, e.userAgent, 200);
        if (!e.note.empty()) {
            line += ",\"refused\":";
            appendJson(&line, e.note, 80);
        }
        line += "}\n";
        return line;
    }
    // The NCSA combined format (client, identity, user, [time], "request", status, bytes, "referer",
    // "agent"), then the milliseconds and a refusal's reason.
    char when[40];
    std::tm utc;
    gmtime_r(&e.when, &utc);
    std::strftime(when, sizeof when, "[%d/%b/%Y:%H:%M:%S +0000]", &utc);
    appendQuoted(&line, e.client, 64);
    line += " - - ";
    line += when;
    line += " \"";
    appendQuoted(&line, e.method, 16);
    line += ' ';
    appendQuoted(&line, pathOf(e.target), 200);
    line += ' ';
    appendQuoted(&line, e.protocol, 16);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "\" %d %llu \"-\" \"", e.status, static_cast<unsigned long long>(e.bytes));
    line += numbers;
    appendQuoted(&line, e.userAgent, 200);
    std::snprintf(numbers, sizeof numbers, "\" %.2fms", e.milliseconds);
    line += numbers;
    if (!e.note.empty()) {
        line += " \"";
        appendQuoted(&line, e.note, 80);
        line += '"';
    }
    line += '\n';
    return line;
}

void logAccess(AccessLogFormat format, const AccessEntry& entry) {
    if (format == AccessLogOff) return;
    writeAll(accessLine(format, entry));
}

std::string databasePassword(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    const size_t authorityStart = scheme + 3;
    const size_t authorityEnd = url.find_first_of("/?", authorityStart);
    const std::string authority = url.substr(
        authorityStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);
    // The user information ends at the last '@' of the authority.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const size_t colon = authority.find(':');
        if (colon != std::string::npos && colon < at) return authority.substr(colon + 1, at - colon - 1);
    }
    const size_t query = url.find('?');
    if (query != std::string::npos) {
        size_t p = query + 1;
        while (p < url.size()) {
            size_t end = url.find('&', p);
            if (end == std::string::npos) end = url.size();
            if (url.compare(p, 9, "password=") == 0) return url.substr(p + 9, end - p - 9);
            p = end + 1;
        }
    }
    return "";
}

std::string withoutPassword(const std::string& text, const std::string& url) {
    const std::string password = databasePassword(url);
    std::string out = text;
    replaceAll(&out, password, "****");
    replaceAll(&out, percentDecoded(password), "****");
    return out;
}

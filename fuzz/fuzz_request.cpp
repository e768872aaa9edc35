// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the front end's handling of one request in-process, without a connection: the input is read as a
// request head ("METHOD TARGET VERSION", header lines, an empty line, a body) and goes through the same
// steps the HTTP layer takes: the checks of the head, the exchanges or the web root, then the compression of
// the reply, which must unpack to the reply it was made from.
#include <zlib.h>

#include <strings.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "server/exchange.h"
#include "server/http.h"
#include "server/store.h"
#include "server/webroot.h"

namespace {

const ServerContext& serverContext() {
    static WebRoot web;
    static const ServerContext context = [] {
        fuzzStartProcess();
        ServerContext made;
        std::string error;
        made.store = openStore("sqlite:" + fuzzDataDir() + "request.db", 1, 50, &error);
        if (!made.store) {
            std::fprintf(stderr, "cannot open the store: %s\n", error.c_str());
            std::abort();
        }
        made.top = 50;
        made.publicUrl = "http://127.0.0.1:8080";
        // A small browser build: a page worth compressing, a program, packed data.
        const std::string root = fuzzDataDir() + "play/";
        std::filesystem::create_directories(root);
        std::string page = "<!DOCTYPE html><html><body>";
        for (int i = 0; i < 200; ++i) page += "<p>Marbolo in the browser</p>";
        page += "</body></html>";
        const std::string program = "var marbolo = 1;\n";
        const unsigned char data[4] = {0x00, 0xFF, 0x10, 0x80};
        if (!fuzzWriteFile(root + "marbolo.html", page.data(), page.size()) ||
            !fuzzWriteFile(root + "marbolo.js", program.data(), program.size()) ||
            !fuzzWriteFile(root + "marbolo.data", data, sizeof data) || !loadWebRoot(root, &web, &error)) {
            std::fprintf(stderr, "cannot make the web root: %s\n", error.c_str());
            std::abort();
        }
        made.webRoot = &web;
        return made;
    }();
    return context;
}

std::string inflated(const std::string& packed) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) std::abort();
    std::string out;
    char buffer[16384];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) std::abort();
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ServerContext& context = serverContext();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The request line.
    size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    const std::string_view method = line.substr(0, space);
    std::string_view target = line.substr(space + 1);
    target = target.substr(0, target.find(' '));
    // Header lines up to the empty one; the library hands on the values without surrounding blanks.
    std::string acceptEncoding, ifNoneMatch, firstLength;
    int lengths = 0;
    bool conflicting = false;
    size_t at = end == std::string_view::npos ? text.size() : end + 1;
    while (at < text.size()) {
        end = text.find('\n', at);
        const std::string_view header = trimmed(text.substr(at, end == std::string_view::npos ? end : end - at));
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (header.empty()) break;
        const size_t colon = header.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name(header.substr(0, colon));
        const std::string value(trimmed(header.substr(colon + 1)));
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            if (lengths++ == 0) firstLength = value;
            else if (value != firstLength) conflicting = true;
        } else if (strcasecmp(name.c_str(), "Accept-Encoding") == 0 && acceptEncoding.empty()) {
            acceptEncoding = value;
        } else if (strcasecmp(name.c_str(), "If-None-Match") == 0 && ifNoneMatch.empty()) {
            ifNoneMatch = value;
        }
    }
    // Every other request runs out of tokens, so both sides of the rate limit are taken.
    static bool token = false;
    token = !token;
    const HeadRefusal refusal =
        refuseHead(method, target.size(), conflicting, lengths ? firstLength.c_str() : nullptr, [] { return token; });
    if (refusal.status != 0) {
        if (!refusal.text || !refusal.note) std::abort();
        return 0;
    }
    if (target.size() > MaxTargetLength || (method != "GET" && method != "HEAD") || conflicting) std::abort();
    Reply reply = answerTarget(context, target, acceptEncoding, ifNoneMatch);
    if (reply.status < 200 || reply.status > 599) std::abort();
    const std::string plain = reply.body;
    if (compressReply(&reply, acceptEncoding)) {
        if (reply.body.size() >= plain.size() || inflated(reply.body) != plain) std::abort();
    } else if (reply.body != plain) {
        std::abort();
    }
    return 0;
}

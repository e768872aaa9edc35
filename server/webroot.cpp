// SPDX-License-Identifier: GPL-3.0-or-later
// Serving the browser build: a fixed in-memory table of files, so no request ever reaches the file system.
#include "server/webroot.h"

#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "server/exchange.h"

namespace {

// Both limits are checked in readFolder before a file is read. The byte total counts plain bodies
// only, so the gzipped copies kept beside them take memory on top of the 256 MB.
constexpr size_t MaxFiles = 4000;
constexpr size_t MaxTotalBytes = 256u << 20;
constexpr int MaxDepth = 8;

// Used for names found on disk and for each step of a requested path, so both obey one rule.
// Refusing a leading '.' rules out ".", ".." and hidden files at once, and since '%' and '\' are
// not in the set, encoded or backslashed steps fail too.
bool cleanName(const std::string& name) {
    if (name.empty() || name.size() > 128 || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Only what the page loads is read and served: a build folder or notes left in the web root stay private.
// Besides the page's own files, the test scripts a page may be pointed at (scripts/NAME.script).
bool servedPath(const std::string& path) {
    static const char* const names[] = {"marbolo.html",         "marbolo.js",  "marbolo.wasm", "marbolo.data", "sw.js",
                                        "manifest.webmanifest", "favicon.ico", "icon-192.png", "icon-512.png"};
    for (const char* name : names)
        if (path == name) return true;
    const std::string folder = "scripts/", ending = ".script";
    return path.size() > folder.size() + ending.size() && path.compare(0, folder.size(), folder) == 0 &&
           path.find('/', folder.size()) == std::string::npos &&
           path.compare(path.size() - ending.size(), ending.size(), ending) == 0;
}

// Types that are compressed already: gzip would only cost time. Everything else the page loads (scripts,
// the wasm, the .data package, fonts, sounds) is sent gzipped when that saves at least a tenth.
bool compressedAlready(const std::string& type) {
    return type == "image/png" || type == "image/jpeg" || type == "image/gif" || type == "image/webp" ||
           type == "font/woff" || type == "font/woff2" || type == "application/gzip" || type == "application/zip";
}

// Compresses in a single deflate call. Any failure gives an empty string, which the callers read
// as "send the plain body", so a file is still served when zlib refuses.
std::string gzip(const std::string& data) {
    z_stream z{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own. The slowest level is affordable because each file is compressed once, at
    // loading.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    // deflateBound gives the worst-case size, so one call with Z_FINISH can reach Z_STREAM_END
    // without a loop that grows the buffer.
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : "";
}

// The tag depends on the bytes alone, so an unchanged file keeps its tag over a restart. The
// quotes are part of the value, as HTTP wants them, and serveWebFile relies on them when it
// searches If-None-Match.
std::string etagOf(const std::string& data) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(h));
    return text;
}

bool readFolder(const std::string& rootReal, const std::string& folder, const std::string& prefix, int depth,
                WebRoot* root, size_t* total, std::string* error) {
    if (depth > MaxDepth) return true;
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        *error = "cannot read " + folder;
        return false;
    }
    // Errors inside the loop set ok and break instead of returning, so that closedir runs on every
    // way out.
    bool ok = true;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!cleanName(name)) continue;
        const std::string full = folder + "/" + name;
        char resolved[PATH_MAX];
        if (!realpath(full.c_str(), resolved)) continue;
        // Comparing the prefix alone would let /srv/web2/x pass for the root /srv/web, so the
        // character after the prefix must be '/'. Reading it is in range because equal prefixes
        // mean resolved is at least as long as the root.
        if (std::strncmp(resolved, rootReal.c_str(), rootReal.size()) != 0 || resolved[rootReal.size()] != '/')
            continue;   // a link that leads outside the root
        struct stat info;
        if (stat(resolved, &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            // A folder is entered only from the root itself, where prefix is still empty, so
            // folders inside scripts are skipped.
            if (!prefix.empty() || name != "scripts") continue;   // only the one folder of test scripts
            ok = readFolder(rootReal, full, prefix + name + "/", depth + 1, root, total, error);
        } else if (S_ISREG(info.st_mode)) {
            if (!servedPath(prefix + name)) continue;
            if (root->files.size() >= MaxFiles || *total + static_cast<size_t>(info.st_size) > MaxTotalBytes) {
                *error = "the web root holds too many or too large files";
                ok = false;
            } else {
                std::ifstream in(resolved, std::ios::binary);
                std::ostringstream data;
                data << in.rdbuf();
                WebFile file;
                file.body = data.str();
                file.contentType = contentTypeFor(name);
                file.etag = etagOf(file.body);
                if (file.body.size() >= 256 && !compressedAlready(file.contentType)) {
                    file.gzipped = gzip(file.body);
                    // For a body of 1000 bytes the gzipped copy is kept up to 900 bytes. Cleared,
                    // it tells serveWebFile that there is only one form to send.
                    if (file.gzipped.size() > file.body.size() - file.body.size() / 10) file.gzipped.clear();
                }
                *total += file.body.size();
                root->files[prefix + name] = std::move(file);
            }
        }
        if (!ok) break;
    }
    closedir(dir);
    return ok;
}

// A path below /play/: '/'-separated clean names, nothing encoded, no "." or ".." steps.
bool cleanPath(std::string_view path) {
    if (path.empty() || path.size() > 512) return false;
    size_t i = 0;
    // The loop runs while i equals the size as well, so a trailing '/' leaves one last empty step,
    // which cleanName refuses. Without one, i ends at size + 1 and the loop stops.
    while (i <= path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        if (!cleanName(std::string(path.substr(i, end - i)))) return false;
        i = end + 1;
    }
    return true;
}

}   // namespace

const char* contentTypeFor(const std::string& name) {
    static const struct {
        const char* extension;
        const char* type;
    } types[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "application/javascript; charset=utf-8"},
        {".mjs", "application/javascript; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".data", "application/octet-stream"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".woff", "font/woff"},
        {".gz", "application/gzip"},
        {".zip", "application/zip"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".wav", "audio/wav"},
        {".ttf", "font/ttf"},
        {".woff2", "font/woff2"},
        {".webmanifest", "application/manifest+json"},
    };
    for (const auto& t : types) {
        const size_t n = std::strlen(t.extension);
        // The comparison is case-sensitive, and a name that is nothing but an extension does not
        // match. Both get the general binary type below.
        if (name.size() > n && name.compare(name.size() - n, n, t.extension) == 0) return t.type;
    }
    return "application/octet-stream";
}

// Takes the header value item by item: for "br, gzip;q=0.5" the second item is trimmed, its coding
// is "gzip", and the 5 in its q makes the answer true.
bool acceptsGzip(std::string_view value) {
    size_t i = 0;
    while (i < value.size()) {
        size_t end = value.find(',', i);
        if (end == std::string_view::npos) end = value.size();
        std::string_view item = value.substr(i, end - i);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        const size_t semi = item.find(';');
        std::string_view coding = item.substr(0, semi);
        while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
        if (coding == "gzip" || coding == "*") {
            if (semi == std::string_view::npos) return true;
            std::string_view params = item.substr(semi + 1);
            const size_t q = params.find("q=");
            if (q == std::string_view::npos) return true;
            std::string_view number = params.substr(q + 2);
            // q=0, q=0.0, q=0.000 refuse; anything else accepts.
            bool zero = !number.empty() && number[0] == '0';
            // Stops at a space or ';', so parameters after the q value do not count. A single
            // digit other than 0 settles it: "0.001" accepts.
            for (size_t k = 1; zero && k < number.size() && number[k] != ' ' && number[k] != ';'; ++k) {
                if (number[k] != '.' && number[k] != '0') zero = false;
            }
            return !zero;
        }
        i = end + 1;
    }
    return false;
}

bool loadWebRoot(const std::string& dir, WebRoot* root, std::string* error) {
    char resolved[PATH_MAX];
    struct stat info;
    // The root is resolved first because readFolder compares it with resolved file paths; a root
    // reached through a link would otherwise match none of them.
    if (!realpath(dir.c_str(), resolved) || stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = "the web root is not a folder: " + dir;
        return false;
    }
    root->files.clear();
    size_t total = 0;
    // After a failure root keeps the files read so far, so the caller must not serve from it when
    // this returns false.
    if (!readFolder(resolved, resolved, "", 0, root, &total, error)) return false;
    if (root->files.count("marbolo.html")) root->index = "marbolo.html";
    return true;
}

Reply serveWebFile(const WebRoot& root, const RequestInfo& request) {
    Reply reply;
    // Relative links in the page resolve against its folder, so it has to be opened with the final
    // slash. This must also come before the substr(6) below, which would throw on a path of five
    // characters.
    if (request.path == "/play") {
        reply.status = 301;
        reply.headers.push_back({"Location", "/play/"});
        return reply;
    }
    std::string_view name = request.path.substr(6);   // after "/play/"
    if (name.empty()) name = root.index;
    if (name.empty()) {
        reply.status = 404;
        reply.body = "Not found\n";
        return reply;
    }
    if (!cleanPath(name)) {
        reply.status = 400;
        reply.body = "Bad path\n";
        reply.note = "bad path";
        return reply;
    }
    // A path is only a key into the table built at loading; files added to the folder later are
    // not found until it is loaded again.
    const auto found = root.files.find(std::string(name));
    if (found == root.files.end()) {
        reply.status = 404;
        reply.body = "Not found\n";
        return reply;
    }
    const WebFile& file = found->second;
    // Names are not content-hashed, so browsers revalidate every time and get 304 while unchanged.
    reply.headers.push_back({"ETag", file.etag});
    reply.headers.push_back({"Cache-Control", "no-cache"});
    reply.headers.push_back({"X-Content-Type-Options", "nosniff"});
    // Tells caches that the answer depends on the request's Accept-Encoding. It is added before
    // the 304 return so that this answer carries it too.
    if (!file.gzipped.empty()) reply.headers.push_back({"Vary", "Accept-Encoding"});
    // A substring search is enough for a list of tags or a weak one such as W/"...", since the
    // quotes keep a tag from matching inside a longer one.
    if (!request.ifNoneMatch.empty() && request.ifNoneMatch.find(file.etag) != std::string_view::npos) {
        reply.status = 304;
        reply.contentType.clear();
        return reply;
    }
    reply.contentType = file.contentType;
    if (!file.gzipped.empty() && acceptsGzip(request.acceptEncoding)) {
        reply.headers.push_back({"Content-Encoding", "gzip"});
        reply.body = file.gzipped;
    } else {
        reply.body = file.body;
    }
    // Set for the plain body as well, where compression was either declined by the client or found
    // not worth it.
    reply.encoded = true;
    return reply;
}

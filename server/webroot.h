// SPDX-License-Identifier: GPL-3.0-or-later
// The browser build served at /play/: read into memory at start, gzipped once, answered with ETags.
#pragma once

#include <map>
#include <string>

struct Reply;
struct RequestInfo;

struct WebFile {
    std::string contentType;
    std::string body;
    std::string gzipped;   // empty when compression does not pay (packed pictures, tiny or random bytes)
    std::string etag;      // quoted
};

struct WebRoot {
    std::map<std::string, WebFile> files;   // by path below the root, '/'-separated
    std::string index;                      // the file answered for /play/
};

// Reads the files of the browser build in dir (the page, its program and data, the service worker, the
// manifest and icons) and the test scripts in dir/scripts (NAME.script); anything else there is neither read
// nor served. Names of letters, digits, '.', '_' and '-' only, nothing that resolves outside dir; at most
// 4,000 files and 256 MB. False with *error on failure.
bool loadWebRoot(const std::string& dir, WebRoot* root, std::string* error);
// Answers a path that starts with /play. Sent bytes are final: the HTTP layer must not re-encode them.
Reply serveWebFile(const WebRoot& root, const RequestInfo& request);
// The content type for a file name, by its extension.
const char* contentTypeFor(const std::string& name);
// True when an Accept-Encoding value accepts gzip (a q of 0 refuses it).
bool acceptsGzip(std::string_view acceptEncoding);

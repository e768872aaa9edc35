// SPDX-License-Identifier: GPL-3.0-or-later
// One blocking HTTP GET through libcurl, for the online scores and replays (both backends).
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace {

constexpr size_t MaxBodyBytes = 4u * 1024u * 1024u;

std::once_flag curlStarted;

// libcurl is opened on the first request, not when the program starts: it brings some thirty libraries
// (TLS, Kerberos, LDAP, ...) that would otherwise all be loaded before the window can show, for a
// feature most sessions never use. Null members: libcurl could not be opened, and every request fails.
struct CurlLibrary {
    CURLcode (*globalInit)(long) = nullptr;
    CURL* (*easyInit)() = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
};

CurlLibrary curlLibrary;

template <typename Function>
bool findSymbol(void* library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

void openCurl() {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    CurlLibrary found;
    if (!findSymbol(library, "curl_global_init", &found.globalInit) ||
        !findSymbol(library, "curl_easy_init", &found.easyInit) ||
        !findSymbol(library, "curl_easy_setopt", &found.easySetopt) ||
        !findSymbol(library, "curl_easy_perform", &found.easyPerform) ||
        !findSymbol(library, "curl_easy_getinfo", &found.easyGetinfo) ||
        !findSymbol(library, "curl_easy_cleanup", &found.easyCleanup)) {
        dlclose(library);
        return;
    }
    if (found.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
    curlLibrary = found;
}

// Appends a chunk of the body; answering less than the chunk's size makes curl abort the transfer,
// which is how a body over the cap (or out of memory) becomes a failed fetch.
size_t collectBody(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::vector<uint8_t>*>(user);
    size_t bytes = size * count;
    if (bytes > MaxBodyBytes - body->size()) return 0;
    try {
        body->insert(body->end(), reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + bytes);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return bytes;
}

// Only absolute http and https addresses are opened: curl would otherwise guess a scheme for the rest.
bool hasWebScheme(const char* url) {
    return strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0;
}

}   // namespace

bool platformHttpGet(const char* url, std::vector<uint8_t>* body) {
    if (!url || !body) return false;
    body->clear();
    if (!hasWebScheme(url)) return false;
    std::call_once(curlStarted, openCurl);
    const CurlLibrary& api = curlLibrary;
    if (!api.easyInit) return false;
    CURL* curl = api.easyInit();
    if (!curl) return false;
    api.easySetopt(curl, CURLOPT_URL, url);
    api.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api.easySetopt(curl, CURLOPT_MAXREDIRS, 5L);
    api.easySetopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    api.easySetopt(curl, CURLOPT_TIMEOUT, 30L);
    api.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easySetopt(curl, CURLOPT_MAXFILESIZE, static_cast<long>(MaxBodyBytes));
    api.easySetopt(curl, CURLOPT_USERAGENT, "Marbolo/0.1");
    api.easySetopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    api.easySetopt(curl, CURLOPT_WRITEDATA, body);
    CURLcode result = api.easyPerform(curl);
    long status = 0;
    api.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    api.easyCleanup(curl);
    bool ok = result == CURLE_OK && status >= 200 && status < 300;
    if (!ok) body->clear();
    return ok;
}

// One blocking HTTP GET through libcurl, for the online scores and replays (both backends).
#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace {

constexpr size_t MaxBodyBytes = 4u * 1024u * 1024u;

std::once_flag curlStarted;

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

}  // namespace

bool platformHttpGet(const char* url, std::vector<uint8_t>* body) {
    if (!url || !body) return false;
    body->clear();
    if (!hasWebScheme(url)) return false;
    std::call_once(curlStarted, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE, static_cast<long>(MaxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Marbolo/0.1");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
    CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    bool ok = result == CURLE_OK && status >= 200 && status < 300;
    if (!ok) body->clear();
    return ok;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// One server request at a time: the worker thread that opens the URL, its hand-over of the reply, and the
// reading of the reply's words and letter-coded bytes.
#include "online/fetch.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "app/assets.h"
#include "online/protocol.h"
#include "platform/platform.h"

namespace {

// The reply body as the platform call delivered it, read front to back.
struct ReplyStream {
    std::vector<uint8_t> body;
    size_t position = 0;
};

// Shared by the main thread and the worker. The worker's test of abandon with the release or hand-over
// of its stream, and the main thread's setting of abandon, both happen under exclusion, so that a stream
// is released exactly once: by the worker when the player gave up, otherwise by closeReply.
struct FetchState {
    char* url = nullptr;             // written only while no worker runs
    ReplyStream* stream = nullptr;   // handed over by the worker together with success
    std::atomic<uint8_t> busy{0};    // cleared by the worker as its very last action
    uint8_t abandon = 0;
    uint8_t success = 0;
    std::mutex exclusion;
};

FetchState fetchState;
char* serverBase[2] = {nullptr, nullptr};

constexpr int WaitSleepMs = 100;
constexpr int WaitSleepCount = 100;

void fetchWorker() {
    ReplyStream* opened = new (std::nothrow) ReplyStream;
    bool ok = opened && platformHttpGet(fetchState.url, &opened->body);
    {
        std::lock_guard<std::mutex> hold(fetchState.exclusion);
        if (ok && !fetchState.abandon) {
            fetchState.stream = opened;
            fetchState.success = 1;
            opened = nullptr;
        }
    }
    delete opened;   // a failed open, or a stream the player no longer waits for
    fetchState.busy.store(0, std::memory_order_release);
}

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}   // namespace

bool fetchUrl(const char* url) {
    if (!url) return false;
    // An earlier (cancelled) worker must finish before its state is reused.
    for (int sleeps = 0; fetchState.busy.load(std::memory_order_acquire); ++sleeps) {
        if (sleeps == WaitSleepCount) return false;
        platformSleep(WaitSleepMs);
    }

    const size_t length = std::strlen(url);
    char* copy = new (std::nothrow) char[length + 1];
    if (!copy) {
        notifyLowMemory();
        return false;
    }
    std::memcpy(copy, url, length + 1);
    closeReply();   // a reply its caller left open is released before the next one
    delete[] fetchState.url;
    fetchState.url = copy;
    fetchState.abandon = 0;
    fetchState.success = 0;
    fetchState.busy.store(1, std::memory_order_release);
    if (!platformStartThread(fetchWorker)) {
        fetchState.busy.store(0, std::memory_order_release);
        return false;
    }

    waitForFetch();
    return fetchHandedOver();
}

void abandonFetch() {
    std::lock_guard<std::mutex> hold(fetchState.exclusion);
    fetchState.abandon = 1;
}

bool fetchHandedOver() {
    std::lock_guard<std::mutex> hold(fetchState.exclusion);
    return fetchState.success != 0;
}

bool discoverServers() {
    std::string directory = platformServerUrl() + DirectoryPath;
    if (!fetchUrl(directory.c_str())) return false;
    for (char*& base : serverBase) {
        delete[] base;
        base = new (std::nothrow) char[ServerBaseSize];
        if (base) base[0] = 0;
    }
    for (char* base : serverBase) readToken(base, ServerBaseSize);
    closeReply();
    if (!serverBase[ReplayBase] || !serverBase[ScoreBase]) {
        forgetServers();
        notifyLowMemory();
        return false;
    }
    return true;
}

bool fetchQuery(int index, const char* query) {
    if (index != ReplayBase && index != ScoreBase) return false;
    if (!query) query = "";
    if (!serverBase[index] && !discoverServers()) return false;
    const char* base = serverBase[index];
    const size_t baseLength = std::strlen(base);
    const size_t queryLength = std::strlen(query);
    char* url = new (std::nothrow) char[baseLength + queryLength + 1];
    if (!url) {
        notifyLowMemory();
        return false;
    }
    std::memcpy(url, base, baseLength);
    std::memcpy(url + baseLength, query, queryLength + 1);
    bool ok = fetchUrl(url);   // the worker reads its own copy
    delete[] url;
    return ok;
}

bool fetchBusy() { return fetchState.busy.load(std::memory_order_acquire) != 0; }

void forgetServers() {
    for (char*& base : serverBase) {
        delete[] base;
        base = nullptr;
    }
}

int8_t readReplyByte() {
    ReplyStream* stream = fetchState.stream;
    if (!stream || stream->position >= stream->body.size()) return 0;
    return static_cast<int8_t>(stream->body[stream->position++]);
}

int readToken(char* buffer, int size) {
    int c;
    do c = readReplyByte();
    while (isBlank(c));
    int stored = 0;
    while (c != 0 && !isBlank(c)) {
        if (buffer && stored < size - 1) buffer[stored++] = static_cast<char>(c);
        c = readReplyByte();
    }
    if (buffer && size > 0) buffer[stored] = 0;
    return stored;
}

int32_t readNumber() {
    char word[16];
    readToken(word, sizeof(word));
    // Unsigned arithmetic wraps instead of overflowing; 15 characters bound the digits anyway.
    uint32_t value = 0;
    bool negative = false;
    for (const char* c = word; *c; ++c) {
        if (*c >= '0' && *c <= '9') value = value * 10u + static_cast<uint32_t>(*c - '0');
        else if (*c == '-') negative = true;
    }
    return static_cast<int32_t>(negative ? 0u - value : value);
}

void readLetters(uint8_t* target, int n) {
    for (int i = 0; i < n; ++i) {
        int a = static_cast<uint8_t>(readReplyByte());
        int b = static_cast<uint8_t>(readReplyByte());
        target[i] = static_cast<uint8_t>(((a - 65) & 15) | (((b - 65) & 15) << 4));
    }
}

void encodeLetters(const uint8_t* source, int n, char* target) {
    for (int i = 0; i < n; ++i) {
        target[2 * i] = static_cast<char>('A' + (source[i] & 15));
        target[2 * i + 1] = static_cast<char>('A' + (source[i] >> 4));
    }
    target[2 * (n > 0 ? n : 0)] = 0;
}

void closeReply() {
    delete fetchState.stream;
    fetchState.stream = nullptr;
}

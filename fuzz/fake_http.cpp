// SPDX-License-Identifier: GPL-3.0-or-later
// The fuzz programs' HTTP: no network, each request answered from a queue of prepared bodies, and the
// directory page answered with fixed base addresses.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "online/protocol.h"
#include "platform/platform.h"

namespace {

// Replaces the platform's HTTP GET with a first-in, first-out queue: a fuzz program queues bodies,
// and each later request takes the oldest. One mutex guards both the queue and the list of
// requested addresses, so threads may queue and fetch at once. Clearing empties both, so nothing
// carries over to the next input.
std::mutex replyLock;
std::deque<std::vector<uint8_t>> replies;
std::vector<std::string> requested;

}   // namespace

void fuzzQueueReply(const uint8_t* bytes, size_t size) {
    std::lock_guard<std::mutex> hold(replyLock);
    replies.emplace_back(bytes, bytes + size);
}

void fuzzClearReplies() {
    std::lock_guard<std::mutex> hold(replyLock);
    replies.clear();
    requested.clear();
}

std::vector<std::string> fuzzRequestedUrls() {
    std::lock_guard<std::mutex> hold(replyLock);
    return requested;
}

bool platformHttpGet(const char* url, std::vector<uint8_t>* body) {
    std::lock_guard<std::mutex> hold(replyLock);
    const std::string address = url ? url : "";
    requested.push_back(address);
    // The length test must come first, as the subtraction would wrap for a shorter address. A
    // directory request uses up no queued reply.
    if (address.size() >= std::string(DirectoryPath).size() &&
        address.compare(address.size() - std::string(DirectoryPath).size(), std::string::npos, DirectoryPath) == 0) {
        const std::string page = "http://fuzz.invalid/replays http://fuzz.invalid/scores\n";
        body->assign(page.begin(), page.end());
        return true;
    }
    // With nothing queued the request fails and body is left alone, but its address has already
    // been recorded.
    if (replies.empty()) return false;
    *body = std::move(replies.front());
    replies.pop_front();
    return true;
}

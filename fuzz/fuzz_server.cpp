// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the game server's request handling in-process: query parsing, letter decoding, the upload's
// re-play check and the store, and the score requests answered without a worker (checked against a
// worker's answer). The input is "PATH?QUERY" (no '?': the whole input is the path).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "server/exchange.h"
#include "server/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ServerContext context = [] {
        fuzzStartProcess();
        initReplayChecking();
        ServerContext made;
        std::string error;
        made.store = openStore("sqlite:" + fuzzDataDir() + "server.db", 1, 50, &error);
        if (!made.store) std::abort();
        made.top = 50;
        made.publicUrl = "http://127.0.0.1:8080";
        return made;
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t mark = text.find('?');
    RequestInfo request;
    request.path = text.substr(0, mark);
    if (mark != std::string_view::npos) request.query = text.substr(mark + 1);
    // A request the poll thread would answer at once must get the same answer from a worker.
    Reply quick;
    const bool answered = answerWithoutWaiting(context, request, &quick);
    const Reply reply = handleRequest(context, request);
    if (answered && (quick.status != reply.status || quick.body != reply.body)) std::abort();
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the server's request path through its real HTTP front end: the input is sent as it is over a
// loopback connection to a server running in this process, and the reply is read back.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "server/http.h"

namespace {

int serverPort() {
    static const int port = [] {
        fuzzStartProcess();
        ServerOptions options;
        options.listenPort = 0;
        options.database = "sqlite:" + fuzzDataDir() + "frontend.db";
        options.accessLog = AccessLogOff;
        options.threads = 2;
        options.rate = 1000000;
        options.connectionsPerAddress = 100000;
        options.headerTimeout = 2;
        std::string error;
        static HttpServer* server = startHttpServer(options, &error);
        if (!server) std::abort();
        // Stopped before the process's statics are torn down, so no poll thread or worker is still answering
        // (and reading the store) while they go.
        std::atexit([] { stopHttpServer(server, 0); });
        return httpServerPort(server);
    }();
    return port;
}

// Waits for bytes for at most ms milliseconds; false when none came.
bool readSome(int s, int ms) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buffer[16384];
    return recv(s, buffer, sizeof buffer, MSG_DONTWAIT) > 0;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int port = serverPort();
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(s);
        return 0;
    }
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(s, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(s, SHUT_WR);
    // Without an empty line no request is complete and nothing will come; otherwise wait for the first
    // bytes of the answer (the request has gone through the whole path by then).
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find("\r\n\r\n") != std::string_view::npos || text.find("\n\n") != std::string_view::npos)
        readSome(s, 200);
    close(s);
    return 0;
}

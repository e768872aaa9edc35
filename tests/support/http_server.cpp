// SPDX-License-Identifier: GPL-3.0-or-later
// A small HTTP server for tests: loopback only, a free port, one answer per request from the test's handler.
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

struct TestServer {
    int listener = -1;
    int port = 0;
    TestHandler handler;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex lock;   // guards connections and requests
    std::vector<std::thread> connections;
    std::vector<TestRequest> requests;
    std::chrono::steady_clock::time_point started;
    long lifetimeMs = 0;
};

// Stop the server before the program exits: destroying a std::thread that was not joined calls
// std::terminate, even when its function has already returned.
TestServer server;

long elapsedMs() {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - server.started)
            .count());
}

bool expired() { return server.stopping.load() || elapsedMs() > server.lifetimeMs; }

// Waits up to ms, in small steps, unless the server is stopping; false when it is.
bool pause(long ms) {
    // Whole steps of 5 ms: a delay of 12 sleeps three times, about 15 ms; a delay of 0 goes
    // straight to the last check.
    for (long waited = 0; waited < ms; waited += 5) {
        if (expired()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !expired();
}

bool sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone away into an error return instead of a SIGPIPE that would end the test.
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void serveConnection(int fd) {
    std::string request;
    char chunk[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 1000000) {
        pollfd p = {fd, POLLIN, 0};
        if (expired()) break;
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) break;
        request.append(chunk, static_cast<size_t>(n));
    }
    size_t firstSpace = request.find(' ');
    size_t secondSpace = firstSpace == std::string::npos ? firstSpace : request.find(' ', firstSpace + 1);
    if (secondSpace == std::string::npos) {
        close(fd);
        return;
    }
    std::string target = request.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    size_t index;
    {
        std::lock_guard<std::mutex> hold(server.lock);
        index = server.requests.size();
        server.requests.push_back(TestRequest{target, elapsedMs(), -1});
    }
    TestAnswer answer = server.handler ? server.handler(target) : TestAnswer{};
    if (answer.silent) {
        while (pause(20)) {
        }
    } else if (pause(answer.delayMs)) {
        std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " Answer\r\nContent-Type: text/plain\r\n" +
                            "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n" +
                            answer.headers + "\r\n" + answer.body;
        {
            std::lock_guard<std::mutex> hold(server.lock);
            server.requests[index].answeredMs = elapsedMs();
        }
        sendAll(fd, reply);
        shutdown(fd, SHUT_WR);
    }
    close(fd);
}

void acceptLoop() {
    while (!expired()) {
        pollfd p = {server.listener, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int fd = accept(server.listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> hold(server.lock);
        server.connections.emplace_back(serveConnection, fd);
    }
}

}   // namespace

int startTestServer(TestHandler handler, long lifetimeMs) {
    stopTestServer();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname below reads which.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return 0;
    }
    server.listener = fd;
    server.port = ntohs(address.sin_port);
    server.handler = std::move(handler);
    server.stopping = false;
    server.requests.clear();
    server.started = std::chrono::steady_clock::now();
    server.lifetimeMs = lifetimeMs;
    // Started last, since the thread reads the listener, the start time and the lifetime at once.
    server.acceptor = std::thread(acceptLoop);
    return server.port;
}

void stopTestServer() {
    if (server.listener < 0) return;
    server.stopping = true;
    if (server.acceptor.joinable()) server.acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> hold(server.lock);
        // Taken out under the lock but joined outside it, because connection threads need the same
        // lock to finish.
        connections.swap(server.connections);
    }
    for (std::thread& t : connections) t.join();
    close(server.listener);
    server.listener = -1;
    server.port = 0;
}

std::string testServerUrl() { return "http://127.0.0.1:" + std::to_string(server.port); }

std::vector<TestRequest> testServerRequests() {
    std::lock_guard<std::mutex> hold(server.lock);
    return server.requests;
}

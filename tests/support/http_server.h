// SPDX-License-Identifier: GPL-3.0-or-later
// A small HTTP server for tests: loopback only, a free port, one answer per request from the test's handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the server does with one request.
struct TestAnswer {
    std::string body;
    int status = 200;
    int delayMs = 0;       // waits this long before answering
    bool silent = false;   // never answers: the connection stays open until the server stops
    std::string headers;   // extra header lines, each ending with "\r\n" (a redirect's Location, say)
};

// Called on the server's connection threads with the request target (path and query).
using TestHandler = std::function<TestAnswer(const std::string& target)>;

// One request as the server saw it; times in milliseconds since the server started.
struct TestRequest {
    std::string target;
    long arrivedMs = 0;
    long answeredMs = -1;   // -1 while unanswered (or never answered)
};

// Starts the server on 127.0.0.1 at a free port and returns the port (0 on failure). One server at a time;
// starting a new one stops the old. The server stops by itself after lifetimeMs.
int startTestServer(TestHandler handler, long lifetimeMs = 120000);
// Stops the server: open connections are closed and every thread is joined.
void stopTestServer();
// "http://127.0.0.1:port" of the running server.
std::string testServerUrl();
// The requests seen so far, in arrival order.
std::vector<TestRequest> testServerRequests();

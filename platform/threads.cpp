// SPDX-License-Identifier: GPL-3.0-or-later
// Detached worker threads, counted so that a backend can wait for them to finish.
#include "platform/threads.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace {

std::mutex runningLock;
std::condition_variable runningChanged;
int runningCount = 0;

void runCounted(void (*body)()) {
    body();
    std::lock_guard<std::mutex> hold(runningLock);
    --runningCount;
    runningChanged.notify_all();
}

}   // namespace

bool platformStartThread(void (*body)()) {
    if (!body) return false;
    {
        std::lock_guard<std::mutex> hold(runningLock);
        ++runningCount;
    }
    try {
        std::thread(runCounted, body).detach();
    } catch (const std::exception&) {   // no thread (or no memory for it)
        std::lock_guard<std::mutex> hold(runningLock);
        --runningCount;
        return false;
    }
    return true;
}

bool platformWaitThreads(uint32_t milliseconds) {
    std::unique_lock<std::mutex> hold(runningLock);
    return runningChanged.wait_for(hold, std::chrono::milliseconds(milliseconds), [] { return runningCount == 0; });
}

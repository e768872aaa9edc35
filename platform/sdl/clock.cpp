// SPDX-License-Identifier: GPL-3.0-or-later
// The SDL backend's clock: a monotonic millisecond tick and sleeping.
#include <time.h>

#include <cerrno>

#include "platform/platform.h"

// Reads monotonic milliseconds, which wrap after about 49.7 days in 32 bits, and sleeps.
uint32_t platformTicks() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void platformSleep(uint32_t milliseconds) {
    timespec wait;
    wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // An interrupted nanosleep leaves the remaining time in wait, so the next round sleeps only
    // the rest.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

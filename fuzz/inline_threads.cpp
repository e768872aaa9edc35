// SPDX-License-Identifier: GPL-3.0-or-later
// The fuzz programs' workers: each runs to its end on the caller's thread before platformStartThread
// returns, so an input is read in full without waiting for another thread.
#include "platform/platform.h"
#include "platform/threads.h"

bool platformStartThread(void (*body)()) {
    if (!body) return false;
    body();
    return true;
}

bool platformWaitThreads(uint32_t) { return true; }

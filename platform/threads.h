// SPDX-License-Identifier: GPL-3.0-or-later
// Backends' view of the threads started through platformStartThread.
#pragma once

#include <cstdint>

// Waits in real time until no started thread is running or the milliseconds have passed; true when none runs.
bool platformWaitThreads(uint32_t milliseconds);

// SPDX-License-Identifier: GPL-3.0-or-later
// The headless program's "dump" line: the process state with the notices the backend recorded.
#include "app/dump.h"
#include "platform/headless/headless.h"
#include "platform/headless/script.h"

std::string headlessDumpJson() { return stateDumpJson(headlessNotices()); }

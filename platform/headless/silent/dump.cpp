// SPDX-License-Identifier: GPL-3.0-or-later
// For programs that run no scripts (the server): the "dump" line has no state to show.
#include "platform/headless/script.h"

std::string headlessDumpJson() { return "{}"; }

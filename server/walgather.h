// SPDX-License-Identifier: GPL-3.0-or-later
// A SQLite file layer that writes each commit's log frames in one go instead of two writes a frame.
#pragma once

// Registers the layer the first time (never as the default one) and gives its name for sqlite3_open_v2;
// null when it cannot be registered (the system's layer is then used as it is).
const char* walGatherVfs();

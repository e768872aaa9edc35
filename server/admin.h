// SPDX-License-Identifier: GPL-3.0-or-later
// "marbolo-server admin": the host's maintenance commands (list, delete, rename, ban, release, backup,
// restore, check, trim), run beside a live server on the same database.
#pragma once

// argv[0] is "admin"; settings are found as the server finds them (--config, MARBOLO_SERVER_*, --db).
// Exit status: 0 done, 1 the command could not be carried out (nothing changed), 2 a usage error.
int runAdmin(int argc, const char* const* argv, const char* const* environment);
// "admin --help": the commands, one line each.
const char* adminHelpText();

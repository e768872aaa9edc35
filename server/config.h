// SPDX-License-Identifier: GPL-3.0-or-later
// The server's config file and MARBOLO_SERVER_* environment variables, turned into option arguments.
#pragma once

#include <string>
#include <vector>

// The config file read when no --config is given, if it exists.
extern const char* const defaultServerConfigPath;

struct ServerArguments {
    std::vector<std::string> arguments;   // program name, then settings lowest to highest precedence
    std::string configFile;               // the file read; empty when none
    std::vector<std::string> warnings;    // e.g. MARBOLO_SERVER_* variables that name no setting
};

// Builds the argument list for parseServerOptions: the program name, the config file's settings, the
// environment's, then the command line (without --config FILE), so the command line wins over the
// environment and the environment over the file. The file is --config FILE if given, else
// $MARBOLO_SERVER_CONFIG if set, else defaultConfig when it exists. environment is a null-terminated
// "NAME=value" list (environ). On a bad file or variable *error names it (FILE:LINE: ...) and false
// comes back. With --help or --version, or an unreadable command line, the command line alone is kept,
// so those answer whatever the file holds.
bool gatherServerArguments(int argc, const char* const* argv, const std::string& defaultConfig,
                           const char* const* environment, ServerArguments* out, std::string* error);

// Reads one config file into "--key", "value" pairs (appended to *arguments). Lines are "key = value"
// with key an option's name without its dashes; blank lines and lines starting with '#' are skipped.
bool readServerConfig(const std::string& path, std::vector<std::string>* arguments, std::string* error);

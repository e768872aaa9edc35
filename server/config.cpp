// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the config file and the MARBOLO_SERVER_* variables into option arguments, checked line by line.
#include "server/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "server/options.h"

// Collects the server's settings from a config file, MARBOLO_SERVER_* variables and the command
// line, and turns them into one argument list. gatherServerArguments first takes --config out of
// the command line, then test-parses what is left, then reads the environment, and only then the
// file, because the command line or the environment may name that file. File and environment
// settings both pass through checkSetting, which runs the option parser on a scratch object, so
// the list of valid options stays in the parser. Functions return false with *error set when they
// fail.
const char* const defaultServerConfigPath = "/etc/marbolo-server.conf";

namespace {

const size_t maxConfigBytes = 64 * 1024;
const char environmentPrefix[] = "MARBOLO_SERVER_";

// Outside text shown in an error: at most 60 characters, anything unprintable as '?'.
std::string shown(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size() && i < 60; ++i) out += text[i] >= ' ' && text[i] <= '~' ? text[i] : '?';
    if (text.size() > 60) out += "...";
    return out;
}

// A carriage return is dropped only at the end, which lets files with CRLF line endings work. Text
// of nothing but blanks gives an empty string.
std::string trimmed(const std::string& text) {
    size_t start = 0, end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
    return text.substr(start, end - start);
}

// Limits keys to lower-case letters, digits and inner hyphens before checkSetting puts "--" in
// front. A leading hyphen is refused, as "-db" would otherwise become "---db".
bool plainKey(const std::string& key) {
    if (key.empty() || key[0] == '-') return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// Checks one setting against the option parser on its own; *error says what is wrong without a location.
bool checkSetting(const std::string& key, const std::string& value, std::string* error) {
    if (!plainKey(key) || key == "config") {
        *error = key == "config" ? "config cannot be set here" : "unknown setting \"" + shown(key) + "\"";
        return false;
    }
    if (value.empty()) {
        *error = key + " needs a value";
        return false;
    }
    // Kept in a named variable because args stores its c_str() pointer, which must stay valid
    // through the parse.
    const std::string flag = "--" + key;
    const char* args[] = {"marbolo-server", flag.c_str(), value.c_str()};
    ServerOptions scratch;
    std::string parseError;
    const OptionsResult result = parseServerOptions(3, args, &scratch, &parseError);
    if (result == OptionsRun) return true;
    if (result != OptionsError || parseError.rfind("unknown option", 0) == 0) {
        *error = "unknown setting \"" + shown(key) + "\"";
    } else {
        *error = key == "db" ? "invalid value for db: use sqlite:PATH or postgresql://..."
                             : "invalid value for " + key + ": " + shown(value);
    }
    return false;
}

// Takes --config FILE out of the command line; false (with *error) when it has no value or comes twice.
bool takeConfigOption(int argc, const char* const* argv, std::vector<std::string>* rest, std::string* path, bool* given,
                      std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg != "--config") {
            rest->push_back(arg);
            // The value of a value-taking option is never read as an option of its own.
            if (arg.rfind("--", 0) == 0 && arg != "--help" && arg != "--version" && i + 1 < argc)
                rest->push_back(argv[++i]);
            continue;
        }
        if (*given) {
            *error = "--config given twice";
            return false;
        }
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            *error = "--config needs a value";
            return false;
        }
        *path = argv[++i];
        *given = true;
    }
    return true;
}

}   // namespace

// Appends "--key", "value" pairs to *arguments as lines are accepted, so after a failure the list
// may already hold the earlier lines' settings.
bool readServerConfig(const std::string& path, std::vector<std::string>* arguments, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot read the config file " + path + ": " + std::strerror(errno);
        return false;
    }
    // The check is made on the open handle, so it describes the very file about to be read. It is
    // needed because on Linux fopen can open a directory for reading.
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(file);
        *error = "the config file " + path + " is not a regular file";
        return false;
    }
    // Reading stops soon after the limit is passed, so at most 65536 + 4096 = 69632 bytes are
    // held; a file of exactly 65536 bytes is accepted.
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() <= maxConfigBytes) text.append(chunk, n);
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) {
        *error = "cannot read the config file " + path;
        return false;
    }
    if (text.size() > maxConfigBytes) {
        *error = "the config file " + path + " is larger than 64 KiB";
        return false;
    }

    std::map<std::string, int> firstLine;
    int lineNumber = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline runs to the end of the text. For "a=1\nb=2" (7 bytes), at
        // goes 0, 4, 8 and the loop ends.
        if (end == std::string::npos) end = text.size();
        const std::string raw = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        const std::string where = path + ":" + std::to_string(lineNumber) + ": ";
        // A NUL would cut the value short in checkSetting, which hands it on as a C string, so the
        // text checked would differ from the text stored.
        if (raw.find('\0') != std::string::npos) {
            *error = where + "not a text line";
            return false;
        }
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            *error = where + "expected \"key = value\", found \"" + shown(line) + "\"";
            return false;
        }
        const std::string key = trimmed(line.substr(0, equals));
        // Only the first '=' divides the line, so a value may contain more of them. A '#' after
        // the value belongs to the value.
        const std::string value = trimmed(line.substr(equals + 1));
        std::string problem;
        if (!checkSetting(key, value, &problem)) {
            *error = where + problem;
            return false;
        }
        // Repeats are refused only within the file; the same key may still come from the
        // environment or the command line.
        auto seen = firstLine.find(key);
        if (seen != firstLine.end()) {
            *error = where + key + " is set twice (first on line " + std::to_string(seen->second) + ")";
            return false;
        }
        firstLine[key] = lineNumber;
        arguments->push_back("--" + key);
        arguments->push_back(value);
    }
    return true;
}

bool gatherServerArguments(int argc, const char* const* argv, const std::string& defaultConfig,
                           const char* const* environment, ServerArguments* out, std::string* error) {
    // Replaces whatever the list held and puts the program name first, giving the layout of an
    // argv.
    out->arguments.assign(1, argc > 0 ? argv[0] : "marbolo-server");
    out->configFile.clear();
    out->warnings.clear();

    std::vector<std::string> commandLine;
    std::string configPath;
    bool configGiven = false;
    if (!takeConfigOption(argc, argv, &commandLine, &configPath, &configGiven, error)) return false;

    // Help, version and a faulty command line are answered from the command line alone.
    {
        std::vector<const char*> args = {"marbolo-server"};
        for (const std::string& a : commandLine) args.push_back(a.c_str());
        ServerOptions scratch;
        std::string ignored;
        // Returning here means a broken config file or variable cannot block --help or hide a
        // command line mistake. The caller gets the command line's arguments without --config and
        // meets the same result when parsing them.
        if (parseServerOptions(static_cast<int>(args.size()), args.data(), &scratch, &ignored) != OptionsRun) {
            out->arguments.insert(out->arguments.end(), commandLine.begin(), commandLine.end());
            return true;
        }
    }

    // The environment: MARBOLO_SERVER_PUBLIC_URL sets public-url; an empty variable counts as unset.
    std::vector<std::string> fromEnvironment;
    for (const char* const* entry = environment; entry && *entry; ++entry) {
        const std::string item = *entry;
        if (item.rfind(environmentPrefix, 0) != 0) continue;
        const size_t equals = item.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = item.substr(0, equals);
        const std::string value = item.substr(equals + 1);
        std::string key;
        // sizeof counts the terminating NUL, so for the 15-character prefix it is 16 and the loop
        // starts at index 15, the first character after the prefix.
        for (size_t i = sizeof environmentPrefix - 1; i < name.size(); ++i) {
            const char c = name[i];
            key += c == '_' ? '-' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (value.empty()) continue;
        if (key == "config") {
            // Applies only if the command line named no file; the flag then also keeps the default
            // path from being tried.
            if (!configGiven) configPath = value, configGiven = true;
            continue;
        }
        std::string problem;
        if (!checkSetting(key, value, &problem)) {
            // Orchestrators set variables of their own under a service's name (a Kubernetes service called
            // marbolo-server brings MARBOLO_SERVER_PORT), so an unknown name is only worth a warning.
            if (problem.rfind("unknown setting", 0) == 0) {
                out->warnings.push_back("ignoring " + shown(name) + ": it names no setting");
                continue;
            }
            *error = name + ": " + problem;
            return false;
        }
        fromEnvironment.push_back("--" + key);
        fromEnvironment.push_back(value);
    }

    if (!configGiven) {
        struct stat info;
        // A default file that cannot be found is simply skipped, while a path given explicitly
        // must be readable or the call fails.
        if (stat(defaultConfig.c_str(), &info) == 0) configPath = defaultConfig;
    }
    if (!configPath.empty()) {
        if (!readServerConfig(configPath, &out->arguments, error)) return false;
        out->configFile = configPath;
    }
    // The file's settings are already in the list, so the order is file, environment, command
    // line. Repeated settings are not merged, which leaves the order as the only sign of which
    // source came later.
    out->arguments.insert(out->arguments.end(), fromEnvironment.begin(), fromEnvironment.end());
    out->arguments.insert(out->arguments.end(), commandLine.begin(), commandLine.end());
    return true;
}

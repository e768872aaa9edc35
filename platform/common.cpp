// SPDX-License-Identifier: GPL-3.0-or-later
// Platform services both backends share: options, the data and executable folders, files, OS randomness.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// Keeps the process-wide state shared by the backends and wraps the system calls for folders,
// whole-file reads, atomic writes and random numbers. Options are parsed into a caller's
// PlatformOptions and take effect once platformSetOptions stores them; the data folder is then
// worked out at its first use and cached until options are set again. Registered callbacks and a
// pending play request sit in static slots, so the side that triggers them need not know who
// filled them. A file write fills a temporary neighbour and renames it into place, recording each
// step's name for the failure report.
PlatformOptions currentOptions;
void (*emergencySave)() = nullptr;
void (*keepChanges)() = nullptr;
std::string playRequest;
// Empty means not worked out yet; once filled, both cached folders end in '/', so a file name can
// be appended directly.
std::string dataDirCache;
std::string executableDirCache;

bool isKnownScreenSize(int w, int h) {
    static const int sizes[][2] = {{176, 220}, {240, 320}, {240, 240}, {320, 240}, {480, 480}, {640, 480}, {480, 640}};
    for (const auto& s : sizes)
        if (s[0] == w && s[1] == h) return true;
    return false;
}

// Creates every missing folder along path (like mkdir -p).
bool makeFolders(const std::string& path) {
    std::string partial;
    for (size_t i = 0; i < path.size(); ++i) {
        partial.push_back(path[i]);
        // Each '/' ends a prefix to create, so "/a/b" makes "/a/" and then "/a/b"; i > 0 skips the
        // root, and the last character counts even without a slash.
        if ((path[i] == '/' && i > 0) || i + 1 == path.size()) {
            if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

// A variable that is set but empty is treated like an unset one.
std::string defaultDataDir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/marbolo";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/share/marbolo";
    return "./marbolo-data";
}

}   // namespace

void platformSetEmergencySave(void (*save)()) { emergencySave = save; }

void platformEmergencySave() {
    void (*save)() = emergencySave;
    // The slot is emptied before the call, so a save that ends up here again finds nothing to run
    // instead of recursing. platformSaveBeforePause leaves the slot filled, since play may go on
    // afterwards.
    emergencySave = nullptr;
    if (save) save();
}

void platformSaveBeforePause() {
    if (emergencySave) emergencySave();
}

void platformSetKeepChanges(void (*keep)()) { keepChanges = keep; }

void platformKeepChanges() {
    if (keepChanges) keepChanges();
}

void platformRequestPlay(const std::string& path) { playRequest = path; }

// Hands a request over once and leaves *path alone when none waits; a newer request replaces one
// not yet taken.
bool platformTakePlayRequest(std::string* path) {
    if (playRequest.empty()) return false;
    *path = playRequest;
    playRequest.clear();
    return true;
}

const PlatformOptions& platformOptions() { return currentOptions; }

void platformSetOptions(const PlatformOptions& options) {
    currentOptions = options;
    dataDirCache.clear();
}

bool optionValueMissing(int argc, char** argv, int i) {
    if (i + 1 >= argc || !argv[i + 1] || !*argv[i + 1]) return true;
    // A following word that starts with "--" is the next option, not a value; a single dash, as in
    // "-5", still passes as a value.
    return argv[i + 1][0] == '-' && argv[i + 1][1] == '-';
}

// Returns how many arguments were used (2), 0 when the option is not a common one, or -1 with
// *error filled.
int parseCommonOption(int argc, char** argv, int i, PlatformOptions* options, std::string* error) {
    std::string arg = argv[i];
    if (arg == "--screen") {
        if (optionValueMissing(argc, argv, i)) {
            *error = "--screen needs a size such as 240x320";
            return -1;
        }
        int w = 0, h = 0;
        char tail = 0;
        // The extra %c catches trailing text: "240x320" converts two items, "240x320q" converts
        // three and is refused.
        if (std::sscanf(argv[i + 1], "%dx%d%c", &w, &h, &tail) != 2 || !isKnownScreenSize(w, h)) {
            *error = std::string("unsupported screen size '") + argv[i + 1] +
                     "' (use 176x220, 240x320, 240x240, 320x240, 480x480, 640x480 or 480x640)";
            return -1;
        }
        options->screenWidth = w;
        options->screenHeight = h;
        return 2;
    }
    if (arg == "--data-dir") {
        if (optionValueMissing(argc, argv, i)) {
            *error = "--data-dir needs a folder";
            return -1;
        }
        options->dataDir = argv[i + 1];
        return 2;
    }
    if (arg == "--server") {
        if (optionValueMissing(argc, argv, i)) {
            *error = "--server needs the server's address, such as http://127.0.0.1:8080";
            return -1;
        }
        options->serverUrl = argv[i + 1];
        return 2;
    }
    return 0;
}

// The option wins over the environment, which wins over the local default. Trailing slashes go, so
// a path with a leading '/' can follow.
std::string platformServerUrl() {
    std::string url = currentOptions.serverUrl;
    if (url.empty()) {
        const char* fromEnvironment = std::getenv("MARBOLO_SERVER");
        url = fromEnvironment && *fromEnvironment ? fromEnvironment : "http://127.0.0.1:8080";
    }
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

const std::string& platformDataDir() {
    if (dataDirCache.empty()) {
        std::string dir = currentOptions.dataDir.empty() ? defaultDataDir() : currentOptions.dataDir;
        if (dir.back() != '/') dir.push_back('/');
        makeFolders(dir);
        dataDirCache = dir;
    }
    return dataDirCache;
}

const std::string& platformExecutableDir() {
    if (executableDirCache.empty()) {
        char path[4096];
        ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
        // readlink adds no terminating zero, so the string is built from the returned length; on
        // failure it stays empty and "./" is used.
        std::string full = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
        size_t slash = full.rfind('/');
        executableDirCache = slash == std::string::npos ? std::string("./") : full.substr(0, slash + 1);
    }
    return executableDirCache;
}

bool platformReadFile(const std::string& path, std::vector<uint8_t>* bytes, size_t maxSize) {
    bytes->clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t chunk[65536];
    bool ok = true;
    for (;;) {
        // Never more than one byte beyond the limit is asked for: that byte tells the file is too large.
        const size_t room = maxSize - bytes->size() + 1;
        const size_t got = std::fread(chunk, 1, room < sizeof chunk ? room : sizeof chunk, f);
        if (got == 0) break;
        // With a limit of 10, an 11th byte lands here and the file is refused; a file of exactly
        // 10 gets 0 from the next read and passes.
        if (got > maxSize - bytes->size()) {
            ok = false;
            errno = EFBIG;
            break;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (ok && std::ferror(f)) ok = false;
    std::fclose(f);
    if (!ok) bytes->clear();
    return ok;
}

// Given a step's name, the hook returns 0 to let it go on, or the errno value with which it is to
// fail.
int (*platformWriteFault)(const char* step) = nullptr;

namespace {

// The step of platformWriteFileAtomic under way (after a failure: the one that failed).
const char* writeStepNow = "open";

// True when the injected fault (if any) lets the step go on; otherwise errno holds the injected value.
bool stepAllowed(const char* step) {
    // Recorded before the hook is asked, so an injected failure is reported under its own step.
    writeStepNow = step;
    if (!platformWriteFault) return true;
    const int fault = platformWriteFault(step);
    if (fault == 0) return true;
    errno = fault;
    return false;
}

// Flushes the folder holding path, so that a rename in it survives a power loss.
bool syncFolder(const std::string& path) {
    if (!stepAllowed("syncfolder")) return false;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0 || errno == EINVAL;   // some file systems cannot sync a folder
    // close may change errno, and the caller should see fsync's value.
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

// Removes the temporary file after a failure, keeping the failure's errno.
bool giveUp(int fd, const std::string& temporary) {
    // An fd of -1 means the descriptor has already been given to close and must not be closed
    // again.
    const int saved = errno;
    if (fd >= 0) close(fd);
    unlink(temporary.c_str());
    errno = saved;
    return false;
}

}   // namespace

bool platformWriteFileAtomic(const std::string& path, const uint8_t* bytes, size_t size) {
    // The temporary file shares the target's folder because rename cannot cross file systems.
    const std::string temporary = path + ".tmp";
    if (!stepAllowed("open")) return false;
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        if (!stepAllowed("write")) return giveUp(fd, temporary);
        const size_t piece = size - done < 4096 ? size - done : 4096;
        const ssize_t n = write(fd, bytes + done, piece);
        // An interrupted write is repeated from the same offset, after asking the hook again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the report.
            if (n == 0) errno = EIO;
            return giveUp(fd, temporary);
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a power loss could leave the final
    // name on an incomplete file.
    if (!stepAllowed("fsync") || fsync(fd) != 0) return giveUp(fd, temporary);
    // The descriptor is closed on every path; a failing close means the data may not be on disk.
    if (!stepAllowed("close")) return giveUp(fd, temporary);
    if (close(fd) != 0) return giveUp(-1, temporary);
    if (!stepAllowed("rename") || rename(temporary.c_str(), path.c_str()) != 0) return giveUp(-1, temporary);
    // The new file is in place; flushing the folder makes the rename itself durable (best effort: a
    // folder that cannot be flushed does not undo a complete write).
    syncFolder(path);
    return true;
}

const char* platformWriteFailedStep() { return writeStepNow; }

bool platformFileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool platformRenameFile(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

uint32_t platformRandom32() {
    uint32_t value = 0;
    // The device file is the fallback when getrandom does not fill all 4 bytes; if that fails too,
    // the result is 0.
    if (getrandom(&value, sizeof(value), 0) == static_cast<ssize_t>(sizeof(value))) return value;
    int fd = open("/dev/urandom", O_RDONLY);
    if (fd >= 0) {
        if (read(fd, &value, sizeof(value)) != static_cast<ssize_t>(sizeof(value))) value = 0;
        close(fd);
    }
    return value;
}

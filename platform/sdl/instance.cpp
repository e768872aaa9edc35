// SPDX-License-Identifier: GPL-3.0-or-later
// One running copy per data folder: a lock file claims the folder, a local socket carries "come to the front"
// and "play this replay file".
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/sdl/sdlbackend.h"

namespace {

int lockDescriptor = -1;
int listenDescriptor = -1;
bool raiseRequested = false;

// The socket's address: a file in the data folder, or, when that path is too long for a socket
// address, a name in the abstract namespace derived from the folder.
bool socketAddress(sockaddr_un* address, socklen_t* length) {
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    std::string path = platformDataDir() + "marbolo.sock";
    if (path.size() < sizeof(address->sun_path)) {
        std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
        *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
        return true;
    }
    uint32_t hash = 2166136261u;
    for (unsigned char c : platformDataDir()) hash = (hash ^ c) * 16777619u;
    char name[64];
    int n = std::snprintf(name + 1, sizeof(name) - 1, "marbolo-%08x", hash);
    name[0] = 0;
    std::memcpy(address->sun_path, name, static_cast<size_t>(n) + 1);
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(n) + 1);
    return true;
}

// Tells the copy that holds the lock to come to the front (and to play a replay file when one was given
// on this start's command line). Gives it a moment to open its socket when it has only just started.
void askRunningCopyToRaise() {
    std::string message = "raise\n";
    const std::string& playFile = platformOptions().playFile;
    if (!playFile.empty()) {
        char full[PATH_MAX];
        if (realpath(playFile.c_str(), full)) message = std::string("play ") + full + "\n";
    }
    sockaddr_un address;
    socklen_t length;
    if (!socketAddress(&address, &length)) return;
    for (int attempt = 0; attempt < 20; ++attempt) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
            ssize_t ignored = send(fd, message.data(), message.size(), MSG_NOSIGNAL);
            (void)ignored;
            close(fd);
            return;
        }
        close(fd);
        platformSleep(50);
    }
}

void openListener() {
    sockaddr_un address;
    socklen_t length;
    if (!socketAddress(&address, &length)) return;
    if (address.sun_path[0]) unlink(address.sun_path);   // left behind by a copy that crashed
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return;
    }
    listenDescriptor = fd;
}

// Reads the one line a second start sends ("raise", or "play PATH"), waiting at most a moment for it.
void readRequest(int fd) {
    timeval wait = {0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string line;
    char chunk[512];
    while (line.size() < 8192 && line.find('\n') == std::string::npos) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        line.append(chunk, static_cast<size_t>(n));
    }
    const size_t end = line.find('\n');
    if (end == std::string::npos) return;
    line.resize(end);
    if (line.rfind("play /", 0) == 0) platformRequestPlay(line.substr(5));
}

}   // namespace

bool platformHandOverToRunningInstance() {
    if (lockDescriptor >= 0) return false;
    std::string lockPath = platformDataDir() + "marbolo.lock";
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;   // cannot tell: run anyway
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        if (error != EWOULDBLOCK) return false;
        askRunningCopyToRaise();
        return true;
    }
    lockDescriptor = fd;
    openListener();
    return false;
}

// True when a connection waits on the socket. Asked every frame: a look that does not wait is far cheaper
// than an accept that finds nothing (the kernel makes and drops a whole socket for that).
static bool connectionWaiting() {
    pollfd watch = {listenDescriptor, POLLIN, 0};
    return poll(&watch, 1, 0) > 0 && (watch.revents & POLLIN);
}

int sdlInstanceSocket() { return listenDescriptor; }

// Accepts whatever connections wait on the socket; each one is a request to come to the front.
bool sdlTakeRaiseRequest() {
    if (listenDescriptor >= 0 && connectionWaiting()) {
        for (;;) {
            int fd = accept4(listenDescriptor, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            // Only a start by the same user may ask anything of this copy.
            ucred peer;
            socklen_t size = sizeof peer;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid()) {
                readRequest(fd);
                raiseRequested = true;
            }
            close(fd);
        }
    }
    bool requested = raiseRequested;
    raiseRequested = false;
    return requested;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Starting the desktop game for a test: its environment, a private X server, data folders, the program.
#include "support/desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// Runs the built programs as child processes through fork and exec. A test may start a private X
// server and pass its display to the game, or leave the display empty for SDL's dummy video. The
// data folder links the steps: a headless run can leave a save in it, the game is started on it,
// and a socket appearing there tells the test that the game is up. The parent holds the process
// ids and has to wait for its children or stop them.
const std::string desktopProgramPath = std::string(MARBOLO_BINARY_DIR) + "/marbolo";
const std::string headlessProgramPath = std::string(MARBOLO_BINARY_DIR) + "/marbolo-headless";

namespace {

void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Runs a program of the build in the desktop environment (no shell between, no input, its output
// dropped) and waits for it: its exit status, -1 when it could not be started or did not end normally.
int runProgram(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
        // Done after the fork, so the test's own environment stays as it was.
        useDesktopEnvironment();
        int in = open("/dev/null", O_RDONLY);
        int null = open("/dev/null", O_WRONLY);
        if (in < 0 || null < 0) _exit(127);
        dup2(in, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        // argv borrows the characters held in args, so args must not change before execv; the null
        // pointer ends the list.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and unwritten buffers
        // inherited from the test.
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}   // namespace

void useDesktopEnvironment(const std::string& display) {
    if (display.empty()) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    } else {
        setenv("DISPLAY", display.c_str(), 1);
        // An inherited dummy driver setting would otherwise win over DISPLAY.
        unsetenv("SDL_VIDEODRIVER");
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

bool haveXvfb() { return access("/usr/bin/Xvfb", X_OK) == 0; }

bool PrivateXServer::start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's copy of the write end closed, the read below meets end of file if Xvfb
    // dies or the fork failed, instead of waiting forever.
    close(fds[1]);
    // Xvfb writes the display number it took, then a line break, once it accepts clients.
    char number[32] = {};
    ssize_t got = 0;
    // "99" and a line break stop the loop with got at 2, so display becomes ":99".
    while (got < static_cast<ssize_t>(sizeof number) - 1 && read(fds[0], number + got, 1) == 1 && number[got] != '\n')
        ++got;
    close(fds[0]);
    if (got == 0) {
        stop();
        return false;
    }
    display = ":" + std::string(number, static_cast<size_t>(got));
    return true;
}

void PrivateXServer::stop() {
    // Keeps -1 away from kill(), which would signal every process the user may signal; a second
    // stop does nothing.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

pid_t startDesktopGame(const DesktopStart& start) {
    pid_t pid = fork();
    if (pid == 0) {
        useDesktopEnvironment(start.display);
        if (!start.errorPath.empty()) {
            int fd = open(start.errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) dup2(fd, 2);
        }
        std::vector<std::string> args = {desktopProgramPath, "--data-dir", start.dataDir};
        args.insert(args.end(), start.options.begin(), start.options.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(desktopProgramPath.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int waitForExit(pid_t pid) {
    for (int i = 0; i < 400; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pause(50);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Collects a process that has ended, so waitForExit can no longer read its status afterwards.
bool stillRunning(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

void waitUntilStarted(const std::string& dataDir) {
    // The file name is simply appended, so dataDir must end with '/'. After 400 polls of 50 ms the
    // wait gives up without telling the caller.
    for (int i = 0; i < 400 && !fileExists(dataDir + "marbolo.sock"); ++i) pause(50);
    pause(300);
}

std::string makeTemporaryFolder() {
    char pattern[] = "/tmp/marbolo-desktop-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? std::string(made) + "/" : "";
}

void removeFolder(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

bool makeSavedGame(const std::string& dataDir) {
    // Past the title, "Cancel" to the tutorial question, a few frames on the board, then the end.
    const std::string script = dataDir + "make-save.script";
    {
        // The inner block closes the stream, which writes out the script before the headless
        // program opens it.
        std::ofstream out(script);
        out << "wait 5\nkey enter\nwait 5\nsoft right\nwait 10\nquit\n";
        if (!out) return false;
    }
    const int status = runProgram({headlessProgramPath, "--data-dir", dataDir, "--script", script});
    std::remove(script.c_str());
    return status == 0 && fileExists(dataDir + "sstate.dat");
}

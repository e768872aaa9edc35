// The desktop program as a player starts it: quit signals end it through the save, one instance per data folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace {

const std::string programPath = std::string(MARBOLO_BINARY_DIR) + "/marbolo";

pid_t startProgram(const std::string& dataDir) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(programPath.c_str(), programPath.c_str(), "--data-dir", dataDir.c_str(), "--scale", "1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits for the process to end (up to about 20 s); returns its exit status, or -1 when it did not end.
int waitForExit(pid_t pid) {
    for (int i = 0; i < 400; ++i) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Waits until the program has claimed its data folder (its quit handlers are in place by then), then
// gives it a moment to reach its frame loop.
void letItStart(const std::string& dataDir) {
    for (int i = 0; i < 400 && !fileExists(dataDir + "marbolo.sock"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

class DesktopProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(programPath.c_str(), X_OK) != 0) GTEST_SKIP() << "marbolo is not built";
        freshStart();
    }
};

TEST_F(DesktopProgram, QuitSignalsEndTheGameThroughTheSave) {
    for (int sig : {SIGTERM, SIGINT}) {
        freshStart();
        pid_t pid = startProgram(testDataDir());
        ASSERT_GT(pid, 0);
        letItStart(testDataDir());
        kill(pid, sig);
        EXPECT_EQ(waitForExit(pid), 0) << "signal " << sig;
        EXPECT_TRUE(fileExists(testDataDir() + "sstate.dat")) << "signal " << sig;
    }
}

TEST_F(DesktopProgram, ASecondStartHandsOverToTheFirst) {
    pid_t first = startProgram(testDataDir());
    ASSERT_GT(first, 0);
    letItStart(testDataDir());
    pid_t second = startProgram(testDataDir());
    EXPECT_EQ(waitForExit(second), 0);
    // The first copy is still running; it ends normally on a quit request.
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0);
    kill(first, SIGTERM);
    EXPECT_EQ(waitForExit(first), 0);
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program as a player starts it: quit signals end it through the save, one instance per data folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/desktop.h"
#include "support/test_support.h"

namespace {

// Starts the game on the dummy video and audio drivers; its standard error goes to errorPath when given.
pid_t startProgram(const std::string& dataDir, std::vector<std::string> extra = {"--scale", "1"},
                   const std::string& errorPath = "") {
    return startDesktopGame({dataDir, std::move(extra), "", errorPath});
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class DesktopProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(desktopProgramPath.c_str(), X_OK) != 0) GTEST_SKIP() << "marbolo is not built";
        freshStart();
    }
};

TEST_F(DesktopProgram, QuitSignalsEndTheGameThroughTheSave) {
    // SIGHUP: the terminal the game was started from was closed.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        freshStart();
        pid_t pid = startProgram(testDataDir());
        ASSERT_GT(pid, 0);
        waitUntilStarted(testDataDir());
        kill(pid, sig);
        EXPECT_EQ(waitForExit(pid), 0) << "signal " << sig;
        EXPECT_TRUE(fileExists(testDataDir() + "sstate.dat")) << "signal " << sig;
    }
}

TEST_F(DesktopProgram, ASecondStartHandsOverToTheFirst) {
    pid_t first = startProgram(testDataDir());
    ASSERT_GT(first, 0);
    waitUntilStarted(testDataDir());
    pid_t second = startProgram(testDataDir());
    EXPECT_EQ(waitForExit(second), 0);
    // The first copy is still running; it ends normally on a quit request.
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0);
    kill(first, SIGTERM);
    EXPECT_EQ(waitForExit(first), 0);
}

TEST_F(DesktopProgram, AScaleTooLargeForTheDesktopIsLoweredWithAWarning) {
    const std::string errors = testDataDir() + "stderr.txt";
    pid_t pid = startProgram(testDataDir(), {"--scale", "16", "--mute"}, errors);
    ASSERT_GT(pid, 0);
    waitUntilStarted(testDataDir());
    kill(pid, SIGTERM);
    EXPECT_EQ(waitForExit(pid), 0);
    // The dummy driver's desktop is 1024 x 768: a 240 x 320 screen fits twice.
    EXPECT_EQ(readTextFile(errors), "marbolo: --scale 16 does not fit the desktop (1024x768); using 2\n");
}

TEST_F(DesktopProgram, BadOptionsAndDamagedReplayFilesAreRefusedBeforeAnyWindow) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string says;
    };
    const std::string damaged = testDataDir() + "damaged.mrp";
    {
        FILE* f = std::fopen(damaged.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("MRPF\x01", f);
        std::fclose(f);
    }
    const Case cases[] = {
        {{"--volume", "101"}, 2, "marbolo: --volume needs a whole number from 0 to 100\n"},
        {{"--volume", "loud"}, 2, "marbolo: --volume needs a whole number from 0 to 100\n"},
        {{"--scale", "0"}, 2, "marbolo: --scale needs a whole number from 1 to 16\n"},
        {{"--play", damaged}, 1, "marbolo: " + damaged + ": not a Marbolo replay file\n"},
        // An option followed by the next option has no value, whatever that option is.
        {{"--screen", "--mute"}, 2, "marbolo: --screen needs a size such as 240x320\n"},
        {{"--mute", "--screen"}, 2, "marbolo: --screen needs a size such as 240x320\n"},
        {{"--data-dir", "--mute"}, 2, "marbolo: --data-dir needs a folder\n"},
        {{"--server", "--mute"}, 2, "marbolo: --server needs the server's address, such as http://127.0.0.1:8080\n"},
        {{"--scale", "--mute"}, 2, "marbolo: --scale needs a whole number from 1 to 16\n"},
        {{"--volume", "--mute"}, 2, "marbolo: --volume needs a whole number from 0 to 100\n"},
        {{"--play", "--mute"}, 2, "marbolo: --play needs a replay file\n"},
        {{"--mute", "--play"}, 2, "marbolo: --play needs a replay file\n"},
        {{"--screen", "640x48"},
         2,
         "marbolo: unsupported screen size '640x48' (use 176x220, 240x320, 240x240, 320x240, 480x480, 640x480 or "
         "480x640)\n"},
        {{"--play", testDataDir() + "missing.mrp"},
         1,
         "marbolo: " + testDataDir() + "missing.mrp: cannot read " + testDataDir() +
             "missing.mrp: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const std::string errors = testDataDir() + "stderr.txt";
        pid_t pid = startProgram(testDataDir() + "data", c.arguments, errors);
        EXPECT_EQ(waitForExit(pid), c.status) << c.arguments[0] << " " << c.arguments[1];
        EXPECT_EQ(readTextFile(errors), c.says);
        EXPECT_FALSE(fileExists(testDataDir() + "data/sstate.dat")) << "the game did not start";
    }
}

// Runs a command line; its standard output and standard error together, and the exit status.
std::string runCommand(const std::string& command, int* status) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    if (!pipe) return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

TEST(EveryProgram, AnswersVersionAndListsEveryOptionInItsHelp) {
    struct Program {
        const char* path;   // under the build folder
        const char* name;
        std::vector<const char*> options;
    };
    const Program programs[] = {
        {"marbolo",
         "marbolo",
         {"--screen", "--scale", "--data-dir", "--server", "--mute", "--volume", "--play", "--version", "--help"}},
        {"marbolo-headless",
         "marbolo-headless",
         {"--screen", "--data-dir", "--server", "--script", "--frames", "--clock", "--play", "--version", "--help"}},
        {"marbolo-sim", "marbolo-sim", {"--version", "--help"}},
        {"marbolo-kart",
         "marbolo-kart",
         {"pack", "unpack", "encode", "decode", "list", "sheet", "--version", "--help"}},
        {"tools/bake/marbolo-bake", "marbolo-bake", {"--preview", "--icons", "--version", "--help"}},
        {"marbolo-replay",
         "marbolo-replay",
         {"export", "import", "info", "verify", "render", "--data-dir", "--screen", "--speed", "--max-seconds",
          "--version", "--help"}},
    };
    for (const Program& p : programs) {
        const std::string path = std::string(MARBOLO_BINARY_DIR) + "/" + p.path;
        if (access(path.c_str(), X_OK) != 0) {
            ADD_FAILURE() << p.name << " is not built";
            continue;
        }
        int status = -1;
        EXPECT_EQ(runCommand("'" + path + "' --version", &status), std::string(p.name) + " " + MARBOLO_VERSION + "\n");
        EXPECT_EQ(status, 0) << p.name;
        const std::string help = runCommand("'" + path + "' --help", &status);
        EXPECT_EQ(status, 0) << p.name;
        // Each option starts a line of its own (after the indentation), with its explanation beside it.
        for (const char* option : p.options) {
            EXPECT_NE(help.find(std::string("\n  ") + option + " "), std::string::npos) << p.name << " " << option;
        }
    }
}

// The manual page as plain text: roff escapes for '-' undone, font changes dropped.
std::string plainManualPage(const std::string& path) {
    const std::string roff = readTextFile(path);
    std::string out;
    for (size_t i = 0; i < roff.size(); ++i) {
        if (roff[i] == '\\' && i + 1 < roff.size()) {
            if (roff[i + 1] == '-') {
                out.push_back('-');
                ++i;
                continue;
            }
            if (roff[i + 1] == 'f' && i + 2 < roff.size()) {
                i += 2;
                continue;
            }
        }
        out.push_back(roff[i]);
    }
    return out;
}

// Every "--word" in a text.
std::set<std::string> longOptions(const std::string& text) {
    std::set<std::string> found;
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
        if (end > at + 2) found.insert(text.substr(at, end - at));
        at = end - 2;
    }
    return found;
}

TEST(EveryProgram, HelpAndManualPageAgree) {
    struct Program {
        const char* path;                    // under the build folder
        const char* page;                    // under packaging/man
        std::vector<const char*> mentions;   // what the page must say besides the options
    };
    const Program programs[] = {
        {"marbolo", "marbolo.6", {"MARBOLO_SERVER", ".SH FILES", ".SH SIGNALS", "SIGTERM", "SIGINT", "SIGHUP", "F11"}},
        {"marbolo-headless", "marbolo-headless.1", {"MARBOLO_SERVER"}},
        {"marbolo-sim", "marbolo-sim.1", {}},
        {"marbolo-kart", "marbolo-kart.1", {}},
        {"tools/bake/marbolo-bake", "marbolo-bake.1", {}},
        {"marbolo-replay", "marbolo-replay.1", {}},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.page);
        const std::string path = std::string(MARBOLO_BINARY_DIR) + "/" + p.path;
        if (access(path.c_str(), X_OK) != 0) {
            ADD_FAILURE() << p.path << " is not built";
            continue;
        }
        int status = -1;
        const std::string help = runCommand("'" + path + "' --help", &status);
        ASSERT_EQ(status, 0);
        const std::string page = plainManualPage(std::string(MARBOLO_SOURCE_DIR) + "/packaging/man/" + p.page);
        ASSERT_FALSE(page.empty());
        // Each entry of the help (the first word of an indented line: an option or a command) is on the page.
        std::istringstream lines(help);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ') continue;
            const std::string word = line.substr(2, line.find(' ', 2) - 2);
            if (word.rfind("--", 0) == 0 || std::isalpha(static_cast<unsigned char>(word[0]))) {
                EXPECT_NE(page.find(word), std::string::npos) << "the page lacks " << word;
            }
        }
        // The long options agree both ways: none missing from the page, none on the page the program lacks.
        const std::set<std::string> inHelp = longOptions(help);
        const std::set<std::string> onPage = longOptions(page);
        for (const std::string& option : inHelp) EXPECT_TRUE(onPage.count(option)) << "the page lacks " << option;
        for (const std::string& option : onPage) EXPECT_TRUE(inHelp.count(option)) << "the help lacks " << option;
        for (const char* mention : p.mentions) EXPECT_NE(page.find(mention), std::string::npos) << mention;
    }
}

}   // namespace

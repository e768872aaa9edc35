// SPDX-License-Identifier: GPL-3.0-or-later
// Starting the desktop game for a test: its environment (an X display or SDL's dummy drivers), a private
// X server, a data folder of its own, the program started and waited for.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The desktop program and the headless one, in the build folder.
extern const std::string desktopProgramPath;
extern const std::string headlessProgramPath;

// The environment the desktop game runs in, for this process (an in-process backend test) or a started
// program: on the X display (":N") when one is given, else on SDL's dummy video driver; the sound always
// on SDL's dummy audio driver.
void useDesktopEnvironment(const std::string& display = "");

// An X server of the test's own (Xvfb, one 1024 x 768 screen, no TCP) on a display number it picks itself.
struct PrivateXServer {
    pid_t pid = -1;
    std::string display;   // ":N" once started

    bool start();
    void stop();
};
bool haveXvfb();

// One start of the desktop game.
struct DesktopStart {
    std::string dataDir;                // given as --data-dir
    std::vector<std::string> options;   // after --data-dir DIR
    std::string display;                // "" : SDL's dummy video driver
    std::string errorPath;              // its standard error goes there ("" : the test's own)
};
// Starts the game; its process id (the child ends with status 127 when the program cannot be run).
pid_t startDesktopGame(const DesktopStart& start);
// Waits for the process to end (up to about 20 s): its exit status, 128 + the signal that ended it, or -1
// when it did not end (it is killed then).
int waitForExit(pid_t pid);
bool stillRunning(pid_t pid);
// Waits until the game has claimed its data folder (its quit handlers are in place by then), then gives
// it a moment to reach its frame loop.
void waitUntilStarted(const std::string& dataDir);

// A new empty folder under /tmp (its name ends with '/'), for tests that cannot use freshStart's; ""
// when none could be made. removeFolder takes it and all it holds away.
std::string makeTemporaryFolder();
void removeFolder(const std::string& folder);
// A save file in the data folder, made by marbolo-headless past the title and the first-run question,
// so that the game opens on the board; false when it could not be made.
bool makeSavedGame(const std::string& dataDir);

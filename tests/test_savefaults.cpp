// SPDX-License-Identifier: GPL-3.0-or-later
// Saving under faults: failing writes, a full disk, a folder that cannot be written, kills in the middle
// of a save, and the refused files kept aside.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/assets.h"
#include "gfx/framebuffer.h"
#include "persist/savestate.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string savePath() { return programFilePath(SaveFileName); }

// A state with nine full replay slots and the given best score as its mark.
void fillState(int32_t mark) {
    resetGameState();
    initReplayLog();
    game.best[0] = mark;
    for (int s = 0; s < ReplaySlotCount; ++s) {
        ReplayRecord* r = new ReplayRecord;
        r->seed = 1000u + static_cast<uint32_t>(s);
        r->entryCount = ReplayCapacity;
        r->entries = new MoveEntry[ReplayCapacity];
        for (int i = 0; i < ReplayCapacity; ++i) r->entries[i] = static_cast<MoveEntry>(i + s);
        freeReplay(replayLog.slots[s]);
        replayLog.slots[s] = r;
    }
}

// The saving notices shown so far.
std::vector<std::string> saveNotices() {
    std::vector<std::string> found;
    for (const std::string& text : headlessNotices()) {
        if (text.rfind("Marbolo cannot save in ", 0) == 0) found.push_back(text);
    }
    return found;
}

std::string folderText() {
    std::string folder = programFolder();
    folder.pop_back();
    return folder;
}

const char* faultStep = nullptr;
int faultErrno = 0;

int injectFault(const char* step) { return std::strcmp(step, faultStep) == 0 ? faultErrno : 0; }

class SaveFaults : public ::testing::Test {
protected:
    void SetUp() override { freshStart(); }
    void TearDown() override {
        platformWriteFault = nullptr;
        initReplayLog();
        for (ReplayRecord*& slot : replayLog.slots) {
            freeReplay(slot);
            slot = nullptr;
        }
    }
};

TEST_F(SaveFaults, EveryFailingStepKeepsThePreviousSaveAndIsReported) {
    struct Case {
        const char* step;
        int error;
        const char* what;   // the failed step as the player reads it
    };
    const Case cases[] = {
        {"open", EROFS, "a new file cannot be created there"},
        {"open", EACCES, "a new file cannot be created there"},
        {"write", ENOSPC, "writing the save file failed"},
        {"write", EIO, "writing the save file failed"},
        {"fsync", EIO, "the save file cannot be flushed to disk"},
        {"close", EIO, "the save file cannot be flushed to disk"},
        {"rename", EXDEV, "the new save file cannot replace the old one"},
    };
    for (const Case& c : cases) {
        freshStart();
        fillState(111);
        ASSERT_TRUE(saveState());
        const Bytes previous = readFileBytes(savePath());
        fillState(222);
        faultStep = c.step;
        faultErrno = c.error;
        platformWriteFault = injectFault;
        EXPECT_FALSE(saveState()) << c.step;
        EXPECT_FALSE(saveState()) << c.step;
        platformWriteFault = nullptr;
        EXPECT_EQ(readFileBytes(savePath()), previous) << c.step;
        EXPECT_FALSE(std::filesystem::exists(savePath() + ".tmp")) << c.step;
        // Said once in the run, with the folder, the system's reason, the failed step and what it means.
        const std::vector<std::string> notices = saveNotices();
        ASSERT_EQ(notices.size(), 1u) << c.step;
        EXPECT_EQ(notices[0], "Marbolo cannot save in " + folderText() + ": " + std::strerror(c.error) + " (" + c.what +
                                  "). Your progress is not kept this run.")
            << c.step;
        resetGameState();
        ASSERT_TRUE(loadState()) << c.step;
        EXPECT_EQ(game.best[0], 111) << c.step;
    }
}

TEST_F(SaveFaults, AFailedFolderFlushDoesNotUndoACompleteSave) {
    fillState(333);
    faultStep = "syncfolder";
    faultErrno = EIO;
    platformWriteFault = injectFault;
    EXPECT_TRUE(saveState());
    platformWriteFault = nullptr;
    EXPECT_TRUE(saveNotices().empty());
    resetGameState();
    ASSERT_TRUE(loadState());
    EXPECT_EQ(game.best[0], 333);
}

TEST_F(SaveFaults, ASaveFileThatCannotBeReplacedIsReportedAndTheNextSaveWorks) {
    // A folder in the place of sstate.dat: the new file cannot be renamed over it.
    std::filesystem::create_directory(savePath());
    fillState(444);
    EXPECT_FALSE(saveState());
    ASSERT_EQ(saveNotices().size(), 1u);
    EXPECT_EQ(saveNotices()[0], "Marbolo cannot save in " + folderText() + ": " + std::strerror(EISDIR) +
                                    " (the new save file cannot replace the old one). Your progress is not kept "
                                    "this run.");
    EXPECT_TRUE(std::filesystem::is_directory(savePath()));
    std::filesystem::remove(savePath());
    EXPECT_TRUE(saveState());
    EXPECT_EQ(saveNotices().size(), 1u);
}

TEST_F(SaveFaults, AReadOnlyFolderLetsTheGameRunAndSaysSoOnce) {
    // The whole program on a folder that refuses new files (as a read-only mount does).
    faultStep = "open";
    faultErrno = EROFS;
    platformWriteFault = injectFault;
    EXPECT_EQ(runScript("key space\nwait 3\nsoft right\nwait 20\n"), 0);
    platformWriteFault = nullptr;
    const std::vector<std::string> notices = saveNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Marbolo cannot save in " + folderText() + ": " + std::strerror(EROFS) +
                              " (a new file cannot be created there). Your progress is not kept this run.");
    EXPECT_FALSE(std::filesystem::exists(savePath()));
}

TEST_F(SaveFaults, ARealReadOnlyFolderIsReported) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    fillState(555);
    ASSERT_EQ(chmod(folderText().c_str(), 0555), 0);
    const bool saved = saveState();
    chmod(folderText().c_str(), 0755);
    EXPECT_FALSE(saved);
    ASSERT_EQ(saveNotices().size(), 1u);
    EXPECT_EQ(saveNotices()[0], "Marbolo cannot save in " + folderText() + ": " + std::strerror(EACCES) +
                                    " (a new file cannot be created there). Your progress is not kept this run.");
}

TEST_F(SaveFaults, TheLastThreeRefusedFilesAreKept) {
    const std::string bad = programFilePath(SaveBadFileName);
    for (char mark : {'a', 'b', 'c', 'd'}) {
        writeFileBytes(savePath(), Bytes(200, static_cast<uint8_t>(mark)));
        EXPECT_FALSE(loadState());
        EXPECT_FALSE(platformFileExists(savePath()));
    }
    EXPECT_EQ(readFileBytes(bad), Bytes(200, 'd'));
    EXPECT_EQ(readFileBytes(bad + ".1"), Bytes(200, 'c'));
    EXPECT_EQ(readFileBytes(bad + ".2"), Bytes(200, 'b'));
    EXPECT_FALSE(platformFileExists(bad + ".3"));
}

// Kills a child in the middle of saving, at one of the writer's steps (the n-th step it reaches while
// saving the new state), and checks what the next start finds. The program also saves whenever the game
// screen starts, right after loading the old state; those steps are not counted.
int killAtStep = 0;
int stepsSeen = 0;
int32_t killMark = 0;

int killAtChosenStep(const char*) {
    if (game.best[0] != killMark) return 0;
    if (++stepsSeen == killAtStep) raise(SIGKILL);
    return 0;
}

TEST_F(SaveFaults, AKillDuringSavingLeavesTheOldOrTheNewState) {
    // The real program saves the new state at its end; each round kills it at another moment of saving
    // it (the steps of a full file: open, three pieces, fsync, close, rename, folder flush), or by timing.
    loadOwnerCode();   // made once here, so that the children's only write is the save
    fillState(1);
    ASSERT_TRUE(saveState());
    int sawOld = 0, sawNew = 0;
    for (int round = 0; round < 100; ++round) {
        const int32_t oldMark = round % 2 == 0 ? 1 : 2;
        const int32_t newMark = 3 - oldMark;
        fillState(oldMark);
        ASSERT_TRUE(saveState());
        const bool byStep = round < 60;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (byStep) {
                killAtStep = 1 + round % 10;   // 9 and 10 lie beyond the last step: the save completes
                stepsSeen = 0;
                killMark = newMark;
                platformWriteFault = killAtChosenStep;
                // The whole program: the title, the game screen, the save at its end.
                startPumpHook(100000);
                onPump = [newMark](long) { game.best[0] = newMark; };
                runScript("key space\nwait 3\nwait 5\nsoft left\nwait 5\n");
                _exit(0);
            }
            fillState(newMark);
            for (;;) saveState();
        }
        if (!byStep) usleep(static_cast<useconds_t>(200 + (round * 7919) % 3000));
        if (!byStep) kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        for (ReplayRecord*& slot : replayLog.slots) {
            freeReplay(slot);
            slot = nullptr;
        }
        resetGameState();
        ASSERT_TRUE(loadState()) << "round " << round;
        EXPECT_FALSE(platformFileExists(programFilePath(SaveBadFileName))) << "round " << round;
        EXPECT_TRUE(game.best[0] == oldMark || game.best[0] == newMark) << "round " << round;
        sawOld += game.best[0] == oldMark;
        sawNew += game.best[0] == newMark;
        for (int s = 0; s < ReplaySlotCount; ++s) {
            ASSERT_NE(replayLog.slots[s], nullptr) << "round " << round << " slot " << s;
            EXPECT_EQ(replayLog.slots[s]->entryCount, ReplayCapacity);
        }
        if (byStep && round % 10 >= 8) {
            EXPECT_EQ(game.best[0], newMark) << "round " << round;
        }
    }
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

}   // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Replays as files: the file form and its checks, marbolo-replay's round trip through the save file,
// verification, the playback of a file in the game, and the rendered animation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gif_lib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/frame.h"
#include "online/payload.h"
#include "online/replayfile.h"
#include "persist/savestate.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "replay/verify.h"
#include "rules/board.h"
#include "screen/playback.h"
#include "support/recorded_game.h"
#include "support/test_support.h"

namespace {

const std::string replayTool = std::string(MARBOLO_BINARY_DIR) + "/marbolo-replay";

// The status stays -1 when the command could not be started or did not exit normally, so it
// matches none of the exit codes the tests expect.
struct Outcome {
    int status = -1;
    std::string out;   // standard output and standard error together
};

// Runs a shell command line; its output and exit status.
Outcome run(const std::string& command) {
    Outcome result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.out.append(chunk, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// SDL's dummy drivers let the tool run without a display or a sound device. The arguments go to
// the shell as they are, so callers put their own quotes around paths.
std::string tool(const std::string& arguments) {
    return "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy '" + replayTool + "' " + arguments;
}

// The recorded 500-move Extended game, or its first `moves` moves with the score they reach.
ReplayRecord recordedGame(int moves = 500, int32_t score = RecordedGameScore) {
    ReplayRecord record = recordedReplay(moves, score, "Marble9");
    record.ownerCode = 0x12345678;
    return record;
}

std::vector<uint8_t> fileBytes(const ReplayRecord& record) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(buildReplayFile(record, &bytes));
    return bytes;
}

// ASSERT returns from this helper only, so after a failed write the calling test is marked as
// failed but goes on.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(platformWriteFileAtomic(path, bytes.data(), bytes.size()));
}

// ---- The file form ----

TEST(ReplayFile, LayoutIsMagicVersionThenTheRecordImage) {
    freshStart();
    const ReplayRecord record = recordedGame(3, 0);
    const std::vector<uint8_t> bytes = fileBytes(record);
    std::vector<uint8_t> payload;
    ASSERT_TRUE(buildReplayPayload(record, &payload));
    // Eight bytes are the magic and the version, four each; the image of a record with three moves
    // takes the other 48.
    ASSERT_EQ(bytes.size(), 8u + 48u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "MRPF");
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 8), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.end()), payload) << "the image goes in unscrambled";
    EXPECT_EQ(std::string(bytes.end() - 4, bytes.end()), "VADO");

    std::string error;
    // The parsed record belongs to the caller, who frees it with freeReplay. On failure the result
    // is null and the reason is in `error`.
    ReplayRecord* back = parseReplayFile(bytes.data(), bytes.size(), &error);
    ASSERT_NE(back, nullptr) << error;
    EXPECT_EQ(back->seed, record.seed);
    EXPECT_EQ(back->entryCount, 3);
    EXPECT_EQ(back->mode, record.mode);
    EXPECT_STREQ(back->nickname, "Marble9");
    EXPECT_EQ(back->ownerCode, record.ownerCode);
    EXPECT_EQ(std::memcmp(back->entries, recordedGameMoves, 3 * sizeof(MoveEntry)), 0);
    freeReplay(back);
}

TEST(ReplayFile, DamagedFilesAreRefusedWithOneLine) {
    freshStart();
    const std::vector<uint8_t> good = fileBytes(recordedGame(20, 0));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* says;
    };
    // Works on a copy, so each row has exactly one wrong byte and the good file stays intact for
    // the next row.
    auto changed = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    // The header is copied from the good file so that the magic and version checks pass and the
    // size alone is the reason for the refusal.
    std::vector<uint8_t> tooLarge(8 + 100001, 0);
    std::memcpy(tooLarge.data(), good.data(), 8);
    std::vector<uint8_t> countBeyond = good;
    // The 8 skips the file header, and the low byte of the move count lies 4 bytes into the image.
    countBeyond[8 + 4] = 200;   // 200 moves claimed in an image that holds 20
    // The texts also fix an order of checks: the file cut to 30 bytes has lost its end mark too,
    // yet it must be reported as out of bounds, so the size is examined before the mark.
    const Case cases[] = {
        {"empty", {}, "not a Marbolo replay file"},
        {"other magic", changed(0, 'X'), "not a Marbolo replay file"},
        {"future version", changed(4, 2), "version 2 is not supported"},
        {"cut before the end mark", std::vector<uint8_t>(good.begin(), good.end() - 6), "end mark"},
        {"end mark damaged", changed(good.size() - 1, 'X'), "end mark"},
        {"mode 3", changed(8 + 12, 3), "out of bounds"},
        {"more moves than the image holds", countBeyond, "out of bounds"},
        {"shorter than a record", std::vector<uint8_t>(good.begin(), good.begin() + 30), "out of bounds"},
        {"larger than any download", tooLarge, "out of bounds"},
    };
    for (const Case& c : cases) {
        std::string error;
        ReplayRecord* record = parseReplayFile(c.bytes.data(), c.bytes.size(), &error);
        EXPECT_EQ(record, nullptr) << c.what;
        freeReplay(record);
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
        // The tool prints this text behind the file name as a single line, so it must not contain
        // a line break.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
    }
}

// ---- marbolo-replay ----

class ReplayTool : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so without the tool these tests are
        // reported as skipped rather than failed.
        if (access(replayTool.c_str(), X_OK) != 0) GTEST_SKIP() << "marbolo-replay is not built";
        freshStart();
        dir = testDataDir();
    }
    // Ends with a slash, so file names are appended to it directly.
    std::string dir;
};

TEST_F(ReplayTool, InfoAndVerify) {
    writeBytes(dir + "good.mrp", fileBytes(recordedGame()));
    Outcome info = run(tool("info '" + dir + "good.mrp'"));
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out, "nickname: Marble9\nmode: Extended\nscore: 1180\nmoves: 500\n");

    Outcome verify = run(tool("verify '" + dir + "good.mrp'"));
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("valid: 500 moves, score 1180"), std::string::npos) << verify.out;

    struct Case {
        const char* what;
        ReplayRecord record;
        const char* says;
    };
    std::vector<MoveEntry> swapped(recordedGameMoves, recordedGameMoves + 500);
    std::swap(swapped[10], swapped[11]);
    ReplayRecord swappedRecord = recordedGame();
    swappedRecord.entries = swapped.data();
    const Case cases[] = {
        {"a score that was not reached", recordedGame(500, 1181), "the moves reach the score 1180"},
        {"moves out of order", swappedRecord, "is refused by the rules"},
    };
    for (const Case& c : cases) {
        writeBytes(dir + "bad.mrp", fileBytes(c.record));
        Outcome bad = run(tool("verify '" + dir + "bad.mrp'"));
        EXPECT_EQ(bad.status, 1) << c.what;
        EXPECT_NE(bad.out.find(c.says), std::string::npos) << c.what << ": " << bad.out;
    }

    std::vector<uint8_t> damaged = fileBytes(recordedGame());
    damaged.resize(damaged.size() - 3);
    writeBytes(dir + "damaged.mrp", damaged);
    for (const char* command : {"info", "verify", "render"}) {
        std::string arguments = std::string(command) + " '" + dir + "damaged.mrp'";
        if (std::string(command) == "render") arguments += " '" + dir + "out.gif'";
        Outcome refused = run(tool(arguments));
        EXPECT_EQ(refused.status, 1) << command;
        EXPECT_EQ(refused.out,
                  "marbolo-replay: " + dir + "damaged.mrp: damaged replay file: the record's end mark is missing\n")
            << command;
    }
}

// A game played with the keys in the headless program (as in the screenshot scripts), then saved.
void playSixMoves() {
    std::string error;
    const std::string back = startScreenshotScript("game-240x320.script", &error);
    ASSERT_FALSE(back.empty()) << error;
    const int status = runApplication();
    // The working directory is restored before the status is checked; the other way round, a
    // failed run would leave the following tests in the wrong folder.
    ASSERT_EQ(chdir(back.c_str()), 0);
    ASSERT_EQ(status, 0);
}

TEST_F(ReplayTool, ExportImportVerifyAndPlayGiveTheSameFinalScore) {
    playSixMoves();
    const ReplayRecord played = replayLog.current;
    // A failed ASSERT inside playSixMoves does not end this test, so the recorded game is checked
    // here before its moves are used.
    ASSERT_GE(played.entryCount, 3);
    // `played` is a plain copy of the record and shares its pointer to the moves. They are copied
    // out now because the log is reset further down; after that only the count and the score of
    // `played` are used.
    const std::vector<MoveEntry> playedMoves(played.entries, played.entries + played.entryCount);

    // Export the running game's record, import it into slot 4, export that slot again.
    Outcome exported = run(tool("--data-dir '" + dir + "' export --slot current '" + dir + "game.mrp'"));
    ASSERT_EQ(exported.status, 0) << exported.out;
    // Slot 4 is shown to be empty first, so what the later export finds there can only come from
    // the import.
    Outcome empty = run(tool("--data-dir '" + dir + "' export --slot 4 '" + dir + "none.mrp'"));
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "marbolo-replay: replay slot 4 is empty\n");
    Outcome imported = run(tool("--data-dir '" + dir + "' import '" + dir + "game.mrp' --slot 4"));
    ASSERT_EQ(imported.status, 0) << imported.out;
    Outcome again = run(tool("--data-dir '" + dir + "' export --slot 4 '" + dir + "slot4.mrp'"));
    ASSERT_EQ(again.status, 0) << again.out;
    // Equal files show that the way through the save file changed no byte of the record.
    EXPECT_EQ(readTextFile(dir + "slot4.mrp"), readTextFile(dir + "game.mrp"));

    // The game finds it in slot 4 (the fifth block of the save file is left as it was).
    resetGameState();
    // The state in memory is cleared first, so that the slot checked below must come from the save
    // file as the tool wrote it.
    initReplayLog();
    ASSERT_TRUE(loadState());
    // The tool counts slots from 1 and the array from 0, so slot 4 is slots[3]. The neighbour
    // slots[2] has to stay empty.
    ASSERT_NE(replayLog.slots[3], nullptr);
    EXPECT_EQ(replayLog.slots[3]->entryCount, played.entryCount);
    EXPECT_EQ(replayLog.slots[3]->score, played.score);
    EXPECT_EQ(std::vector<MoveEntry>(replayLog.slots[3]->entries,
                                     replayLog.slots[3]->entries + replayLog.slots[3]->entryCount),
              playedMoves);
    EXPECT_EQ(replayLog.slots[2], nullptr);

    Outcome verify = run(tool("verify '" + dir + "slot4.mrp'"));
    EXPECT_EQ(verify.status, 0) << verify.out;

    // Played in the game: the replay reaches the recorded score, and the running game is left untouched.
    const std::vector<uint8_t> saveBefore = [&] {
        std::vector<uint8_t> b;
        platformReadFile(dir + "sstate.dat", &b);
        return b;
    }();
    PlatformOptions options = platformOptions();
    options.playFile = dir + "slot4.mrp";
    platformSetOptions(options);
    resetShellState();
    startPumpHook(100000);
    int32_t replayedScore = -1;
    bool stopped = false;
    // Runs during the script and catches the moment when the replay is done and no marble is
    // selected. The score has to be read while playback is still active, since the running game is
    // back afterwards. `stopped` makes sure that the soft key which leaves the playback is queued
    // once only. The lambda refers to locals of this test, so the hook is stopped before they go
    // out of scope.
    onPump = [&](long) {
        if (!playback.active || stopped) return;
        if (playback.done && !game.selected) {
            replayedScore = currentScore();
            stopped = true;
            queueSoft(CommandSoftLeft);
        }
    };
    ASSERT_EQ(runScript("wait 5\nkey enter\nwait 2000\nquit\n", 100000), 0);
    stopPumpHook();
    EXPECT_TRUE(stopped) << "the replay was played to its end";
    EXPECT_EQ(replayedScore, played.score);
    // The running game is the one that was saved: nothing of the replay reached the save file.
    std::vector<uint8_t> saveAfter;
    platformReadFile(dir + "sstate.dat", &saveAfter);
    // Both files are unscrambled before the comparison, so that it is made on the plain board
    // bytes.
    chainUnscramble(saveAfter.data(), saveAfter.size(), SaveKeyByte);
    std::vector<uint8_t> before = saveBefore;
    chainUnscramble(before.data(), before.size(), SaveKeyByte);
    // The board takes one byte per cell from this offset. Only these bytes and the move count are
    // compared, so other parts of the save file may differ.
    constexpr size_t BoardOffset = 197;
    EXPECT_EQ(std::vector<uint8_t>(saveAfter.begin() + BoardOffset, saveAfter.begin() + BoardOffset + CellCount),
              std::vector<uint8_t>(before.begin() + BoardOffset, before.begin() + BoardOffset + CellCount));
    EXPECT_EQ(replayLog.current.entryCount, played.entryCount);
}

TEST_F(ReplayTool, ImportIsRefusedWhileTheGameRunsOnTheFolder) {
    playSixMoves();
    Outcome exported = run(tool("--data-dir '" + dir + "' export --slot current '" + dir + "game.mrp'"));
    ASSERT_EQ(exported.status, 0) << exported.out;
    std::vector<uint8_t> saveBefore;
    platformReadFile(dir + "sstate.dat", &saveBefore);

    // A running game holds this lock for as long as it runs.
    const int lock = open((dir + "marbolo.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    // LOCK_NB makes the test fail at once if the lock is already held, instead of waiting for it.
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    Outcome refused = run(tool("--data-dir '" + dir + "' import '" + dir + "game.mrp' --slot 1"));
    // Closing the only descriptor releases the lock, so the last import below is not refused
    // because of it.
    close(lock);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("the game is running on"), std::string::npos) << refused.out;
    std::vector<uint8_t> saveAfter;
    platformReadFile(dir + "sstate.dat", &saveAfter);
    // The whole file is compared as it lies on disk, since a refused import must not write to it
    // at all.
    EXPECT_EQ(saveAfter, saveBefore);

    Outcome badSlot = run(tool("--data-dir '" + dir + "' import '" + dir + "game.mrp' --slot 10"));
    // A slot number outside the range is an error in the command line and gives 2, while a refused
    // operation gives 1.
    EXPECT_EQ(badSlot.status, 2);
}

// Counts the frames of a GIF with giflib; -1 when it does not decode.
int gifFrames(const std::string& path, int* width, int* height) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return -1;
    int frames = -1;
    // DGifSlurp decodes the whole file, so a picture damaged near its end also gives -1. The sizes
    // are written only when decoding succeeds.
    if (DGifSlurp(gif) == GIF_OK) {
        frames = gif->ImageCount;
        *width = gif->SWidth;
        *height = gif->SHeight;
        for (int i = 0; i < gif->ImageCount; ++i) {
            const GifImageDesc& d = gif->SavedImages[i].ImageDesc;
            // A frame that reaches over the edge of the logical screen makes the whole file count
            // as bad.
            if (d.Left < 0 || d.Top < 0 || d.Left + d.Width > gif->SWidth || d.Top + d.Height > gif->SHeight)
                frames = -1;
        }
    }
    DGifCloseFile(gif, &error);
    return frames;
}

TEST_F(ReplayTool, RenderWritesAnAnimationOfTheRightFrameCount) {
    writeBytes(dir + "game.mrp", fileBytes(recordedGame()));
    // Cut at 3 seconds of 10 frames each.
    Outcome cut = run(tool("render --max-seconds 3 '" + dir + "game.mrp' '" + dir + "cut.gif'"));
    ASSERT_EQ(cut.status, 0) << cut.out;
    int width = 0, height = 0;
    EXPECT_EQ(gifFrames(dir + "cut.gif", &width, &height), 30);
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 296);

    // A whole short game on a doubled screen, at eight times the speed: every move is shown, the final
    // score is the recorded one, and the frame count is the one reported.
    int32_t reached = -1;
    verifyReplay(recordedGame(12, 0), &reached);   // the score the first 12 moves reach
    ASSERT_GE(reached, 0);
    const std::string score = std::to_string(reached);
    writeBytes(dir + "short.mrp", fileBytes(recordedGame(12, reached)));
    ASSERT_EQ(run(tool("verify '" + dir + "short.mrp'")).status, 0);
    Outcome whole = run(tool("render --screen 480x640 --speed 8 '" + dir + "short.mrp' '" + dir + "short.gif'"));
    ASSERT_EQ(whole.status, 0) << whole.out;
    const int frames = gifFrames(dir + "short.gif", &width, &height);
    EXPECT_EQ(width, 480);
    EXPECT_EQ(height, 592);
    EXPECT_EQ(whole.out,
              dir + "short.gif: " + std::to_string(frames) + " frames of 480x592, Extended, score " + score + "\n");
    EXPECT_GT(frames, 15) << "the hold at the end alone is 15 frames";
}

}   // namespace

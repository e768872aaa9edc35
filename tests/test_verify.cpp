// SPDX-License-Identifier: GPL-3.0-or-later
// Checking a replay while a game is on screen: the verdicts, and not one process-wide record touched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/cues.h"
#include "app/dump.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "replay/replaylog.h"
#include "replay/verify.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/controls.h"
#include "screen/view.h"
#include "support/recorded_game.h"
#include "support/test_support.h"

namespace {

// Every process-wide record the rules, the view and the running replay record hold.
struct World {
    // A new process-wide record needs three additions to be guarded: a field here, its copy in
    // capture() and its comparison in expectSame().
    GameState state;
    bool seeded = false;
    bool shown = false;
    uint32_t aux = 0;
    PathList path;
    CellMotion motion[CellCount];
    Effect effects[EffectSlotCount];
    DrawnPoint preview[3];
    DrawnPoint cursor;
    int32_t shownScore = 0;
    uint32_t bannerCount = 0;
    std::vector<int> banners;
    std::vector<std::string> cues;
    ReplayRecord current;
    // The moves are kept apart from current because that record only points at its entries; this
    // vector owns its own copy.
    std::vector<MoveEntry> currentMoves;
    bool playing = false;
    bool attached = false;
    bool silenced = false;
    int32_t frames = 0;
    std::vector<uint16_t> pixels;
    std::string dump;
};

// Takes the snapshot by value from the live globals, so a later change to them shows up as a
// difference between two Worlds.
World capture() {
    World w;
    w.state = game;
    w.seeded = gameRandomSeeded;
    w.shown = liveGame.shown;
    w.aux = auxRandomState;
    w.path = pathList;
    // The byte counts of these three copies come from the live arrays, so the World arrays must
    // keep the same element counts or the copy would overrun them.
    std::memcpy(w.motion, cellMotion, sizeof cellMotion);
    std::memcpy(w.effects, effectPool, sizeof effectPool);
    std::memcpy(w.preview, previewPos, sizeof previewPos);
    w.cursor = cursorPos;
    w.shownScore = displayedScore;
    w.bannerCount = bannerMark();
    w.banners = bannersFrom(0);
    w.cues = cueHistory;
    w.current = replayLog.current;
    // Copying the record above copied the entries pointer, not the moves. Without this second
    // copy, moves overwritten in place would look the same in both snapshots.
    w.currentMoves.assign(replayLog.current.entries, replayLog.current.entries + replayLog.current.entryCount);
    w.playing = replayLog.playing;
    w.attached = viewAttached;
    w.silenced = cuesSilenced;
    w.frames = frameCounter;
    w.pixels.assign(frameBuffer.pixels, frameBuffer.pixels + frameBuffer.width * frameBuffer.height);
    w.dump = stateDumpJson({});
    return w;
}

// Checks with EXPECT rather than ASSERT, so one run reports every record that differs. The raw
// arrays are compared byte by byte, which catches even a change in the last bit of a float.
void expectSame(const World& a, const World& b) {
    EXPECT_EQ(std::memcmp(&a.state, &b.state, sizeof a.state), 0) << "game state";
    EXPECT_EQ(a.seeded, b.seeded);
    EXPECT_EQ(a.shown, b.shown);
    EXPECT_EQ(a.aux, b.aux);
    EXPECT_EQ(a.path.count, b.path.count);
    EXPECT_EQ(std::memcmp(a.path.cells, b.path.cells, sizeof a.path.cells), 0) << "path";
    EXPECT_EQ(std::memcmp(a.motion, b.motion, sizeof a.motion), 0) << "ball motion";
    EXPECT_EQ(std::memcmp(a.effects, b.effects, sizeof a.effects), 0) << "effects";
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(a.preview[j].x, b.preview[j].x) << j;
        EXPECT_EQ(a.preview[j].y, b.preview[j].y) << j;
    }
    EXPECT_EQ(a.cursor.x, b.cursor.x);
    EXPECT_EQ(a.cursor.y, b.cursor.y);
    EXPECT_EQ(a.shownScore, b.shownScore);
    EXPECT_EQ(a.bannerCount, b.bannerCount) << "banner log";
    EXPECT_EQ(a.banners, b.banners);
    EXPECT_EQ(a.cues, b.cues);
    EXPECT_EQ(a.current.seed, b.current.seed);
    EXPECT_EQ(a.current.entryCount, b.current.entryCount);
    EXPECT_EQ(a.current.score, b.current.score);
    EXPECT_EQ(a.current.mode, b.current.mode);
    // This compares addresses: the running record must still point at the same storage. The next
    // check compares the moves themselves, so both a swapped buffer and rewritten contents are
    // caught.
    EXPECT_EQ(a.current.entries, b.current.entries);
    EXPECT_EQ(a.currentMoves, b.currentMoves);
    EXPECT_EQ(a.playing, b.playing);
    EXPECT_EQ(a.attached, b.attached);
    EXPECT_EQ(a.silenced, b.silenced);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_TRUE(a.pixels == b.pixels) << "the screen changed";
    EXPECT_EQ(a.dump, b.dump);
}

// A game under way on the game screen: moves made, banners shown, effects live, the announced balls and
// the cursor drawn at marked places, a path preview showing.
void gameOnScreen() {
    freshStart();
    resizeFrameBuffer();
    initEffects();
    auxRandomState = 4242;
    initGameScreen();
    game.mode = ModeAdvanced;
    // The generator state is fixed before newGame() so that the board, and with it the moves found
    // below, repeats from run to run.
    game.randomState = 99;
    gameRandomSeeded = true;
    newGame();
    int made = 0;
    // Makes six legal moves by trial: start cells go upward, targets downward from the last cell,
    // and the break goes on to the next start cell after a success. Cell 13, for example, is
    // passed as 13 / 9 = 1 and 13 % 9 = 4.
    for (int from = 0; from < CellCount && made < 6; ++from) {
        for (int to = CellCount - 1; to >= 0 && made < 6; --to) {
            if (game.board[from] == KindEmpty || game.board[to] != KindEmpty) continue;
            if (tryMove(from / 9, from % 9, to / 9, to % 9)) {
                // Logged only once tryMove() has accepted it, so the running record holds just the
                // moves that were made.
                recordMove(from / 9, from % 9, to / 9, to % 9);
                ++made;
                break;
            }
        }
    }
    ASSERT_EQ(made, 6);
    spawnEffect(EffectBanner, 0, BannerNice, 120, 100);
    spawnEffect(EffectVanish, 2, KindRed, 3, 3);
    // The six coordinates all differ, so a reset, a swap of two places or a recalculation would
    // show in the comparison.
    previewPos[0] = {11, 22};
    previewPos[1] = {33, 44};
    previewPos[2] = {55, 66};
    cursorPos = {77, 88};
    displayedScore = 5;
    // Finds the first ball that is not a rock, then the last empty cell it can reach. tx only
    // stops the second search; what matters is the route findPath() leaves in pathList, checked
    // next to be longer than one cell.
    int sx = -1, sy = -1, tx = -1;
    for (int i = 0; i < CellCount && sx < 0; ++i)
        if (game.board[i] != KindEmpty && game.board[i] != KindRock) sx = i / 9, sy = i % 9;
    for (int i = CellCount - 1; i >= 0 && tx < 0; --i)
        if (game.board[i] == KindEmpty && findPath(sx, sy, i / 9, i % 9)) tx = i / 9;
    ASSERT_GT(pathList.count, 1);
    playCue(u"BallMove");
    // One full frame is drawn so that the pixel comparison has a real game picture to protect.
    beginFrame();
    drawGameFrame();
    endFrame();
}

ReplayRecord recordedGame(int entries = 500) { return recordedReplay(entries); }

TEST(VerifyOnScreen, NothingOfTheRunningGameOrTheViewChanges) {
    gameOnScreen();
    ASSERT_TRUE(viewAttached);
    const World before = capture();

    // Both start at values the expected results differ from, so the checks prove that
    // verifyReplay() wrote them; a failed index of -1 means no move was refused.
    int32_t reached = -1, failed = 7;
    EXPECT_EQ(verifyReplay(recordedGame(), &reached, &failed), ReplayValid);
    EXPECT_EQ(reached, RecordedGameScore);
    EXPECT_EQ(failed, -1);
    expectSame(before, capture());

    // Refused records change nothing either, wherever the re-play stops.
    std::vector<MoveEntry> forged(recordedGameMoves, recordedGameMoves + 500);
    // A move from a cell to itself, placed at index 250: the 250 moves before it are replayed
    // first, and the reported index counts from 0.
    forged[250] = packMove(0, 0, 0, 0);
    ReplayRecord illegal = recordedGame();
    // The record borrows the vector's storage, so forged must outlive the call.
    illegal.entries = forged.data();
    EXPECT_EQ(verifyReplay(illegal, nullptr, &failed), ReplayIllegalMove);
    EXPECT_EQ(failed, 250);
    ReplayRecord higher = recordedGame();
    // One point too many is enough for a refusal, and only after the moves have been replayed,
    // since the reached score is what it is compared with.
    higher.score += 1;
    EXPECT_EQ(verifyReplay(higher), ReplayScoreMismatch);
    expectSame(before, capture());
}

// The verdict depends on the record alone, not on the running game's mode, scores or generator.
TEST(VerifyOnScreen, VerdictIgnoresTheRunningGame) {
    struct Case {
        int mode;
        uint32_t rng;
        int32_t best;
        bool seeded;
    };
    const Case cases[] = {
        {ModeStandard, 0, 10, false}, {ModeExtended, 0xFFFFFFFFu, 0, true}, {7, 12345, 2000000, true}};
    for (const Case& c : cases) {
        rulesStart(c.seeded);
        game.mode = c.mode;
        game.randomState = c.rng;
        game.best[ModeExtended] = c.best;
        game.score[ModeExtended] = 900;
        int32_t reached = -1;
        EXPECT_EQ(verifyReplay(recordedGame(), &reached), ReplayValid) << c.mode;
        EXPECT_EQ(reached, RecordedGameScore);
        int32_t part = -1;
        EXPECT_EQ(verifyReplay(recordedGame(100), &part), ReplayScoreMismatch);
        EXPECT_GT(part, 0);
        EXPECT_LT(part, RecordedGameScore);
        EXPECT_EQ(game.randomState, c.rng);
        EXPECT_EQ(game.score[ModeExtended], 900);
        EXPECT_TRUE(cueHistory.empty());
    }
}

}   // namespace

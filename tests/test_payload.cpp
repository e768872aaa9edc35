// SPDX-License-Identifier: GPL-3.0-or-later
// The replay payload (sizes, trailer, scramble order, limits) and the re-play check of recorded games.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/cues.h"
#include "online/payload.h"
#include "online/protocol.h"
#include "persist/savestate.h"
#include "replay/replaylog.h"
#include "replay/verify.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "support/recorded_game.h"
#include "support/test_support.h"

namespace {

// Plays up to `moves` turns of a game from the seed, greedily: each turn takes the legal move that scores
// most right away (the first such in cell order). Returns the record.
ReplayRecord recordGame(uint32_t seed, int mode, int moves, std::vector<MoveEntry>* entries) {
    rulesStart(true);
    // The mode and seed are set before newGame and copied into the record below, so a re-play can
    // start from the same two values.
    game.mode = mode;
    game.randomState = seed;
    newGame();
    ReplayRecord r;
    r.seed = seed;
    r.mode = mode;
    std::strcpy(r.nickname, "Tester7");
    r.ownerCode = 0xC0FFEE;
    entries->clear();
    while (static_cast<int>(entries->size()) < moves && !game.gameOver) {
        // Starting at -1 lets a legal move that scores 0 be chosen; still being -1 after the scan
        // means that no ball can move.
        int best = -1;
        MoveEntry chosen = 0;
        for (int s = 0; s < CellCount; ++s) {
            // Cells are numbered with y running fastest: cell 40 is (4, 4), cell 10 is (1, 1).
            const int fx = s / 9, fy = s % 9;
            const int kind = kindAt(fx, fy);
            if (kind == KindEmpty || kind == KindRock) continue;
            for (int t = 0; t < CellCount; ++t) {
                const int tx = t / 9, ty = t % 9;
                if (kindAt(tx, ty) != KindEmpty || !findPath(fx, fy, tx, ty)) continue;
                // A candidate is measured by really playing it and putting the whole state back.
                // The copy includes game.randomState, so trial moves use up none of the recorded
                // game's random numbers; without that the record would no longer follow from its
                // seed.
                const GameState kept = game;
                tryMove(fx, fy, tx, ty);
                const int gain = game.score[mode] - kept.score[mode];
                game = kept;
                if (gain > best) {
                    best = gain;
                    chosen = packMove(fx, fy, tx, ty);
                }
            }
        }
        if (best < 0) break;
        // The winner is played from its packed form, so the move made is exactly the one the
        // record stores.
        int fx, fy, tx, ty;
        unpackMove(chosen, &fx, &fy, &tx, &ty);
        EXPECT_TRUE(tryMove(fx, fy, tx, ty));
        entries->push_back(chosen);
    }
    r.entryCount = static_cast<int32_t>(entries->size());
    // The record only points into the caller's vector, which must outlive it and must not grow
    // while the record is in use.
    r.entries = entries->data();
    r.score = game.score[mode];
    return r;
}

TEST(ReplayPayload, SizesPaddingAndTrailer) {
    struct Case {
        int entries;
        size_t bytes;
    } cases[] = {{3, 48}, {4, 48}, {0, 40}, {1, 44}, {500, 1040}};
    for (const Case& c : cases) {
        std::vector<MoveEntry> moves(c.entries, 0x1234);
        ReplayRecord r;
        r.entryCount = c.entries;
        r.entries = moves.data();
        std::vector<uint8_t> payload;
        ASSERT_TRUE(buildReplayPayload(r, &payload)) << c.entries;
        EXPECT_EQ(payload.size(), c.bytes) << c.entries;
        EXPECT_EQ(replayPayloadSize(c.entries), c.bytes);
        EXPECT_EQ(std::memcmp(payload.data() + payload.size() - 4, "VADO", 4), 0);
        if (c.entries % 2) {   // the padding after an odd count is zero
            EXPECT_EQ(payload[36 + 2 * c.entries], 0);
            EXPECT_EQ(payload[37 + 2 * c.entries], 0);
        }
        if (c.entries) {
            EXPECT_EQ(payload[36], 0x34);   // entries little-endian
        }
    }
    ReplayRecord tooLong;
    tooLong.entryCount = 501;
    std::vector<MoveEntry> moves(501);
    tooLong.entries = moves.data();
    std::vector<uint8_t> payload;
    EXPECT_FALSE(buildReplayPayload(tooLong, &payload));
}

TEST(ReplayPayload, ScrambleOrderRoundTrips) {
    std::vector<uint8_t> plain(48);
    // The factor 37 is odd, so the 48 byte values all differ and a misplaced byte shows up.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 37 + 5);
    std::vector<uint8_t> bytes = plain;
    scrambleReplayPayload(bytes.data(), bytes.size());
    EXPECT_NE(bytes, plain);
    // The two key passes do not commute: taking them off with ExchangeKey1 first must not give the
    // plain bytes back. This runs on a copy, as unscrambling works in place.
    std::vector<uint8_t> wrongOrder = bytes;
    chainUnscramble(wrongOrder.data(), wrongOrder.size(), ExchangeKey1);
    chainUnscramble(wrongOrder.data(), wrongOrder.size(), ExchangeKey2);
    EXPECT_NE(wrongOrder, plain);
    unscrambleReplayPayload(bytes.data(), bytes.size());
    EXPECT_EQ(bytes, plain);
}

TEST(ReplayPayload, ParseChecksEveryLimit) {
    std::vector<MoveEntry> moves = {0x0102, 0x0304, 0x0506};
    ReplayRecord r;
    r.entryCount = 3;
    r.entries = moves.data();
    r.mode = 2;
    r.score = 77;
    std::strcpy(r.nickname, "Ann");
    std::vector<uint8_t> good;
    ASSERT_TRUE(buildReplayPayload(r, &good));

    ReplayRecord* parsed = nullptr;
    ASSERT_EQ(parseReplayPayload(good.data(), good.size(), &parsed), PayloadOk);
    EXPECT_EQ(parsed->entryCount, 3);
    EXPECT_EQ(parsed->entries[2], 0x0506);
    EXPECT_EQ(parsed->score, 77);
    EXPECT_STREQ(parsed->nickname, "Ann");
    freeReplay(parsed);

    auto putWord = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    struct Case {
        const char* what;
        size_t entryCountWord;
        uint32_t value;
        size_t cut;
        PayloadVerdict expected;
    };
    const Case cases[] = {
        {"mode 3", 12, 3, 0, PayloadBadRecord},
        {"mode -1", 12, 0xFFFFFFFF, 0, PayloadBadRecord},
        {"negative entry count", 4, 0xFFFFFFFF, 0, PayloadBadRecord},
        {"501 entries", 4, 501, 0, PayloadBadRecord},
        {"entries into the trailer", 4, 5, 0, PayloadBadRecord},
        {"entries past the payload", 4, 500, 0, PayloadBadRecord},
        {"wrong trailer", 44, 0x4F444157, 0, PayloadBadTrailer},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        putWord(b, c.entryCountWord, c.value);
        parsed = nullptr;
        EXPECT_EQ(parseReplayPayload(b.data(), b.size(), &parsed), c.expected) << c.what;
        EXPECT_EQ(parsed, nullptr) << c.what;
    }
    // A size that is not a whole number of words: the trailer is read from the last whole word.
    std::vector<uint8_t> ragged = good;
    ragged.push_back(0xEE);
    ragged.push_back(0xEE);
    parsed = nullptr;
    EXPECT_EQ(parseReplayPayload(ragged.data(), ragged.size(), &parsed), PayloadOk);
    freeReplay(parsed);
    // Too short for a header, even with the trailer.
    const uint8_t tiny[8] = {0, 0, 0, 0, 'V', 'A', 'D', 'O'};
    EXPECT_EQ(parseReplayPayload(tiny, sizeof tiny, &parsed), PayloadBadRecord);
    EXPECT_EQ(parseReplayPayload(tiny, 3, &parsed), PayloadBadTrailer);
}

TEST(ReplayVerify, RecordedGamesPassAndForgeriesFail) {
    // The round where mode equals ModeCount is not a mode: it checks the stored long game instead.
    for (int mode = 0; mode <= ModeCount; ++mode) {
        std::vector<MoveEntry> entries;
        ReplayRecord r;
        if (mode < ModeCount) {
            r = recordGame(1234 + mode, mode, 120, &entries);   // short greedy games of every mode
        } else {
            entries.assign(recordedGameMoves, recordedGameMoves + 500);   // a long game with many lines
            r.seed = RecordedGameSeed;
            r.mode = RecordedGameMode;
            r.score = RecordedGameScore;
            r.entryCount = 500;
            r.entries = entries.data();
        }
        // The forgery below overwrites entry 1, so the record must have one.
        ASSERT_GE(r.entryCount, 3);

        // A running game of another seed, with a cue history: untouched by the checks.
        rulesStart(true);
        game.mode = ModeStandard;
        game.randomState = 99;
        newGame();
        cueHistory.assign({"Marker"});
        const GameState before = game;
        // This generator state lives outside GameState, so comparing the game alone would miss a
        // change to it.
        const uint32_t aux = auxRandomState;

        // Both start at values the check must replace, which proves that it writes them.
        int32_t reached = -1, failed = 7;
        EXPECT_EQ(verifyReplay(r, &reached, &failed), ReplayValid) << mode;
        EXPECT_EQ(reached, r.score);
        EXPECT_EQ(failed, -1);

        // The copies share r's entries, so each forgery changes a single thing.
        ReplayRecord higher = r;
        higher.score += 1;
        EXPECT_EQ(verifyReplay(higher), ReplayScoreMismatch);

        ReplayRecord otherSeed = r;
        otherSeed.seed += 1;
        // Another seed may fail by an illegal move or by the score, so only "not valid" is
        // required.
        EXPECT_NE(verifyReplay(otherSeed), ReplayValid);

        // Entry 0 stays legal, so the failure must be reported at index 1, counted from zero.
        std::vector<MoveEntry> forged = entries;
        forged[1] = packMove(9, 9, 0, 0);   // off the board
        ReplayRecord illegal = r;
        illegal.entries = forged.data();
        EXPECT_EQ(verifyReplay(illegal, nullptr, &failed), ReplayIllegalMove);
        EXPECT_EQ(failed, 1);

        ReplayRecord badMode = r;
        badMode.mode = 3;
        EXPECT_EQ(verifyReplay(badMode), ReplayBadHeader);

        // Compared once after all five checks, so refused records must restore the running game
        // just as the valid one does.
        EXPECT_EQ(std::memcmp(&before, &game, sizeof game), 0) << "the running game changed";
        EXPECT_EQ(auxRandomState, aux);
        EXPECT_EQ(cueHistory, std::vector<std::string>{"Marker"});
        EXPECT_FALSE(cuesSilenced);
        EXPECT_FALSE(replayLog.playing);
    }
}

}   // namespace

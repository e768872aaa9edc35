// SPDX-License-Identifier: GPL-3.0-or-later
// The score request: the best games sent before it, its query with the check value, and the world tables
// read from the reply.
#include "online/scorerequest.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "online/fetch.h"
#include "online/protocol.h"
#include "persist/bestgames.h"
#include "replay/replaylog.h"
#include "rules/board.h"

namespace {

// Handles both ends of a score request and leaves the fetch between them to the caller.
// sendBestGames goes first, uploading kept games not yet marked as sent; buildScoreRequest then
// writes the query, and readScoreTables reads the open reply. The filled tables own their rows
// until releaseScoreTables. This bound is for the query's random number.
constexpr int32_t RandBound = 1000000;

}   // namespace

BestUpload sendBestGames() {
    static BestGames games;   // about 3 KB: kept off the stack
    loadBestGames(&games);
    bool changed = false;
    BestUpload outcome = BestUploadProven;
    for (BestGame& best : games.modes) {
        if (!best.present || best.sent) continue;
        const BestUpload sent = sendBestGame(&best.record);
        if (sent == BestUploadProven) {
            best.sent = true;
            changed = true;
        }
        // A plain refusal falls through: the game stays unsent, is tried again at the next
        // request, and the outcome remains BestUploadProven.
        if (sent == BestUploadNicknameTaken || sent == BestUploadStopped) {
            outcome = sent;
            break;
        }
    }
    // Reached after the break too, so games proven before a stop are not uploaded again.
    if (changed) saveBestGames(games);
    return outcome;
}

void buildScoreRequest(char request[ScoreRequestSize]) {
    std::snprintf(
        request, ScoreRequestSize, "?a=%s&b=%d&c=%d&d=%d&e=%d&f=%d&rand=%d", nickname,
        scoreCheckValue(nickname, game.best[ModeStandard], game.best[ModeAdvanced], game.best[ModeExtended], ownerCode),
        game.best[ModeStandard], game.best[ModeAdvanced], game.best[ModeExtended], static_cast<int32_t>(ownerCode),
        auxRandom(RandBound));
}

int readScoreTables(ScoreTable tables[ScoreModeCount]) {
    // The tables are cleared before any reading, because an early failure releases all of them.
    for (int mode = 0; mode < ScoreModeCount; ++mode) tables[mode] = ScoreTable();
    for (int mode = 0; mode < ScoreModeCount; ++mode) {
        ScoreTable& table = tables[mode];
        table.place = readNumber();
        int32_t n = readNumber();
        // The count comes from the network: checked before anything of that size is allocated.
        if (n < 0 || n > MaxScoreRows) {
            releaseScoreTables(tables);
            return 0;
        }
        if (n == 0) continue;
        table.rows = new (std::nothrow) ScoreRow[n];
        if (!table.rows) {
            releaseScoreTables(tables);
            return -1;
        }
        table.count = n;
        for (int i = 0; i < n; ++i) {
            ScoreRow& row = table.rows[i];
            row.standing = readNumber();
            row.score = readNumber();
            readToken(row.name, sizeof(row.name));
        }
    }
    char word[16];
    readToken(word, sizeof(word));
    // readNumber yields 0 at the end of the reply, so a reply cut short can pass for zero counts
    // and scores until this word turns out to be missing.
    if (std::strcmp(word, ReplyEnd) != 0) {
        releaseScoreTables(tables);
        return 0;
    }
    return 1;
}

void releaseScoreTables(ScoreTable tables[ScoreModeCount]) {
    for (int mode = 0; mode < ScoreModeCount; ++mode) {
        // Resetting the table drops the freed pointer, which makes a second release harmless.
        delete[] tables[mode].rows;
        tables[mode] = ScoreTable();
    }
}

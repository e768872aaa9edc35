// SPDX-License-Identifier: GPL-3.0-or-later
// Watching a recorded game: the interrupted game is set aside, the record is played through the play
// controls, and the interrupted game comes back exactly as it was.
#pragma once

#include <cstdint>
#include <string>

#include "rules/board.h"

struct ReplayRecord;

// The interrupted game: a copy of the running Game.
struct GameSnapshot {
    Game game;
};

// The playback's progress while a record plays (for the headless dump).
struct PlaybackState {
    bool active = false;
    int32_t index = 0;          // the entry being played
    bool targetPhase = false;   // false: the cursor heads for the entry's source cell, true: its target
    bool paused = false;
    bool done = false;             // every entry has been played
    bool finishedNotice = false;   // "Replay finished" with the final score shows over the final board
};
extern PlaybackState playback;

constexpr int PlaybackStartDelay = 70;   // passes before the first step
constexpr int PlaybackStepPasses = 8;    // passes between steps

// What the playback shows once the last move has been played: the final board alone, or the board with
// the notice "Replay finished" and the final score (a replay file watched on its own, which has no menu
// around it to say that it is over).
enum PlaybackEnding { EndOnFinalBoard, EndWithNotice };

// Plays the record until "Stop" or a quit request; nothing happens for null or fewer than 3 entries.
void playReplay(const ReplayRecord* record, PlaybackEnding ending = EndOnFinalBoard);
// The text of the notice for a replayed game that ended with the score.
std::string finishedNoticeText(int32_t score);
// Draws the finished replay's notice: the message box's panel with the text, its middle at centreY. The
// message box lives above this layer, so ui/ provides it.
void drawPlaybackNotice(const char16_t* text, int centreY);
// A copy of the running game; null (after the low-memory notice) when no memory is left.
GameSnapshot* takeSnapshot();
// Puts the snapshot back as the running game with an empty path preview and releases the snapshot.
void restoreSnapshot(GameSnapshot* snapshot);

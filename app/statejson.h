// SPDX-License-Identifier: GPL-3.0-or-later
// The game state as JSON keys, shared by the rules tool's replies and the headless dump.
#pragma once

#include <string>

// Appends ,"mode":..,"score":[..],"best":[..],"free":..,"announced":[..],"over":..,"rng":..,"board":[81],
// "replay":{"seed":..,"mode":..,"count":..,"score":..} for the game state and the running record.
void appendGameStateJson(std::string& out);

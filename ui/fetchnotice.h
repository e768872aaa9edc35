// SPDX-License-Identifier: GPL-3.0-or-later
// The "Connecting to server..." notice with its moving light, shown while a request waits (waitForFetch).
#pragma once

// While the notice waits: true, with the light's position p (for the headless dump).
extern bool fetchWaiting;
extern int fetchLightPosition;

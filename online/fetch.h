// SPDX-License-Identifier: GPL-3.0-or-later
// One server request at a time: the worker thread that opens the URL, the wait for it, and the reading
// of the reply's words and letter-coded bytes.
#pragma once

#include <cstdint>

// The two base URLs named by the directory page: 0 the replay exchange, 1 the score table.
constexpr int ReplayBase = 0;
constexpr int ScoreBase = 1;

// Opens the URL on the worker and waits behind "Connecting to server..."; true when a reply is ready
// (read it, then closeReply). False on failure (the player was told), cancel, or a stuck earlier worker.
bool fetchUrl(const char* url);
// Fetches serverBase[index] followed by query (discovering the bases first when needed).
bool fetchQuery(int index, const char* query);
// Fetches the directory page and sets both base URLs.
bool discoverServers();

// The reply, read on the main thread after the hand-over.
int8_t readReplyByte();                  // 0 at the end
int readToken(char* buffer, int size);   // one word; buffer may be null
int32_t readNumber();
void readLetters(uint8_t* target, int n);                         // 2n letters into n bytes
void encodeLetters(const uint8_t* source, int n, char* target);   // 2n letters and a NUL
void closeReply();

// True while a worker runs.
bool fetchBusy();
// Forgets both base URLs, so that the next request fetches the directory page again.
void forgetServers();

// The wait itself is the screens' (ui/fetchnotice.cpp, linked by every program that makes requests):
// it returns once the worker is done or abandoned, and tells the player when no reply came. While it
// waits, the player may give up (abandonFetch); fetchHandedOver then says whether a reply arrived first.
void waitForFetch();
// The caller no longer waits: a reply that arrives from now on is released by the worker.
void abandonFetch();
// True when the worker handed a reply over (final once the worker is done or abandoned).
bool fetchHandedOver();

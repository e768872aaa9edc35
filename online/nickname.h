// SPDX-License-Identifier: GPL-3.0-or-later
// What a nickname may hold: Latin letters and digits, at most 15 of them.
#pragma once

#include <cstddef>

// True for the characters a nickname keeps (Latin letters and digits).
bool isNicknameCharacter(char16_t c);
// True when the name holds only such characters, so that it may travel in a query string as it is.
bool isUrlSafeName(const char* name);
// Stores the allowed characters among the first 15 typed ones as the player's nickname (maybe empty).
void setNicknameFromTyped(const char16_t* typed, size_t length);
// Copies at most 15 characters of the name into target (NicknameSize bytes), zeros after them.
void copyNickname(char* target, const char* source);

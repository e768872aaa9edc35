// SPDX-License-Identifier: GPL-3.0-or-later
// The nickname's characters: the filter of the typed text and the check of a name before it is sent.
#include "online/nickname.h"

#include "replay/replaylog.h"

bool isNicknameCharacter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

bool isUrlSafeName(const char* name) {
    for (int i = 0; i < NicknameSize && name[i] != 0; ++i)
        if (!isNicknameCharacter(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

void setNicknameFromTyped(const char16_t* typed, size_t length) {
    // The candidate keeps its characters wide: the filter must see what lies outside 7-bit ASCII.
    static_assert(NicknameSize == 16);
    if (length > NicknameSize - 1) length = NicknameSize - 1;
    int kept = 0;
    for (size_t i = 0; i < length; ++i)
        if (isNicknameCharacter(typed[i])) nickname[kept++] = static_cast<char>(typed[i]);
    nickname[kept] = 0;
}

void copyNickname(char* target, const char* source) {
    int i = 0;
    for (; i < NicknameSize - 1 && source[i] != 0; ++i) target[i] = source[i];
    for (; i < NicknameSize; ++i) target[i] = 0;
}

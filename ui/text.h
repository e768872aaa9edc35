// SPDX-License-Identifier: GPL-3.0-or-later
// Small text routines: chained copies, comparison, decimal and ordinal formatting.
#pragma once

#include <cstdint>

int textLength(const char* text);
char* copyText(char* destination, const char* source);
int compareText(const char* left, const char* right);
char* appendOrdinal(char* destination, int32_t value);
// Directives: %d (int32), %r (int32 with ordinal suffix), %s (8-bit text, null prints nothing), %%.
char* formatText(char* destination, const char* format, ...);

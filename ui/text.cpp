// SPDX-License-Identifier: GPL-3.0-or-later
// Small text routines: chained copies, comparison, decimal and ordinal formatting.
#include "ui/text.h"

#include <cstdarg>

// Builds and measures zero-terminated 8-bit text in buffers the caller supplies. The writers take
// no buffer size, so the caller must provide room for the whole result. They return the position
// of the terminator, so the next call can continue there, and the formatter uses the same number
// routines as direct callers.
int textLength(const char* text) {
    if (!text) return 0;
    int n = 0;
    while (text[n]) ++n;
    return n;
}

// A null source writes nothing, not even a terminator, so the destination keeps its previous
// content.
char* copyText(char* destination, const char* source) {
    if (!source) return destination;
    while ((*destination = *source) != 0) {
        ++destination;
        ++source;
    }
    return destination;
}

// A null on either side counts as different, even when both are null. Bytes compare as signed
// values, so those above 127 sort before ASCII on every platform.
int compareText(const char* left, const char* right) {
    if (!left || !right) return 1;
    for (;; ++left, ++right) {
        signed char a = static_cast<signed char>(*left);
        signed char b = static_cast<signed char>(*right);
        if (a != b) return a - b;
        if (a == 0) return 0;
    }
}

// Writes the decimal digits of value (with a leading "-"), without a terminator; returns the end.
static char* writeDecimal(char* destination, int32_t value) {
    // Widened to 64 bits so that negating the lowest int32_t value does not overflow.
    int64_t v = value;
    if (v < 0) {
        *destination++ = '-';
        v = -v;
    }
    char digits[12];
    int n = 0;
    // Digits come out lowest first and are copied back in reverse. Testing at the end makes 0
    // yield one digit.
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) *destination++ = digits[--n];
    return destination;
}

char* appendOrdinal(char* destination, int32_t value) {
    char* end = writeDecimal(destination, value);
    int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
    int units = static_cast<int>(magnitude % 10);
    int tens = static_cast<int>(magnitude / 10 % 10);
    const char* suffix = "th";
    // A tens digit of 1 keeps "th": 11 and 112 give "11th" and "112th", while 21 gives "21st".
    if (tens != 1) {
        if (units == 1) suffix = "st";
        else if (units == 2) suffix = "nd";
        else if (units == 3) suffix = "rd";
    }
    *end++ = suffix[0];
    *end++ = suffix[1];
    *end = 0;
    return end;
}

char* formatText(char* destination, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* out = destination;
    for (const char* p = format; p && *p; ++p) {
        if (*p != '%') {
            *out++ = *p;
            continue;
        }
        char directive = p[1];
        // A lone % at the end of the format stops the output. An unknown directive is skipped
        // without consuming an argument.
        if (directive == 0) break;
        ++p;
        if (directive == 'd') {
            out = writeDecimal(out, va_arg(args, int32_t));
        } else if (directive == 'r') {
            out = appendOrdinal(out, va_arg(args, int32_t));
        } else if (directive == 's') {
            const char* text = va_arg(args, const char*);
            if (text)
                while (*text) *out++ = *text++;
        } else if (directive == '%') {
            *out++ = '%';
        }
    }
    *out = 0;
    va_end(args);
    return out;
}

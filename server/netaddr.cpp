// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing and matching client addresses and address ranges, and reading X-Forwarded-For.
#include "server/netaddr.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

// Turns address text into 16-byte values, matches them against ranges, and uses both to find the
// client behind proxies. As IPv4 is held in mapped form, a single comparison of leading bits in
// inNetRanges serves both families. The parsers build on each other, from address to range to
// list, and write their result only on success, so a caller's old value survives bad text.
std::string_view trimmedView(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}   // namespace

bool parseNetAddress(std::string_view text, NetAddress* address) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    // inet_pton needs a terminated string, which a string_view does not promise; at most 63
    // characters leave room for the zero in the buffer.
    if (text.empty() || text.size() >= 64) return false;
    char buffer[64];
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    NetAddress a;
    in_addr v4;
    if (inet_pton(AF_INET, buffer, &v4) == 1) {
        a.v4 = true;
        a.bytes[10] = 0xff;
        a.bytes[11] = 0xff;
        std::memcpy(a.bytes + 12, &v4, 4);
    } else if (inet_pton(AF_INET6, buffer, a.bytes) == 1) {
        // A mapped IPv4 address is that IPv4 address.
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        a.v4 = std::memcmp(a.bytes, mapped, 12) == 0;
    } else {
        return false;
    }
    *address = a;
    return true;
}

bool parseNetRange(std::string_view text, NetRange* range) {
    const size_t slash = text.find('/');
    NetRange r;
    // Without a slash, find gives npos and substr takes the whole text.
    if (!parseNetAddress(text.substr(0, slash), &r.base)) return false;
    r.bits = 128;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        if (digits.empty() || digits.size() > 3) return false;
        int bits = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            bits = bits * 10 + (c - '0');
        }
        if (bits > (r.base.v4 ? 32 : 128)) return false;
        r.bits = r.base.v4 ? bits + 96 : bits;
    }
    *range = r;
    return true;
}

bool parseNetRanges(std::string_view text, std::vector<NetRange>* ranges) {
    std::vector<NetRange> out;
    if (trimmedView(text) != "none") {
        size_t at = 0;
        while (at <= text.size()) {
            size_t end = text.find_first_of(", \t", at);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view item = text.substr(at, end - at);
            at = end + 1;
            // "a, b" has an empty item between the comma and the blank.
            if (item.empty()) continue;
            NetRange r;
            if (!parseNetRange(item, &r)) return false;
            out.push_back(r);
        }
        // A blank setting is refused; an empty list has to be asked for with "none".
        if (out.empty()) return false;
    }
    *ranges = std::move(out);
    return true;
}

bool inNetRanges(const NetAddress& address, const std::vector<NetRange>& ranges) {
    for (const NetRange& r : ranges) {
        const int whole = r.bits / 8, rest = r.bits % 8;
        if (std::memcmp(address.bytes, r.base.bytes, static_cast<size_t>(whole)) != 0) continue;
        if (rest != 0) {
            const uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
            if ((address.bytes[whole] & mask) != (r.base.bytes[whole] & mask)) continue;
        }
        return true;
    }
    return false;
}

std::string forwardedClient(const std::string& peer, std::string_view forwardedFor,
                            const std::vector<NetRange>& trusted) {
    NetAddress hop;
    // Anyone can send the header, so it counts only when the connection itself comes from a
    // trusted proxy.
    if (trusted.empty() || forwardedFor.empty() || !parseNetAddress(peer, &hop) || !inNetRanges(hop, trusted))
        return peer;
    std::string client = peer;
    size_t end = forwardedFor.size();
    for (;;) {
        // A list that begins with a comma brings end down to 0, where end - 1 would wrap around.
        const size_t comma = end == 0 ? std::string_view::npos : forwardedFor.rfind(',', end - 1);
        const size_t start = comma == std::string_view::npos ? 0 : comma + 1;
        const std::string_view item = trimmedView(forwardedFor.substr(start, end - start));
        if (!item.empty()) {
            if (!parseNetAddress(item, &hop)) return client;
            char text[INET6_ADDRSTRLEN] = "";
            if (hop.v4) {
                inet_ntop(AF_INET, hop.bytes + 12, text, sizeof text);
            } else {
                inet_ntop(AF_INET6, hop.bytes, text, sizeof text);
            }
            client = text;
            if (!inNetRanges(hop, trusted)) return client;
        }
        if (comma == std::string_view::npos) return client;
        end = comma;
    }
}

std::string limitKey(const std::string& address) {
    NetAddress a;
    if (address.find(':') == std::string::npos || !parseNetAddress(address, &a) || a.v4) return address;
    // Clears the lower 64 bits: 2001:db8:1:2:3:4:5:6 becomes "2001:db8:1:2::/64".
    std::memset(a.bytes + 8, 0, 8);
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, a.bytes, text, sizeof text);
    return std::string(text) + "/64";
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Client addresses: address ranges (CIDR lists) for trusted proxies and admin access, the client behind
// X-Forwarded-For, and the key a client's rate and connection limits are counted under.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An IPv4 address is held as its IPv4-mapped IPv6 form (::ffff:a.b.c.d), its prefix length plus 96.
struct NetAddress {
    uint8_t bytes[16] = {};
    bool v4 = false;
};

struct NetRange {
    NetAddress base;
    int bits = 128;
};

// "192.0.2.7", "2001:db8::1" (optionally in brackets). False for anything else.
bool parseNetAddress(std::string_view text, NetAddress* address);
// "10.0.0.0/8", "2001:db8::/32", or a single address (all its bits).
bool parseNetRange(std::string_view text, NetRange* range);
// A list of ranges separated by commas and/or blanks; "none" is the empty list. False on any bad item.
bool parseNetRanges(std::string_view text, std::vector<NetRange>* ranges);
bool inNetRanges(const NetAddress& address, const std::vector<NetRange>& ranges);

// The client of a request: the peer itself, or, when the peer is a trusted proxy, the right-most address
// of the X-Forwarded-For list (headers joined in order) that is not itself a trusted proxy. An item that is
// not an address ends the walk: the last trusted hop before it is the client.
std::string forwardedClient(const std::string& peer, std::string_view forwardedFor,
                            const std::vector<NetRange>& trusted);

// The key limits are counted under: an IPv4 address as it is, an IPv6 address by its /64 (one household or
// host gets a whole /64, so single addresses in it are free to choose). Unparsable text is its own key.
std::string limitKey(const std::string& address);

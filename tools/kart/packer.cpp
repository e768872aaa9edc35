// SPDX-License-Identifier: GPL-3.0-or-later
// The picture packer: a cheapest-path parse over bit costs of the aPLib-format stream. It is not an exhaustive
// search: each position keeps a bounded number of arrivals and match candidates.
//
// Every position keeps a few "arrivals": the cheapest ways found so far to have written everything before
// it, told apart by the decoder state they leave (the last offset and whether the last item was a match),
// because that state changes what the following items cost. Arrivals are relaxed forward over literals,
// single-byte copies, short matches, gamma matches and repeat matches, then the cheapest arrival at the
// end is traced back and written out.
#include "tools/kart/packer.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr int ArrivalsPerPosition = 12;    // up to 1 MiB of input
constexpr int ArrivalsForLargeInput = 4;   // beyond: less memory (16 bytes an arrival)
constexpr uint32_t HashBits = 17;
constexpr int ChainDepth = 384;
constexpr uint32_t NiceLength = 300;      // a match this long is taken as it is along its length
constexpr uint32_t AllLengthsUpTo = 48;   // shorter lengths of a candidate are each tried; longer only whole
constexpr uint32_t RepeatCompareLimit = 4096;
constexpr size_t OtherCandidates = 16;   // shorter matches kept per position besides the longest ones
constexpr uint32_t NoPosition = 0xFFFFFFFFu;
constexpr uint32_t Infinite = 0xFFFFFFFFu;

enum ItemKind : uint8_t { ItemLiteral, ItemSingle, ItemShort, ItemGamma, ItemRepeat };

struct Arrival {
    uint32_t cost;
    uint32_t lastOffset;   // 0: none yet
    uint32_t length;       // the item starts `length` bytes before the arrival's position
    uint8_t afterMatch;
    uint8_t fromIndex;   // arrival index at the item's start
    uint8_t kind;        // a match's offset is lastOffset
};

struct Candidate {
    uint32_t offset;
    uint32_t length;
};

inline uint32_t gammaBits(uint32_t v) { return 2 * (static_cast<uint32_t>(std::bit_width(v)) - 1); }

// Bits of a match item of this offset and length, or Infinite when no item can express it.
inline uint32_t matchCost(uint32_t offset, uint32_t length, bool afterMatch) {
    uint32_t best = Infinite;
    if (offset < 128 && length <= 3) best = 3 + 8;
    uint32_t adjust = (offset >= 32000) + (offset >= 1280) + (offset < 128 ? 2 : 0);
    if (length >= adjust + 2) {
        uint32_t high = (offset >> 8) + (afterMatch ? 2 : 3);
        uint32_t cost = 2 + gammaBits(high) + 8 + gammaBits(length - adjust);
        best = std::min(best, cost);
    }
    return best;
}

inline uint32_t commonLength(const uint8_t* data, size_t size, size_t pos, uint32_t offset, uint32_t limit) {
    size_t end = std::min(size, pos + limit);
    const uint8_t* a = data + pos;
    const uint8_t* b = data + pos - offset;
    size_t n = 0;
    size_t count = end - pos;
    while (n < count && a[n] == b[n]) ++n;
    return static_cast<uint32_t>(n);
}

struct BitWriter {
    std::vector<uint8_t>* out;
    size_t tagPos = 0;
    int bitsLeft = 0;

    void bit(int b) {
        if (bitsLeft == 0) {
            tagPos = out->size();
            out->push_back(0);
            bitsLeft = 8;
        }
        --bitsLeft;
        if (b) (*out)[tagPos] |= static_cast<uint8_t>(1 << bitsLeft);
    }
    void byte(uint32_t b) { out->push_back(static_cast<uint8_t>(b)); }
    void gamma(uint32_t v) {
        int top = std::bit_width(v) - 1;
        for (int i = top - 1; i >= 0; --i) {
            bit((v >> i) & 1);
            bit(i > 0);
        }
    }
};

struct Parser {
    const uint8_t* data;
    uint32_t size;
    std::vector<Arrival> arrivals;
    std::vector<uint8_t> counts;
    std::vector<uint32_t> head;
    std::vector<uint32_t> chain;
    std::vector<uint32_t> last2;
    // Farther offsets whose matches are no longer than a nearer one: tried at their full length only, as
    // they leave a different last offset behind for later repeat matches.
    std::vector<Candidate> others;
    uint32_t carryOffset = 0;
    uint32_t carryEnd = 0;
    // Whether chain candidates that fail the quick "could it be longer" test are measured and kept too.
    bool keepShorter = true;

    int perPosition = ArrivalsPerPosition;

    Arrival* at(uint32_t pos) { return &arrivals[static_cast<size_t>(pos) * perPosition]; }

    void offer(uint32_t target, const Arrival& a) {
        Arrival* list = at(target);
        int count = counts[target];
        int slot = -1;
        for (int i = 0; i < count; ++i) {
            if (list[i].lastOffset == a.lastOffset && list[i].afterMatch == a.afterMatch) {
                if (a.cost >= list[i].cost) return;
                slot = i;
                break;
            }
        }
        if (slot < 0) {
            if (count < perPosition) {
                slot = count++;
                counts[target] = static_cast<uint8_t>(count);
            } else {
                if (a.cost >= list[count - 1].cost) return;
                slot = count - 1;
            }
        }
        // Keep the list sorted by cost: move the entry up to its place.
        while (slot > 0 && list[slot - 1].cost > a.cost) {
            list[slot] = list[slot - 1];
            --slot;
        }
        list[slot] = a;
    }

    // The distance (1..15) of a byte a single-byte copy can repeat, 0 for a zero byte, -1 when neither.
    int singleDistance(uint32_t pos) const {
        if (data[pos] == 0) return 0;
        for (uint32_t d = 1; d <= 15 && d <= pos; ++d) {
            if (data[pos - d] == data[pos]) return static_cast<int>(d);
        }
        return -1;
    }

    uint32_t hash3(uint32_t pos) const {
        uint32_t v = static_cast<uint32_t>(data[pos]) | static_cast<uint32_t>(data[pos + 1]) << 8 |
                     static_cast<uint32_t>(data[pos + 2]) << 16;
        return (v * 2654435761u) >> (32 - HashBits);
    }

    void insert(uint32_t pos) {
        if (pos + 1 < size) last2[data[pos] | data[pos + 1] << 8] = pos;
        if (pos + 2 < size) {
            uint32_t h = hash3(pos);
            chain[pos] = head[h];
            head[h] = pos;
        }
    }

    // Candidates at pos with strictly growing offsets and lengths: for every length, the nearest offset.
    void findMatches(uint32_t pos, std::vector<Candidate>* found) {
        found->clear();
        others.clear();
        uint32_t remaining = size - pos;
        if (remaining < 2) return;
        if (carryEnd > pos && carryEnd - pos >= NiceLength) {
            found->push_back({carryOffset, carryEnd - pos});
            return;
        }
        uint32_t bestLength = 1;
        uint32_t nearest2 = last2[data[pos] | data[pos + 1] << 8];
        if (nearest2 != NoPosition) {
            uint32_t offset = pos - nearest2;
            uint32_t length = commonLength(data, size, pos, offset, remaining);
            found->push_back({offset, length});
            bestLength = length;
        }
        if (remaining >= 3 && bestLength < remaining) {
            uint32_t candidate = head[hash3(pos)];
            for (int depth = 0; candidate != NoPosition && depth < ChainDepth; ++depth) {
                uint32_t offset = pos - candidate;
                if (data[candidate + bestLength] == data[pos + bestLength]) {
                    uint32_t length = commonLength(data, size, pos, offset, remaining);
                    if (length <= bestLength && length >= 3 && others.size() < OtherCandidates)
                        others.push_back({offset, length});
                    if (length > bestLength) {
                        found->push_back({offset, length});
                        bestLength = length;
                        if (length >= NiceLength || length == remaining) break;
                    }
                } else if (keepShorter && others.size() < OtherCandidates) {
                    // Not longer than the best so far, but its offset may be the one a later repeat
                    // match wants: kept while there is room (the cap is by count, not by length).
                    uint32_t length = commonLength(data, size, pos, offset, bestLength);
                    if (length >= 3) others.push_back({offset, length});
                }
                candidate = chain[candidate];
            }
        }
        if (bestLength >= NiceLength) {
            carryOffset = found->back().offset;
            carryEnd = pos + bestLength;
        }
    }

    void relaxMatch(uint32_t pos, uint32_t offset, uint32_t length, const Arrival* best0, int index0,
                    const Arrival* best1, int index1) {
        for (int afterMatch = 0; afterMatch < 2; ++afterMatch) {
            const Arrival* source = afterMatch ? best1 : best0;
            if (!source) continue;
            uint32_t cost = matchCost(offset, length, afterMatch != 0);
            if (cost == Infinite) continue;
            Arrival a;
            a.cost = source->cost + cost;
            a.lastOffset = offset;
            a.afterMatch = 1;
            a.fromIndex = static_cast<uint8_t>(afterMatch ? index1 : index0);
            a.length = length;
            a.kind = (offset < 128 && length <= 3) ? ItemShort : ItemGamma;
            offer(pos + length, a);
        }
    }

    void run() {
        if (size > (1u << 20)) perPosition = ArrivalsForLargeInput;
        arrivals.assign(static_cast<size_t>(size + 1) * perPosition, Arrival{});
        counts.assign(size + 1, 0);
        head.assign(size_t{1} << HashBits, NoPosition);
        chain.assign(size, NoPosition);
        last2.assign(65536, NoPosition);

        Arrival start{};
        start.cost = 8;
        offer(1, start);
        insert(0);

        std::vector<Candidate> found;
        for (uint32_t pos = 1; pos < size; ++pos) {
            findMatches(pos, &found);
            insert(pos);
            int count = counts[pos];
            Arrival* list = at(pos);
            const Arrival* best0 = nullptr;
            const Arrival* best1 = nullptr;
            int index0 = 0;
            int index1 = 0;

            int single = singleDistance(pos);

            for (int i = 0; i < count; ++i) {
                const Arrival& from = list[i];
                if (from.afterMatch) {
                    if (!best1) best1 = &from, index1 = i;
                } else {
                    if (!best0) best0 = &from, index0 = i;
                }
                Arrival a;
                a.lastOffset = from.lastOffset;
                a.afterMatch = 0;
                a.fromIndex = static_cast<uint8_t>(i);
                a.length = 1;
                if (single >= 0) {
                    a.cost = from.cost + 7;
                    a.kind = ItemSingle;
                } else {
                    a.cost = from.cost + 9;
                    a.kind = ItemLiteral;
                }
                offer(pos + 1, a);

                // Repeat match: only right after a literal or single-byte copy, with an offset known.
                if (!from.afterMatch && from.lastOffset != 0 && from.lastOffset <= pos) {
                    uint32_t offset = from.lastOffset;
                    uint32_t length = 0;
                    bool known = false;
                    for (const Candidate& c : found) {
                        if (c.offset == offset) {
                            length = c.length;
                            known = true;
                            break;
                        }
                    }
                    if (!known) length = commonLength(data, size, pos, offset, RepeatCompareLimit);
                    for (uint32_t len = 2; len <= length; ++len) {
                        if (len > AllLengthsUpTo && len != length) {
                            len = length - 1;
                            continue;
                        }
                        Arrival r;
                        r.cost = from.cost + 4 + gammaBits(len);
                        r.lastOffset = offset;
                        r.afterMatch = 1;
                        r.fromIndex = static_cast<uint8_t>(i);
                        r.length = len;
                        r.kind = ItemRepeat;
                        offer(pos + len, r);
                    }
                }
            }

            uint32_t previousLength = 1;
            for (const Candidate& c : found) {
                for (uint32_t len = previousLength + 1; len <= c.length; ++len) {
                    if (len > AllLengthsUpTo && len != c.length) {
                        len = c.length - 1;
                        continue;
                    }
                    relaxMatch(pos, c.offset, len, best0, index0, best1, index1);
                }
                previousLength = c.length;
            }
            for (const Candidate& c : others) {
                relaxMatch(pos, c.offset, c.length, best0, index0, best1, index1);
            }
        }
    }

    void write(std::vector<uint8_t>* out) {
        // Trace the cheapest arrival at the end back to the start.
        struct Item {
            const Arrival* arrival;
            uint32_t from;
        };
        std::vector<Item> items;
        uint32_t pos = size;
        int index = 0;
        while (pos > 1) {
            const Arrival* a = &at(pos)[index];
            pos -= a->length;
            items.push_back({a, pos});
            index = a->fromIndex;
        }
        std::reverse(items.begin(), items.end());

        BitWriter w{out};
        w.byte(data[0]);
        bool afterMatch = false;
        for (const Item& item : items) {
            const Arrival* a = item.arrival;
            switch (a->kind) {
                case ItemLiteral:
                    w.bit(0);
                    w.byte(data[item.from]);
                    afterMatch = false;
                    break;
                case ItemSingle:
                    w.bit(1), w.bit(1), w.bit(1);
                    for (int i = 3; i >= 0; --i) w.bit((singleDistance(item.from) >> i) & 1);
                    afterMatch = false;
                    break;
                case ItemShort:
                    w.bit(1), w.bit(1), w.bit(0);
                    w.byte(a->lastOffset << 1 | (a->length - 2));
                    afterMatch = true;
                    break;
                case ItemRepeat:
                    w.bit(1), w.bit(0);
                    w.gamma(2);
                    w.gamma(a->length);
                    afterMatch = true;
                    break;
                case ItemGamma: {
                    uint32_t offset = a->lastOffset;
                    uint32_t adjust = (offset >= 32000) + (offset >= 1280) + (offset < 128 ? 2 : 0);
                    w.bit(1), w.bit(0);
                    w.gamma((offset >> 8) + (afterMatch ? 2 : 3));
                    w.byte(offset & 0xFF);
                    w.gamma(a->length - adjust);
                    afterMatch = true;
                    break;
                }
            }
        }
        w.bit(1), w.bit(1), w.bit(0);
        w.byte(0);
    }
};

}   // namespace

bool packAsset(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    out->clear();
    if (!data || size == 0 || size > 0x7FFFFFFFu) return false;
    uint32_t word = static_cast<uint32_t>(size) + 0x949A7D5Du;
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(word >> (8 * i)));
    if (size == 1) {
        out->push_back(data[0]);
        BitWriter w{out};
        w.bit(1), w.bit(1), w.bit(0);
        w.byte(0);
        return true;
    }
    // Two parses, with and without the shorter candidates: the bounded search keeps only a few arrivals
    // per position, so more candidates usually give a smaller stream but not always. The smaller one is
    // written. One parser at a time holds its (large) tables.
    std::vector<uint8_t> other(out->begin(), out->end());
    auto parse = [&](bool keepShorter, std::vector<uint8_t>* into) {
        Parser parser;
        parser.data = data;
        parser.size = static_cast<uint32_t>(size);
        parser.keepShorter = keepShorter;
        parser.run();
        parser.write(into);
    };
    parse(true, out);
    parse(false, &other);
    if (other.size() < out->size()) out->swap(other);
    return true;
}

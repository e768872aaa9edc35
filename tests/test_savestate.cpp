// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the save file: byte layout, scramble, round trip, damaged and out-of-range files, safe writing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/dump.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "persist/savestate.h"
#include "persist/styles.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "screen/view.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The name is spelled out here instead of taken from the program's constants, so these tests look
// for exactly this file on disk.
std::string savePath() { return programFilePath("sstate.dat"); }
std::string badPath() { return programFilePath("sstate.dat.bad"); }

// Takes the image by value because chainScramble works in place; the caller's plain image stays
// usable for building further variants.
Bytes scrambled(Bytes image) {
    chainScramble(image.data(), image.size(), SaveKeyByte);
    return image;
}

Bytes unscrambled(Bytes file) {
    chainUnscramble(file.data(), file.size(), SaveKeyByte);
    return file;
}

int32_t le32(const Bytes& b, size_t at) {
    return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                (static_cast<uint32_t>(b[at + 3]) << 24));
}

// Overwrites four bytes in place, low byte first: 501 is 0x1F5 and becomes F5 01 00 00, and -1
// becomes four FF bytes. Going through unsigned keeps the shifts well defined for negative values.
void setLe32(Bytes& b, size_t at, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Builds a heap record for a replay slot; the slot it is stored in takes over ownership. The salt
// makes score, owner code and entries differ between records, so a mix-up of slots shows in a
// comparison.
ReplayRecord* makeRecord(uint32_t seed, int32_t count, int32_t mode, const char* name, uint16_t salt) {
    ReplayRecord* r = new ReplayRecord;
    r->seed = seed;
    r->entryCount = count;
    r->score = 10 * count + salt;
    r->mode = mode;
    // Copies at most NicknameSize - 1 characters and no terminator, so the last byte is left as
    // the new record had it.
    std::memcpy(r->nickname, name, std::min<size_t>(std::strlen(name), NicknameSize - 1));
    r->ownerCode = 0xC0DE0000u + salt;
    // A record without entries still gets an array of one, so entries is a real allocation for a
    // count of 0 too.
    r->entries = new MoveEntry[count > 0 ? count : 1];
    // With the full 500 entries the largest value is 499 * 131 = 65369 plus the salt, which still
    // fits 16 bits, so no two entries of one record are equal.
    for (int32_t i = 0; i < count; ++i) r->entries[i] = static_cast<MoveEntry>(i * 131 + salt);
    return r;
}

// Every saved field set to a value unlike its start value.
constexpr int32_t FilledCurrentCount = 123;
constexpr int32_t FilledSlot0Count = 7;

// Works directly on the globals and installs new slot records without freeing old ones, so it
// expects a freshly reset state. It does not touch gameRandomSeeded, which the file does not hold;
// tests that depend on the flag set it themselves.
void fillState() {
    const int32_t keys[5] = {65, 68, 87, 83, 32};
    for (int i = 0; i < 5; ++i) keyMap[i] = keys[i];
    visualStyles = VisualStyles{3, 2, 5, 1};
    std::memset(nickname, 0, NicknameSize);
    std::strcpy(nickname, "Zanto42");
    // With 21 kinds this repeats 0, 7, 14 over the 81 cells, so one cell in three is empty and the
    // free count becomes 27, the number the layout test expects at offset 313.
    for (int i = 0; i < CellCount; ++i) game.board[i] = static_cast<uint8_t>((i * 7) % KindCount);
    game.announced[0] = 4;
    game.announced[1] = 11;
    game.announced[2] = 19;
    // Larger than the biggest signed 32-bit value, so a sign mistake in writing or reading the
    // word would show.
    game.randomState = 0xDEADBEEFu;
    game.score[0] = 11;
    game.score[1] = 22;
    game.score[2] = 33;
    game.best[0] = 120;
    game.best[1] = 340;
    game.best[2] = 56000;
    game.freeCount = emptyCells();   // the board's own count, as the loader derives it
    game.mode = ModeAdvanced;
    game.cursorX = 2;
    game.cursorY = 7;
    game.gameOver = 1;
    game.selected = 1;
    game.selX = 8;
    game.selY = 0;
    ReplayRecord& c = replayLog.current;
    c.seed = 0x01234567u;
    c.entryCount = FilledCurrentCount;
    c.score = 321;
    c.mode = ModeAdvanced;
    std::strcpy(c.nickname, "Zanto42");
    c.ownerCode = 0xABCDEF01u;
    for (int32_t i = 0; i < FilledCurrentCount; ++i) c.entries[i] = packMove(i % 9, (i / 9) % 9, (i + 3) % 9, i % 7);
    replayLog.slots[0] = makeRecord(7, FilledSlot0Count, ModeStandard, "", 1);
    // A record with no entries is not the same as an empty slot: it must come back as a record
    // with count 0. The 15 letter nickname is the longest that leaves room for its NUL.
    replayLog.slots[4] = makeRecord(0xFFFFFFFFu, 0, ModeExtended, "abcdefghijklmno", 2);
    replayLog.slots[8] = makeRecord(99, ReplayCapacity, ModeAdvanced, "Nine", 3);
}

void describeRecord(std::string& out, const ReplayRecord& r) {
    out += " seed=" + std::to_string(r.seed) + " count=" + std::to_string(r.entryCount) +
           " score=" + std::to_string(r.score) + " mode=" + std::to_string(r.mode) +
           " nick=" + std::string(r.nickname, strnlen(r.nickname, NicknameSize)) +
           " owner=" + std::to_string(r.ownerCode) + " [";
    for (int32_t i = 0; i < r.entryCount && i < ReplayCapacity; ++i) out += std::to_string(r.entries[i]) + ",";
    out += "]\n";
}

// The whole saved state as text, so that a difference shows where it lies.
std::string describeState() {
    std::string out = "keys";
    for (int32_t k : keyMap) out += " " + std::to_string(k);
    out += "\nstyles " + std::to_string(visualStyles.cursor) + " " + std::to_string(visualStyles.select) + " " +
           std::to_string(visualStyles.tile) + " " + std::to_string(visualStyles.path);
    out += "\nnickname " + std::string(nickname, strnlen(nickname, NicknameSize));
    out += "\nboard";
    for (uint8_t k : game.board) out += " " + std::to_string(k);
    out += "\nannounced";
    for (uint8_t a : game.announced) out += " " + std::to_string(a);
    out += "\nscore";
    for (int32_t s : game.score) out += " " + std::to_string(s);
    out += "\nbest";
    for (int32_t s : game.best) out += " " + std::to_string(s);
    out += "\nrandom " + std::to_string(game.randomState) + " seeded " + std::to_string(gameRandomSeeded);
    out += "\nfree " + std::to_string(game.freeCount) + " mode " + std::to_string(game.mode) + " cursor " +
           std::to_string(game.cursorX) + "," + std::to_string(game.cursorY) + " over " +
           std::to_string(game.gameOver) + " selected " + std::to_string(game.selected) + " at " +
           std::to_string(game.selX) + "," + std::to_string(game.selY) + "\ncurrent";
    describeRecord(out, replayLog.current);
    for (int s = 0; s < ReplaySlotCount; ++s) {
        out += "slot " + std::to_string(s);
        if (replayLog.slots[s]) describeRecord(out, *replayLog.slots[s]);
        else out += " empty\n";
    }
    return out;
}

// Program-start values: what a first run has before the save file is read.
void resetSavedFields() {
    // Run between saving and loading, so that a value found after the load can only have come from
    // the file.
    resetGameState();
    initReplayLog();
    resetShellState();
    visualStyles = VisualStyles{};
    std::memset(nickname, 0, NicknameSize);
}

// Returns the plain image, trailer included, before scrambling. The returned length must equal the
// size asked for, or the fixed offsets used by the tests would mean nothing. It uses EXPECT
// because a fatal ASSERT cannot be used in a function that returns a value.
Bytes imageOfState() {
    Bytes image(saveImageSize());
    EXPECT_EQ(buildSaveImage(image.data(), image.size()), image.size());
    return image;
}

// Gives each test an empty data folder state and start values. The frame buffer is released
// afterwards because some tests allocate one, and a leftover would change the conditions of the
// next test.
class SaveState : public ::testing::Test {
protected:
    void SetUp() override {
        freshStart();
        resetSavedFields();
    }
    void TearDown() override {
        initReplayLog();
        releaseFrameBuffer();
    }
};

TEST_F(SaveState, RoundTripRestoresEveryField) {
    fillState();
    gameRandomSeeded = true;
    const std::string saved = describeState();
    saveState();
    resetSavedFields();
    // The reset clears the flag and the load does not restore it, so it is set by hand to make the
    // two descriptions comparable.
    gameRandomSeeded = true;
    // Without this check the test could pass on a load that does nothing, if the reset had left
    // the filled values in place.
    ASSERT_NE(describeState(), saved);
    ASSERT_TRUE(loadState());
    EXPECT_EQ(describeState(), saved);
    EXPECT_FALSE(platformFileExists(badPath()));
    // The restored current record keeps recording into its fixed array.
    recordMove(1, 2, 3, 4);
    // The count goes from 123 to 124 and the new move lands at index 123, right behind the
    // restored ones.
    EXPECT_EQ(replayLog.current.entryCount, FilledCurrentCount + 1);
    EXPECT_EQ(replayLog.current.entries[FilledCurrentCount], packMove(1, 2, 3, 4));
}

// Draws 40 kinds, goes back to the state before the draws, saves, loads and draws again. Equal
// sequences show that the file carries what the generator needs, in each of the three modes.
TEST_F(SaveState, ResumedGameDrawsTheSameNextBalls) {
    for (int32_t mode : {0, 1, 2}) {
        resetSavedFields();
        fillState();
        game.mode = mode;
        gameRandomSeeded = true;
        const GameState before = game;
        std::vector<int> expected;
        for (int i = 0; i < 40; ++i) {
            // Both loops run the free count from 81 down to 42, so the draws are compared under
            // the same conditions and only the restored state can make them differ.
            game.freeCount = 81 - i;
            expected.push_back(nextKind());
        }
        // Drawing has moved the generator on, so the copy must be put back before saving;
        // otherwise the file would continue after the 40 expected draws.
        game = before;
        saveState();

        resetSavedFields();
        initBoard();   // start-up seeds the generator from the clock before the load
        ASSERT_TRUE(loadState());
        EXPECT_TRUE(gameRandomSeeded);
        std::vector<int> drawn;
        for (int i = 0; i < 40; ++i) {
            game.freeCount = 81 - i;
            drawn.push_back(nextKind());
        }
        EXPECT_EQ(drawn, expected) << "mode " << mode;
    }
}

// The random state comes from the file but the flag does not: here it is false before the load and
// must still be false after it, while randomState is already the saved value.
TEST_F(SaveState, LoadLeavesTheSeededFlagAlone) {
    fillState();
    saveState();
    resetSavedFields();
    ASSERT_FALSE(gameRandomSeeded);
    ASSERT_TRUE(loadState());
    EXPECT_FALSE(gameRandomSeeded);
    EXPECT_EQ(game.randomState, 0xDEADBEEFu);
}

TEST_F(SaveState, FileLayoutByteByByte) {
    fillState();
    saveState();
    const Bytes file = readFileBytes(savePath());
    const Bytes image = unscrambled(file);
    ASSERT_EQ(image.size(), 385u + (44 + 2 * FilledCurrentCount) + (44 + 2 * FilledSlot0Count) + (44 + 0) +
                                (44 + 2 * ReplayCapacity) + 6 * 4 + 4);

    struct Word {
        size_t offset;
        int32_t value;
    };
    const Word words[] = {
        {77, 110},
        {177, 65},
        {181, 68},
        {185, 87},
        {189, 83},
        {193, 32},
        {281, static_cast<int32_t>(0xDEADBEEFu)},
        {285, 11},
        {289, 22},
        {293, 33},
        {297, 120},
        {301, 340},
        {305, 56000},
        {309, 0},
        {313, 27},
        {317, 1},
        {321, 1},
        {325, 2},
        {329, 7},
        {333, 1},
        {337, 1},
        {341, 8},
        {345, 0},
        {349, 0},
        {353, 0},
        {357, 0},
        {361, 3},
        {365, 2},
        {369, 5},
        {373, 1},
        {377, 0},
        {381, 0},
        {385, 1},
        {389, 0x01234567},
        {393, FilledCurrentCount},
        {397, 321},
        {401, 1},
        {421, static_cast<int32_t>(0xABCDEF01u)},
        {425, 0},
    };
    for (const Word& w : words) EXPECT_EQ(le32(image, w.offset), w.value) << "offset " << w.offset;
    for (size_t i = 0; i < 77; ++i) EXPECT_EQ(image[i], 0) << "filler " << i;
    for (size_t i = 81; i < 161; ++i) EXPECT_EQ(image[i], 0) << "reserved " << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[161]), 16),
              std::string("Zanto42\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[405]), 16),
              std::string("Zanto42\0\0\0\0\0\0\0\0\0", 16));
    for (int x = 0; x < 9; ++x) {
        for (int y = 0; y < 9; ++y) EXPECT_EQ(image[197 + x * 9 + y], game.board[cellIndex(x, y)]);
    }
    EXPECT_EQ(image[278], 4);
    EXPECT_EQ(image[279], 11);
    EXPECT_EQ(image[280], 19);
    // Entries of current, little-endian 16-bit.
    for (int i = 0; i < FilledCurrentCount; ++i) {
        EXPECT_EQ(image[429 + 2 * i] | (image[430 + 2 * i] << 8), replayLog.current.entries[i]);
    }
    // Slot 0 follows, then slots 1 to 3 empty (flag 0), then slot 4 with no entries.
    const size_t slot0 = 429 + 2 * FilledCurrentCount;
    EXPECT_EQ(le32(image, slot0), 1);
    EXPECT_EQ(le32(image, slot0 + 4), 7);
    EXPECT_EQ(le32(image, slot0 + 8), FilledSlot0Count);
    EXPECT_EQ(le32(image, slot0 + 40), 0);
    const size_t slot1 = slot0 + 44 + 2 * FilledSlot0Count;
    EXPECT_EQ(le32(image, slot1), 0);
    EXPECT_EQ(le32(image, slot1 + 4), 0);
    EXPECT_EQ(le32(image, slot1 + 8), 0);
    EXPECT_EQ(le32(image, slot1 + 12), 1);   // slot 4's flag
    EXPECT_EQ(le32(image, slot1 + 20), 0);   // slot 4's entryCount
    EXPECT_EQ(std::string(image.end() - 4, image.end()), "VADI");
    // The stored bytes are the scrambled image, not the plain one.
    EXPECT_NE(file, image);
    EXPECT_EQ(file[0], static_cast<uint8_t>((0 ^ SaveKeyByte) + ScrambleAddend));
}

// Smallest file: 385 + 44 for the current record + 9 flags of 4 + 4 = 469. Largest: 385 + 10
// records of 44 + 1000 + 4 = 10829. The constants must agree with what is really written.
TEST_F(SaveState, EmptyAndFullFileSizes) {
    game.freeCount = emptyCells();   // the loader takes the free count from the board
    saveState();
    EXPECT_EQ(readFileBytes(savePath()).size(), 469u);
    EXPECT_EQ(SaveEmptySize, 469u);

    // Raising the count alone is enough, since the current record owns a fixed array of full
    // capacity.
    replayLog.current.entryCount = ReplayCapacity;
    for (int s = 0; s < ReplaySlotCount; ++s) replayLog.slots[s] = makeRecord(s, ReplayCapacity, s % 3, "full", s);
    saveState();
    const Bytes full = readFileBytes(savePath());
    EXPECT_EQ(full.size(), 10829u);
    EXPECT_EQ(SaveMaxSize, 10829u);
    const std::string saved = describeState();
    resetSavedFields();
    ASSERT_TRUE(loadState());
    EXPECT_EQ(describeState(), saved);
}

// The buffer of 100 by 100 pixels at 16 bits is 20000 bytes, more than the largest image of 10829.
// Having such a buffer or none must not change a byte of the file.
TEST_F(SaveState, FrameBufferScratchGivesTheSameFile) {
    fillState();
    saveState();
    const Bytes withoutBuffer = readFileBytes(savePath());
    ASSERT_TRUE(resizeFrameBufferTo(100, 100, -1));
    saveState();
    EXPECT_EQ(readFileBytes(savePath()), withoutBuffer);
}

TEST_F(SaveState, RecordsBeyondTheLimitsAreWrittenReadably) {
    // A count the loader would refuse is written within bounds, so the next start still loads;
    // likewise a nickname that lost its terminating NUL.
    std::memset(nickname, 'N', NicknameSize);
    replayLog.current.entryCount = ReplayCapacity + 20;
    ReplayRecord* odd = makeRecord(5, 3, 0, "x", 0);
    // Changed after creation, so the array is real and only the count is wrong. It must be written
    // as 0, just as the 520 of the current record is written as 500.
    odd->entryCount = -4;
    replayLog.slots[2] = odd;
    saveState();
    resetSavedFields();
    ASSERT_TRUE(loadState());
    EXPECT_EQ(replayLog.current.entryCount, ReplayCapacity);
    ASSERT_NE(replayLog.slots[2], nullptr);
    EXPECT_EQ(replayLog.slots[2]->entryCount, 0);
    EXPECT_EQ(std::string(nickname), std::string(15, 'N'));
}

// Recomputes the chain independently: each stored byte is the key for the next one. The keys cover
// both ends of the byte range and a value between.
TEST_F(SaveState, ScrambleFormulaAndInverse) {
    Bytes plain(300);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 37 + 11);
    for (uint8_t key : {uint8_t{0}, uint8_t{0x5A}, uint8_t{255}}) {
        Bytes stored = plain;
        chainScramble(stored.data(), stored.size(), key);
        uint8_t k = key;
        for (size_t i = 0; i < plain.size(); ++i) {
            k = static_cast<uint8_t>((plain[i] ^ k) + ScrambleAddend);
            ASSERT_EQ(stored[i], k) << i;
        }
        Bytes back = stored;
        chainUnscramble(back.data(), back.size(), key);
        EXPECT_EQ(back, plain);
    }
    // A null pointer must be left alone even when a length is given, and a length of 0 must change
    // nothing.
    chainScramble(nullptr, 10, 1);
    chainUnscramble(nullptr, 10, 1);
    Bytes untouched = plain;
    chainScramble(untouched.data(), 0, 1);
    EXPECT_EQ(untouched, plain);
}

// A stored byte is used twice when reading: for its own plain byte and as the key of the next. A
// flip at 286 therefore alters plain bytes 286 and 287 and the chain recovers from 288 on.
TEST_F(SaveState, OneChangedStoredByteChangesTwoRestoredBytes) {
    fillState();
    const Bytes image = imageOfState();
    const Bytes stored = scrambled(image);
    // The last position is six from the end, so the two bytes it alters lie just before the 4-byte
    // trailer.
    for (size_t at : {size_t{0}, size_t{286}, size_t{1000}, stored.size() - 6}) {
        Bytes changed = stored;
        changed[at] ^= 0x40;
        const Bytes restored = unscrambled(changed);
        for (size_t i = 0; i < image.size(); ++i) {
            EXPECT_EQ(restored[i] != image[i], i == at || i == at + 1) << "change at " << at << ", byte " << i;
        }
    }
    // A change in a score byte passes the trailer test and alters the restored score.
    Bytes changed = stored;
    // Byte 286 is the second byte of score[0] at 285 to 288; score[1] starts at 289 and keeps its
    // 22.
    changed[286] ^= 0x40;
    writeFileBytes(savePath(), changed);
    resetSavedFields();
    ASSERT_TRUE(loadState());
    EXPECT_NE(game.score[0], 11);
    EXPECT_EQ(game.score[1], 22);
}

// The trailer has four bytes but five stored ones decide it, because the byte before it is the key
// for its first letter.
TEST_F(SaveState, ChangeInTheLastFiveBytesFailsTheTrailerTest) {
    fillState();
    const Bytes stored = scrambled(imageOfState());
    for (size_t back = 1; back <= 5; ++back) {
        Bytes changed = stored;
        changed[changed.size() - back] ^= 0x01;
        writeFileBytes(savePath(), changed);
        resetSavedFields();
        const std::string before = describeState();
        EXPECT_FALSE(loadState()) << "byte " << back << " from the end";
        EXPECT_EQ(describeState(), before);
    }
}

TEST_F(SaveState, SaveBufferReadsAndWrites) {
    uint8_t area[10];
    // The fill pattern makes bytes that were not written recognizable at the end.
    std::memset(area, 0xEE, sizeof area);
    SaveBuffer out{area, sizeof area, false};
    putInt(out, -2);
    // A null source writes zeros, which is how filler gets into an image. After this and the next
    // call 8 of the 10 bytes are used.
    putBytes(out, nullptr, 2);
    const uint8_t two[2] = {7, 8};
    putBytes(out, two, 2);
    EXPECT_FALSE(out.overflow);
    putInt(out, 5);   // only 2 bytes of room left: nothing written
    EXPECT_TRUE(out.overflow);
    const uint8_t expected[10] = {0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 7, 8, 0xEE, 0xEE};
    EXPECT_EQ(0, std::memcmp(area, expected, sizeof area));

    // Limited to 7 bytes: the integer takes 4, the null target skips 1, and bytes 5 and 6 (0 and
    // 7) are left for the next read.
    SaveBuffer in{area, 7, false};
    EXPECT_EQ(getInt(in), -2);
    getBytes(in, nullptr, 1);
    uint8_t target[4] = {1, 2, 3, 4};
    // A short read copies what is there and leaves the rest of the target as it was, so 3 and 4
    // survive. Nothing remains then, and a further getInt gives 0.
    getBytes(in, target, 4);   // only 2 bytes remain
    EXPECT_EQ(target[0], 0);
    EXPECT_EQ(target[1], 7);
    EXPECT_EQ(target[2], 3);
    EXPECT_EQ(target[3], 4);
    EXPECT_EQ(in.remaining, 0u);
    EXPECT_EQ(getInt(in), 0);

    SaveBuffer partial{area + 6, 2, false};
    // An integer cut short is filled up with zero high bytes: 7 and 8 give 7 + 8 * 256 = 2055.
    EXPECT_EQ(getInt(partial), 7 | (8 << 8));
}

// A valid image of a small state: current with 3 entries, all slots empty.
Bytes smallImage() {
    // Sets only the count and leaves the state changed, so the slots must be empty when this is
    // called. The image then has 385 + 44 + 6 + 36 + 4 = 475 bytes.
    replayLog.current.entryCount = 3;
    return imageOfState();
}

// Most cases carry a correct trailer or version on purpose, so that the one property named in the
// case is what the loader has to notice.
TEST_F(SaveState, DamagedFilesAreRefusedAndKeptAside) {
    struct Case {
        const char* name;
        Bytes file;
    };
    Bytes good = smallImage();
    const Bytes goodStored = scrambled(good);
    Bytes wrongTrailer = good;
    wrongTrailer.back() = 'J';
    Bytes wrongVersion = good;
    setLe32(wrongVersion, 77, 111);
    // 77 zero bytes followed by the trailer, which thus stands where the version word would be.
    Bytes onlyTrailer(81, 0);
    std::memcpy(&onlyTrailer[77], "VADI", 4);
    // The first cut gives 304 bytes, ending inside the 385-byte fixed part; the one at 420 ends
    // inside the current record's header, which runs to 429. Both get a valid trailer back, so the
    // trailer test alone cannot refuse them.
    Bytes cutWithTrailer(good.begin(), good.begin() + 300);
    cutWithTrailer.insert(cutWithTrailer.end(), {'V', 'A', 'D', 'I'});
    Bytes cutInBlocks(good.begin(), good.begin() + 420);
    cutInBlocks.insert(cutInBlocks.end(), {'V', 'A', 'D', 'I'});
    // One byte above the maximum, with version and trailer both right, so only its size speaks
    // against it.
    Bytes tooLarge(SaveMaxSize + 1, 0);
    std::memcpy(&tooLarge[tooLarge.size() - 4], "VADI", 4);
    setLe32(tooLarge, 77, 110);
    const Case cases[] = {
        {"80 bytes", scrambled(Bytes(80, 0))},
        {"81 bytes ending in the trailer", scrambled(onlyTrailer)},
        {"empty", Bytes{}},
        {"truncated file", Bytes(goodStored.begin(), goodStored.begin() + 200)},
        {"cut inside the fixed part", scrambled(cutWithTrailer)},
        {"cut inside the replay blocks", scrambled(cutInBlocks)},
        {"wrong trailer", scrambled(wrongTrailer)},
        {"wrong version", scrambled(wrongVersion)},
        {"not scrambled", good},
        {"larger than any valid file", scrambled(tooLarge)},
    };
    for (const Case& c : cases) {
        resetSavedFields();
        // Removed in each round, so that the bad copy found below comes from this case and not
        // from the one before.
        std::filesystem::remove(badPath());
        writeFileBytes(savePath(), c.file);
        const std::string before = describeState();
        EXPECT_FALSE(loadState()) << c.name;
        EXPECT_EQ(describeState(), before) << c.name;
        EXPECT_FALSE(platformFileExists(savePath())) << c.name;
        EXPECT_TRUE(platformFileExists(badPath())) << c.name;
        // The copy holds the file exactly as it was on disk, still scrambled.
        EXPECT_EQ(readFileBytes(badPath()), c.file) << c.name;
    }
    // The unchanged image loads.
    writeFileBytes(savePath(), scrambled(good));
    EXPECT_TRUE(loadState());
}

// Each case starts from the good image and spoils one field. The loader must check everything
// before it stores anything: a bad slot count near the end must not leave keys or board already
// replaced.
TEST_F(SaveState, OutOfRangeValuesAreRefusedWithNothingChanged) {
    fillState();
    const Bytes good = imageOfState();
    const size_t slot0 = 429 + 2 * FilledCurrentCount;
    struct Case {
        const char* name;
        size_t offset;
        int32_t value;
        int width;   // bytes written at offset: 1 or 4
    };
    // Values sit just past their limits, such as 501 entries for a capacity of 500. The huge
    // count, 0x7FFFFFFF, would overflow a signed 32-bit integer when doubled to a byte length, so
    // it must be refused as a count.
    const Case cases[] = {
        {"key left 0", 177, 0, 4},
        {"key up -1", 185, -1, 4},
        {"key action 256", 193, 256, 4},
        {"board kind 21", 197 + 40, 21, 1},
        {"board kind 255", 197, 255, 1},
        {"announced 20", 280, 20, 1},
        {"mode 3", 317, 3, 4},
        {"mode -1", 317, -1, 4},
        {"cursorX 9", 325, 9, 4},
        {"cursorY -1", 329, -1, 4},
        {"selX 9", 341, 9, 4},
        {"selY -7", 345, -7, 4},
        {"cursor style 4", 361, 4, 4},
        {"selection style 4", 365, 4, 4},
        {"tile style 6", 369, 6, 4},
        {"path style -1", 373, -1, 4},
        {"current flag 2", 385, 2, 4},
        {"current count 501", 393, 501, 4},
        {"current count -1", 393, -1, 4},
        {"slot flag 5", slot0, 5, 4},
        {"slot count 501", slot0 + 8, 501, 4},
        {"slot count huge", slot0 + 8, 0x7FFFFFFF, 4},
    };
    for (const Case& c : cases) {
        Bytes image = good;
        if (c.width == 1) image[c.offset] = static_cast<uint8_t>(c.value);
        else setLe32(image, c.offset, c.value);
        resetSavedFields();
        writeFileBytes(savePath(), scrambled(image));
        const std::string before = describeState();
        EXPECT_FALSE(loadState()) << c.name;
        EXPECT_EQ(describeState(), before) << c.name;
        EXPECT_TRUE(platformFileExists(badPath())) << c.name;
    }
    // A nickname without its NUL within the 16 bytes.
    Bytes unterminated = good;
    std::memset(&unterminated[161], 'A', 16);
    // Entries announced but not in the file: in current, and in the last slot, right before the trailer.
    resetSavedFields();
    Bytes small = smallImage();
    // Claims 100 entries, 200 bytes, where only 6 bytes of entries, 36 of slot flags and 4 of
    // trailer follow.
    setLe32(small, 393, 100);
    // Needed because smallImage left its count in the global state; the next image is then set up
    // from start values.
    resetSavedFields();
    replayLog.current.entryCount = 3;
    replayLog.slots[8] = makeRecord(8, 3, 0, "last", 8);
    Bytes lastSlot = imageOfState();
    // The current record ends at 385 + 44 + 6 = 435 and eight empty slots follow, so slot 8 starts
    // at 467. The assertion below confirms this before the count is patched.
    const size_t slot8 = 385 + 44 + 6 + 8 * 4;
    ASSERT_EQ(le32(lastSlot, slot8 + 8), 3);
    setLe32(lastSlot, slot8 + 8, 100);
    for (const Bytes& image : {unterminated, small, lastSlot}) {
        resetSavedFields();
        writeFileBytes(savePath(), scrambled(image));
        const std::string before = describeState();
        EXPECT_FALSE(loadState());
        EXPECT_EQ(describeState(), before);
    }
    // The limits themselves pass.
    Bytes edges = good;
    setLe32(edges, 177, 1);
    setLe32(edges, 193, 255);
    // This cell was empty, so the stored free count of 27 no longer matches the 26 empty cells.
    // The file still loads, because the count is taken from the board.
    edges[197] = 20;
    edges[278] = 19;
    setLe32(edges, 317, 2);
    setLe32(edges, 325, 8);
    setLe32(edges, 369, 5);
    // Fifteen letters and the NUL at 176 fill the 16-byte field completely, the longest nickname
    // that is accepted.
    std::memset(&edges[161], 'B', 15);
    edges[176] = 0;
    writeFileBytes(savePath(), scrambled(edges));
    resetSavedFields();
    ASSERT_TRUE(loadState());
    EXPECT_EQ(keyMap[0], 1);
    EXPECT_EQ(keyMap[4], 255);
    EXPECT_EQ(game.board[0], 20);
    EXPECT_EQ(game.announced[0], 19);
    EXPECT_EQ(game.mode, 2);
    EXPECT_EQ(game.cursorX, 8);
    EXPECT_EQ(visualStyles.tile, 5);
    EXPECT_EQ(std::string(nickname), std::string(15, 'B'));
}

// No file is the normal first start, not a refusal: the load returns false, but no bad copy may
// appear.
TEST_F(SaveState, MissingFileChangesNothing) {
    fillState();
    const std::string before = describeState();
    EXPECT_FALSE(loadState());
    EXPECT_EQ(describeState(), before);
    EXPECT_FALSE(platformFileExists(badPath()));
}

// The copy must outlive the following save, which writes a new sstate.dat and leaves the kept file
// alone.
TEST_F(SaveState, RefusedFileReplacesAnOlderBadCopyAndSurvivesTheNextSave) {
    writeFileBytes(badPath(), Bytes{'o', 'l', 'd'});
    const Bytes damaged = scrambled(Bytes(200, 0x33));
    writeFileBytes(savePath(), damaged);
    EXPECT_FALSE(loadState());
    EXPECT_EQ(readFileBytes(badPath()), damaged);
    fillState();
    saveState();
    EXPECT_EQ(readFileBytes(badPath()), damaged);
    resetSavedFields();
    EXPECT_TRUE(loadState());
    EXPECT_EQ(game.best[2], 56000);
}

TEST_F(SaveState, FailedWriteKeepsThePreviousSave) {
    fillState();
    saveState();
    const Bytes previous = readFileBytes(savePath());
    EXPECT_FALSE(platformFileExists(savePath() + ".tmp"));
    // The temporary file cannot be created (a folder stands in its way): the old save stays whole.
    std::filesystem::create_directory(savePath() + ".tmp");
    // Changes a value in the fixed part and adds a record, so a partly updated file would be
    // noticed in either place.
    game.best[0] = 999999;
    replayLog.slots[1] = makeRecord(1, 50, 0, "new", 9);
    saveState();
    EXPECT_EQ(readFileBytes(savePath()), previous);
    std::filesystem::remove(savePath() + ".tmp");
    resetSavedFields();
    ASSERT_TRUE(loadState());
    EXPECT_EQ(game.best[0], 120);
    EXPECT_EQ(replayLog.slots[1], nullptr);
}

// A flag of 0 is allowed for the current record. It must then be cleared and not keep the 9
// entries and score 77 from before the load.
TEST_F(SaveState, CurrentBlockWithoutRecordRestartsItEmpty) {
    Bytes image = smallImage();
    // Replace current's block (flag 1, 40 bytes, 3 entries) by a flag 0.
    image.erase(image.begin() + 389, image.begin() + 389 + 40 + 6);
    // After removing 46 bytes the slot flags start at 389, directly behind this flag, so the rest
    // of the image still lines up.
    setLe32(image, 385, 0);
    writeFileBytes(savePath(), scrambled(image));
    resetSavedFields();
    replayLog.current.entryCount = 9;
    replayLog.current.score = 77;
    ASSERT_TRUE(loadState());
    EXPECT_EQ(replayLog.current.entryCount, 0);
    EXPECT_EQ(replayLog.current.score, 0);
}

// The text is added to a JSON object that is still open: it begins with a comma and leaves the
// closing brace to the caller.
TEST_F(SaveState, DumpNamesTheSavePath) {
    std::string out = "{\"x\":1";
    appendSaveDump(out);
    EXPECT_EQ(out, "{\"x\":1,\"savePath\":\"" + testDataDir() + "sstate.dat\"");
}

}   // namespace

namespace {

// Counts attempts, not successes: the open step comes first, so a write that fails later at the
// rename is counted too.
int writesStarted = 0;
const char* failingStep = nullptr;

// Fault hook for the platform's writer: 0 lets the step go ahead, an errno value makes it fail. A
// null failingStep lets all steps pass and only counts.
int countWrites(const char* step) {
    if (std::strcmp(step, "open") == 0) ++writesStarted;
    return failingStep && std::strcmp(step, failingStep) == 0 ? EIO : 0;
}

}   // namespace

// The save after each input (the browser's) writes only a state that differs from the last one written,
// retries after a failed write, and leaves the frame's pixels alone whatever screen is showing.
TEST_F(SaveState, SaveIfChangedWritesOnlyWhatIsNew) {
    fillState();
    ASSERT_TRUE(resizeFrameBufferTo(240, 296, -1));
    for (int i = 0; i < 240 * 296; ++i) frameBuffer.pixels[i] = static_cast<uint16_t>(i * 7);
    const std::vector<uint16_t> shown(frameBuffer.pixels, frameBuffer.pixels + 240 * 296);
    writesStarted = 0;
    failingStep = nullptr;
    platformWriteFault = countWrites;
    const struct {
        const char* what;
        void (*change)();
        const char* failing;
        int writes;    // writes started so far
        bool stored;   // the file holds the state
    } steps[] = {
        {"first save", [] {}, nullptr, 1, true},
        {"nothing new", [] {}, nullptr, 1, true},
        {"nickname", [] { std::memcpy(nickname, "Zed", 4); }, nullptr, 2, true},
        {"nothing new again", [] {}, nullptr, 2, true},
        {"slot deleted, write fails",
         [] {
             freeReplay(replayLog.slots[0]);
             replayLog.slots[0] = nullptr;
         },
         "rename", 3, false},
        {"the same state is tried again", [] {}, nullptr, 4, true},
        {"nothing new after the retry", [] {}, nullptr, 4, true},
    };
    for (const auto& step : steps) {
        step.change();
        failingStep = step.failing;
        const bool saved = saveStateIfChanged();
        failingStep = nullptr;
        EXPECT_EQ(saved, step.failing == nullptr) << step.what;
        EXPECT_EQ(writesStarted, step.writes) << step.what;
        if (step.stored) {
            const std::string state = describeState();
            resetSavedFields();
            ASSERT_TRUE(loadState()) << step.what;
            EXPECT_EQ(describeState(), state) << step.what;
        }
    }
    platformWriteFault = nullptr;
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), frameBuffer.pixels));
}

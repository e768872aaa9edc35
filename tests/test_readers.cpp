// SPDX-License-Identifier: GPL-3.0-or-later
// Readers of outside data on hostile input: tables of damaged streams, pictures, save images, script and
// protocol lines, endless files, and the score arithmetic at its limit.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/assets.h"
#include "gfx/image.h"
#include "persist/savestate.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/lines.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the value least significant byte first whatever the byte order of the host: 0x00010002
// becomes 02 00 01 00.
void appendLe32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Overwrites four bytes in place and does no range check, so `at + 4` must not exceed the size of
// the buffer. The value becomes unsigned before it is shifted, so -1 comes out as four bytes of
// 0xFF.
void setLe32(Bytes& b, size_t at, int32_t value) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

// A packed asset: the header declaring `declared` bytes, then the stream as given.
Bytes packed(uint32_t declared, const Bytes& stream) {
    Bytes out;
    // The declared size is not compared with the stream, which lets a test state a size that the
    // stream overruns or never reaches.
    appendLe32(out, declared + PackedSizeBias);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// A packed asset that spells the payload out in literals and ends with the end marker.
Bytes packedLiterals(const Bytes& payload) {
    Bytes out;
    appendLe32(out, static_cast<uint32_t>(payload.size()) + PackedSizeBias);
    // The first byte stands alone, without a tag bit before it, so the payload must hold at least
    // one byte.
    out.push_back(payload[0]);
    size_t tagAt = 0;
    // Eight bits used means that no tag byte has room left, which makes the first call of `bit`
    // open one.
    int used = 8;
    auto bit = [&](int value) {
        if (used == 8) {
            // The tag byte takes its place when its first bit is needed, and the literals it
            // describes follow it. Its index is kept rather than a pointer, because a later
            // push_back can move the buffer.
            tagAt = out.size();
            out.push_back(0);
            used = 0;
        }
        // Bits fill a tag byte from the top, so the first one is 0x80 and the eighth 0x01.
        if (value) out[tagAt] |= static_cast<uint8_t>(0x80 >> used);
        ++used;
    };
    for (size_t i = 1; i < payload.size(); ++i) {
        // A 0 bit announces one literal byte.
        bit(0);
        out.push_back(payload[i]);
    }
    // The bits 1, 1, 0 and a zero byte form the end marker. For a payload of one byte 'A' the
    // stream is 'A', 0xC0, 0x00, the same as the first row of the damaged streams table below.
    bit(1);
    bit(1);
    bit(0);
    out.push_back(0);
    return out;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program of the build with a shell command line; returns its exit status and output.
int runProgram(const std::string& command, std::string* output) {
    output->clear();
    // The redirection is appended to the command, so error messages land in the same text as the
    // normal output and the tests can search both at once.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output->append(chunk, got);
    const int status = pclose(pipe);
    // A program ended by a signal gives -1 instead of an exit status, so a crash cannot pass for
    // an expected refusal with status 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Readers : public ::testing::Test {
protected:
    void SetUp() override { freshStart(); }
    void TearDown() override {
        // The loop takes each slot by reference so that the null is stored in the log itself and
        // no pointer to a freed record stays there for the next test.
        for (ReplayRecord*& slot : replayLog.slots) {
            freeReplay(slot);
            slot = nullptr;
        }
        initReplayLog();
    }
};

TEST_F(Readers, DamagedStreamsAreRefusedWithinTheirBuffers) {
    // `expected` is the result of unpack: the number of bytes written, or -1 for a refused stream.
    struct Case {
        const char* name;
        uint32_t declared;
        Bytes stream;
        long expected;
    };
    // The tag bits can be read off the bytes. 0xC0 begins with 110, which ends the stream when a
    // zero byte follows, while 0x08 in its place makes a match that reaches back further than the
    // single byte written so far. 0x00 begins with a literal bit, and 'B' then has no room in a
    // destination of one byte.
    const Case cases[] = {
        {"end marker right away", 1, {'A', 0xC0, 0x00}, 1},
        {"no bits after the first byte", 1, {'A'}, -1},
        {"empty stream", 4, {}, -1},
        {"literal past the declared size", 1, {'A', 0x00, 'B'}, -1},
        {"short match reaching before the start", 4, {'A', 0xC0, 0x08}, -1},
        {"repeat match before any offset", 8, {'A', 0x80}, -1},
        {"single byte from before the start", 2, {'A', 0xEF}, -1},
        {"gamma number running off the end", 64, {'A', 0xBF, 0xFF, 0xFF}, -1},
        {"endless gamma bits", 64, {'A', 0x95, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}, -1},
    };
    for (const Case& c : cases) {
        // Exactly sized buffers: a step outside either is a fault the sanitizers see.
        const Bytes source = packed(c.declared, c.stream);
        Bytes destination(c.declared);
        EXPECT_EQ(unpack(source.data(), source.size(), destination.data(), destination.size()), c.expected) << c.name;
    }
}

TEST_F(Readers, PicturePayloadsWithImpossibleSizesAreRefused) {
    const std::string folder = testDataDir() + "Sprites/";
    std::filesystem::create_directories(folder);
    // The number in hexadecimal is part of the file name written below, kartfffe.bin. The two must
    // agree, or the refused rows would pass merely because no file was found; the rows that load
    // show that it is found.
    const int number = 0xFFFE;
    auto payload = [](uint32_t w0, uint32_t h0, size_t pixelBytes) {
        Bytes b;
        appendLe32(b, w0);
        appendLe32(b, h0);
        b.resize(b.size() + pixelBytes, 0x55);
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool loads;
    };
    // A 2 x 2 picture needs 4 pixels of two bytes, 8 in all, and bit 16 of the width word adds an
    // alpha plane of one byte per pixel, 12 in all. The height 0x80000000 gives 2 * 2^31 * 2 =
    // 2^33 bytes, which would wrap to 0 in 32 bits and make the 8 bytes present look sufficient.
    const Case cases[] = {
        {"2 x 2 opaque", payload(2, 2, 8), true},
        {"2 x 2 with alpha", payload(0x10002, 2, 12), true},
        {"width 0", payload(0, 2, 8), false},
        {"height 0", payload(2, 0, 8), false},
        {"unknown width bits", payload(0x20002, 2, 8), false},
        {"pixels cut short", payload(2, 2, 7), false},
        {"alpha plane cut short", payload(0x10002, 2, 11), false},
        {"huge height", payload(2, 0x7FFFFFFF, 8), false},
        {"height beyond int32", payload(2, 0x80000000u, 8), false},
        {"size header only", Bytes{2, 0, 0}, false},
    };
    for (const Case& c : cases) {
        // The packing itself is well formed in each row, so a refusal comes from the sizes inside
        // the payload and not from the unpacker.
        writeFile(folder + "kartfffe.bin", packedLiterals(c.bytes));
        Image* image = loadImage(number);
        EXPECT_EQ(image != nullptr, c.loads) << c.name;
        freeImage(image);
    }
    // An empty list at the end shows that neither the loaded pictures nor the refused ones left an
    // entry behind.
    EXPECT_EQ(assetList, nullptr);
}

TEST_F(Readers, EndlessFilesAreNotReadWithoutLimit) {
    // Links to an endless device in the places of the owner file, a loose picture and a script.
    const std::string owner = testDataDir() + "owner.dat";
    ASSERT_EQ(symlink("/dev/zero", owner.c_str()), 0);
    loadOwnerCode();
    std::vector<uint8_t> bytes;
    // symlink_status does not follow links, so this holds only if loadOwnerCode has put a regular
    // file in the place of the link.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(owner)));
    ASSERT_TRUE(platformReadFile(owner, &bytes));
    EXPECT_EQ(bytes.size(), 4u);

    // `bytes` still holds the four owner bytes here, so finding it empty afterwards shows that a
    // failed read also clears old content.
    EXPECT_FALSE(platformReadFile("/dev/zero", &bytes, 1000));
    EXPECT_TRUE(bytes.empty());
    writeFile(testDataDir() + "five", Bytes(5, 1));
    // The limit is inclusive: a file of five bytes is refused at 4 and read at 5.
    EXPECT_FALSE(platformReadFile(testDataDir() + "five", &bytes, 4));
    EXPECT_TRUE(platformReadFile(testDataDir() + "five", &bytes, 5));
    EXPECT_EQ(bytes.size(), 5u);

    std::filesystem::create_directories(testDataDir() + "Sprites");
    ASSERT_EQ(symlink("/dev/zero", (testDataDir() + "Sprites/kartfffe.bin").c_str()), 0);
    EXPECT_EQ(loadImage(0xFFFE), nullptr);

    std::string output;
    const std::string program = std::string(MARBOLO_BINARY_DIR) + "/marbolo-headless";
    EXPECT_EQ(runProgram(program + " --data-dir " + testDataDir() + " --script /dev/zero", &output), 2);
    EXPECT_NE(output.find("cannot read script /dev/zero"), std::string::npos) << output;
}

TEST_F(Readers, SavedValuesOutsideTheirRangesAreRefused) {
    Bytes good(saveImageSize());
    ASSERT_EQ(buildSaveImage(good.data(), good.size()), good.size());
    struct Case {
        const char* name;
        size_t offset;
        int32_t value;
        bool loads;
    };
    // Each row changes one 32-bit field at its byte offset in an otherwise valid image. Scores and
    // flags are checked, but a stored free count is accepted whatever it says, because the count
    // is taken from the board again after loading.
    const Case cases[] = {
        {"score of the lowest int32", 285, INT32_MIN, false},
        {"negative advanced score", 289, -1, false},
        {"negative best", 297, -5, false},
        {"negative extended best", 305, INT32_MIN, false},
        {"game-over flag 2", 333, 2, false},
        {"game-over flag -1", 333, -1, false},
        {"selection flag 2", 337, 2, false},
        {"largest score", 285, INT32_MAX, true},
        {"largest best", 297, INT32_MAX, true},
        {"free count beyond the board", 313, INT32_MAX, true},
        {"negative free count", 313, INT32_MIN, true},
    };
    for (const Case& c : cases) {
        Bytes image = good;
        setLe32(image, c.offset, c.value);
        resetGameState();
        // A 9 x 9 board cannot have this many free cells, so the value survives only if the image
        // was refused before anything was changed.
        game.freeCount = 12345;
        EXPECT_EQ(applySaveImage(image.data(), image.size()), c.loads) << c.name;
        // A refused image changes nothing; an applied one brings back the board's own free count.
        EXPECT_EQ(game.freeCount, c.loads ? emptyCells() : 12345) << c.name;
    }
}

TEST_F(Readers, ScoresStayWithinInt32AtTheLimit) {
    rulesStart(true);
    setBoard({"11111....", ".........", ".........", ".........", ".........", ".........", ".........", ".........",
              "........."});
    currentScore() = INT32_MAX - 2;
    EXPECT_TRUE(resolveLine(2, 0));
    EXPECT_EQ(currentScore(), INT32_MAX);
    EXPECT_EQ(game.freeCount, CellCount);
    // A free count at the limit does not wrap when a cell empties.
    game.board[0] = 1;
    game.freeCount = INT32_MAX;
    clearCell(0, 0, nullptr);
    EXPECT_EQ(game.freeCount, INT32_MAX);
}

TEST_F(Readers, ScriptNumbersOutOfRangeAreRefusedByLine) {
    struct Case {
        const char* line;
        bool accepted;
    };
    const Case cases[] = {
        {"wait 9223372036854775807", false},
        {"wait 100000001", false},
        {"wait 100000000", true},
        {"wait -1", false},
        {"wait 12x", false},
        {"wait ", false},
        {"tap 65536 0", false},
        {"tap 0 65535", true},
        {"tap -1 5", false},
        {"popup 2147483648", false},
        {"popup -2147483648", true},
        {"popup 99999999999999999999", false},
        {"key 256", false},
        {"key 255", true},
        {"key f99999999999999999999", false},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::string script = "wait 1\n" + std::string(c.line) + "\n";
        EXPECT_EQ(headlessLoadScript(script, &error), c.accepted) << c.line;
        if (!c.accepted) {
            EXPECT_NE(error.find("script line 2: "), std::string::npos) << c.line << ": " << error;
        }
    }
    // The program refuses such a script with a message naming the line and the exit status 2.
    const std::string script = testDataDir() + "bad.script";
    writeFile(script, Bytes{'w', 'a', 'i', 't', ' ', '1', '\n', 'w', 'a', 'i', 't', ' ', '9', '9', '9', '9', '9',
                            '9', '9', '9', '9', '9', '9', '9',  '9', '9', '9', '9', '9', '9', '9', '9', '\n'});
    std::string output;
    const std::string program = std::string(MARBOLO_BINARY_DIR) + "/marbolo-headless";
    EXPECT_EQ(runProgram(program + " --data-dir " + testDataDir() + " --script " + script, &output), 2);
    EXPECT_NE(output.find("script line 2"), std::string::npos) << output;
}

TEST_F(Readers, SimAnswersALineTooLongAndGoesOn) {
    const std::string input = testDataDir() + "input.txt";
    {
        std::ofstream out(input, std::ios::binary);
        out << "new 0 5\n"
            << std::string(200000, '7') << "\n"
            << "score 2147483647\nstate\n";
    }
    std::string output;
    const std::string program = std::string(MARBOLO_BINARY_DIR) + "/marbolo-sim";
    EXPECT_EQ(runProgram(program + " < " + input, &output), 0);
    std::vector<std::string> replies;
    size_t start = 0;
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        replies.push_back(output.substr(start, end - start));
    ASSERT_EQ(replies.size(), 4u) << output;
    EXPECT_EQ(replies[1], "{\"ok\":false,\"error\":\"line too long\"}");
    EXPECT_NE(replies[3].find("\"ok\":true"), std::string::npos) << replies[3];
}

}   // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The picture tool marbolo-kart, run as a program: round trips through its commands and its refusals.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/assets.h"
#include "resources/resources.h"
#include "support/test_support.h"

namespace {

// Built on the first call and kept, so the returned reference stays valid for the whole run.
const std::string& toolPath() {
    static const std::string path = std::string(MARBOLO_BINARY_DIR) + "/marbolo-kart";
    return path;
}

// What one run left behind: its exit code, or -1 if it did not exit normally, and the full text of
// both output streams.
struct RunResult {
    int status;
    std::string out;
    std::string err;
};

// Runs the tool through the shell and waits for it. The arguments are pasted in as they are, so
// callers put their paths in single quotes. Both output files lie in the test's data folder and
// are overwritten by each run, so results must be read before the next one, as is done here.
RunResult runTool(const std::string& arguments) {
    const std::string dir = testDataDir();
    std::string command = "'" + toolPath() + "' " + arguments + " >'" + dir + "stdout.txt' 2>'" + dir + "stderr.txt'";
    int raw = std::system(command.c_str());
    RunResult r;
    // std::system returns a wait status, not the exit code; the code may be taken out only after
    // WIFEXITED has confirmed a normal exit.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readTextFile(dir + "stdout.txt");
    r.err = readTextFile(dir + "stderr.txt");
    return r;
}

// A file that can't be opened reads as empty, so callers check sizes or contents afterwards.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates no folders: the target folder must exist already.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Finds the picture in the resource table and unpacks it without the asset store. The result is
// empty when the picture is not built in or when unpacking does not give the declared size.
std::vector<uint8_t> builtInPayload(int number) {
    for (int i = 0; i < resourceCount; ++i) {
        const ResourceEntry& r = resourceTable[i];
        if (r.type != ResourceTypeKart || r.number != number) continue;
        // The stored word is the size plus the bias; the last byte is widened before its shift to
        // keep the sum unsigned.
        uint32_t size = (r.bytes[0] | r.bytes[1] << 8 | r.bytes[2] << 16 | static_cast<uint32_t>(r.bytes[3]) << 24) -
                        PackedSizeBias;
        std::vector<uint8_t> out(size);
        if (unpack(r.bytes, r.size, out.data(), out.size()) != static_cast<long>(size)) return {};
        return out;
    }
    return {};
}

class KartTool : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so no test tries to start a
        // missing program.
        if (!std::filesystem::exists(toolPath())) GTEST_SKIP() << "marbolo-kart is not built";
        freshStart();
    }
};

}   // namespace

TEST_F(KartTool, PackAndUnpackRoundTrip) {
    const std::string dir = testDataDir();
    std::vector<uint8_t> raw;
    // Runs of slowly changing values broken by an odd byte at each seventh place, which mixes
    // matches with literals. At i = 700 the byte is 9100 mod 256 = 140 among neighbours of 7.
    for (int i = 0; i < 5000; ++i) raw.push_back(static_cast<uint8_t>(i % 7 == 0 ? i * 13 : i / 100));
    writeBytes(dir + "raw.dat", raw);
    ASSERT_EQ(runTool("pack '" + dir + "raw.dat' '" + dir + "packed.bin'").status, 0);
    std::vector<uint8_t> packed = readBytes(dir + "packed.bin");
    ASSERT_GE(packed.size(), 5u);
    std::vector<uint8_t> direct(raw.size());
    // Checks the tool's packer against the game's own decoder. The buffer has exactly the original
    // size, so one byte too many would be refused.
    EXPECT_EQ(unpack(packed.data(), packed.size(), direct.data(), direct.size()), static_cast<long>(raw.size()));
    EXPECT_EQ(direct, raw);
    ASSERT_EQ(runTool("unpack '" + dir + "packed.bin' '" + dir + "back.dat'").status, 0);
    EXPECT_EQ(readBytes(dir + "back.dat"), raw);
}

// Decoding a built-in picture to PNG and encoding it again gives back the very same payload, with and
// without an alpha plane (the colour key becomes transparency and back).
TEST_F(KartTool, DecodeThenEncodeGivesThePictureBack) {
    const std::string dir = testDataDir();
    // The flag goes to encode only and must agree with the picture, because it decides whether an
    // alpha plane is written to the payload.
    const struct {
        int number;
        const char* flag;
    } cases[] = {{98, " --alpha"}, {2, " --alpha"}, {17, ""}, {96, ""}};
    for (const auto& c : cases) {
        std::vector<uint8_t> payload = builtInPayload(c.number);
        if (payload.empty()) GTEST_SKIP() << "no built-in pictures in this build";
        std::string png = dir + "p" + std::to_string(c.number) + ".png";
        std::string bin = dir + "p" + std::to_string(c.number) + ".bin";
        ASSERT_EQ(runTool("decode --number " + std::to_string(c.number) + " '" + png + "'").status, 0) << c.number;
        ASSERT_EQ(runTool("encode '" + png + "' '" + bin + "'" + c.flag).status, 0) << c.number;
        std::vector<uint8_t> packed = readBytes(bin);
        std::vector<uint8_t> out(payload.size());
        // The unpacked payloads are compared, not the packed bytes, so a different but equal
        // packing would pass.
        ASSERT_EQ(unpack(packed.data(), packed.size(), out.data(), out.size()), static_cast<long>(payload.size()))
            << c.number;
        EXPECT_TRUE(out == payload) << "picture " << c.number;
        // Decodes the newly encoded file, by path and not by number, and expects the same PNG byte
        // for byte.
        ASSERT_EQ(runTool("decode '" + bin + "' '" + png + ".again.png'").status, 0) << c.number;
        EXPECT_EQ(readBytes(png + ".again.png"), readBytes(png)) << c.number;
    }
}

TEST_F(KartTool, ListAndSheetCoverTheCatalogue) {
    if (builtInPayload(2).empty()) GTEST_SKIP() << "no built-in pictures in this build";
    RunResult list = runTool("list");
    ASSERT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("    96    240 x 240     no"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("    48    192 x 24      yes"), std::string::npos) << list.out;
    const std::string sheet = testDataDir() + "sheet.png";
    ASSERT_EQ(runTool("sheet '" + sheet + "'").status, 0);
    std::vector<uint8_t> png = readBytes(sheet);
    ASSERT_GT(png.size(), 8u);
    // A PNG file opens with an 8-byte signature whose second to fourth bytes are these letters.
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
}

// Bad input: a non-zero exit and exactly one line on stderr, never a crash.
TEST_F(KartTool, BadInputGivesOneLineAndAFailingExit) {
    const std::string dir = testDataDir();
    writeBytes(dir + "empty.dat", {});
    // Declares 4 bytes, 0x61 - 0x5D. After 'x' the tag byte 0xFF asks for the single byte 15 back
    // when only one has been written.
    writeBytes(dir + "garbage.bin", {0x61, 0x7D, 0x9A, 0x94, 'x', 0xFF, 0xFF, 0xFF});
    // The top header byte is 0xA0 instead of 0x94, which declares 0x0C000000 bytes, or 192 MiB.
    std::vector<uint8_t> huge = {0x5D, 0x7D, 0x9A, 0xA0, 'x', 0, 0, 0};
    writeBytes(dir + "huge.bin", huge);
    writeBytes(dir + "notpng.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    // A valid stream whose payload is not a picture (4 bytes: shorter than a picture header).
    writeBytes(dir + "tiny.dat", {1, 2, 3, 4});
    // Packing has to succeed, so that decoding tiny.bin below fails on the payload and not on the
    // stream.
    ASSERT_EQ(runTool("pack '" + dir + "tiny.dat' '" + dir + "tiny.bin'").status, 0);
    const std::string cases[] = {
        "unpack '" + dir + "missing.bin' '" + dir + "out.dat'",
        "unpack '" + dir + "garbage.bin' '" + dir + "out.dat'",
        "unpack '" + dir + "huge.bin' '" + dir + "out.dat'",
        "pack '" + dir + "empty.dat' '" + dir + "out.bin'",
        "encode '" + dir + "notpng.png' '" + dir + "out.bin'",
        "decode '" + dir + "garbage.bin' '" + dir + "out.png'",
        "decode '" + dir + "tiny.bin' '" + dir + "out.png'",
        "decode --number 4 '" + dir + "out.png'",
        "decode --number x12 '" + dir + "out.png'",
        "pack '" + dir + "tiny.dat' '" + dir + "no/such/folder/out.bin'",
    };
    for (const std::string& arguments : cases) {
        RunResult r = runTool(arguments);
        EXPECT_EQ(r.status, 1) << arguments;
        // rfind with start 0 finds the prefix only at the very beginning, so this is a starts-with
        // test.
        EXPECT_EQ(r.err.rfind("marbolo-kart: ", 0), 0u) << arguments << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << arguments << ": " << r.err;
    }
    // An unknown command is a usage error with exit code 2, kept apart from the 1 for bad input.
    RunResult usage = runTool("frobnicate");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("usage:"), std::string::npos);
}

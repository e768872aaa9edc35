// SPDX-License-Identifier: GPL-3.0-or-later
// The artwork and sound baker: every picture's geometry and transparency, the WAVE cues, determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char* const bakeTool = MARBOLO_BINARY_DIR "/tools/bake/marbolo-bake";

struct PictureCase {
    int number;
    int width;
    int height;
    bool hasAlpha;
    bool keyed;   // without alpha and expected to hold transparent (colour key) pixels
};

const PictureCase pictureCases[] = {
    {2, 28, 28, true, false},   {7, 144, 78, true, false},   {8, 500, 21, true, false},    {16, 28, 112, true, false},
    {17, 24, 96, false, true},  {18, 24, 144, false, false}, {19, 24, 96, false, true},    {20, 20, 120, false, false},
    {21, 20, 80, false, true},  {22, 17, 102, false, false}, {23, 17, 68, false, true},    {32, 24, 480, true, false},
    {33, 20, 400, true, false}, {34, 17, 340, true, false},  {48, 192, 24, true, false},   {80, 108, 75, true, false},
    {81, 30, 24, true, false},  {82, 30, 24, true, false},   {96, 240, 240, false, false}, {97, 94, 66, true, false},
    {98, 96, 72, true, false},
};

struct CueCase {
    const char* name;
    int milliseconds;
};

const CueCase cueCases[] = {
    {"BALLSELECT", 127}, {"ERROR", 374}, {"BALLMOVE", 1012}, {"PLACEBALL", 445}, {"BALLDROP", 478},
    {"GAMEOVER", 866},   {"LINE", 621},  {"GRANADE", 1044},  {"PAINT", 317},     {"MULTI", 414},
};

const int largeGlyphEnds[38] = {0,   15,  28,  41,  56,  67,  79,  94,  108, 118, 129, 143, 154,
                                171, 185, 201, 213, 229, 243, 257, 270, 284, 297, 317, 331, 344,
                                356, 369, 381, 394, 405, 419, 431, 443, 455, 468, 480, 489};

std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

int runBaker(const std::string& arguments) {
    std::string command = std::string("\"") + bakeTool + "\" " + arguments + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One baked folder shared by the tests of this program.
class BakeTest : public ::testing::Test {
protected:
    static fs::path out;
    static void SetUpTestSuite() {
        out = fs::temp_directory_path() / ("marbolo-bake-test-" + std::to_string(getpid()));
        fs::remove_all(out);
        fs::create_directories(out / "a");
        fs::create_directories(out / "b");
        ASSERT_TRUE(fs::exists(bakeTool)) << "build the marbolo-bake target first";
        ASSERT_EQ(runBaker((out / "a").string()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(out); }
    static std::vector<uint8_t> picture(int number) {
        return readBytes(out / "a" / ("kart_" + std::to_string(number) + ".bin"));
    }
};

fs::path BakeTest::out;

TEST_F(BakeTest, EveryPictureHasItsCatalogueGeometryAndAlphaFlag) {
    for (const PictureCase& c : pictureCases) {
        SCOPED_TRACE(c.number);
        std::vector<uint8_t> b = picture(c.number);
        ASSERT_GE(b.size(), 8u);
        EXPECT_EQ(u32(b, 0), static_cast<uint32_t>(c.width) | (c.hasAlpha ? 0x10000u : 0u));
        EXPECT_EQ(u32(b, 4), static_cast<uint32_t>(c.height));
        size_t pixels = static_cast<size_t>(c.width) * c.height;
        EXPECT_EQ(b.size(), 8 + pixels * 2 + (c.hasAlpha ? pixels : 0));
    }
}

TEST_F(BakeTest, ColourKeyOnlyWhereTransparencyIsMeant) {
    // Keyed pictures hold both transparent and drawn pixels; opaque pictures (tiles drawn without
    // a key test, the title background) must never hold the key colour.
    for (const PictureCase& c : pictureCases) {
        if (c.hasAlpha) continue;
        SCOPED_TRACE(c.number);
        std::vector<uint8_t> b = picture(c.number);
        size_t pixels = static_cast<size_t>(c.width) * c.height, keys = 0;
        for (size_t i = 0; i < pixels; i++) keys += u16(b, 8 + 2 * i) == 0xF81F;
        if (c.keyed) {
            EXPECT_GT(keys, 0u);
            EXPECT_LT(keys, pixels);
        } else {
            EXPECT_EQ(keys, 0u);
        }
    }
}

TEST_F(BakeTest, TitleBackgroundMeetsTheScreenColourAtItsBorders) {
    // The title fills the screen with 0x0339 before the 240 x 240 background, so on wider or
    // taller screens the picture's outermost pixels must be exactly that colour.
    std::vector<uint8_t> b = picture(96);
    for (int i = 0; i < 240; i++) {
        for (int at : {i, 239 * 240 + i, i * 240, i * 240 + 239})
            EXPECT_EQ(u16(b, 8 + 2 * static_cast<size_t>(at)), 0x0339);
    }
}

TEST_F(BakeTest, TransparentPixelsOfAlphaPicturesAreBlack) {
    // The additive glow ignores alpha, so fully transparent pixels must add nothing.
    for (const PictureCase& c : pictureCases) {
        if (!c.hasAlpha) continue;
        SCOPED_TRACE(c.number);
        std::vector<uint8_t> b = picture(c.number);
        size_t pixels = static_cast<size_t>(c.width) * c.height, opaque = 0;
        for (size_t i = 0; i < pixels; i++) {
            uint8_t a = b[8 + pixels * 2 + i];
            if (a == 0) {
                EXPECT_EQ(u16(b, 8 + 2 * i), 0) << "pixel " << i;
            }
            opaque += a > 200;
        }
        EXPECT_GT(opaque, 0u);
    }
}

TEST_F(BakeTest, EveryBallAndGlyphHasInkInItsOwnCell) {
    struct Sheet {
        int number, cell;
    };
    for (Sheet s : {Sheet{32, 24}, Sheet{33, 20}, Sheet{34, 17}}) {
        std::vector<uint8_t> b = picture(s.number);
        size_t alphaAt = 8 + static_cast<size_t>(s.cell) * s.cell * 20 * 2;
        for (int kind = 0; kind < 20; kind++) {
            int centre = kind * s.cell + s.cell / 2;
            EXPECT_EQ(b[alphaAt + static_cast<size_t>(centre) * s.cell + s.cell / 2], 255)
                << "sheet " << s.number << " row " << kind;
        }
    }
    // Large font: 37 glyphs with ink in their own columns, rows 19 and 20 and the columns after
    // the last glyph left empty.
    std::vector<uint8_t> font = picture(8);
    size_t alphaAt = 8 + 500 * 21 * 2;
    auto alpha = [&](int x, int y) { return font[alphaAt + static_cast<size_t>(y) * 500 + x]; };
    for (int g = 0; g < 37; g++) {
        int ink = 0;
        for (int x = largeGlyphEnds[g]; x < largeGlyphEnds[g + 1]; x++)
            for (int y = 0; y < 19; y++) ink += alpha(x, y) > 128;
        EXPECT_GT(ink, 20) << "glyph " << g;
    }
    for (int x = 0; x < 500; x++) {
        EXPECT_EQ(alpha(x, 19), 0);
        EXPECT_EQ(alpha(x, 20), 0);
        if (x >= 489) {
            for (int y = 0; y < 21; y++) EXPECT_EQ(alpha(x, y), 0);
        }
    }
    // Small font: the space cell is empty, every printable character has ink.
    std::vector<uint8_t> small = picture(7);
    size_t smallAlpha = 8 + 144 * 78 * 2;
    for (int c = 32; c < 127; c++) {
        int ink = 0;
        for (int y = 0; y < 13; y++)
            for (int x = 0; x < 9; x++)
                ink += small[smallAlpha + static_cast<size_t>(((c - 32) / 16) * 13 + y) * 144 + (c & 15) * 9 + x] > 200;
        if (c == 32) {
            EXPECT_EQ(ink, 0);
        } else {
            EXPECT_GT(ink, 0) << "character " << c;
        }
    }
}

TEST_F(BakeTest, CuesAreEightKilohertzMonoSixteenBitOfTheirLength) {
    for (const CueCase& c : cueCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = readBytes(out / "a" / (std::string(c.name) + ".wav"));
        uint32_t dataBytes = static_cast<uint32_t>(c.milliseconds) * 8 * 2;
        ASSERT_EQ(b.size(), 44u + dataBytes);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
        EXPECT_EQ(u32(b, 4), 36 + dataBytes);
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(u32(b, 16), 16u);
        EXPECT_EQ(u16(b, 20), 1);       // PCM
        EXPECT_EQ(u16(b, 22), 1);       // mono
        EXPECT_EQ(u32(b, 24), 8000u);   // samples per second
        EXPECT_EQ(u32(b, 28), 16000u);
        EXPECT_EQ(u16(b, 32), 2);
        EXPECT_EQ(u16(b, 34), 16);
        EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
        EXPECT_EQ(u32(b, 40), dataBytes);
        int peak = 0;
        for (size_t i = 44; i + 1 < b.size(); i += 2) peak = std::max(peak, std::abs(static_cast<int16_t>(u16(b, i))));
        EXPECT_GT(peak, 4000);                                                  // audible, not silence
        EXPECT_LT(std::abs(static_cast<int16_t>(u16(b, b.size() - 2))), 200);   // ends without a click
    }
}

TEST_F(BakeTest, OutputIsByteForByteRepeatable) {
    ASSERT_EQ(runBaker((out / "b").string()), 0);
    int files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(out / "a")) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(readBytes(entry.path()), readBytes(out / "b" / entry.path().filename()));
        files++;
    }
    EXPECT_EQ(files, 21 + 10);
}

TEST_F(BakeTest, BadArgumentsAndUnwritableFolderFail) {
    EXPECT_NE(runBaker(""), 0);
    EXPECT_NE(runBaker("--preview"), 0);
    EXPECT_NE(runBaker((out / "missing-folder").string()), 0);
}

}   // namespace

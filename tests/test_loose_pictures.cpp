// SPDX-License-Identifier: GPL-3.0-or-later
// Re-skinning: loose picture files in the data folder take the place of the built-in pictures of the same
// number, and a bad loose file is passed over for the built-in one, never fatal.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/assets.h"
#include "gfx/image.h"
#include "platform/headless/headless.h"
#include "resources/resources.h"
#include "support/test_support.h"

namespace {

const std::string kartTool = std::string(MARBOLO_BINARY_DIR) + "/marbolo-kart";

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void putWord(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An unpacked picture of one colour (and a fully opaque alpha plane when asked for).
std::vector<uint8_t> solidPicture(int width, int height, bool alpha, uint16_t colour) {
    std::vector<uint8_t> raw;
    putWord(&raw, static_cast<uint32_t>(width) | (alpha ? 0x10000u : 0u));
    putWord(&raw, static_cast<uint32_t>(height));
    for (int i = 0; i < width * height; ++i) {
        raw.push_back(static_cast<uint8_t>(colour & 0xFF));
        raw.push_back(static_cast<uint8_t>(colour >> 8));
    }
    if (alpha) raw.insert(raw.end(), static_cast<size_t>(width) * height, 0xFF);
    return raw;
}

// Packs bytes into an asset file with marbolo-kart, as a player re-skinning the game would.
std::vector<uint8_t> packed(const std::vector<uint8_t>& raw) {
    const std::string in = testDataDir() + "raw.bin";
    const std::string out = testDataDir() + "packed.bin";
    writeFile(in, raw);
    const std::string command = "'" + kartTool + "' pack '" + in + "' '" + out + "' > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string text = readTextFile(out);
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint16_t> pixelsOf(int number) {
    Image* image = loadImage(number);
    if (!image) return {};
    std::vector<uint16_t> pixels(image->pixels, image->pixels + image->width * image->height);
    freeImage(image);
    return pixels;
}

class LoosePictures : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kartTool.c_str(), X_OK) != 0) GTEST_SKIP() << "marbolo-kart is not built";
        freshStart();
        builtIn = pixelsOf(48);
        if (builtIn.empty()) GTEST_SKIP() << "no built-in pictures in this build";
    }
    std::vector<uint16_t> builtIn;   // the explosion strip, 192 x 24 with alpha
};

TEST_F(LoosePictures, ALooseFileReplacesTheBuiltInPicture) {
    writeFile(testDataDir() + "Sprites/kart0030.bin", packed(solidPicture(192, 24, true, 0x07E0)));
    const std::vector<uint16_t> pixels = pixelsOf(48);
    ASSERT_EQ(pixels.size(), builtIn.size());
    EXPECT_EQ(pixels, std::vector<uint16_t>(pixels.size(), 0x07E0));
    EXPECT_TRUE(headlessNotices().empty());
    // Gone again, the built-in one is back.
    std::filesystem::remove(testDataDir() + "Sprites/kart0030.bin");
    EXPECT_EQ(pixelsOf(48), builtIn);
}

TEST_F(LoosePictures, ABadLooseFileIsPassedOverForTheBuiltInOne) {
    const std::vector<uint8_t> good = packed(solidPicture(192, 24, true, 0x07E0));
    const std::vector<uint8_t> raw = solidPicture(192, 24, true, 0x07E0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"not a packed file at all", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
        {"empty", {}},
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"a picture of another size", packed(solidPicture(24, 24, true, 0x07E0))},
        {"the right size without its alpha plane", packed(solidPicture(192, 24, false, 0x07E0))},
        {"a header that promises more pixels than follow",
         packed(std::vector<uint8_t>(raw.begin(), raw.begin() + 2000))},
    };
    for (const Case& c : cases) {
        writeFile(testDataDir() + "Extra/kart0030.bin", c.bytes);
        EXPECT_EQ(pixelsOf(48), builtIn) << c.what;
        EXPECT_TRUE(headlessNotices().empty()) << c.what;
        EXPECT_EQ(assetList, nullptr) << c.what << ": nothing left on the asset list";
    }
}

TEST_F(LoosePictures, TheGameScreenIsDrawnWithTheLooseTiles) {
    // Blue board tiles for every cell size; the board is drawn with them.
    const int tileSheets[][2] = {{0x12, 24}, {0x14, 20}, {0x16, 17}};
    for (const auto& sheet : tileSheets) {
        char name[32];
        std::snprintf(name, sizeof name, "Levels/kart%04x.bin", sheet[0]);
        writeFile(testDataDir() + name, packed(solidPicture(sheet[1], sheet[1] * 6, false, 0x001F)));
    }
    ASSERT_EQ(runScript("wait 5\nkey enter\nwait 5\nsoft right\nwait 60\nquit\n"), 0);
    int width = 0, height = 0;
    const std::vector<uint16_t>& frame = headlessLastFrame(&width, &height);
    long blue = 0;
    for (uint16_t p : frame) blue += p == 0x001F;
    // The 9 x 9 board of 24-pixel cells, less the balls on it.
    EXPECT_GT(blue, 81L * 24 * 24 / 2);
}

}   // namespace

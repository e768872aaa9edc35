// SPDX-License-Identifier: GPL-3.0-or-later
// marbolo-kart: packs, unpacks, encodes, decodes, lists and reviews the game's compressed pictures.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/assets.h"
#include "resources/resources.h"
#include "tools/kart/packer.h"

namespace {

// Command-line tool that converts between PNG files, raw bytes and compressed picture assets.
// Encoding goes from PNG to Rgba, to Picture (RGB565 with an optional alpha plane), to a payload
// with an 8-byte header, and then through packAsset; decoding takes the same steps backwards.
// Built-in pictures from resourceTable join the decoding path as if they had been read from a
// file. Any step may stop the work by throwing Failure, which main turns into a message and exit
// code 1. This constant is the RGB565 value that marks a transparent pixel in pictures without an
// alpha plane.
constexpr uint16_t ColourKey = 0xF81F;

// Holds width * height RGB565 pixels, row by row. The alpha vector has one byte per pixel when
// hasAlpha is set and is empty otherwise, so it must not be indexed without testing the flag.
struct Picture {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    std::vector<uint16_t> pixels;
    std::vector<uint8_t> alpha;
};

// Every failure ends up here: one line on stderr, then a non-zero exit from main.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

// An empty file is no error here and gives an empty vector; unpackBytes and packAsset refuse it
// later.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("cannot read " + path);
    return bytes;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Writing to a stream that did not open also leaves it not good, so this one test covers a
    // failed open too.
    if (!out.good()) fail("cannot write " + path);
}

// Little-endian whatever the host's byte order: 01 02 00 00 gives 0x201. The casts come before the
// shifts because a byte of 128 or more shifted by 24 would not fit an int. The caller must have
// checked that four bytes are there.
uint32_t readWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The counterpart of readWord: lowest byte first.
void putWord(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Takes a whole asset, size word included, and returns exactly as many bytes as that word
// declares, or fails. The text in what only names the source in messages.
std::vector<uint8_t> unpackBytes(const std::vector<uint8_t>& packed, const std::string& what) {
    // Four bytes of size word and at least one byte of stream.
    if (packed.size() < 5) fail(what + ": too short to be a compressed asset");
    // Unsigned on purpose: a word below the bias wraps round to a large number instead of going
    // negative. The limit has to be tested before the buffer is allocated, since the size comes
    // straight from the input.
    uint32_t size = readWord(packed.data()) - PackedSizeBias;
    if (size == 0 || size > MaxUnpackedSize) fail(what + ": implausible unpacked size " + std::to_string(size));
    std::vector<uint8_t> out(size);
    long written = unpack(packed.data(), packed.size(), out.data(), out.size());
    if (written < 0) fail(what + ": malformed compressed stream");
    // A stream that ends early is well-formed but would leave the rest of the buffer as zeros, so
    // it is refused as well.
    if (static_cast<uint32_t>(written) != size) {
        fail(what + ": stream gives " + std::to_string(written) + " bytes, header declares " + std::to_string(size));
    }
    return out;
}

Picture parsePicture(const std::vector<uint8_t>& payload, const std::string& what) {
    if (payload.size() < 8) fail(what + ": picture payload shorter than its 8-byte header");
    uint32_t word0 = readWord(payload.data());
    Picture p;
    p.width = static_cast<int>(word0 & 0xFFFF);
    p.hasAlpha = (word0 >> 16) & 1;
    uint32_t height = readWord(payload.data() + 4);
    if (word0 >> 17) fail(what + ": reserved bits set in the picture header");
    if (p.width == 0 || height == 0 || height > 0xFFFF) fail(what + ": bad picture size");
    p.height = static_cast<int>(height);
    size_t count = static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
    size_t needed = 8 + 2 * count + (p.hasAlpha ? count : 0);
    if (payload.size() < needed) fail(what + ": picture payload shorter than its pixels");
    p.pixels.resize(count);
    for (size_t i = 0; i < count; ++i)
        p.pixels[i] = static_cast<uint16_t>(payload[8 + 2 * i] | payload[9 + 2 * i] << 8);
    if (p.hasAlpha) p.alpha.assign(payload.begin() + 8 + 2 * count, payload.begin() + needed);
    return p;
}

// Writes the layout parsePicture reads. The width must fit 16 bits, or it would run into the alpha
// flag; readPng ensures this for encoded files.
std::vector<uint8_t> picturePayload(const Picture& p) {
    std::vector<uint8_t> out;
    putWord(&out, static_cast<uint32_t>(p.width) | (p.hasAlpha ? 1u << 16 : 0));
    putWord(&out, static_cast<uint32_t>(p.height));
    for (uint16_t v : p.pixels) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    if (p.hasAlpha) out.insert(out.end(), p.alpha.begin(), p.alpha.end());
    return out;
}

// Returns the first matching entry of the table, or null when there is none. The entry still
// belongs to the table.
const ResourceEntry* builtInPicture(int number) {
    for (int i = 0; i < resourceCount; ++i) {
        if (resourceTable[i].type == ResourceTypeKart && resourceTable[i].number == number) return &resourceTable[i];
    }
    return nullptr;
}

// Goes through the same checks as a file, so a damaged built-in picture fails with its number in
// the message.
Picture builtIn(const ResourceEntry& r) {
    std::string what = "picture " + std::to_string(r.number);
    return parsePicture(unpackBytes(std::vector<uint8_t>(r.bytes, r.bytes + r.size), what), what);
}

// RGBA, 8 bits a channel, row-major.
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
};

Rgba readPng(const std::string& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // Reads only the PNG's header, so the size can be judged before any pixel memory is allocated.
    if (!png_image_begin_read_from_file(&image, path.c_str())) fail(path + ": " + image.message);
    if (image.width == 0 || image.height == 0 || image.width > 0xFFFF || image.height > 0xFFFF ||
        static_cast<uint64_t>(image.width) * image.height * 3 + 8 > MaxUnpackedSize) {
        // fail throws, so libpng's reading state has to be released first.
        png_image_free(&image);
        fail(path + ": picture too large");
    }
    // Makes libpng convert whatever the file holds to four 8-bit channels, so the rest of the tool
    // handles a single layout.
    image.format = PNG_FORMAT_RGBA;
    Rgba out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.bytes.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        fail(path + ": " + message);
    }
    return out;
}

void writePng(const std::string& path, const Rgba& picture) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, path.c_str(), 0, picture.bytes.data(), 0, nullptr)) {
        fail(path + ": " + image.message);
    }
}

// Adding 127 before dividing by 255 rounds to the nearest step instead of down: red 7 gives (217 +
// 127) / 255 = 1, where a plain shift would give 0.
uint16_t toRgb565(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint16_t>(((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 | ((b * 31 + 127) / 255));
}

void fromRgb565(uint16_t v, uint8_t* rgb) {
    uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    // The top bits are repeated in the low ones so that the range is filled: 31 becomes 248 | 7 =
    // 255 and 0 stays 0. toRgb565 brings each result back to the same value, so decoding and
    // encoding again does not shift colours.
    rgb[0] = static_cast<uint8_t>(r << 3 | r >> 2);
    rgb[1] = static_cast<uint8_t>(g << 2 | g >> 4);
    rgb[2] = static_cast<uint8_t>(b << 3 | b >> 2);
}

// Without an alpha plane only alpha 0 counts as transparent; any other alpha becomes fully opaque.
// With one, alpha is copied as it is and the colour key has no special meaning.
Picture fromRgba(const Rgba& in, bool withAlpha) {
    Picture p;
    p.width = in.width;
    p.height = in.height;
    p.hasAlpha = withAlpha;
    size_t count = static_cast<size_t>(in.width) * static_cast<size_t>(in.height);
    p.pixels.resize(count);
    if (withAlpha) p.alpha.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* px = &in.bytes[4 * i];
        uint16_t v = toRgb565(px[0], px[1], px[2]);
        if (withAlpha) {
            p.alpha[i] = px[3];
        } else if (px[3] == 0) {
            v = ColourKey;
        } else if (v == ColourKey) {
            // 0xF81F becomes 0xF83F, one green step away.
            v = ColourKey | 0x0020;   // a visible pixel must not turn transparent: nudge its green
        }
        p.pixels[i] = v;
    }
    return p;
}

Rgba toRgba(const Picture& p) {
    Rgba out;
    out.width = p.width;
    out.height = p.height;
    size_t count = p.pixels.size();
    out.bytes.resize(4 * count);
    for (size_t i = 0; i < count; ++i) {
        fromRgb565(p.pixels[i], &out.bytes[4 * i]);
        // The key is looked at only when there is no alpha plane; with one, a pixel of that colour
        // is ordinary magenta.
        out.bytes[4 * i + 3] = p.hasAlpha ? p.alpha[i] : (p.pixels[i] == ColourKey ? 0 : 255);
    }
    return out;
}

int parseNumber(const std::string& text) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an older error would otherwise be
    // taken for a bad number.
    errno = 0;
    // Base 0 accepts 0x for hexadecimal and a leading 0 for octal, so "010" means 8.
    long v = std::strtol(text.c_str(), &end, 0);
    // The test for empty text is needed because strtol leaves end on the closing zero there, which
    // looks like a complete number.
    if (text.empty() || *end != 0 || errno != 0 || v < 0 || v > 0xFFFF) fail("bad picture number: " + text);
    return static_cast<int>(v);
}

// ---- Contact sheet ----

// Digits 0-9 in 3x5 cells, one row of bits each (top row first, 3 bits, most significant on the left).
const uint8_t DigitRows[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

constexpr int SheetScale = 2;
constexpr int SheetWidth = 1100;
constexpr int SheetMargin = 12;
constexpr int LabelScale = 3;
// Five digit rows of three pixels plus a gap of four: 19 pixels above each picture.
constexpr int LabelHeight = 5 * LabelScale + 4;

void putPixel(Rgba* sheet, int x, int y, const uint8_t* rgb) {
    // Pixels off the sheet are dropped, so a picture wider than the sheet is cut at the edge
    // instead of writing elsewhere.
    if (x < 0 || y < 0 || x >= sheet->width || y >= sheet->height) return;
    uint8_t* d = &sheet->bytes[4 * (static_cast<size_t>(y) * sheet->width + x)];
    d[0] = rgb[0], d[1] = rgb[1], d[2] = rgb[2], d[3] = 255;
}

void drawLabel(Rgba* sheet, int x, int y, int number) {
    static const uint8_t ink[3] = {20, 20, 40};
    std::string text = std::to_string(number);
    for (char c : text) {
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 3; ++col) {
                if (!(DigitRows[c - '0'][row] >> (2 - col) & 1)) continue;
                for (int j = 0; j < LabelScale; ++j)
                    for (int i = 0; i < LabelScale; ++i)
                        putPixel(sheet, x + col * LabelScale + i, y + row * LabelScale + j, ink);
            }
        }
        x += 4 * LabelScale;
    }
}

// Draws the picture over a checkerboard, so that transparent and half-transparent pixels show.
void drawPicture(Rgba* sheet, int x, int y, const Picture& p) {
    for (int py = 0; py < p.height * SheetScale; ++py) {
        for (int px = 0; px < p.width * SheetScale; ++px) {
            size_t i = static_cast<size_t>(py / SheetScale) * p.width + px / SheetScale;
            // Squares of 8 sheet pixels, which is 4 picture pixels at this scale.
            uint8_t back = ((px / 8 + py / 8) & 1) ? 200 : 232;
            uint8_t rgb[3];
            fromRgb565(p.pixels[i], rgb);
            uint32_t a = p.hasAlpha ? p.alpha[i] : (p.pixels[i] == ColourKey ? 0 : 255);
            // Rounded blend of the pixel over the square behind it: colour 255 with alpha 128 over
            // 200 gives (32640 + 25400 + 127) / 255 = 228.
            for (uint8_t& c : rgb) c = static_cast<uint8_t>((c * a + back * (255 - a) + 127) / 255);
            putPixel(sheet, x + px, y + py, rgb);
        }
    }
}

// Works in two passes. The first unpacks the pictures and sets them in rows from left to right;
// the second draws them, because the sheet's height is known only after the last row is placed.
void makeSheet(const std::string& path) {
    struct Placed {
        Picture picture;
        int number;
        int x, y;
    };
    std::vector<Placed> placed;
    int x = SheetMargin, y = SheetMargin, rowHeight = 0;
    for (int i = 0; i < resourceCount; ++i) {
        if (resourceTable[i].type != ResourceTypeKart) continue;
        Picture p = builtIn(resourceTable[i]);
        // At least 36 pixels, room for a three-digit label above a narrow picture.
        int w = std::max(p.width * SheetScale, 4 * LabelScale * 3);
        int h = p.height * SheetScale + LabelHeight;
        // The second condition keeps a picture too wide for any row from starting a new one when
        // its row is still empty, which would only add blank space.
        if (x + w > SheetWidth - SheetMargin && x > SheetMargin) {
            x = SheetMargin;
            y += rowHeight + SheetMargin;
            rowHeight = 0;
        }
        // The width and height were worked out above because p is moved from here.
        placed.push_back({std::move(p), resourceTable[i].number, x, y});
        x += w + SheetMargin;
        rowHeight = std::max(rowHeight, h);
    }
    if (placed.empty()) fail("no built-in pictures to show");
    Rgba sheet;
    sheet.width = SheetWidth;
    sheet.height = y + rowHeight + SheetMargin;
    // All bytes 255: opaque white.
    sheet.bytes.assign(4 * static_cast<size_t>(sheet.width) * sheet.height, 255);
    for (const Placed& p : placed) {
        drawLabel(&sheet, p.x, p.y, p.number);
        drawPicture(&sheet, p.x, p.y + LabelHeight, p.picture);
    }
    writePng(path, sheet);
}

void usage() {
    std::fprintf(stderr,
                 "usage: marbolo-kart pack IN OUT | unpack IN OUT | encode IN.png OUT.bin [--alpha]\n"
                 "       marbolo-kart decode IN.bin OUT.png | decode --number N OUT.png | list | sheet OUT.png\n");
}

const char helpText[] =
    "Usage: marbolo-kart COMMAND ...\n"
    "Packs, unpacks, encodes and decodes the Marbolo picture files (kartNNNN.bin).\n"
    "\n"
    "  pack IN OUT                 compress the raw bytes of IN into the asset file OUT\n"
    "  unpack IN OUT               decompress the asset file IN into raw bytes\n"
    "  encode IN.png OUT.bin       turn a PNG into a picture file (--alpha keeps its alpha plane)\n"
    "  decode IN.bin OUT.png       turn a picture file into a PNG\n"
    "  decode --number N OUT.png   write built-in picture N as a PNG\n"
    "  list                        list the built-in pictures\n"
    "  sheet OUT.png               write every built-in picture on one sheet\n"
    "  --version                   print the version and exit\n"
    "  --help                      print this help and exit\n";

int run(const std::vector<std::string>& args) {
    if (args.empty()) {
        usage();
        return 2;
    }
    const std::string& command = args[0];
    size_t n = args.size();
    if (command == "pack" && n == 3) {
        std::vector<uint8_t> raw = readFile(args[1]);
        if (raw.size() > MaxUnpackedSize) fail(args[1] + ": too large to pack");
        std::vector<uint8_t> packed;
        if (!packAsset(raw.data(), raw.size(), &packed)) fail(args[1] + ": an empty file cannot be packed");
        writeFile(args[2], packed);
        std::printf("%zu -> %zu bytes\n", raw.size(), packed.size());
        return 0;
    }
    if (command == "unpack" && n == 3) {
        writeFile(args[2], unpackBytes(readFile(args[1]), args[1]));
        return 0;
    }
    if (command == "encode" && (n == 3 || (n == 4 && args[3] == "--alpha"))) {
        Picture p = fromRgba(readPng(args[1]), n == 4);
        std::vector<uint8_t> payload = picturePayload(p);
        std::vector<uint8_t> packed;
        packAsset(payload.data(), payload.size(), &packed);
        writeFile(args[2], packed);
        std::printf("%d x %d%s: %zu -> %zu bytes\n", p.width, p.height, p.hasAlpha ? " with alpha" : "", payload.size(),
                    packed.size());
        return 0;
    }
    if (command == "decode" && n == 3) {
        writePng(args[2], toRgba(parsePicture(unpackBytes(readFile(args[1]), args[1]), args[1])));
        return 0;
    }
    if (command == "decode" && n == 4 && args[1] == "--number") {
        int number = parseNumber(args[2]);
        const ResourceEntry* r = builtInPicture(number);
        if (!r) fail("no built-in picture " + std::to_string(number));
        writePng(args[3], toRgba(builtIn(*r)));
        return 0;
    }
    if (command == "list" && n == 1) {
        std::printf("number  width x height  alpha  packed  unpacked\n");
        size_t totalPacked = 0, totalUnpacked = 0;
        for (int i = 0; i < resourceCount; ++i) {
            const ResourceEntry& r = resourceTable[i];
            if (r.type != ResourceTypeKart) continue;
            Picture p = builtIn(r);
            size_t unpacked = readWord(r.bytes) - PackedSizeBias;
            std::printf("%6d  %5d x %-6d  %-5s  %6u  %8zu\n", r.number, p.width, p.height, p.hasAlpha ? "yes" : "no",
                        r.size, unpacked);
            totalPacked += r.size;
            totalUnpacked += unpacked;
        }
        std::printf("total                          %6zu  %8zu\n", totalPacked, totalUnpacked);
        return 0;
    }
    if (command == "sheet" && n == 2) {
        makeSheet(args[1]);
        return 0;
    }
    usage();
    return 2;
}

}   // namespace

int main(int argc, char** argv) {
    // Version and help are answered only as the sole argument, and on stdout; the usage text for a
    // wrong command line goes to stderr.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("marbolo-kart %s\n", MARBOLO_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(helpText, stdout);
        return 0;
    }
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Failure& f) {
        std::fprintf(stderr, "marbolo-kart: %s\n", f.message.c_str());
        return 1;
    } catch (const std::exception& e) {
        // Errors from the standard library, such as running out of memory, end with the same kind
        // of message and exit code.
        std::fprintf(stderr, "marbolo-kart: %s\n", e.what());
        return 1;
    }
}

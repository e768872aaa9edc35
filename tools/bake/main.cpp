// SPDX-License-Identifier: GPL-3.0-or-later
// marbolo-bake OUTDIR [--preview SHEET.png]: draws every picture and synthesises every sound cue.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "icons.h"
#include "output.h"
#include "pictures.h"
#include "preview.h"
#include "sounds.h"
#include "text.h"

namespace {

// Turns the command line into one of two jobs: drawing the icons alone, or baking the full set of
// pictures and sound cues into OUTDIR. The full bake walks the catalogue, draws each number,
// checks the canvas against the listed size, encodes it and writes it as kart_N.bin, then does the
// cues. With a preview requested, encoded pictures are also decoded again and gathered for one
// sheet at the end. The first failure stops the run, leaving files already written in place.
struct CatalogueEntry {
    int number;
    int width;
    int height;
    bool hasAlpha;
};

// Picture numbers with their sizes and alpha planes, as the game loads them.
const CatalogueEntry catalogue[] = {
    {2, 28, 28, true},    {7, 144, 78, true},  {8, 500, 21, true},   {16, 28, 112, true},   {17, 24, 96, false},
    {18, 24, 144, false}, {19, 24, 96, false}, {20, 20, 120, false}, {21, 20, 80, false},   {22, 17, 102, false},
    {23, 17, 68, false},  {32, 24, 480, true}, {33, 20, 400, true},  {34, 17, 340, true},   {48, 192, 24, true},
    {80, 108, 75, true},  {81, 30, 24, true},  {82, 30, 24, true},   {96, 240, 240, false}, {97, 94, 66, true},
    {98, 96, 72, true},
};

Canvas drawPicture(int number) {
    switch (number) {
        case 2:
            return drawOnlinePicture();
        case 7:
            return drawSmallFont();
        case 8:
            return drawLargeFont();
        case 16:
            return drawCursorSheet();
        case 17:
            return drawSelectionSheet();
        case 18:
            return drawTileSheet(24);
        case 19:
            return drawPathSheet(24);
        case 20:
            return drawTileSheet(20);
        case 21:
            return drawPathSheet(20);
        case 22:
            return drawTileSheet(17);
        case 23:
            return drawPathSheet(17);
        case 32:
            return drawBallSheet(24);
        case 33:
            return drawBallSheet(20);
        case 34:
            return drawBallSheet(17);
        case 48:
            return drawExplosionStrip();
        case 80:
            return drawPanelPicture();
        case 81:
            return drawMenuBar(false);
        case 82:
            return drawMenuBar(true);
        case 96:
            return drawTitleBackground();
        case 97:
            return drawTitleLogo();
        default:
            return drawTitleBalls();
    }
}

const char helpText[] =
    "Usage: marbolo-bake OUTDIR [--preview SHEET.png]\n"
    "       marbolo-bake --icons DIR\n"
    "Draws every Marbolo picture and synthesises every sound cue into OUTDIR.\n"
    "\n"
    "  --preview SHEET.png  also write all pictures on one PNG sheet\n"
    "  --icons DIR          draw the desktop icons instead (DIR/NxN/apps/marbolo.png, 16 to 256)\n"
    "  --version            print the version and exit\n"
    "  --help               print this help and exit\n";

// Returns 2 for a malformed command line, so scripts can tell it from the 1 returned when work
// fails.
int usage() {
    std::fprintf(stderr, "usage: marbolo-bake OUTDIR [--preview SHEET.png]\n");
    return 2;
}

}   // namespace

// Arguments are handled strictly left to right, so --version, --help and --icons act as soon as
// they are reached and later arguments go unread.
int main(int argc, char** argv) {
    std::string outDir, previewPath;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("marbolo-bake %s\n", MARBOLO_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(helpText, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--icons") == 0) {
            if (i + 1 >= argc) return usage();
            if (!writeIcons(argv[i + 1])) {
                std::fprintf(stderr, "marbolo-bake: cannot write the icons into %s\n", argv[i + 1]);
                return 1;
            }
            return 0;
        }
        if (std::strcmp(argv[i], "--preview") == 0) {
            if (i + 1 >= argc) return usage();
            // The increment consumes the file name, so it is neither taken for OUTDIR nor rejected
            // if it starts with a dash.
            previewPath = argv[++i];
        } else if (argv[i][0] == '-' || !outDir.empty()) {
            // Reached by an unknown option or by a second OUTDIR.
            return usage();
        } else {
            outDir = argv[i];
        }
    }
    if (outDir.empty()) return usage();
    std::string error;
    // Checked before any drawing, so a missing font ends the run with no output written; the icon
    // branch has already returned and does not need this check.
    if (!fontsAvailable(error)) {
        std::fprintf(stderr, "marbolo-bake: %s\n", error.c_str());
        return 1;
    }
    std::vector<BakedPicture> baked;
    for (const CatalogueEntry& entry : catalogue) {
        Canvas canvas = drawPicture(entry.number);
        // The payload header carries the canvas's own size, so a mismatch must be caught here
        // before it reaches a file.
        if (canvas.width != entry.width || canvas.height != entry.height) {
            std::fprintf(stderr, "marbolo-bake: picture %d drawn %dx%d, expected %dx%d\n", entry.number, canvas.width,
                         canvas.height, entry.width, entry.height);
            return 1;
        }
        bool dither = entry.number == 96;
        std::vector<uint8_t> payload = encodePicture(canvas, entry.hasAlpha, dither);
        std::string path = outDir + "/kart_" + std::to_string(entry.number) + ".bin";
        if (!writeBytes(path, payload)) {
            std::fprintf(stderr, "marbolo-bake: cannot write %s\n", path.c_str());
            return 1;
        }
        // Decoding the payload, rather than keeping the canvas, makes the sheet show the reduced
        // colours and keyed pixels that were really stored.
        if (!previewPath.empty()) baked.push_back(BakedPicture{entry.number, decodePicture(payload)});
    }
    for (int i = 0; i < cueCount; i++) {
        std::string path = outDir + "/" + cueTable[i].name + ".wav";
        if (!writeBytes(path, encodeWave(synthesiseCue(i), cueSampleRate))) {
            std::fprintf(stderr, "marbolo-bake: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    if (!previewPath.empty() && !writePreview(previewPath, baked)) {
        std::fprintf(stderr, "marbolo-bake: cannot write %s\n", previewPath.c_str());
        return 1;
    }
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The save file: building and scrambling its image at exit, checking and applying it at start-up.
#include "persist/savestate.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "persist/styles.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"

namespace {

constexpr int BlockCount = 1 + ReplaySlotCount;   // current, then the nine slots

// Scratch for saving when there is no frame buffer large enough (no buffer yet, as in a test).
uint8_t spareScratch[SaveMaxSize];

// Whether this run has already told the player that it cannot save.
bool saveProblemShown = false;
// The image last written (hashed before scrambling), so that a save with nothing new can be skipped.
uint64_t lastWrittenHash = 0;
bool lastWrittenKnown = false;

uint64_t imageHash(const uint8_t* bytes, size_t length) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < length; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h ^ length;
}

// One replay block as found in the file: its header and where its entries lie in the image.
struct ParsedBlock {
    bool present = false;
    ReplayRecord header;   // entries stays null here
    const uint8_t* entryBytes = nullptr;
};

// Every value of the file, read into temporaries before anything is applied.
struct ParsedState {
    char nickname[NicknameSize] = {};
    int32_t keys[5] = {};
    uint8_t board[CellCount] = {};
    uint8_t announced[3] = {};
    uint32_t randomState = 0;
    int32_t score[ModeCount] = {};
    int32_t best[ModeCount] = {};
    int32_t freeCount = 0;
    int32_t mode = 0;
    int32_t cursorX = 0;
    int32_t cursorY = 0;
    int32_t gameOver = 0;
    int32_t selected = 0;
    int32_t selX = 0;
    int32_t selY = 0;
    VisualStyles styles;
    ParsedBlock blocks[BlockCount];
};

bool inRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// The number of entries a block is written with: the record's count kept within 0..ReplayCapacity,
// 0 when it has no array, so that every file written can be read back.
int32_t writableCount(const ReplayRecord& record) {
    if (!record.entries) return 0;
    if (record.entryCount < 0) return 0;
    return record.entryCount > ReplayCapacity ? ReplayCapacity : record.entryCount;
}

size_t blockSize(const ReplayRecord* record) {
    if (!record) return 4;
    return SaveBlockHeadSize + 2 * static_cast<size_t>(writableCount(*record));
}

void putBlock(SaveBuffer& buffer, const ReplayRecord* record) {
    if (!record) {
        putInt(buffer, 0);
        return;
    }
    ReplayRecord header = *record;
    header.entryCount = writableCount(*record);
    uint8_t image[ReplayHeaderSize];
    writeReplayHeader(header, image);
    putInt(buffer, 1);
    putBytes(buffer, image, sizeof image);
    putBytes(buffer, nullptr, 4);
    for (int32_t i = 0; i < header.entryCount; ++i) {
        const MoveEntry entry = record->entries[i];
        const uint8_t pair[2] = {static_cast<uint8_t>(entry & 0xFF), static_cast<uint8_t>(entry >> 8)};
        putBytes(buffer, pair, 2);
    }
}

// Reads one replay block; false when its flag is neither 0 nor 1, its header is cut short or breaks
// the entry limit, or its entries are not all in the file.
bool parseBlock(SaveBuffer& buffer, ParsedBlock* block) {
    if (buffer.remaining < 4) return false;
    const int32_t flag = getInt(buffer);
    if (flag == 0) return true;
    if (flag != 1) return false;
    if (buffer.remaining < ReplayHeaderSize + 4) return false;
    uint8_t image[ReplayHeaderSize];
    getBytes(buffer, image, sizeof image);
    getBytes(buffer, nullptr, 4);
    if (!readReplayHeader(image, &block->header)) return false;
    const size_t entryBytes = 2 * static_cast<size_t>(block->header.entryCount);
    if (buffer.remaining < entryBytes) return false;
    block->present = true;
    block->entryBytes = buffer.position;
    getBytes(buffer, nullptr, entryBytes);
    return true;
}

bool nicknameTerminated(const char* text) {
    for (int i = 0; i < NicknameSize; ++i) {
        if (text[i] == '\0') return true;
    }
    return false;
}

// Reads and checks the whole image (filler and trailer included). False when anything is out of bounds.
bool parseSaveImage(const uint8_t* bytes, size_t size, ParsedState* state) {
    if (!bytes || size < SaveMinSize) return false;
    if (std::memcmp(bytes + size - SaveTrailerSize, SaveTrailer, SaveTrailerSize) != 0) return false;
    SaveBuffer buffer;
    buffer.position = const_cast<uint8_t*>(bytes) + SaveFillerSize;
    buffer.remaining = size - SaveFillerSize - SaveTrailerSize;
    if (buffer.remaining < 4 || getInt(buffer) != SaveVersion) return false;
    // The fixed part must be complete: a file that ends inside it is damaged.
    if (buffer.remaining < SaveFixedSize - SaveFillerSize - 4) return false;
    getBytes(buffer, nullptr, SaveReservedSize);
    getBytes(buffer, state->nickname, NicknameSize);
    for (int32_t& key : state->keys) key = getInt(buffer);
    getBytes(buffer, state->board, CellCount);
    getBytes(buffer, state->announced, 3);
    state->randomState = static_cast<uint32_t>(getInt(buffer));
    for (int32_t& value : state->score) value = getInt(buffer);
    for (int32_t& value : state->best) value = getInt(buffer);
    getInt(buffer);
    state->freeCount = getInt(buffer);
    state->mode = getInt(buffer);
    getInt(buffer);
    state->cursorX = getInt(buffer);
    state->cursorY = getInt(buffer);
    state->gameOver = getInt(buffer);
    state->selected = getInt(buffer);
    state->selX = getInt(buffer);
    state->selY = getInt(buffer);
    for (int i = 0; i < 3; ++i) getInt(buffer);
    state->styles.cursor = getInt(buffer);
    state->styles.select = getInt(buffer);
    state->styles.tile = getInt(buffer);
    state->styles.path = getInt(buffer);
    getInt(buffer);
    getInt(buffer);

    if (!nicknameTerminated(state->nickname)) return false;
    for (int32_t key : state->keys) {
        if (!inRange(key, 1, 255)) return false;
    }
    for (uint8_t kind : state->board) {
        if (kind >= KindCount) return false;
    }
    for (uint8_t value : state->announced) {
        if (value >= KindCount - 1) return false;
    }
    if (!inRange(state->mode, 0, ModeCount - 1)) return false;
    // Scores only grow from 0; the running game's flags are 0 or 1.
    for (int m = 0; m < ModeCount; ++m) {
        if (state->score[m] < 0 || state->best[m] < 0) return false;
    }
    if (!inRange(state->gameOver, 0, 1) || !inRange(state->selected, 0, 1)) return false;
    // The free count is derived from the board rather than trusted: a saved count that disagrees
    // (a crafted file, or one saved while the board was borrowed) takes the board's.
    int32_t empty = 0;
    for (uint8_t kind : state->board) empty += kind == KindEmpty;
    state->freeCount = empty;
    if (!inRange(state->cursorX, 0, BoardSize - 1) || !inRange(state->cursorY, 0, BoardSize - 1)) return false;
    if (!inRange(state->selX, 0, BoardSize - 1) || !inRange(state->selY, 0, BoardSize - 1)) return false;
    if (!inRange(state->styles.cursor, 0, CursorStyleCount - 1) ||
        !inRange(state->styles.select, 0, SelectStyleCount - 1) ||
        !inRange(state->styles.tile, 0, TileStyleCount - 1) || !inRange(state->styles.path, 0, PathStyleCount - 1)) {
        return false;
    }

    for (ParsedBlock& block : state->blocks) {
        if (!parseBlock(buffer, &block)) return false;
    }
    return true;
}

void copyEntries(MoveEntry* target, const uint8_t* bytes, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        target[i] = static_cast<MoveEntry>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
}

}   // namespace

void putBytes(SaveBuffer& buffer, const void* source, size_t n) {
    if (n > buffer.remaining || !buffer.position) {
        buffer.overflow = true;
        return;
    }
    if (source) std::memcpy(buffer.position, source, n);
    else std::memset(buffer.position, 0, n);
    buffer.position += n;
    buffer.remaining -= n;
}

void putInt(SaveBuffer& buffer, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
    putBytes(buffer, bytes, 4);
}

void getBytes(SaveBuffer& buffer, void* target, size_t n) {
    const size_t taken = n < buffer.remaining ? n : buffer.remaining;
    if (taken == 0) return;
    if (target) std::memcpy(target, buffer.position, taken);
    buffer.position += taken;
    buffer.remaining -= taken;
}

int32_t getInt(SaveBuffer& buffer) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    getBytes(buffer, bytes, 4);
    const uint32_t v = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                       (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return static_cast<int32_t>(v);
}

size_t saveImageSize() {
    size_t size = SaveFixedSize + blockSize(&replayLog.current) + SaveTrailerSize;
    for (const ReplayRecord* slot : replayLog.slots) size += blockSize(slot);
    return size;
}

size_t buildSaveImage(uint8_t* area, size_t room) {
    SaveBuffer buffer;
    buffer.position = area;
    buffer.remaining = room;
    putBytes(buffer, nullptr, SaveFillerSize);
    putInt(buffer, SaveVersion);
    putBytes(buffer, nullptr, SaveReservedSize);
    char name[NicknameSize];
    std::memcpy(name, nickname, NicknameSize);
    name[NicknameSize - 1] = '\0';   // always terminated, so the loader never refuses it
    putBytes(buffer, name, NicknameSize);
    for (int32_t key : keyMap) putInt(buffer, key);
    putBytes(buffer, game.board, CellCount);
    putBytes(buffer, game.announced, 3);
    putInt(buffer, static_cast<int32_t>(game.randomState));
    for (int32_t value : game.score) putInt(buffer, value);
    for (int32_t value : game.best) putInt(buffer, value);
    putInt(buffer, 0);
    putInt(buffer, game.freeCount);
    putInt(buffer, game.mode);
    putInt(buffer, 1);
    putInt(buffer, game.cursorX);
    putInt(buffer, game.cursorY);
    putInt(buffer, game.gameOver);
    putInt(buffer, game.selected);
    putInt(buffer, game.selX);
    putInt(buffer, game.selY);
    for (int i = 0; i < 3; ++i) putInt(buffer, 0);
    putInt(buffer, visualStyles.cursor);
    putInt(buffer, visualStyles.select);
    putInt(buffer, visualStyles.tile);
    putInt(buffer, visualStyles.path);
    putInt(buffer, 0);
    putInt(buffer, 0);
    putBlock(buffer, &replayLog.current);
    for (const ReplayRecord* slot : replayLog.slots) putBlock(buffer, slot);
    putBytes(buffer, SaveTrailer, SaveTrailerSize);
    if (buffer.overflow) return 0;
    return room - buffer.remaining;
}

std::string saveProblemText(const std::string& folder, const char* step, int reason) {
    const std::string what = std::strcmp(step, "open") == 0     ? "a new file cannot be created there"
                             : std::strcmp(step, "write") == 0  ? "writing the save file failed"
                             : std::strcmp(step, "fsync") == 0  ? "the save file cannot be flushed to disk"
                             : std::strcmp(step, "close") == 0  ? "the save file cannot be flushed to disk"
                             : std::strcmp(step, "rename") == 0 ? "the new save file cannot replace the old one"
                                                                : "the save data does not fit";
    return "Marbolo cannot save in " + folder + ": " + std::strerror(reason) + " (" + what +
           "). Your progress is not kept this run.";
}

namespace {

bool writeState(bool onlyIfChanged) {
    const size_t size = saveImageSize();
    // The frame buffer's pixels serve as scratch when they can hold the whole file; the next frame
    // redraws them anyway. Otherwise the spare area, which holds the largest file there can be. A save
    // between frames (onlyIfChanged: from inside any screen) keeps the frame's pixels as they are.
    uint8_t* area = spareScratch;
    size_t room = sizeof spareScratch;
    const size_t frameBytes = !onlyIfChanged && frameBuffer.pixels && frameBuffer.width > 0 && frameBuffer.height > 0
                                  ? static_cast<size_t>(frameBuffer.width) * static_cast<size_t>(frameBuffer.height) * 2
                                  : 0;
    if (frameBytes >= size) {
        area = reinterpret_cast<uint8_t*>(frameBuffer.pixels);
        room = frameBytes;
    }
    const size_t length = buildSaveImage(area, room);
    bool saved = false;
    int reason = EOVERFLOW;
    const uint64_t hash = length != 0 ? imageHash(area, length) : 0;
    if (length != 0 && onlyIfChanged && lastWrittenKnown && hash == lastWrittenHash) return true;
    const char* failedStep = "";
    if (length != 0) {
        chainScramble(area, length, SaveKeyByte);
        // A temporary file renamed over the old one: a failed write leaves the previous save intact.
        saved = platformWriteFileAtomic(programFilePath(SaveFileName), area, length);
        reason = errno;
        lastWrittenKnown = saved;
        lastWrittenHash = hash;
        failedStep = platformWriteFailedStep();
    }
    if (!saved && !saveProblemShown) {
        // Once per run: the player learns that what is played now will not be kept.
        saveProblemShown = true;
        std::string folder = programFolder();
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        const std::string text = saveProblemText(folder, failedStep, reason);
        showNotice(text.c_str());
    }
    return saved;
}

}   // namespace

bool saveState() { return writeState(false); }

bool saveStateIfChanged() { return writeState(true); }

void resetSaveNotice() {
    saveProblemShown = false;
    lastWrittenKnown = false;
}

bool applySaveImage(const uint8_t* bytes, size_t size) {
    ParsedState state;
    const ParsedState* parsed = &state;
    if (!parseSaveImage(bytes, size, &state)) return false;

    // Allocate every slot record before anything changes.
    ReplayRecord* fresh[ReplaySlotCount] = {};
    for (int s = 0; s < ReplaySlotCount; ++s) {
        const ParsedBlock& block = parsed->blocks[1 + s];
        if (!block.present) continue;
        ReplayRecord* record = new (std::nothrow) ReplayRecord;
        MoveEntry* entries =
            record ? new (std::nothrow) MoveEntry[block.header.entryCount > 0 ? block.header.entryCount : 1] : nullptr;
        if (!entries) {
            delete record;
            for (ReplayRecord* made : fresh) freeReplay(made);
            notifyLowMemoryFatal();
        }
        *record = block.header;
        record->entries = entries;
        copyEntries(entries, block.entryBytes, block.header.entryCount);
        fresh[s] = record;
    }

    std::memcpy(nickname, parsed->nickname, NicknameSize);
    for (int i = 0; i < 5; ++i) keyMap[i] = parsed->keys[i];
    std::memcpy(game.board, parsed->board, CellCount);
    std::memcpy(game.announced, parsed->announced, 3);
    game.randomState = parsed->randomState;   // the seeded flag stays as it is
    for (int m = 0; m < ModeCount; ++m) {
        game.score[m] = parsed->score[m];
        game.best[m] = parsed->best[m];
    }
    game.freeCount = parsed->freeCount;
    game.mode = parsed->mode;
    game.cursorX = parsed->cursorX;
    game.cursorY = parsed->cursorY;
    game.gameOver = parsed->gameOver;
    game.selected = parsed->selected;
    game.selX = parsed->selX;
    game.selY = parsed->selY;
    visualStyles = parsed->styles;

    // The running record keeps its fixed 500-entry array; make sure it has one.
    if (!replayLog.current.entries) initReplayLog();
    ReplayRecord& current = replayLog.current;
    MoveEntry* currentEntries = current.entries;
    const ParsedBlock& currentBlock = parsed->blocks[0];
    if (currentBlock.present) {
        current = currentBlock.header;
        current.entries = currentEntries;
        copyEntries(currentEntries, currentBlock.entryBytes, currentBlock.header.entryCount);
    } else {
        // A file without a running record: the record restarts empty.
        current.entryCount = 0;
        current.score = 0;
    }

    for (int s = 0; s < ReplaySlotCount; ++s) {
        freeReplay(replayLog.slots[s]);
        replayLog.slots[s] = fresh[s];
    }
    return true;
}

// Keeps the refused file as "sstate.dat.bad", moving the two before it to ".bad.1" and ".bad.2" (the
// oldest goes), so that a second refused file does not destroy the first one's replays.
void keepRefusedFile(const std::string& path) {
    const std::string bad = programFilePath(SaveBadFileName);
    if (platformFileExists(bad + ".1")) platformRenameFile(bad + ".1", bad + ".2");
    if (platformFileExists(bad)) platformRenameFile(bad, bad + ".1");
    platformRenameFile(path, bad);
}

bool loadState() {
    const std::string path = programFilePath(SaveFileName);
    if (!platformFileExists(path)) return false;
    bool loaded = false;
    std::vector<uint8_t> bytes;
    // No file within the limits is larger than SaveMaxSize; a larger one is not even read.
    if (platformReadFile(path, &bytes, SaveMaxSize) && bytes.size() >= SaveMinSize) {
        chainUnscramble(bytes.data(), bytes.size(), SaveKeyByte);
        loaded = applySaveImage(bytes.data(), bytes.size());
    }
    // A refused file is kept aside, so the save written at exit does not destroy its replays.
    if (!loaded) keepRefusedFile(path);
    return loaded;
}

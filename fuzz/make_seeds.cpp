// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the fuzz programs' seed inputs, made by the game's own code: packed catalogue pictures and
// their payloads, saved games of 0, 3 and 500 moves, scripts and protocol lines.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/alone.h"
#include "app/assets.h"
#include "fuzz/fuzz_support.h"
#include "online/fetch.h"
#include "online/payload.h"
#include "online/protocol.h"
#include "persist/savestate.h"
#include "replay/replaylog.h"
#include "resources/resources.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "server/exchange.h"
#include "server/store.h"
#include "support/recorded_game.h"
#include "ui/text.h"

namespace {

std::string outFolder;

void put(const std::string& target, const std::string& name, const void* bytes, size_t size) {
    const std::string folder = outFolder + "/" + target;
    std::filesystem::create_directories(folder);
    if (!fuzzWriteFile(folder + "/" + name, bytes, size)) std::fprintf(stderr, "cannot write %s\n", name.c_str());
}

void put(const std::string& target, const std::string& name, const std::string& text) {
    put(target, name, text.data(), text.size());
}

// Plays random legal moves (picked by a generator of its own) until `moves` moves are recorded.
void play(int mode, uint32_t seed, int moves) {
    startRulesAlone(true);
    game.mode = mode;
    game.randomState = seed;
    newGame();
    uint32_t pick = seed * 2654435761u + 1;
    int done = 0;
    while (done < moves && !game.gameOver) {
        pick = pick * 214013u + 2531011u;
        const int from = static_cast<int>((pick >> 8) % CellCount);
        const int to = static_cast<int>((pick >> 20) % CellCount);
        if (game.board[from] == KindEmpty || game.board[to] != KindEmpty) continue;
        const int fx = from / BoardSize, fy = from % BoardSize, tx = to / BoardSize, ty = to % BoardSize;
        if (!tryMove(fx, fy, tx, ty)) continue;
        recordMove(fx, fy, tx, ty);
        ++done;
        // A finished game starts again; the record keeps growing in the slots below.
        if (game.gameOver && done < moves) {
            ReplayRecord* kept = copyReplay(&replayLog.current);
            for (ReplayRecord*& slot : replayLog.slots) {
                if (!slot) {
                    slot = kept;
                    kept = nullptr;
                    break;
                }
            }
            freeReplay(kept);
            newGame();
        }
    }
}

// The saved game, and its running record as a downloaded replay (scrambled for the exchange).
void putSave(const std::string& name) {
    std::vector<uint8_t> image(SaveMaxSize);
    const size_t length = buildSaveImage(image.data(), image.size());
    put("save_image", name, image.data(), length);
    put("save_file", name, image.data(), length);
    std::vector<uint8_t> payload;
    if (buildReplayPayload(replayLog.current, &payload)) {
        scrambleReplayPayload(payload.data(), payload.size());
        put("payload", name, payload.data(), payload.size());
    }
}

// The requests the game sends (made by its own encoders and check values) and the server's own replies
// to them: seeds for the server's handlers and for the game's reply readers.
void putServerSeeds() {
    ServerContext context;
    std::string error;
    context.store = openStore("sqlite:" + fuzzDataDir() + "seeds.db", 1, 50, &error);
    if (!context.store) {
        std::fprintf(stderr, "cannot open the seed store: %s\n", error.c_str());
        return;
    }
    context.top = 50;
    context.publicUrl = "http://127.0.0.1:8080";
    // The recorded game, kept before the server's set-up resets the rules' records.
    ReplayRecord* recorded = copyReplay(&replayLog.current);
    initReplayChecking();
    auto ask = [&](const std::string& name, const std::string& path, const std::string& query) {
        put("server", name, path + "?" + query);
        RequestInfo request;
        request.path = path;
        request.query = query;
        return handleRequest(context, request).body;
    };
    put("server", "directory", std::string(DirectoryPath));

    const uint32_t owner = 0x1234567u;
    const char* name = "Seed";
    char text[256];
    formatText(text, "a=%s&b=%d&c=%d&d=%d&e=%d&f=%d&rand=%d", name, scoreCheckValue(name, 120, 40, 1180, owner), 120,
               40, 1180, static_cast<int32_t>(owner), 77);
    const std::string scores = ask("scores", "/scores", text);
    put("reply_scores", "table", scores);

    // The recorded 500-move game and a 3-move one, uploaded as the game uploads them.
    for (int moves : {3, 500}) {
        if (!recorded) break;
        ReplayRecord record = *recorded;
        if (moves == 3) record.entryCount = 3;
        std::strcpy(record.nickname, name);
        record.ownerCode = owner;
        std::vector<uint8_t> payload;
        if (!buildReplayPayload(record, &payload)) continue;
        scrambleReplayPayload(payload.data(), payload.size());
        formatText(text, "z=1&a=%d&b=%s&c=%d&d=%d&e=%d&f=", record.score, record.nickname,
                   static_cast<int32_t>(record.ownerCode), record.mode,
                   uploadCheckValue(record.score, record.nickname, record.mode, record.ownerCode));
        std::string letters(2 * payload.size() + 1, '\0');
        encodeLetters(payload.data(), static_cast<int>(payload.size()), letters.data());
        letters.pop_back();
        ask("upload" + std::to_string(moves), "/replays", text + letters);
    }
    const std::string list = ask("list", "/replays", "z=2");
    const int32_t id = 1, r = 12345;   // the first replay the store keeps
    formatText(text, "z=3&a=%d&b=%d&c=%d", id ^ r, r, downloadCheckValue(id, r));
    const std::string download = ask("download", "/replays", text);
    put("reply_replays", "list-and-download", list + std::string(1, '\0') + download);
    freeReplay(recorded);
    closeStore(context.store);
}

}   // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTFOLDER\n");
        return 2;
    }
    outFolder = argv[1];
    fuzzStartProcess();

    // Pictures: the small ones of the catalogue, packed as built in, and their unpacked payloads.
    for (int i = 0; i < resourceCount; ++i) {
        const ResourceEntry& r = resourceTable[i];
        if (r.type != ResourceTypeKart || r.size > 6000) continue;
        const std::string name = "kart" + std::to_string(r.number);
        put("unpack", name, r.bytes, r.size);
        std::vector<uint8_t> packed(1, 0);
        packed.insert(packed.end(), r.bytes, r.bytes + r.size);
        put("picture", name + "-packed", packed.data(), packed.size());
        AssetNode* node = openAsset(ResourceTypeKart, r.number, AssetCompressed);
        if (node && node->size < 6000) {
            std::vector<uint8_t> payload(1, 1);
            payload.insert(payload.end(), node->data, node->data + node->size);
            put("picture", name + "-payload", payload.data(), payload.size());
        }
        releaseAsset(node);
    }

    // Saved games of 0, 3 and 500 moves (the longest with filled replay slots).
    play(ModeStandard, 7, 0);
    putSave("moves0");
    play(ModeAdvanced, 11, 3);
    std::strcpy(nickname, "Seed3");
    putSave("moves3");
    play(ModeExtended, RecordedGameSeed, 0);
    for (MoveEntry entry : recordedGameMoves) {
        int fx, fy, tx, ty;
        unpackMove(entry, &fx, &fy, &tx, &ty);
        if (tryMove(fx, fy, tx, ty)) recordMove(fx, fy, tx, ty);
    }
    for (ReplayRecord*& slot : replayLog.slots) {
        if (!slot) slot = copyReplay(&replayLog.current);
    }
    putSave("moves500");

    // Scripts and protocol lines as the tests and screenshots use them.
    put("script", "lines",
        "# every kind of line\nwait 3\nkey left\nkey enter\nkey f3\nkey 65\nsoft left\n"
        "soft right\ntap 10 20\ntext hello world\npopup 2\nshot a.png\ndump a.json\nquit\n");
    put("script", "game", "key space\nwait 3\nsoft right\nwait 3\nkey down\nkey enter\nkey up\nkey enter\n");
    put("sim", "session",
        "new 2 12345\nstate\nmove 0 0 4 4\npath 0 0 8 8\nset 1 1 5\nannounce 1 2 3\n"
        "rng 99\nmode 1\nscore 2147483000\nbest 10\nfree 80\nendgame\n# comment\n");
    std::string board = "board";
    for (int i = 0; i < CellCount; ++i) board += " " + std::to_string(i % 9 == 4 ? 0 : 1 + i % 8);
    put("sim", "board", "new 0 1\n" + board + "\nmove 0 0 0 4\nmove 1 1 1 4\nstate\n");
    putServerSeeds();
    return 0;
}

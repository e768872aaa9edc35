// SPDX-License-Identifier: GPL-3.0-or-later
// Unpacking speed: the built-in pictures and a large mixed input, each beside a plain memcpy of the same size,
// and per class of input (pictures, executables, text) beside apultra's decompressor on the same streams.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/assets.h"
#include "resources/resources.h"
#include "tools/kart/packer.h"

// The packer is a build-tool library outside the game library; its one source is compiled in here.
#include "tools/kart/packer.cpp"

#if defined(MARBOLO_BENCH_APULTRA)
// apultra's decompressor (zlib licence), compiled into this benchmark only as the reference.
extern "C" size_t apultra_decompress(const unsigned char* in, unsigned char* out, size_t inSize, size_t outCapacity,
                                     size_t dictionarySize, unsigned int flags);
#endif

namespace {

// Gathers packed streams, unpacks them inside Google Benchmark's timing loops and reports
// throughput, sizes and ratios as counters. Packed records point at bytes in the resource table,
// and cataloguePictures builds the list that the catalogue benchmarks, the per-picture entries and
// the mixed input all start from. Two larger inputs, the mixed stream and the input classes, are
// built on first use and kept in function statics, so later benchmarks share them. main registers
// everything first and only then lets the library read its flags and run.
struct Packed {
    int number;
    // Not owned: it points into the resource table, so a Packed can be copied freely, also into a
    // registered benchmark.
    const uint8_t* bytes;
    size_t size;
    // Taken from the stream's own header by declaredSize, not measured by unpacking; the output
    // buffers are sized from it.
    size_t unpackedSize;
};

// Reads the little-endian word in front of a stream and takes off the bias, so a word of
// PackedSizeBias + 1200 gives 1200. The caller must have at least four bytes. The top byte is
// widened to uint32_t before the shift because a value of 0x80 or more would not fit a signed int
// after moving up 24 bits.
size_t declaredSize(const uint8_t* bytes) {
    uint32_t word = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return word - PackedSizeBias;
}

std::vector<Packed> cataloguePictures() {
    std::vector<Packed> out;
    for (int i = 0; i < resourceCount; ++i) {
        const ResourceEntry& r = resourceTable[i];
        if (r.type == ResourceTypeKart && r.size >= 5)
            out.push_back({r.number, r.bytes, r.size, declaredSize(r.bytes)});
    }
    return out;
}

// About 1 MiB of pictures, text, random bytes and runs, packed once.
const std::vector<uint8_t>& mixedPacked() {
    static std::vector<uint8_t> packed;
    if (!packed.empty()) return packed;
    std::vector<uint8_t> mixed;
    for (const Packed& p : cataloguePictures()) {
        std::vector<uint8_t> out(p.unpackedSize);
        if (unpack(p.bytes, p.size, out.data(), out.size()) > 0) mixed.insert(mixed.end(), out.begin(), out.end());
    }
    uint32_t seed = 99;
    while (mixed.size() < (1u << 20)) {
        std::string line =
            "Score " + std::to_string(seed % 100000) + " by player " + std::to_string(seed >> 20) + "\r\n";
        mixed.insert(mixed.end(), line.begin(), line.end());
        for (int i = 0; i < 64; ++i)
            mixed.push_back(static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24));
        mixed.insert(mixed.end(), 200 + seed % 300, static_cast<uint8_t>(seed >> 8));
    }
    packAsset(mixed.data(), mixed.size(), &packed);
    return packed;
}

void unpackCatalogue(benchmark::State& state) {
    std::vector<Packed> pictures = cataloguePictures();
    size_t total = 0;
    for (const Packed& p : pictures) total += p.unpackedSize;
    // The extra byte keeps the buffer from being empty when there are no pictures.
    std::vector<uint8_t> out(total + 1);
    for (auto _ : state) {
        uint8_t* at = out.data();
        for (const Packed& p : pictures) {
            long n = unpack(p.bytes, p.size, at, p.unpackedSize);
            benchmark::DoNotOptimize(n);
            // Moves on by the declared size whatever unpack returned, so each picture has its own
            // fixed place and the last one ends at total.
            at += p.unpackedSize;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
    state.counters["pictures"] = static_cast<double>(pictures.size());
}

// Copies picture by picture with the same sizes and offsets as unpackCatalogue, not in one block,
// so both make the same number of calls.
void memcpyCatalogue(benchmark::State& state) {
    std::vector<Packed> pictures = cataloguePictures();
    size_t total = 0;
    for (const Packed& p : pictures) total += p.unpackedSize;
    std::vector<uint8_t> from(total + 1, 0x5A), out(total + 1);
    for (auto _ : state) {
        size_t at = 0;
        for (const Packed& p : pictures) {
            std::memcpy(out.data() + at, from.data() + at, p.unpackedSize);
            at += p.unpackedSize;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
}

void unpackMixed(benchmark::State& state) {
    // Fetched before the loop, so building and packing the input is not timed.
    const std::vector<uint8_t>& packed = mixedPacked();
    size_t size = declaredSize(packed.data());
    std::vector<uint8_t> out(size);
    for (auto _ : state) {
        long n = unpack(packed.data(), packed.size(), out.data(), out.size());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    state.counters["packed"] = static_cast<double>(packed.size());
    state.counters["unpacked"] = static_cast<double>(size);
}

void memcpyMixed(benchmark::State& state) {
    size_t size = declaredSize(mixedPacked().data());
    std::vector<uint8_t> from(size, 0x5A), out(size);
    for (auto _ : state) {
        std::memcpy(out.data(), from.data(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// One entry per picture, with its packed and unpacked sizes as counters.
void unpackPicture(benchmark::State& state, Packed p) {
    std::vector<uint8_t> out(p.unpackedSize);
    for (auto _ : state) {
        long n = unpack(p.bytes, p.size, out.data(), out.size());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.unpackedSize));
    state.counters["packed"] = static_cast<double>(p.size);
    state.counters["unpacked"] = static_cast<double>(p.unpackedSize);
    // Packed size as a percentage of the unpacked size: 300 bytes for a picture of 1200 gives 25,
    // and lower means better packing.
    state.counters["ratio%"] = 100.0 * static_cast<double>(p.size) / static_cast<double>(p.unpackedSize);
}

// Packing every catalogue picture again with the packer of this tree: the time, and the sizes as counters
// (the total and each picture, so two packers can be compared picture by picture).
void packCatalogue(benchmark::State& state) {
    // The pictures are unpacked ahead of the loop, so only packAsset and the growth of its output
    // vector are timed.
    std::vector<Packed> pictures = cataloguePictures();
    std::vector<std::vector<uint8_t>> plain;
    for (const Packed& p : pictures) {
        std::vector<uint8_t> out(p.unpackedSize);
        if (unpack(p.bytes, p.size, out.data(), out.size()) > 0) plain.push_back(std::move(out));
    }
    std::vector<size_t> sizes(plain.size());
    for (auto _ : state) {
        for (size_t i = 0; i < plain.size(); ++i) {
            std::vector<uint8_t> packed;
            packAsset(plain[i].data(), plain[i].size(), &packed);
            // Overwritten on every iteration; the counters below show the sizes from the last one.
            sizes[i] = packed.size();
        }
    }
    size_t total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        total += sizes[i];
        state.counters["p" + std::to_string(pictures[i].number)] = static_cast<double>(sizes[i]);
    }
    state.counters["packedTotal"] = static_cast<double>(total);
    // Asked for after the loop, because a first call packs the whole mixed input and would
    // otherwise count as packing time.
    state.counters["mixedPacked"] = static_cast<double>(mixedPacked().size());
}

#if defined(MARBOLO_BENCH_APULTRA)
// One class of input cut into pieces of 64 KiB, each packed by our packer: both decompressors unpack the
// very same streams into the very same buffers.
struct InputClass {
    std::string name;
    std::vector<std::vector<uint8_t>> packed;
    std::vector<size_t> sizes;
};

// The limit is tested only where a piece starts, so a piece is never shortened to fit it: 512 KiB
// gives at most 8 full pieces, while a limit of 100 KiB would let through 2, or 128 KiB.
void addPieces(InputClass* c, const std::vector<uint8_t>& bytes, size_t limit) {
    constexpr size_t Piece = 64 * 1024;
    for (size_t at = 0; at < bytes.size() && at < limit; at += Piece) {
        const size_t n = std::min(Piece, bytes.size() - at);
        std::vector<uint8_t> packed;
        // A piece that fails to pack is left out of both vectors, which keeps packed[i] and
        // sizes[i] describing the same piece.
        if (!packAsset(bytes.data() + at, n, &packed)) continue;
        c->packed.push_back(std::move(packed));
        c->sizes.push_back(n);
    }
}

// Reads through the stream buffer, so no byte is skipped as white space; a file that cannot be
// opened gives an empty vector.
std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::vector<InputClass>& inputClasses() {
    static std::vector<InputClass> classes;
    if (!classes.empty()) return classes;
    InputClass pictures{"pictures", {}, {}};
    for (const Packed& p : cataloguePictures()) {
        pictures.packed.emplace_back(p.bytes, p.bytes + p.size);
        pictures.sizes.push_back(p.unpackedSize);
    }
    classes.push_back(std::move(pictures));
    // Machine code and its tables: this very program, 512 KiB from its start.
    InputClass executables{"executables", {}, {}};
    addPieces(&executables, fileBytes("/proc/self/exe"), 512 * 1024);
    classes.push_back(std::move(executables));
    // Text: the tree's own C++ sources, file after file in name order, 512 KiB of them.
    InputClass text{"text", {}, {}};
    std::vector<std::filesystem::path> sources;
    for (const char* folder : {"rules", "gfx", "app", "screen", "ui", "replay", "online", "persist", "server"}) {
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(MARBOLO_SOURCE_DIR) / folder, error)) {
            const auto ext = entry.path().extension();
            if (ext == ".cpp" || ext == ".h") sources.push_back(entry.path());
        }
    }
    std::sort(sources.begin(), sources.end());
    std::vector<uint8_t> joined;
    for (const auto& path : sources) {
        std::vector<uint8_t> bytes = fileBytes(path);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    addPieces(&text, joined, 512 * 1024);
    classes.push_back(std::move(text));
    return classes;
}

double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Ours and apultra's in turns within every iteration (thread CPU time, so other programs on the machine
// weigh on both alike). ratio = our time / apultra's: below 1 is faster.
void versusApultra(benchmark::State& state, int which) {
    const InputClass& c = inputClasses()[static_cast<size_t>(which)];
    size_t total = 0;
    for (size_t n : c.sizes) total += n;
    std::vector<std::vector<uint8_t>> ours(c.sizes.size()), theirs(c.sizes.size());
    for (size_t i = 0; i < c.sizes.size(); ++i) {
        ours[i].assign(c.sizes[i], 0);
        theirs[i].assign(c.sizes[i], 0);
        const long a = unpack(c.packed[i].data(), c.packed[i].size(), ours[i].data(), ours[i].size());
        const size_t b = apultra_decompress(c.packed[i].data() + 4, theirs[i].data(), c.packed[i].size() - 4,
                                            theirs[i].size(), 0, 0);
        if (a != static_cast<long>(c.sizes[i]) || b != c.sizes[i] || ours[i] != theirs[i]) {
            state.SkipWithError("the two decompressors disagree");
            return;
        }
    }
    double ourTime = 0, theirTime = 0;
    for (auto _ : state) {
        double t0 = threadSeconds();
        for (size_t i = 0; i < c.packed.size(); ++i) {
            benchmark::DoNotOptimize(unpack(c.packed[i].data(), c.packed[i].size(), ours[i].data(), ours[i].size()));
        }
        benchmark::ClobberMemory();
        double t1 = threadSeconds();
        for (size_t i = 0; i < c.packed.size(); ++i) {
            benchmark::DoNotOptimize(apultra_decompress(c.packed[i].data() + 4, theirs[i].data(),
                                                        c.packed[i].size() - 4, theirs[i].size(), 0, 0));
        }
        benchmark::ClobberMemory();
        double t2 = threadSeconds();
        ourTime += t1 - t0;
        theirTime += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = 1e6 * ourTime / n;
    state.counters["apultra_us"] = 1e6 * theirTime / n;
    state.counters["ratio"] = theirTime > 0 ? ourTime / theirTime : 0;
    state.counters["MB/s_ours"] = static_cast<double>(total) * n / ourTime / 1e6;
    state.counters["streams"] = static_cast<double>(c.packed.size());
}
#endif

}   // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("PackCatalogue", packCatalogue)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("UnpackCatalogue", unpackCatalogue);
    benchmark::RegisterBenchmark("MemcpyCatalogue", memcpyCatalogue);
    benchmark::RegisterBenchmark("UnpackMixed", unpackMixed);
    benchmark::RegisterBenchmark("MemcpyMixed", memcpyMixed);
#if defined(MARBOLO_BENCH_APULTRA)
    for (int i = 0; i < 3; ++i) {
        static const char* const names[3] = {"VersusApultra/pictures", "VersusApultra/executables",
                                             "VersusApultra/text"};
        benchmark::RegisterBenchmark(names[i], versusApultra, i)->Unit(benchmark::kMicrosecond);
    }
#endif
    for (const Packed& p : cataloguePictures()) {
        benchmark::RegisterBenchmark(("UnpackPicture/" + std::to_string(p.number)).c_str(), unpackPicture, p);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

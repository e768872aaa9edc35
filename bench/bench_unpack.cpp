// Unpacking speed: the built-in pictures and a large mixed input, each beside a plain memcpy of the same size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/assets.h"
#include "resources/resources.h"
#include "tools/kart/packer.h"

// The packer is a build-tool library outside the game library; its one source is compiled in here.
#include "tools/kart/packer.cpp"

namespace {

struct Packed {
    int number;
    const uint8_t* bytes;
    size_t size;
    size_t unpackedSize;
};

size_t declaredSize(const uint8_t* bytes) {
    uint32_t word = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return word - PackedSizeBias;
}

std::vector<Packed> cataloguePictures() {
    std::vector<Packed> out;
    for (int i = 0; i < resourceCount; ++i) {
        const ResourceEntry& r = resourceTable[i];
        if (r.type == ResourceTypeKart && r.size >= 5) out.push_back({r.number, r.bytes, r.size, declaredSize(r.bytes)});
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
        std::string line = "Score " + std::to_string(seed % 100000) + " by player " + std::to_string(seed >> 20) + "\r\n";
        mixed.insert(mixed.end(), line.begin(), line.end());
        for (int i = 0; i < 64; ++i) mixed.push_back(static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24));
        mixed.insert(mixed.end(), 200 + seed % 300, static_cast<uint8_t>(seed >> 8));
    }
    packAsset(mixed.data(), mixed.size(), &packed);
    return packed;
}

void unpackCatalogue(benchmark::State& state) {
    std::vector<Packed> pictures = cataloguePictures();
    size_t total = 0;
    for (const Packed& p : pictures) total += p.unpackedSize;
    std::vector<uint8_t> out(total + 1);
    for (auto _ : state) {
        uint8_t* at = out.data();
        for (const Packed& p : pictures) {
            long n = unpack(p.bytes, p.size, at, p.unpackedSize);
            benchmark::DoNotOptimize(n);
            at += p.unpackedSize;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
    state.counters["pictures"] = static_cast<double>(pictures.size());
}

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
    state.counters["ratio%"] = 100.0 * static_cast<double>(p.size) / static_cast<double>(p.unpackedSize);
}

// Packing every catalogue picture again with the packer of this tree: the time, and the sizes as counters
// (the total and each picture, so two packers can be compared picture by picture).
void packCatalogue(benchmark::State& state) {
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
            sizes[i] = packed.size();
        }
    }
    size_t total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        total += sizes[i];
        state.counters["p" + std::to_string(pictures[i].number)] = static_cast<double>(sizes[i]);
    }
    state.counters["packedTotal"] = static_cast<double>(total);
    state.counters["mixedPacked"] = static_cast<double>(mixedPacked().size());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("PackCatalogue", packCatalogue)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("UnpackCatalogue", unpackCatalogue);
    benchmark::RegisterBenchmark("MemcpyCatalogue", memcpyCatalogue);
    benchmark::RegisterBenchmark("UnpackMixed", unpackMixed);
    benchmark::RegisterBenchmark("MemcpyMixed", memcpyMixed);
    for (const Packed& p : cataloguePictures()) {
        benchmark::RegisterBenchmark(("UnpackPicture/" + std::to_string(p.number)).c_str(), unpackPicture, p);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop window's present path per screen profile: the frame buffer enlarged to the screen image,
// compared with what the window shows, scaled by the window's factor and converted to its surface
// format (SDL's dummy video driver: a 32-bit surface, as on an X11 desktop).
//
// "changed": every pixel differs from the last present (two frames alternate), the dearest case.
// "idle": the same frame again, which must cost next to nothing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/present.h"
#include "platform/sdl/sdlbackend.h"

namespace {

struct Profile {
    int width, height, scale;   // the scale the game picks on a 1920 x 1080 desktop
};

const Profile profiles[7] = {{176, 220, 4}, {240, 320, 3}, {240, 240, 4}, {320, 240, 4},
                             {480, 480, 2}, {640, 480, 2}, {480, 640, 1}};

struct Frames {
    int width = 0, height = 0;
    bool doubled = false;
    std::vector<uint16_t> a, b;
};

Frames openWindow(const Profile& p) {
    platformDestroyWindow();
    PlatformOptions options;
    options.screenWidth = p.width;
    options.screenHeight = p.height;
    options.dataDir = "/tmp/";
    platformSetOptions(options);
    sdlRequestedScale = p.scale;
    platformCreateWindow(u"Marbolo");
    Frames f;
    f.doubled = p.width >= 480 || p.height >= 480;
    int bar = f.doubled ? 52 : 26;
    f.width = ((f.doubled ? p.width / 2 : p.width) + 3) & ~3;
    f.height = ((f.doubled ? (p.height - bar) / 2 : p.height - bar) + 3) & ~3;
    size_t n = static_cast<size_t>(f.width) * f.height;
    f.a.resize(n);
    f.b.resize(n);
    uint32_t r = 12345;
    for (size_t i = 0; i < n; ++i) {
        r = r * 214013u + 2531011u;
        f.a[i] = static_cast<uint16_t>(r >> 16);
        f.b[i] = static_cast<uint16_t>(~f.a[i]);
    }
    return f;
}

void presentChanged(benchmark::State& state) {
    const Profile& p = profiles[state.range(0)];
    Frames f = openWindow(p);
    bool flip = false;
    for (auto _ : state) {
        const std::vector<uint16_t>& frame = flip ? f.a : f.b;
        flip = !flip;
        platformPresent(frame.data(), f.width, f.height, 0, 0, f.width, f.height, f.doubled);
    }
    PresentCounters c = sdlPresentCounters();
    state.counters["updates"] = static_cast<double>(c.updates);
    state.SetLabel(std::to_string(p.width) + "x" + std::to_string(p.height) + " x" + std::to_string(p.scale));
    platformDestroyWindow();
}

void presentIdle(benchmark::State& state) {
    const Profile& p = profiles[state.range(0)];
    Frames f = openWindow(p);
    platformPresent(f.a.data(), f.width, f.height, 0, 0, f.width, f.height, f.doubled);
    long before = sdlPresentCounters().updates;
    for (auto _ : state) platformPresent(f.a.data(), f.width, f.height, 0, 0, f.width, f.height, f.doubled);
    state.counters["updates"] = static_cast<double>(sdlPresentCounters().updates - before);
    state.SetLabel(std::to_string(p.width) + "x" + std::to_string(p.height) + " x" + std::to_string(p.scale));
    platformDestroyWindow();
}

}   // namespace

BENCHMARK(presentChanged)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(presentIdle)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

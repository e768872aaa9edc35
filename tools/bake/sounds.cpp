// SPDX-License-Identifier: GPL-3.0-or-later
// The game's sound cues, synthesised: 8000 Hz mono 16-bit PCM of fixed lengths.
#include "sounds.h"

#include <cmath>

#include "paint.h"

const CueEntry cueTable[cueCount] = {
    {"BALLSELECT", 127}, {"ERROR", 374}, {"BALLMOVE", 1012}, {"PLACEBALL", 445}, {"BALLDROP", 478},
    {"GAMEOVER", 866},   {"LINE", 621},  {"GRANADE", 1044},  {"PAINT", 317},     {"MULTI", 414},
};

namespace {

const double pi = 3.14159265358979;
const double rate = cueSampleRate;

// Noise from the baker's own generator: deterministic in every run.
struct Noise {
    BakeRandom random;
};

double nextNoise(Noise& noise) { return randomUnit(noise.random) * 2.0 - 1.0; }

// Chamberlin state-variable filter (band and low pass outputs).
struct Filter {
    double low = 0, band = 0;
};

void filterStep(Filter& filter, double input, double cutoff, double damping) {
    double f = 2.0 * std::sin(pi * std::fmin(cutoff, rate * 0.22) / rate);
    double high = input - filter.low - damping * filter.band;
    filter.band += f * high;
    filter.low += f * filter.band;
}

double envelope(double t, double attack, double decay) {
    if (t < 0) return 0;
    if (t < attack) return t / attack;
    return std::exp(-(t - attack) / decay);
}

// A bell-like tone: a sine with a softer inharmonic partial, struck at time start.
double bell(double t, double start, double frequency, double decay) {
    double u = t - start;
    if (u < 0) return 0;
    double e = envelope(u, 0.004, decay);
    return e * (std::sin(2 * pi * frequency * u) +
                0.35 * std::sin(2 * pi * frequency * 2.76 * u) * std::exp(-u / (decay * 0.4)) +
                0.2 * std::sin(2 * pi * frequency * 2 * u));
}

// A drop of water or a ball landing softly: a sine whose pitch falls quickly.
double plop(double t, double start, double from, double to, double decay) {
    double u = t - start;
    if (u < 0) return 0;
    double glide = 0.035;
    // Phase of an exponential glide from 'from' to 'to'.
    double k = std::log(to / from) / glide;
    double phase =
        u < glide ? from * (std::exp(k * u) - 1) / k : from * (std::exp(k * glide) - 1) / k + to * (u - glide);
    return envelope(u, 0.003, decay) * std::sin(2 * pi * phase);
}

// Scales the cue to the given peak level and fades its first and last samples, so no cue starts
// or ends with a click.
void finish(std::vector<double>& samples, double peak) {
    size_t n = samples.size();
    double loudest = 1e-9;
    for (double v : samples) loudest = std::fmax(loudest, std::fabs(v));
    const size_t head = 8, tail = 80;
    for (size_t i = 0; i < n; i++) {
        double v = samples[i] / loudest * peak;
        if (i + tail > n) v *= static_cast<double>(n - i) / tail;
        if (i < head) v *= static_cast<double>(i) / head;
        samples[i] = v;
    }
}

void selectCue(std::vector<double>& s) {
    Noise noise{{11}};
    for (size_t i = 0; i < s.size(); i++) {
        double t = i / rate;
        double tick = nextNoise(noise) * std::exp(-t / 0.002) * 0.5;
        double tone = std::sin(2 * pi * (1500 * t + 3000 * t * t)) * envelope(t, 0.002, 0.03);
        s[i] = tick + tone * 0.8;
    }
    finish(s, 0.45);
}

void errorCue(std::vector<double>& s) {
    // Two soft low buzzes: a slightly detuned pair of rounded square waves.
    Filter filter;
    for (size_t i = 0; i < s.size(); i++) {
        double t = i / rate;
        double e = 0;
        for (double start : {0.0, 0.19}) {
            double u = t - start;
            if (u >= 0 && u < 0.14) e += std::fmin(1.0, u / 0.01) * std::fmin(1.0, (0.14 - u) / 0.04);
        }
        double square = std::tanh(3 * std::sin(2 * pi * 165 * t)) + std::tanh(3 * std::sin(2 * pi * 169 * t));
        filterStep(filter, square, 900, 0.9);
        s[i] = filter.low * e * 0.5;
    }
    finish(s, 0.3);
}

void moveCue(std::vector<double>& s) {
    // A rolling glide: a low rumble (noise through two low-pass stages) with a roll tremolo, a
    // gentle pitch arc and soft ticks as the ball crosses the cells.
    Noise noise{{23}};
    double low1 = 0, low2 = 0, phase = 0;
    size_t n = s.size();
    for (size_t i = 0; i < n; i++) {
        double t = i / rate, u = static_cast<double>(i) / n;
        double arc = std::sin(pi * u);
        double cutoff = 260 + 320 * arc;
        double k = 1 - std::exp(-2 * pi * cutoff / rate);
        low1 += k * (nextNoise(noise) - low1);
        low2 += k * (low1 - low2);
        double frequency = 190 + 120 * arc;
        phase += frequency / rate;
        double tremolo = 0.7 + 0.3 * std::sin(2 * pi * (12 + 5 * arc) * t);
        double body = std::sin(2 * pi * phase) * 0.12 + std::sin(4 * pi * phase) * 0.04;
        double cellTime = std::fmod(t, 0.085);
        double tick = std::exp(-cellTime / 0.006) * std::sin(2 * pi * 700 * cellTime) * 0.12;
        double e = std::fmin(1.0, t / 0.05) * std::fmin(1.0, (n - i) / (rate * 0.3));
        s[i] = (low2 * 3.0 + body) * tremolo * e + tick * e;
    }
    finish(s, 0.42);
}

void placeCue(std::vector<double>& s) {
    // A wooden knock, then a small second bounce.
    Noise noise{{31}};
    Filter wood;
    for (size_t i = 0; i < s.size(); i++) {
        double t = i / rate;
        double v = plop(t, 0.0, 260, 110, 0.07) * 0.9 + plop(t, 0.13, 240, 120, 0.05) * 0.35;
        filterStep(wood, nextNoise(noise) * (envelope(t, 0.001, 0.012) + 0.4 * envelope(t - 0.13, 0.001, 0.01)), 1100,
                   0.15);
        s[i] = v + wood.band * 0.5;
    }
    finish(s, 0.9);
}

void dropCue(std::vector<double>& s) {
    // Three soft drops, one for each announced ball.
    for (size_t i = 0; i < s.size(); i++) {
        double t = i / rate;
        s[i] =
            plop(t, 0.0, 950, 420, 0.06) + plop(t, 0.14, 1050, 470, 0.06) * 0.9 + plop(t, 0.28, 1180, 520, 0.07) * 0.85;
    }
    finish(s, 0.55);
}

void gameOverCue(std::vector<double>& s) {
    // A falling four-note phrase in a soft, slightly hollow tone.
    const double notes[4] = {523.25, 440.0, 349.23, 261.63};
    const double starts[4] = {0.0, 0.17, 0.34, 0.52};
    for (size_t i = 0; i < s.size(); i++) {
        double t = i / rate, v = 0;
        for (int k = 0; k < 4; k++) {
            double u = t - starts[k];
            if (u < 0) continue;
            double e = envelope(u, 0.01, k == 3 ? 0.22 : 0.12);
            double f = notes[k] * (1 + 0.004 * std::sin(2 * pi * 5 * u));
            v += e * (std::sin(2 * pi * f * u) + 0.3 * std::sin(2 * pi * 3 * f * u) * 0.5);
        }
        s[i] = v;
    }
    finish(s, 0.5);
}

void lineCue(std::vector<double>& s) {
    // A rising chime: a major arpeggio of bell tones.
    const double notes[5] = {523.25, 659.25, 783.99, 1046.5, 1318.5};
    for (size_t i = 0; i < s.size(); i++) {
        double t = i / rate, v = 0;
        for (int k = 0; k < 5; k++) v += bell(t, k * 0.065, notes[k], 0.18 + k * 0.02) * (k == 4 ? 0.6 : 0.5);
        s[i] = v;
    }
    finish(s, 0.55);
}

void grenadeCue(std::vector<double>& s) {
    // A burst: a noise blast whose brightness falls, a deep boom and a few scattered crackles.
    Noise noise{{47}};
    Noise crackle{{53}};
    Filter blast;
    Filter crackleFilter;
    for (size_t i = 0; i < s.size(); i++) {
        double t = i / rate;
        filterStep(blast, nextNoise(noise), 2600 * std::exp(-t / 0.1) + 180, 0.8);
        double boom = plop(t, 0.0, 160, 55, 0.22);
        double pop = nextNoise(crackle);
        double sparks = (std::fabs(pop) > 0.992 ? pop : 0.0) * std::exp(-t / 0.18);
        filterStep(crackleFilter, sparks, 1800, 0.4);
        s[i] = blast.low * envelope(t, 0.004, 0.16) * 1.3 + boom * 0.9 + crackleFilter.band * 0.6;
    }
    finish(s, 0.95);
}

void paintCue(std::vector<double>& s) {
    // A splash: a swept band of noise and a few bubbly blips.
    Noise noise{{61}};
    Filter splash;
    for (size_t i = 0; i < s.size(); i++) {
        double t = i / rate;
        filterStep(splash, nextNoise(noise), 700 + 1500 * std::exp(-t / 0.05), 0.5);
        double v = (splash.band * 0.8 + splash.low * 0.4) * envelope(t, 0.01, 0.065);
        v += plop(t, 0.05, 700, 1300, 0.03) * 0.25 + plop(t, 0.11, 900, 1600, 0.03) * 0.2 +
             plop(t, 0.17, 800, 1500, 0.03) * 0.15;
        s[i] = v;
    }
    finish(s, 0.8);
}

void multiCue(std::vector<double>& s) {
    // A shimmering upward sparkle.
    const double notes[6] = {880.0, 1108.7, 1318.5, 1760.0, 2217.5, 2637.0};
    for (size_t i = 0; i < s.size(); i++) {
        double t = i / rate, v = 0;
        for (int k = 0; k < 6; k++) v += bell(t, k * 0.045, notes[k], 0.09) * 0.4;
        s[i] = v * (1 + 0.2 * std::sin(2 * pi * 22 * t));
    }
    finish(s, 0.45);
}

}   // namespace

std::vector<int16_t> synthesiseCue(int index) {
    size_t count = static_cast<size_t>(cueTable[index].milliseconds) * (cueSampleRate / 1000);
    std::vector<double> samples(count, 0.0);
    switch (index) {
        case 0:
            selectCue(samples);
            break;
        case 1:
            errorCue(samples);
            break;
        case 2:
            moveCue(samples);
            break;
        case 3:
            placeCue(samples);
            break;
        case 4:
            dropCue(samples);
            break;
        case 5:
            gameOverCue(samples);
            break;
        case 6:
            lineCue(samples);
            break;
        case 7:
            grenadeCue(samples);
            break;
        case 8:
            paintCue(samples);
            break;
        default:
            multiCue(samples);
            break;
    }
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; i++) out[i] = static_cast<int16_t>(std::lround(samples[i] * 32000.0));
    return out;
}

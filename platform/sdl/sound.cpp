// SPDX-License-Identifier: GPL-3.0-or-later
// Sound cues through SDL audio: a queued device opened on first use; a new cue cuts off the one playing.
#include <SDL.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/sdlbackend.h"

int sdlSoundVolume = 100;
bool sdlSoundMuted = false;

namespace {

SDL_AudioDeviceID device = 0;
SDL_AudioSpec deviceFormat;
bool deviceTried = false;

// Converted cues, keyed by the recording's bytes (cues are fixed resources, so the list stays short).
struct ConvertedCue {
    const uint8_t* wave;
    size_t size;
    std::vector<uint8_t> samples;
};
constexpr size_t MaxConvertedCues = 64;
std::vector<ConvertedCue> convertedCues;

bool openDevice() {
    if (deviceTried) return device != 0;
    deviceTried = true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec wanted;
    SDL_zero(wanted);
    wanted.freq = 8000;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = 512;
    device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &deviceFormat, SDL_AUDIO_ALLOW_ANY_CHANGE);
    if (device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(device, 0);
    return true;
}

// Scales converted samples to the chosen volume (done once per cue, when it is converted).
void applyVolume(std::vector<uint8_t>* samples) {
    std::vector<uint8_t> source = *samples;
    std::memset(samples->data(), deviceFormat.silence, samples->size());
    int volume = SDL_MIX_MAXVOLUME * sdlSoundVolume / 100;
    if (volume > 0 && !source.empty())
        SDL_MixAudioFormat(samples->data(), source.data(), deviceFormat.format, static_cast<Uint32>(source.size()),
                           volume);
}

// The recording's samples in the device's format; false when the bytes are not a WAVE SDL can read.
bool convertWave(const uint8_t* wave, size_t size, std::vector<uint8_t>* samples) {
    if (size > static_cast<size_t>(INT32_MAX)) return false;
    SDL_RWops* stream = SDL_RWFromConstMem(wave, static_cast<int>(size));
    if (!stream) return false;
    SDL_AudioSpec recording;
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV_RW(stream, 1, &recording, &buffer, &length)) return false;
    SDL_AudioCVT converter;
    int built = SDL_BuildAudioCVT(&converter, recording.format, recording.channels, recording.freq, deviceFormat.format,
                                  deviceFormat.channels, deviceFormat.freq);
    bool ok = built >= 0;
    if (ok && built == 0) {
        samples->assign(buffer, buffer + length);
    } else if (ok) {
        std::vector<uint8_t> work(static_cast<size_t>(length) * static_cast<size_t>(converter.len_mult));
        std::memcpy(work.data(), buffer, length);
        converter.buf = work.data();
        converter.len = static_cast<int>(length);
        ok = SDL_ConvertAudio(&converter) == 0;
        if (ok) samples->assign(work.begin(), work.begin() + converter.len_cvt);
    }
    SDL_FreeWAV(buffer);
    if (ok && sdlSoundVolume < 100) applyVolume(samples);
    return ok;
}

}   // namespace

void platformPlaySound(const char* name, const uint8_t* wave, size_t size) {
    (void)name;
    // Muted or at volume 0 the audio device is never opened.
    if (sdlSoundMuted || sdlSoundVolume <= 0) return;
    if (!wave || size == 0 || !openDevice()) return;
    const std::vector<uint8_t>* samples = nullptr;
    for (const ConvertedCue& cue : convertedCues)
        if (cue.wave == wave && cue.size == size) samples = &cue.samples;
    if (!samples) {
        ConvertedCue cue{wave, size, {}};
        if (!convertWave(wave, size, &cue.samples)) return;
        if (convertedCues.size() >= MaxConvertedCues) convertedCues.erase(convertedCues.begin());
        convertedCues.push_back(std::move(cue));
        samples = &convertedCues.back().samples;
    }
    SDL_ClearQueuedAudio(device);
    if (!samples->empty()) SDL_QueueAudio(device, samples->data(), static_cast<Uint32>(samples->size()));
}

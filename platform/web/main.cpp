// SPDX-License-Identifier: GPL-3.0-or-later
// Entry of the browser game: page parameters, the saved data from IndexedDB, the run, then "Play again".
#include <emscripten.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "platform/headless/script.h"
#include "platform/platform.h"
#include "platform/web/web.h"

// The JavaScript bodies below are laid out by hand: clang-format would break their operators.
// clang-format off
// Opens the data folder. With a store name it lives in that IndexedDB database, read in before the run
// starts; a storage that cannot be opened leaves an in-memory folder and the player is told once.
EM_ASYNC_JS(void, jsMountData, (const char* folder, int stored), {
    const path = UTF8ToString(folder);
    try { FS.mkdir(path); } catch (e) {}
    if (!stored) return;
    await marboloStore.open(path);
});
// Writes what the run changed in the data folder to IndexedDB and waits until it is stored.
EM_ASYNC_JS(void, jsFlushData, (), { await marboloStore.store(); });
// A page parameter's value; a NUL in it becomes U+FFFD, so the C string cannot end early and pass a check.
EM_JS(char*, jsParameter, (const char* name), {
    const value = new URLSearchParams(location.search).get(UTF8ToString(name));
    return value === null ? 0 : allocateUTF8(value.split(String.fromCharCode(0)).join(String.fromCharCode(0xFFFD)));
});
EM_JS(char*, jsOrigin, (), { return allocateUTF8(location.origin); });
// The address of a page parameter resolved against the page, only when it stays on the page's own site.
EM_JS(char*, jsSameSiteUrl, (const char* text), {
    const url = marboloPage.sameSiteUrl(UTF8ToString(text));
    return url === null ? 0 : allocateUTF8(url);
});
EM_JS(void, jsChooseScreen, (int* width, int* height), {
    const size = marboloPage.defaultScreen();
    setValue(width, size[0], 'i32');
    setValue(height, size[1], 'i32');
});
EM_ASYNC_JS(char*, jsFetchText, (const char* url), {
    const bytes = await marboloPage.fetchBytes(UTF8ToString(url), true);
    return bytes ? allocateUTF8(new TextDecoder().decode(bytes)) : 0;
});
EM_JS(void, jsParameterError, (const char* text), { marboloPage.parameterError(UTF8ToString(text)); });
EM_JS(void, jsLayout, (int width, int height, int barHeight), { marboloPage.layout(width, height, barHeight); });
EM_JS(void, jsFinished, (int status), { marboloPage.finished(status); });
// clang-format on

namespace {

int finalStatus = 0;

std::string parameter(const char* name, bool* present) {
    char* value = jsParameter(name);
    *present = value != nullptr;
    std::string text = value ? value : "";
    std::free(value);
    return text;
}

// A store name for test runs: 1 to 16 lower-case letters and digits.
bool goodStoreName(const std::string& name) {
    if (name.empty() || name.size() > 16) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Whole decimal number from 0 to 2^31 - 1, nothing else.
bool parseId(const std::string& text, int32_t* id) {
    if (text.empty() || text.size() > 10) return false;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 2147483647LL) return false;
    *id = static_cast<int32_t>(value);
    return true;
}

int refuse(const std::string& text) {
    jsParameterError(text.c_str());
    return 2;
}

}   // namespace

void webReportFrameLimit() { finalStatus = 3; }

// 32 random bits come from the browser's crypto source (the C library here has no getrandom).
extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned) {
    return getentropy(buffer, length) == 0 ? static_cast<ssize_t>(length) : -1;
}

int main() {
    PlatformOptions options;
    bool present = false;
    std::string screen = parameter("screen", &present);
    options.screenWidth = 0;
    if (present) {
        // The same sizes as the --screen option; anything else falls back to the page's choice.
        std::string arg0 = "marbolo", arg1 = "--screen";
        char* argv[] = {arg0.data(), arg1.data(), screen.data()};
        std::string error;
        if (parseCommonOption(3, argv, 1, &options, &error) != 2) options.screenWidth = 0;
    }
    if (options.screenWidth == 0) jsChooseScreen(&options.screenWidth, &options.screenHeight);
    // The game talks only to the server the page came from: a link cannot send the player's nickname
    // and owner code elsewhere.
    options.serverUrl = jsOrigin();

    WebConfig config;
    bool scripted = false, named = false, watched = false;
    std::string scriptText = parameter("script", &scripted);
    std::string storeName = parameter("data", &named);
    std::string watchText = parameter("watch", &watched);
    if (named && !goodStoreName(storeName))
        return refuse("The data name must be 1 to 16 lower-case letters and digits.");
    if (watched && !parseId(watchText, &options.watchId)) return refuse("There is no replay number " + watchText + ".");
    // The player's own data is the folder /data. A named store is a separate one that nothing else uses;
    // a script without one runs on an in-memory folder that vanishes with the page. So no link can run
    // a script on the player's saved game.
    options.dataDir = named ? "/test-" + storeName : scripted ? "/scripted" : "/data";
    if (scripted) {
        config.scripted = true;
        char* url = jsSameSiteUrl(scriptText.c_str());
        if (!url) return refuse("A script must come from this site: " + scriptText);
        const std::string scriptUrl = url;
        std::free(url);
        bool hasClock = false;
        std::string clock = parameter("clock", &hasClock);
        if (hasClock) config.clockStart = static_cast<uint32_t>(std::strtoul(clock.c_str(), nullptr, 10));
        char* text = jsFetchText(scriptUrl.c_str());
        if (!text) return refuse("Cannot read the script " + scriptUrl);
        std::string error = "the script " + scriptUrl;
        const bool loaded = scriptLoad(text, &error);
        std::free(text);
        if (!loaded) return refuse(error);
    }
    platformSetOptions(options);
    bool doubled = options.screenWidth >= 480 || options.screenHeight >= 480;
    jsLayout(options.screenWidth, options.screenHeight, doubled ? 52 : 26);

    jsMountData(options.dataDir.c_str(), !scripted || named ? 1 : 0);
    webStart(config);
    runApplication();
    jsFlushData();
    jsFinished(finalStatus);
    return 0;
}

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

// The data folder lives in IndexedDB; reading it in is asynchronous, so the run waits for it here.
EM_ASYNC_JS(void, jsMountData, (const char* folder), {
    const path = UTF8ToString(folder);
    try { FS.mkdir(path); } catch (e) {}
    FS.mount(IDBFS, {}, path);
    await new Promise(done => FS.syncfs(true, error => done(error)));
});
// Writes what the run changed in the data folder to IndexedDB and waits until it is stored.
EM_ASYNC_JS(void, jsFlushData, (), { await new Promise(done => FS.syncfs(false, error => done(error))); });
EM_JS(char*, jsParameter, (const char* name), {
    const value = new URLSearchParams(location.search).get(UTF8ToString(name));
    return value === null ? 0 : allocateUTF8(value);
});
EM_JS(char*, jsOrigin, (), { return allocateUTF8(location.origin); });
EM_JS(void, jsChooseScreen, (int* width, int* height), {
    const size = marboloPage.defaultScreen();
    setValue(width, size[0], 'i32');
    setValue(height, size[1], 'i32');
});
EM_ASYNC_JS(char*, jsFetchText, (const char* url), {
    const bytes = await marboloPage.fetchBytes(UTF8ToString(url));
    return bytes ? allocateUTF8(new TextDecoder().decode(bytes)) : 0;
});
EM_JS(void, jsScriptError, (const char* text), { marboloPage.scriptError(UTF8ToString(text)); });
EM_JS(void, jsLayout, (int width, int height, int barHeight), { marboloPage.layout(width, height, barHeight); });
EM_JS(void, jsFinished, (int status), { marboloPage.finished(status); });

namespace {

int finalStatus = 0;

std::string parameter(const char* name, bool* present) {
    char* value = jsParameter(name);
    *present = value != nullptr;
    std::string text = value ? value : "";
    std::free(value);
    return text;
}

}  // namespace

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
    options.dataDir = "/data";
    // The game talks only to the server the page came from: a link cannot send the player's nickname
    // and owner code elsewhere.
    options.serverUrl = jsOrigin();
    platformSetOptions(options);
    bool doubled = options.screenWidth >= 480 || options.screenHeight >= 480;
    jsLayout(options.screenWidth, options.screenHeight, doubled ? 52 : 26);

    WebConfig config;
    std::string scriptUrl = parameter("script", &present);
    if (present) {
        config.scripted = true;
        bool hasClock = false;
        std::string clock = parameter("clock", &hasClock);
        if (hasClock) config.clockStart = static_cast<uint32_t>(std::strtoul(clock.c_str(), nullptr, 10));
        char* text = jsFetchText(scriptUrl.c_str());
        std::string error = "cannot read script " + scriptUrl;
        if (!text || !scriptLoad(text, &error)) {
            std::free(text);
            jsScriptError(error.c_str());
            jsFinished(2);
            return 2;
        }
        std::free(text);
    }
    jsMountData(options.dataDir.c_str());
    webStart(config);
    runApplication();
    jsFlushData();
    jsFinished(finalStatus);
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The headless script: parsed once, then run pump by pump (input lines go to the next frame pump's drain).
#include "platform/headless/script.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/platform.h"

namespace {

// Parses a script into a list of operations and plays it back against the frame pump counter.
// scriptLoad checks the whole text up front, so a run never starts on a half-understood script;
// scriptRunPump then runs lines until one asks for a pause. Input lines become queued platform
// events, text and popup lines store answers for later dialogs, and shot and dump lines write
// files at once. When the lines are used up, a single closing quit event is sent. All progress
// lives in one static ScriptState, which scriptReset or a successful load replaces.
enum ScriptOp { OpWait, OpKey, OpSoft, OpTap, OpText, OpPopup, OpShot, OpDump, OpQuit };

struct ScriptLine {
    ScriptOp op;
    // The meaning depends on op: pumps to wait, key code, soft key command, popup number or tap x;
    // b is used only for tap y.
    long a = 0;
    long b = 0;
    std::string text;
    int lineNumber = 0;
};

struct ScriptState {
    bool loaded = false;
    std::vector<ScriptLine> lines;
    size_t next = 0;
    // The first pump that may run the next line; it starts at 1 because the backend counts a pump
    // before calling the script.
    long duePump = 1;
    bool quitSent = false;
};

ScriptState script;

// Longest wait a script may ask for, in frame pumps (more than a month of frames).
constexpr long MaxWaitPumps = 100000000;

// A decimal number within [low, high]; anything else (no digits, trailing text, out of range) is refused.
bool parseNumber(const std::string& word, long* value, long low = INT32_MIN, long high = INT32_MAX) {
    if (word.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would spoil a good
    // number.
    errno = 0;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (end == word.c_str() || *end != 0 || errno == ERANGE || v < low || v > high) return false;
    *value = v;
    return true;
}

// Virtual-key code of a key name; -1 when unknown.
long keyCodeOf(const std::string& name) {
    if (name == "left") return VirtualKeyLeft;
    if (name == "up") return VirtualKeyUp;
    if (name == "right") return VirtualKeyRight;
    if (name == "down") return VirtualKeyDown;
    if (name == "enter") return VirtualKeyEnter;
    if (name == "space") return 32;
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return 65 + (name[0] - 'a');
    // A single digit names the digit key, so "5" gives 53; a number such as "13" falls through to
    // the end and is taken as the code itself.
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return 48 + (name[0] - '0');
    if (name.size() >= 2 && name[0] == 'f') {
        long n = 0;
        // "f3" gives 112 + 3 - 1 = 114. Numbers outside 3 to 24 are refused, and a lone "f" was
        // already taken as the letter.
        if (parseNumber(name.substr(1), &n) && n >= 3 && n <= 24) return 112 + n - 1;
        return -1;
    }
    long code = 0;
    if (parseNumber(name, &code) && code > 0 && code < 256) return code;
    return -1;
}

std::vector<std::string> splitWords(const std::string& text) {
    static const char space[] = " \t\n\v\f\r";
    std::vector<std::string> words;
    for (size_t at = text.find_first_not_of(space); at != std::string::npos; at = text.find_first_not_of(space, at)) {
        size_t end = text.find_first_of(space, at);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

std::u16string widen(const std::string& text) {
    std::u16string out;
    // Each byte becomes one UTF-16 unit, so ASCII passes unchanged while a multi-byte UTF-8
    // character turns into several units. The unsigned type keeps bytes above 127 from being
    // sign-extended.
    for (unsigned char c : text) out.push_back(c);
    return out;
}

void queue(PlatformEventType type, long code, long x, long y) {
    headlessQueueEvent(
        PlatformEvent{type, static_cast<int32_t>(code), static_cast<int32_t>(x), static_cast<int32_t>(y)});
}

void writeShot(const std::string& path) {
    int w = 0, h = 0;
    const std::vector<uint16_t>& frame = headlessLastFrame(&w, &h);
    // The size is 0 until a first frame has been presented, so an early shot prints the message
    // and the script goes on.
    if (w <= 0 || h <= 0 || !headlessWritePng(path, frame.data(), w, h))
        std::fprintf(stderr, "marbolo-headless: cannot write screenshot %s\n", path.c_str());
}

void writeDump(const std::string& path) {
    std::string json = headlessDumpJson() + "\n";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(json.data(), 1, json.size(), f) != json.size())
        std::fprintf(stderr, "marbolo-headless: cannot write dump %s\n", path.c_str());
    if (f) std::fclose(f);
}

// Runs one line; returns the number of pumps to let pass before the next line (0: go on at once).
long runLine(const ScriptLine& line) {
    switch (line.op) {
        case OpWait:
            return line.a;
        case OpKey:
            queue(EventKeyDown, line.a, 0, 0);
            break;
        case OpSoft:
            queue(EventCommand, line.a, 0, 0);
            break;
        case OpTap:
            queue(EventStylusDown, 0, line.a, line.b);
            break;
        case OpText:
            headlessQueueTextAnswer(widen(line.text));
            break;
        case OpPopup:
            headlessQueuePopupAnswer(static_cast<int>(line.a));
            break;
        case OpShot:
            writeShot(line.text);
            break;
        case OpDump:
            writeDump(line.text);
            break;
        case OpQuit:
            queue(EventQuit, 0, 0, 0);
            break;
    }
    return 0;
}

}   // namespace

void scriptReset() { script = ScriptState(); }

bool scriptLoaded() { return script.loaded; }

bool scriptLoad(const std::string& text, std::string* error) {
    // Lines collect in a local list, so a bad line leaves the script loaded before it untouched.
    std::vector<ScriptLine> lines;
    int number = 0;
    // Lines end at '\n'; words are split at white space. (No streams: the browser build stays small.)
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(at, end - at);
        at = end + 1;
        // Counted before blank lines and comments are skipped, so messages match the line numbers
        // of the text.
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        size_t first = raw.find_first_not_of(" \t");
        if (first == std::string::npos || raw[first] == '#') continue;
        std::string body = raw.substr(first);
        std::vector<std::string> args = splitWords(body);
        std::string command = args.empty() ? std::string() : args.front();
        if (!args.empty()) args.erase(args.begin());
        ScriptLine line;
        line.lineNumber = number;
        bool ok = true;
        if (command == "wait") {
            line.op = OpWait;
            ok = args.size() == 1 && parseNumber(args[0], &line.a, 0, MaxWaitPumps);
        } else if (command == "key") {
            line.op = OpKey;
            // An unknown name yields -1, which fails the test.
            ok = args.size() == 1 && (line.a = keyCodeOf(args[0])) > 0;
        } else if (command == "soft") {
            line.op = OpSoft;
            ok = args.size() == 1 && (args[0] == "left" || args[0] == "right");
            line.a = args.size() == 1 && args[0] == "left" ? CommandSoftLeft : CommandSoftRight;
        } else if (command == "tap") {
            line.op = OpTap;
            ok = args.size() == 2 && parseNumber(args[0], &line.a, 0, 65535) && parseNumber(args[1], &line.b, 0, 65535);
        } else if (command == "text") {
            line.op = OpText;
            // The search starts after the 4 letters of "text". The rest is kept as written, inner
            // and trailing spaces included, and nothing after the command means an empty answer.
            size_t start = body.find_first_not_of(" \t", 4);
            line.text = start == std::string::npos ? std::string() : body.substr(start);
        } else if (command == "popup") {
            line.op = OpPopup;
            ok = args.size() == 1 && parseNumber(args[0], &line.a);
        } else if (command == "shot" || command == "dump") {
            line.op = command == "shot" ? OpShot : OpDump;
            // Words are split at white space, so a file name containing a space makes two
            // arguments and is refused.
            ok = args.size() == 1;
            if (ok) line.text = args[0];
        } else if (command == "quit") {
            line.op = OpQuit;
            ok = args.empty();
        } else {
            ok = false;
        }
        if (!ok) {
            *error = "script line " + std::to_string(number) + ": cannot understand '" + body + "'";
            return false;
        }
        lines.push_back(line);
    }
    script = ScriptState();
    script.lines = std::move(lines);
    script.loaded = true;
    return true;
}

void scriptRunPump(long pump) {
    // Returning early here makes a pause cost nothing, and after the quit the script stays silent.
    if (!script.loaded || script.quitSent || pump < script.duePump) return;
    bool ranLine = false;
    while (script.next < script.lines.size()) {
        const ScriptLine& line = script.lines[script.next++];
        ranLine = true;
        long pause = runLine(line);
        if (pause > 0) {
            // A "wait 3" run in pump 5 sets 8: pumps 6 and 7 pass idle, and the next line runs in
            // pump 8.
            script.duePump = pump + pause;
            return;
        }
    }
    // The script has run out: a quit request follows, as when the player closes the window. When lines
    // ran in this pump, their input gets this pump to itself and the quit comes with the next one.
    if (ranLine) {
        script.duePump = pump + 1;
        return;
    }
    // Reached in a pump that ran no line, such as the one after a final wait, or the first pump of
    // an empty script.
    script.quitSent = true;
    queue(EventQuit, 0, 0, 0);
}

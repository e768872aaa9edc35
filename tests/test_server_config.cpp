// SPDX-License-Identifier: GPL-3.0-or-later
// The server's settings from a config file and MARBOLO_SERVER_* variables: precedence, hostile lines with
// their file and line named, and the shipped config file and manual page naming every option.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>

#include "server/config.h"
#include "server/options.h"
#include "support/test_support.h"

namespace {

// Binary mode keeps "\r\n" and NUL bytes exactly as the tests spell them. The temporary stream
// closes at the end of its statement, so the text is on disk before the path is returned. Writing
// the same name again replaces the earlier file.
std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = testDataDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Holds both stages of start-up: ok tells whether the sources could be gathered, result what the
// parser made of them. Both stages write to the same error. If gathering fails, options keep their
// initial values and result stays OptionsError.
struct Gathered {
    bool ok = false;
    std::string error;
    ServerArguments arguments;
    ServerOptions options;
    OptionsResult result = OptionsError;
};

// Gathers the arguments as the program does and parses them.
Gathered gather(const std::vector<std::string>& commandLine, const std::vector<std::string>& environment,
                const std::string& defaultConfig = "/nonexistent/marbolo-server.conf") {
    Gathered g;
    // The pointer arrays borrow from the strings in commandLine and environment, which outlive the
    // calls below. The first entry stands in for the program name.
    std::vector<const char*> argv = {"marbolo-server"};
    for (const std::string& a : commandLine) argv.push_back(a.c_str());
    std::vector<const char*> env;
    for (const std::string& e : environment) env.push_back(e.c_str());
    // The environment is passed without a count, so a null pointer has to end it.
    env.push_back(nullptr);
    g.ok = gatherServerArguments(static_cast<int>(argv.size()), argv.data(), defaultConfig, env.data(), &g.arguments,
                                 &g.error);
    if (!g.ok) return g;
    // These pointers reach into g.arguments, which must therefore stay unchanged until the parser
    // returns. The gathered list is handed on as it stands, with no program name added here.
    std::vector<const char*> args;
    for (const std::string& a : g.arguments.arguments) args.push_back(a.c_str());
    g.result = parseServerOptions(static_cast<int>(args.size()), args.data(), &g.options, &g.error);
    return g;
}

// The options "--help" lists, without their dashes.
std::vector<std::string> helpOptions() {
    std::vector<std::string> names;
    const std::string help = serverHelpText();
    size_t at = 0;
    // An option counts only at the start of a line indented by two spaces, so a "--name" inside a
    // description is passed over.
    while ((at = help.find("\n  --", at)) != std::string::npos) {
        // Five characters are skipped: the newline, two spaces and two dashes. "\n  --top N" thus
        // yields "top", the name ending at the first space or newline.
        at += 5;
        size_t end = at;
        while (end < help.size() && help[end] != ' ' && help[end] != '\n') ++end;
        names.push_back(help.substr(at, end - at));
    }
    return names;
}

TEST(ServerConfig, TheCommandLineBeatsTheEnvironmentWhichBeatsTheFile) {
    freshStart();
    const std::string file = writeFile("server.conf",
                                       "# settings\n"
                                       "\n"
                                       "listen = 127.0.0.1:9001\r\n"
                                       "  threads\t=  3  \n"
                                       "top = 7\n"
                                       "rate = 5\n"
                                       "db = sqlite:/srv/from-file.db\n"
                                       "public-url = https://file.example.org\n");
    Gathered g = gather({"--config", file, "--rate", "9"},
                        {"PATH=/usr/bin", "MARBOLO_SERVER_TOP=11", "MARBOLO_SERVER_RATE=8", "MARBOLO_SERVER_DB=",
                         "MARBOLO_SERVER_PUBLIC_URL=https://env.example.org", "MARBOLO_SERVER=http://elsewhere"});
    ASSERT_TRUE(g.ok) << g.error;
    ASSERT_EQ(g.result, OptionsRun) << g.error;
    EXPECT_EQ(g.arguments.configFile, file);
    EXPECT_EQ(g.options.listenHost, "127.0.0.1");
    EXPECT_EQ(g.options.listenPort, 9001);                       // file only
    EXPECT_EQ(g.options.threads, 3);                             // file, blanks trimmed
    EXPECT_EQ(g.options.top, 11);                                // environment over file
    EXPECT_EQ(g.options.rate, 9);                                // command line over both
    EXPECT_EQ(g.options.database, "sqlite:/srv/from-file.db");   // an empty variable is unset
    EXPECT_EQ(g.options.publicUrl, "https://env.example.org");
    EXPECT_TRUE(g.arguments.warnings.empty());   // MARBOLO_SERVER is the game's own
}

TEST(ServerConfig, TheDefaultFileIsReadOnlyWhenItExistsAndANamedOneMustExist) {
    freshStart();
    const std::string file = writeFile("default.conf", "top = 12\n");
    Gathered present = gather({}, {}, file);
    ASSERT_TRUE(present.ok) << present.error;
    EXPECT_EQ(present.options.top, 12);
    EXPECT_EQ(present.arguments.configFile, file);

    Gathered absent = gather({}, {}, testDataDir() + "none.conf");
    ASSERT_TRUE(absent.ok) << absent.error;
    EXPECT_EQ(absent.options.top, 50);
    EXPECT_EQ(absent.arguments.configFile, "");

    // The variable names the file when no --config does; --config wins over it.
    const std::string other = writeFile("other.conf", "top = 13\n");
    Gathered fromVariable = gather({}, {"MARBOLO_SERVER_CONFIG=" + other}, file);
    EXPECT_EQ(fromVariable.options.top, 13);
    Gathered fromFlag = gather({"--config", file}, {"MARBOLO_SERVER_CONFIG=" + other});
    EXPECT_EQ(fromFlag.options.top, 12);

    Gathered missing = gather({"--config", testDataDir() + "missing.conf"}, {});
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("missing.conf"), std::string::npos) << missing.error;
    Gathered folder = gather({"--config", testDataDir()}, {});
    EXPECT_FALSE(folder.ok);
    EXPECT_NE(folder.error.find("not a regular file"), std::string::npos) << folder.error;
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--config"}, {"--config", ""}, {"--config", file, "--config", file}}) {
        Gathered bad = gather(args, {});
        EXPECT_FALSE(bad.ok) << args.size();
        EXPECT_NE(bad.error.find("--config"), std::string::npos) << bad.error;
    }
}

TEST(ServerConfig, HostileLinesStopWithTheFileAndLineNamed) {
    freshStart();
    struct Case {
        // A std::string, not a C string, because one case holds a NUL byte. That case passes its
        // length of 10: eight characters for "top = 5\n", then the NUL and the last newline.
        std::string text;
        std::string expected;   // after "PATH:LINE: "
    };
    const std::string longValue(5000, 'x');
    // Blank and comment lines count towards the line number, and '#' starts a comment only at the
    // start of a line, not after a value. A setting repeated within one file is an error, unlike
    // one repeated across sources, where the stronger source wins. The escape byte comes back as
    // '?', so a message cannot send control sequences to a terminal.
    const Case cases[] = {
        {"listen = 127.0.0.1:8080\nport = 80\n", "2: unknown setting \"port\""},
        {"Listen = 127.0.0.1:8080\n", "1: unknown setting \"Listen\""},
        {"--listen = 127.0.0.1:8080\n", "1: unknown setting \"--listen\""},
        {"help = yes\n", "1: unknown setting \"help\""},
        {"version = 1\n", "1: unknown setting \"version\""},
        {"config = /etc/passwd\n", "1: config cannot be set here"},
        {"\n\n# fine\nlisten =\n", "4: listen needs a value"},
        {"listen\n", "1: expected \"key = value\", found \"listen\""},
        {"threads = 0\n", "1: invalid value for threads: 0"},
        {"threads = 8 # eight\n", "1: invalid value for threads: 8 # eight"},
        {"listen = 0.0.0.0\n", "1: invalid value for listen: 0.0.0.0"},
        // A database URL may carry a password: it is never repeated.
        {"db = mysql://root:pw@x/y\n", "1: invalid value for db: use sqlite:PATH or postgresql://..."},
        {"public-url = javascript:alert(1)\n", "1: invalid value for public-url: javascript:alert(1)"},
        {"top = 5\ntop = 6\n", "2: top is set twice (first on line 1)"},
        {"rate = 1\x1b[2J\n", "1: invalid value for rate: 1?[2J"},
        {std::string("top = 5\n\0\n", 10), "2: not a text line"},
        {"web-root = " + longValue + "\nbogus\n", "2: expected \"key = value\", found \"bogus\""},
    };
    for (const Case& c : cases) {
        const std::string file = writeFile("hostile.conf", c.text);
        // The file is overwritten on each turn, so it has to be read before the next case is
        // written.
        Gathered g = gather({"--config", file}, {});
        EXPECT_FALSE(g.ok) << c.expected;
        EXPECT_EQ(g.error, file + ":" + c.expected);
    }
    // A huge file is refused as a whole, not read without end.
    const std::string huge = writeFile("huge.conf", std::string(200000, '#'));
    Gathered g = gather({"--config", huge}, {});
    EXPECT_FALSE(g.ok);
    EXPECT_NE(g.error.find("larger than 64 KiB"), std::string::npos) << g.error;
}

TEST(ServerConfig, EnvironmentVariablesAreCheckedAndStrangersOnlyWarned) {
    freshStart();
    Gathered bad = gather({}, {"MARBOLO_SERVER_THREADS=lots"});
    EXPECT_FALSE(bad.ok);
    // With no file or line to name, the message starts with the variable instead.
    EXPECT_EQ(bad.error, "MARBOLO_SERVER_THREADS: invalid value for threads: lots");

    // A Kubernetes service called marbolo-server puts MARBOLO_SERVER_PORT and friends into the environment.
    Gathered strangers = gather({}, {"MARBOLO_SERVER_PORT=tcp://10.0.0.1:8080", "MARBOLO_SERVER_SERVICE_HOST=10.0.0.1",
                                     "MARBOLO_SERVER_LISTEN=[::1]:8090"});
    ASSERT_TRUE(strangers.ok) << strangers.error;
    EXPECT_EQ(strangers.options.listenHost, "::1");
    EXPECT_EQ(strangers.options.listenPort, 8090);
    // Only the first two variables count as strangers, since LISTEN names a setting. The size is
    // asserted first because the next line indexes the vector.
    ASSERT_EQ(strangers.arguments.warnings.size(), 2u);
    EXPECT_EQ(strangers.arguments.warnings[0], "ignoring MARBOLO_SERVER_PORT: it names no setting");
}

TEST(ServerConfig, HelpAndVersionAnswerWhateverTheFileHolds) {
    freshStart();
    const std::string broken = writeFile("broken.conf", "nonsense\n");
    for (const char* option : {"--help", "--version"}) {
        // Both the variable and the default file are invalid here, and either would make gathering
        // fail without the option.
        Gathered g = gather({option}, {"MARBOLO_SERVER_TOP=zero"}, broken);
        ASSERT_TRUE(g.ok) << g.error;
        // The conversion to std::string makes this compare text; two char pointers would be
        // compared by address.
        EXPECT_EQ(g.result, std::string(option) == "--help" ? OptionsHelp : OptionsVersion);
    }
    // A faulty command line is reported as such, not hidden behind the file.
    Gathered g = gather({"--threads", "x"}, {}, broken);
    // Gathering succeeds and leaves the refusal to the parser, whose message spells the name with
    // its dashes, unlike messages about a file or variable.
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.result, OptionsError);
    EXPECT_EQ(g.error, "invalid value for --threads: x");
}

TEST(ServerConfig, TheShippedFileAndTheManualPageNameEveryOption) {
    freshStart();
    const std::string source = MARBOLO_SOURCE_DIR;
    const std::string shipped = source + "/packaging/server/marbolo-server.conf";
    const std::string conf = readTextFile(shipped);
    const std::string man = readTextFile(source + "/packaging/man/marbolo-server.1");
    ASSERT_FALSE(conf.empty());
    ASSERT_FALSE(man.empty());
    const std::vector<std::string> options = helpOptions();
    // Guards the loop below, which would pass without checking anything if the help text changed
    // its layout and no names were found.
    EXPECT_GE(options.size(), 10u);
    for (const std::string& name : options) {
        // Its entry under OPTIONS, up to the next one; the manual page writes '-' as "\-".
        std::string escaped;
        for (char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        // An option without an argument stands alone on a .B line; one with an argument uses .BI
        // and is followed by a space. Matching up to that newline or space keeps a name from
        // matching a longer one.
        size_t entry = man.find(".TP\n.B \\-\\-" + escaped + "\n");
        if (entry == std::string::npos) entry = man.find(".TP\n.BI \\-\\-" + escaped + " ");
        ASSERT_NE(entry, std::string::npos) << "--" << name << " in the manual page";
        // For the last entry find returns npos, and the resulting length is still large enough for
        // substr to run to the end of the page.
        const std::string text = man.substr(entry, man.find("\n.TP\n", entry + 4) - entry);
        if (name != "help" && name != "version") {
            EXPECT_NE(text.find("Default"), std::string::npos) << "--" << name << " has no default in the manual page";
        }
        // These three are command line matters: a config file refuses each of them, so neither it
        // nor a variable is expected to show them.
        if (name == "config" || name == "help" || name == "version") continue;
        const bool set = conf.find("\n" + name + " = ") != std::string::npos;
        const bool shown = conf.find("\n# " + name + " = ") != std::string::npos;
        EXPECT_TRUE(set || shown) << name << " in the shipped config file";
        std::string variable = "MARBOLO_SERVER_";
        // For example, public-url becomes MARBOLO_SERVER_PUBLIC_URL.
        for (char c : name) variable += c == '-' ? '_' : static_cast<char>(std::toupper(c));
        EXPECT_NE(man.find(variable), std::string::npos) << variable << " in the manual page";
    }

    // The shipped file is read as it stands, and so is every commented-out setting in it once enabled.
    Gathered asShipped = gather({"--config", shipped}, {});
    ASSERT_TRUE(asShipped.ok) << asShipped.error;
    EXPECT_EQ(asShipped.result, OptionsRun);
    EXPECT_EQ(asShipped.options.listenHost, "127.0.0.1");
    EXPECT_EQ(asShipped.options.database, "sqlite:/var/lib/marbolo-server/marbolo-server.db");
    std::string enabled;
    size_t at = 0;
    while (at < conf.size()) {
        size_t end = conf.find('\n', at);
        if (end == std::string::npos) end = conf.size();
        std::string line = conf.substr(at, end - at);
        at = end + 1;
        // Only a single word before " = " marks a disabled setting. In "# rate = 5" the first
        // space after the marker is at 6, as is " = ", so the marker goes. In "# set rate = 5"
        // they are at 5 and 10, so the line stays a comment.
        if (line.rfind("# ", 0) == 0 && line.find(" = ") != std::string::npos && line.find(' ', 2) == line.find(" = "))
            line = line.substr(2);
        enabled += line + "\n";
    }
    // Since duplicates are refused, this also fails if the shipped file both sets an option and
    // shows it commented out.
    Gathered everything = gather({"--config", writeFile("enabled.conf", enabled)}, {});
    EXPECT_TRUE(everything.ok) << everything.error;
}

// The program itself stops on a bad file before it listens, naming the line.
TEST(ServerConfig, TheProgramRefusesToStartOnABadLine) {
    freshStart();
    const std::string file = writeFile("bad.conf", "listen = 127.0.0.1:1\nthreads = many\n");
    // popen captures standard output only, so 2>&1 is needed to see the error message. The
    // database is given on the command line so that its absence can be checked afterwards.
    const std::string command = std::string(MARBOLO_BINARY_DIR) + "/server/marbolo-server --config '" + file +
                                "' --db 'sqlite:" + testDataDir() + "never.db' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    // pclose returns a wait status, from which WEXITSTATUS takes the program's exit code.
    const int status = pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    // The whole output is compared, so any additional line, such as a start-up message, fails the
    // test.
    EXPECT_EQ(out, "marbolo-server: " + file + ":2: invalid value for threads: many\n");
    EXPECT_FALSE(std::ifstream(testDataDir() + "never.db").good());
}

}   // namespace

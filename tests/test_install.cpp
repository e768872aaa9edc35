// SPDX-License-Identifier: GPL-3.0-or-later
// Installing like a desktop program: cmake --install puts every file where desktops look for it, the
// files pass their validators, and the two Debian packages (the game, the server as a system service)
// install into a fresh root and run from there.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Installs the built programs through cmake --install and through the two Debian packages, then
// inspects the files that result and runs programs from them. Nearly all the work is done by shell
// commands: run() returns a command's exit status and output, and the helpers and tests judge
// those. buildPackages() runs cpack at most once and gives the tests that need packages the same
// two paths. Tests skip where the system cannot build packages or the server is not built, while a
// missing validator for the desktop files counts as a failure.
const std::string buildDir = MARBOLO_BINARY_DIR;

struct Outcome {
    // Stays -1 when the command could not be started or its shell did not exit normally, so a
    // comparison with 0 fails in those cases too.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line with its standard output and standard error kept apart.
Outcome run(const std::string& command) {
    Outcome result;
    // popen hands back a single stream, so standard error takes the way through a file. The next
    // run overwrites it, which is why its text is copied into the result before returning.
    const std::string errPath = testDataDir() + "stderr.txt";
    FILE* pipe = popen((command + " 2>'" + errPath + "'").c_str(), "r");
    if (!pipe) return result;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.out.append(chunk, n);
    // pclose waits for the shell and returns a wait status, not an exit code. WEXITSTATUS has a
    // meaning only after a normal exit, hence the WIFEXITED test first.
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = readTextFile(errPath);
    return result;
}

bool haveCommand(const char* name) { return run(std::string("command -v ") + name + " >/dev/null").status == 0; }

// A folder or a missing path gives false; a symbolic link is judged by what it points to.
bool isFile(const std::string& path) { return std::filesystem::is_regular_file(path); }

// A temporary folder outside the test's data folder (removed when the program ends).
std::string makeTempFolder() {
    // Must be declared before the cleanup object. Statics are destroyed in reverse order of
    // construction, so the list still exists when the destructor walks through it.
    static std::vector<std::string> made;
    static struct Cleanup {
        ~Cleanup() {
            // The overload with an error code does not throw on a failed removal; an exception
            // leaving a destructor would end the program.
            std::error_code ignored;
            for (const std::string& folder : made) std::filesystem::remove_all(folder, ignored);
        }
    } cleanup;
    // mkdtemp writes the unique name over the six X's, so this has to be a writable array and not
    // a string literal. The returned pointer refers to the same array and is copied into a
    // std::string before the array goes away.
    char pattern[] = "/tmp/marbolo-install-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder) return "";
    made.push_back(folder);
    (void)cleanup;
    return folder;
}

// Width and height from a PNG's header; 0 when it is not a PNG.
void pngSize(const std::string& path, int* width, int* height) {
    const std::string bytes = readTextFile(path);
    *width = *height = 0;
    // The letters PNG stand at bytes 1 to 3, after one signature byte. Width and height are at
    // bytes 16 to 23, so anything shorter than 24 bytes cannot be read.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return;
    // Numbers in a PNG are big-endian: bytes 0, 0, 1, 0 make 256. The casts matter because char
    // may be signed, and a byte of 0x80 or more would then fill the upper bits with ones.
    auto word = [&](size_t at) {
        return (static_cast<uint8_t>(bytes[at]) << 24) | (static_cast<uint8_t>(bytes[at + 1]) << 16) |
               (static_cast<uint8_t>(bytes[at + 2]) << 8) | static_cast<uint8_t>(bytes[at + 3]);
    };
    *width = word(16);
    *height = word(20);
}

// The programs installed and their manual sections (the server when it is built).
std::vector<std::string> installedPrograms() {
    std::vector<std::string> list = {"marbolo",      "marbolo-headless", "marbolo-sim",
                                     "marbolo-kart", "marbolo-replay",   "marbolo-bake"};
    if (std::filesystem::exists(buildDir + "/server/marbolo-server")) list.push_back("marbolo-server");
    return list;
}

// Section 6 is for games and section 1 for user commands, which gives marbolo.6.gz but
// marbolo-sim.1.gz.
std::string manSection(const std::string& program) { return program == "marbolo" ? "6" : "1"; }

// The game is installed with the games, its tools with the other programs.
std::string programFolder(const std::string& program) { return program == "marbolo" ? "/games/" : "/bin/"; }

// The files of a package, one path a line ("./usr/bin/marbolo-server"), folders left out.
std::vector<std::string> packageFiles(const std::string& deb) {
    std::vector<std::string> files;
    // dpkg-deb writes the package's contents as a tar stream, so they can be listed without
    // unpacking anything.
    const std::string listing = run("dpkg-deb --fsys-tarfile '" + deb + "' | tar -t").out;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        // A last line without a newline runs to the end of the text; "at" then moves past the size
        // and the loop stops.
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(at, end - at);
        at = end + 1;
        // tar ends the names of folders with a slash, which tells them from files.
        if (!line.empty() && line.back() != '/') files.push_back(line);
    }
    return files;
}

// Builds both packages into *game and *server (once per test program).
void buildPackages(std::string* game, std::string* server, std::string* error) {
    static std::string builtGame, builtServer, builtError;
    static bool built = false;
    if (!built) {
        // Set before the work starts, so a failed build is not tried again: later callers get the
        // same error text and whatever paths were found.
        built = true;
        // The packages are shared by several tests, so they go into a folder that lasts until the
        // program ends and not into one test's data folder.
        const std::string out = makeTempFolder();
        Outcome pack = run("cpack -G DEB --config '" + buildDir + "/CPackConfig.cmake' -B '" + out + "' > /dev/null");
        if (pack.status != 0) builtError = "cpack failed: " + pack.err;
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() != ".deb") continue;
            // rfind with position 0 tests for a prefix. Package files are named
            // name_version_arch.deb, and the underscore in the prefix below keeps
            // "marbolo-server_..." from passing as the game.
            if (name.rfind("marbolo-server_", 0) == 0) builtServer = entry.path().string();
            else if (name.rfind("marbolo_", 0) == 0) builtGame = entry.path().string();
        }
    }
    *game = builtGame;
    *server = builtServer;
    *error = builtError;
}

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        freshStart();
        // A skip in SetUp also keeps the test body from running, so the tests need no check of
        // their own for install rules.
        if (!isFile(buildDir + "/cmake_install.cmake")) GTEST_SKIP() << "no install rules in this build";
    }
};

TEST_F(Install, CmakeInstallPutsEveryFileWhereDesktopsLookAndTheyValidate) {
    const std::string prefix = testDataDir() + "usr";
    // The prefix given here replaces the configured one for this run, so the files land in the
    // test's folder and no special rights are needed.
    Outcome install = run("cmake --install '" + buildDir + "' --prefix '" + prefix + "' > /dev/null");
    ASSERT_EQ(install.status, 0) << install.err;

    for (const std::string& program : installedPrograms()) {
        EXPECT_TRUE(isFile(prefix + programFolder(program) + program)) << program;
        const std::string section = manSection(program);
        // For the game this gives share/man/man6/marbolo.6.gz under the prefix.
        const std::string page = prefix + "/share/man/man" + section + "/" + program + "." + section + ".gz";
        ASSERT_TRUE(isFile(page)) << page;
        // man reports its formatter's warnings on standard error.
        Outcome man = run("MANWIDTH=80 man --warnings -l '" + page + "' > /dev/null");
        EXPECT_EQ(man.status, 0) << page;
        // Checked apart from the status, because a page can produce warnings and still exit with
        // 0.
        EXPECT_EQ(man.err, "") << page;
    }
    Outcome version = run("'" + prefix + "/games/marbolo' --version");
    EXPECT_EQ(version.out, std::string("marbolo ") + MARBOLO_VERSION + "\n");

    // The folder name promises a size, and the image has to keep that promise. A file that is not
    // a PNG reports 0 and fails as well.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        int width = 0, height = 0;
        pngSize(prefix + "/share/icons/hicolor/" + name + "/apps/marbolo.png", &width, &height);
        EXPECT_EQ(width, size) << name;
        EXPECT_EQ(height, size) << name;
    }

    const std::string desktop = prefix + "/share/applications/marbolo.desktop";
    ASSERT_TRUE(isFile(desktop));
    EXPECT_NE(readTextFile(desktop).find("Categories=Game;LogicGame;"), std::string::npos);
    if (haveCommand("desktop-file-validate")) {
        Outcome valid = run("desktop-file-validate '" + desktop + "'");
        EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
        // The validator may print hints and still succeed, so silence is required on top of status
        // 0.
        EXPECT_EQ(valid.out + valid.err, "");
    } else {
        ADD_FAILURE() << "desktop-file-validate is missing (package desktop-file-utils)";
    }

    const std::string metainfo = prefix + "/share/metainfo/io.github.marbolo_game.Marbolo.metainfo.xml";
    ASSERT_TRUE(isFile(metainfo));
    if (haveCommand("appstreamcli")) {
        // With --no-net the addresses in the file are not fetched, so the result does not depend
        // on a connection.
        Outcome valid = run("appstreamcli validate --no-net '" + metainfo + "'");
        EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    } else {
        ADD_FAILURE() << "appstreamcli is missing (package appstream)";
    }
    // Every screenshot named in the metainfo is kept in the repository, at the size it claims.
    const std::string text = readTextFile(metainfo);
    // What follows this marker in an image address is the path inside the repository: an address
    // ending in /main/a/b.png gives a/b.png.
    const std::string marker = "/main/";
    int screenshots = 0;
    for (size_t at = text.find("<image type=\"source\""); at != std::string::npos;
         at = text.find("<image type=\"source\"", at + 1)) {
        const size_t start = text.find(marker, at) + marker.size();
        const std::string file = text.substr(start, text.find("</image>", at) - start);
        // 7 and 8 are the lengths of width=" and height=", so both positions point at the first
        // digit. stoi then stops at the closing quote.
        const size_t w = text.find("width=\"", at) + 7, h = text.find("height=\"", at) + 8;
        int width = 0, height = 0;
        pngSize(std::string(MARBOLO_SOURCE_DIR) + "/" + file, &width, &height);
        EXPECT_EQ(width, std::stoi(text.substr(w))) << file;
        EXPECT_EQ(height, std::stoi(text.substr(h))) << file;
        ++screenshots;
    }
    // Keeps the loop from passing by finding no image at all.
    EXPECT_GE(screenshots, 1);
}

TEST_F(Install, TheDebianPackagesInstallIntoAFreshRootAndRun) {
    if (!haveCommand("dpkg-deb") || !haveCommand("dpkg-shlibdeps")) GTEST_SKIP() << "not a Debian system";
    std::string deb, serverDeb, error;
    buildPackages(&deb, &serverDeb, &error);
    ASSERT_EQ(error, "");
    ASSERT_FALSE(deb.empty());
    const bool withServer = std::filesystem::exists(buildDir + "/server/marbolo-server");
    // Works in both directions: a built server must have its package, and without one no server
    // package may turn up.
    ASSERT_EQ(serverDeb.empty(), !withServer);

    // The dependencies come from the libraries the programs link (shlibdeps), plus the font.
    Outcome depends = run("dpkg-deb -f '" + deb + "' Depends");
    // The field is one list with version bounds between the names, so each name is searched for
    // and not compared as a whole.
    EXPECT_NE(depends.out.find("libsdl2-2.0-0"), std::string::npos) << depends.out;
    EXPECT_NE(depends.out.find("libgif7"), std::string::npos) << depends.out;
    EXPECT_NE(depends.out.find("fonts-dejavu-core"), std::string::npos) << depends.out;
    // The game no longer carries the server or its database libraries.
    EXPECT_EQ(depends.out.find("libpq"), std::string::npos) << depends.out;
    const std::vector<std::string> gameFiles = packageFiles(deb);
    for (const std::string& file : gameFiles) {
        EXPECT_EQ(file.find("marbolo-server"), std::string::npos) << file;
        // The game keeps to /usr: no settings under /etc and no data under /var.
        EXPECT_EQ(file.rfind("./usr/", 0), 0u) << file;
    }

    const std::string root = testDataDir() + "root";
    // -x only unpacks. No maintainer scripts run and no dependencies are checked, so this works
    // without root and leaves the system's package database alone.
    ASSERT_EQ(run("dpkg-deb -x '" + deb + "' '" + root + "'").status, 0);
    EXPECT_TRUE(isFile(root + "/usr/share/applications/marbolo.desktop"));
    EXPECT_TRUE(isFile(root + "/usr/share/icons/hicolor/256x256/apps/marbolo.png"));
    EXPECT_TRUE(isFile(root + "/usr/share/man/man6/marbolo.6.gz"));
    EXPECT_TRUE(isFile(root + "/usr/share/doc/marbolo/copyright"));
    if (withServer) {
        // Has to come before the loop below, because installedPrograms() lists the server whenever
        // it is built and the loop runs it from this root.
        ASSERT_EQ(run("dpkg-deb -x '" + serverDeb + "' '" + root + "'").status, 0);
    }
    for (const std::string& program : installedPrograms()) {
        Outcome version = run("'" + root + "/usr" + programFolder(program) + program + "' --version");
        EXPECT_EQ(version.status, 0) << program;
        EXPECT_EQ(version.out.rfind(program + " ", 0), 0u) << program << ": " << version.out;
    }

    if (haveCommand("lintian")) {
        for (const std::string& package : {deb, serverDeb}) {
            if (package.empty()) continue;
            Outcome lint = run("lintian --no-tag-display-limit '" + package + "'");
            // Errors are lines that begin with "E: ". This finds them after a line break, and the
            // next check covers the very first line. Warnings are let through.
            EXPECT_EQ(lint.out.find("\nE: "), std::string::npos) << lint.out;
            EXPECT_NE(lint.out.rfind("E: ", 0), 0u) << lint.out;
        }
    }
}

TEST_F(Install, TheServerPackageCarriesAServiceItsSettingsAndTheirRotation) {
    if (!haveCommand("dpkg-deb") || !haveCommand("dpkg-shlibdeps")) GTEST_SKIP() << "not a Debian system";
    if (!std::filesystem::exists(buildDir + "/server/marbolo-server")) GTEST_SKIP() << "the server is not built";
    std::string deb, serverDeb, error;
    buildPackages(&deb, &serverDeb, &error);
    ASSERT_EQ(error, "");
    ASSERT_FALSE(serverDeb.empty());

    std::vector<std::string> files = packageFiles(serverDeb);
    const std::vector<std::string> expected = {
        "./etc/logrotate.d/marbolo-server",
        "./etc/marbolo-server.conf",
        "./usr/bin/marbolo-server",
        "./usr/lib/systemd/system/marbolo-server.service",
        "./usr/share/doc/marbolo-server/changelog.gz",
        "./usr/share/doc/marbolo-server/copyright",
        "./usr/share/doc/marbolo-server/examples/nginx-marbolo-server.conf",
        "./usr/share/man/man1/marbolo-server.1.gz",
    };
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, expected);

    Outcome depends = run("dpkg-deb -f '" + serverDeb + "' Depends");
    for (const char* needed : {"adduser", "libsqlite3-0", "libpq5"})
        EXPECT_NE(depends.out.find(needed), std::string::npos) << needed << " in " << depends.out;
    EXPECT_EQ(depends.out.find("libsdl2"), std::string::npos) << depends.out;
    EXPECT_EQ(run("dpkg-deb -f '" + serverDeb + "' Package").out, "marbolo-server\n");
    // Each package has its own summary line.
    EXPECT_EQ(run("dpkg-deb -f '" + serverDeb + "' Description | head -n 1").out,
              "Marbolo game server: world score tables and replay exchange\n");
    EXPECT_EQ(run("dpkg-deb -f '" + deb + "' Description | head -n 1").out,
              "ball puzzle game: line up five balls of one colour\n");
    // Edited settings survive upgrades: both files under /etc are conffiles.
    Outcome conffiles = run("dpkg-deb -I '" + serverDeb + "' conffiles");
    EXPECT_EQ(conffiles.out, "/etc/marbolo-server.conf\n/etc/logrotate.d/marbolo-server\n");
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        Outcome text = run("dpkg-deb -I '" + serverDeb + "' " + script);
        EXPECT_EQ(text.out.rfind("#!/bin/sh\n", 0), 0u) << script;
        if (haveCommand("dash")) {
            const std::string copy = testDataDir() + script;
            std::ofstream(copy) << text.out;
            EXPECT_EQ(run("dash -n '" + copy + "'").status, 0) << script;
        }
    }

    const std::string root = testDataDir() + "server";
    ASSERT_EQ(run("dpkg-deb -x '" + serverDeb + "' '" + root + "'").status, 0);
    const std::string unit = root + "/usr/lib/systemd/system/marbolo-server.service";
    const std::string unitText = readTextFile(unit);
    for (const char* line :
         {"ExecStart=/usr/bin/marbolo-server --config /etc/marbolo-server.conf\n", "User=marbolo-server\n",
          "StateDirectory=marbolo-server\n", "ProtectSystem=strict\n", "ProtectHome=yes\n", "PrivateTmp=yes\n",
          "NoNewPrivileges=yes\n", "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n",
          "SystemCallFilter=@system-service\n", "MemoryDenyWriteExecute=yes\n", "Restart=on-failure\n",
          "ReadWritePaths=/var/log/marbolo-server/marbolo-server.log\n", "ExecReload=/bin/kill -HUP $MAINPID\n"})
        EXPECT_NE(unitText.find(line), std::string::npos) << line;
    // The file the service writes its log to is the one logrotate rotates, and the rotation makes the
    // server reopen it.
    const std::string rotation = readTextFile(root + "/etc/logrotate.d/marbolo-server");
    EXPECT_NE(rotation.find("\n/var/log/marbolo-server/marbolo-server.log {"), std::string::npos) << rotation;
    EXPECT_NE(
        readTextFile(root + "/etc/marbolo-server.conf").find("\nlog = /var/log/marbolo-server/marbolo-server.log\n"),
        std::string::npos);
    EXPECT_NE(rotation.find("systemctl reload marbolo-server.service"), std::string::npos) << rotation;
    EXPECT_EQ(rotation.find("copytruncate"), std::string::npos) << rotation;
    if (haveCommand("logrotate")) {
        Outcome debug = run("logrotate --debug '" + root + "/etc/logrotate.d/marbolo-server'");
        EXPECT_EQ(debug.status, 0) << debug.err;
        EXPECT_EQ(debug.err.find("error"), std::string::npos) << debug.err;
    }

    if (!haveCommand("systemd-analyze")) {
        ADD_FAILURE() << "systemd-analyze is missing (package systemd)";
        return;
    }
    // The sandbox's exposure stays low; what remains is the network it serves and the local socket to
    // PostgreSQL, and the host's root folder the settings and web root live in.
    Outcome security = run("systemd-analyze security --offline=true --threshold=20 '" + unit + "'");
    EXPECT_EQ(security.status, 0) << security.out << security.err;
    EXPECT_NE(security.out.find("Overall exposure level for marbolo-server.service: 1."), std::string::npos)
        << security.out;
}

// Installs both packages with dpkg into a throwaway copy of this system (an overlay over /, in a private
// mount namespace, so nothing here changes), starts the server the way its unit does, and removes and
// purges the server package again. Needs root and overlay mounts; skipped where they are missing.
TEST_F(Install, TheServerPackageInstallsRunsAndPurgesInAThrowawayRoot) {
    if (!haveCommand("dpkg-deb") || !haveCommand("dpkg-shlibdeps")) GTEST_SKIP() << "not a Debian system";
    if (!std::filesystem::exists(buildDir + "/server/marbolo-server")) GTEST_SKIP() << "the server is not built";
    if (geteuid() != 0 || !haveCommand("unshare") || !haveCommand("setpriv") || !haveCommand("adduser"))
        GTEST_SKIP() << "needs root, unshare, setpriv and adduser";
    std::string deb, serverDeb, error;
    buildPackages(&deb, &serverDeb, &error);
    ASSERT_EQ(error, "");
    ASSERT_FALSE(serverDeb.empty());

    const std::string work = makeTempFolder();
    const std::string script = std::string(MARBOLO_SOURCE_DIR) + "/tests/support/throwaway-install.sh";
    Outcome outcome =
        run("timeout 240 unshare -m bash '" + script + "' '" + work + "' '" + deb + "' '" + serverDeb + "' 2>&1");
    const std::string& out = outcome.out;
    if (out.find("SKIP: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(outcome.status, 0) << out;
    for (const char* line : {
             "installed: 0\n",
             "user: marbolo-server /var/lib/marbolo-server /usr/sbin/nologin\n",
             "settings: root:marbolo-server 640\n",
             "state: marbolo-server:marbolo-server 700\n",
             "logs: root:adm 755\n",
             "enabled: yes\n",
             "verify: 0\n",
             "upgraded: 0\n",
             "after upgrade: 1 edit, root:marbolo-server 640\n",
             "answer: 200\n",
             "server stopped: 0\n",
             "database: marbolo-server:marbolo-server 600\n",
             "log: marbolo-server:adm\n",
             "removed: 0\n",
             "after remove: program gone, settings kept, data kept, service masked\n",
             "purged: 0\n",
             "after purge: settings gone, data gone, logs gone, service gone\n",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << " in:\n" << out;
    // The directory page names the public URL the default settings give (the listen address).
    EXPECT_NE(out.find("directory: http://127.0.0.1:"), std::string::npos) << out;
}

}   // namespace

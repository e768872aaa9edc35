// Installing like a desktop program: cmake --install puts every file where desktops look for it, the
// files pass their validators, and the Debian package installs into a fresh root and runs from there.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

const std::string buildDir = MARBOLO_BINARY_DIR;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line with its standard output and standard error kept apart.
Outcome run(const std::string& command) {
    Outcome result;
    const std::string errPath = testDataDir() + "stderr.txt";
    FILE* pipe = popen((command + " 2>'" + errPath + "'").c_str(), "r");
    if (!pipe) return result;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.out.append(chunk, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = readTextFile(errPath);
    return result;
}

bool haveCommand(const char* name) {
    return run(std::string("command -v ") + name + " >/dev/null").status == 0;
}

bool isFile(const std::string& path) { return std::filesystem::is_regular_file(path); }

// Width and height from a PNG's header; 0 when it is not a PNG.
void pngSize(const std::string& path, int* width, int* height) {
    const std::string bytes = readTextFile(path);
    *width = *height = 0;
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return;
    auto word = [&](size_t at) {
        return (static_cast<uint8_t>(bytes[at]) << 24) | (static_cast<uint8_t>(bytes[at + 1]) << 16) |
               (static_cast<uint8_t>(bytes[at + 2]) << 8) | static_cast<uint8_t>(bytes[at + 3]);
    };
    *width = word(16);
    *height = word(20);
}

// The programs installed and their manual sections (the server when it is built).
std::vector<std::string> installedPrograms() {
    std::vector<std::string> list = {"marbolo", "marbolo-headless", "marbolo-sim", "marbolo-kart", "marbolo-replay",
                                     "marbolo-bake"};
    if (std::filesystem::exists(buildDir + "/server/marbolo-server")) list.push_back("marbolo-server");
    return list;
}

std::string manSection(const std::string& program) {
    return program == "marbolo" || program == "marbolo-server" ? "6" : "1";
}

// The game is installed with the games, its tools with the other programs.
std::string programFolder(const std::string& program) { return program == "marbolo" ? "/games/" : "/bin/"; }

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        freshStart();
        if (!isFile(buildDir + "/cmake_install.cmake")) GTEST_SKIP() << "no install rules in this build";
    }
};

TEST_F(Install, CmakeInstallPutsEveryFileWhereDesktopsLookAndTheyValidate) {
    const std::string prefix = testDataDir() + "usr";
    Outcome install = run("cmake --install '" + buildDir + "' --prefix '" + prefix + "' > /dev/null");
    ASSERT_EQ(install.status, 0) << install.err;

    for (const std::string& program : installedPrograms()) {
        EXPECT_TRUE(isFile(prefix + programFolder(program) + program)) << program;
        const std::string section = manSection(program);
        const std::string page = prefix + "/share/man/man" + section + "/" + program + "." + section + ".gz";
        ASSERT_TRUE(isFile(page)) << page;
        // man reports its formatter's warnings on standard error.
        Outcome man = run("MANWIDTH=80 man --warnings -l '" + page + "' > /dev/null");
        EXPECT_EQ(man.status, 0) << page;
        EXPECT_EQ(man.err, "") << page;
    }
    Outcome version = run("'" + prefix + "/games/marbolo' --version");
    EXPECT_EQ(version.out, std::string("marbolo ") + MARBOLO_VERSION + "\n");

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
        EXPECT_EQ(valid.out + valid.err, "");
    } else {
        ADD_FAILURE() << "desktop-file-validate is missing (package desktop-file-utils)";
    }

    const std::string metainfo = prefix + "/share/metainfo/io.github.marbolo_game.Marbolo.metainfo.xml";
    ASSERT_TRUE(isFile(metainfo));
    if (haveCommand("appstreamcli")) {
        Outcome valid = run("appstreamcli validate --no-net '" + metainfo + "'");
        EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    } else {
        ADD_FAILURE() << "appstreamcli is missing (package appstream)";
    }
    // Every screenshot named in the metainfo is kept in the repository, at the size it claims.
    const std::string text = readTextFile(metainfo);
    const std::string marker = "/main/";
    int screenshots = 0;
    for (size_t at = text.find("<image type=\"source\""); at != std::string::npos;
         at = text.find("<image type=\"source\"", at + 1)) {
        const size_t start = text.find(marker, at) + marker.size();
        const std::string file = text.substr(start, text.find("</image>", at) - start);
        const size_t w = text.find("width=\"", at) + 7, h = text.find("height=\"", at) + 8;
        int width = 0, height = 0;
        pngSize(std::string(MARBOLO_SOURCE_DIR) + "/" + file, &width, &height);
        EXPECT_EQ(width, std::stoi(text.substr(w))) << file;
        EXPECT_EQ(height, std::stoi(text.substr(h))) << file;
        ++screenshots;
    }
    EXPECT_GE(screenshots, 1);
}

TEST_F(Install, TheDebianPackageInstallsIntoAFreshRootAndRuns) {
    if (!haveCommand("dpkg-deb") || !haveCommand("dpkg-shlibdeps")) GTEST_SKIP() << "not a Debian system";
    const std::string out = testDataDir() + "package";
    Outcome pack = run("cpack -G DEB --config '" + buildDir + "/CPackConfig.cmake' -B '" + out + "' > /dev/null");
    ASSERT_EQ(pack.status, 0) << pack.err;
    std::string deb;
    for (const auto& entry : std::filesystem::directory_iterator(out))
        if (entry.path().extension() == ".deb") deb = entry.path().string();
    ASSERT_FALSE(deb.empty());

    // The dependencies come from the libraries the programs link (shlibdeps), plus the font.
    Outcome depends = run("dpkg-deb -f '" + deb + "' Depends");
    EXPECT_NE(depends.out.find("libsdl2-2.0-0"), std::string::npos) << depends.out;
    EXPECT_NE(depends.out.find("libgif7"), std::string::npos) << depends.out;
    EXPECT_NE(depends.out.find("fonts-dejavu-core"), std::string::npos) << depends.out;

    const std::string root = testDataDir() + "root";
    ASSERT_EQ(run("dpkg-deb -x '" + deb + "' '" + root + "'").status, 0);
    EXPECT_TRUE(isFile(root + "/usr/share/applications/marbolo.desktop"));
    EXPECT_TRUE(isFile(root + "/usr/share/icons/hicolor/256x256/apps/marbolo.png"));
    EXPECT_TRUE(isFile(root + "/usr/share/man/man6/marbolo.6.gz"));
    EXPECT_TRUE(isFile(root + "/usr/share/doc/marbolo/copyright"));
    for (const std::string& program : installedPrograms()) {
        Outcome version = run("'" + root + "/usr" + programFolder(program) + program + "' --version");
        EXPECT_EQ(version.status, 0) << program;
        EXPECT_EQ(version.out.rfind(program + " ", 0), 0u) << program << ": " << version.out;
    }

    if (haveCommand("lintian")) {
        Outcome lint = run("lintian --no-tag-display-limit '" + deb + "'");
        EXPECT_EQ(lint.out.find("\nE: "), std::string::npos) << lint.out;
        EXPECT_NE(lint.out.rfind("E: ", 0), 0u) << lint.out;
    }
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The server over real HTTP on loopback: methods, limits, rate limit, the HTML page, the web root, the log.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <fstream>
#include <thread>

#include "server/http.h"
#include "server/webroot.h"
#include "test_server_support.h"

namespace {

// Runs an HTTP server over loopback, one test at a time, and compares its replies with exact
// statuses, headers and bytes. The fixture prepares a folder and options; a test then changes the
// options or fills the folder, calls start(), and sends requests to port(). Two tests stop the
// server themselves, one to restart it with a web root and one to complete its log, and both clear
// the shared server pointer afterwards. The last two tests need no server and call the option
// parser and the small header helpers directly.
std::string gunzip(const std::string& data) {
    z_stream z{};
    // 15 is zlib's largest window, and adding 16 makes it accept the gzip wrapper only. A body
    // that is plain, or in zlib's own format, therefore fails instead of being decoded.
    inflateInit2(&z, 15 + 16);
    std::string out;
    char buffer[16384];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    // inflate returns Z_OK while it makes progress and more may follow. Z_STREAM_END, an error, or
    // Z_BUF_ERROR on input that stops short ends the loop, so truncated data cannot keep it
    // running.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        // avail_out is the unused part of the buffer, so the difference is what this pass wrote.
        // The last pass usually fills only part of it.
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    // Only a stream that reached its end counts. Broken or cut data gives an empty string, which
    // cannot equal the non-empty bodies the tests compare with.
    return rc == Z_STREAM_END ? out : "";
}

// Binary mode keeps the bytes as given. The parent folder must exist already, as ofstream creates
// none and a failure is not reported here. The file is closed on return, so a server started
// afterwards finds it complete.
void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

class ServerHttp : public LoopbackServerTest {
protected:
    void SetUp() override { prepare("http", 1000); }
};

TEST_F(ServerHttp, DirectoryNamesTheBoundPort) {
    start();
    RawReply r = rawGet(port(), "/games/data/zovezaruv.htm");
    EXPECT_EQ(r.status, 200);
    const std::string base = "http://127.0.0.1:" + std::to_string(port());
    // The comparison is of the whole word list, so an extra word or a swapped order fails as well.
    EXPECT_EQ(replyWords(r.body), (std::vector<std::string>{base + "/replays", base + "/scores"}));
}

TEST_F(ServerHttp, OnlyGetAndHeadAreAnswered) {
    start();
    // BREW is no standard method: the refusal must cover unknown names too, not just a list of
    // known ones.
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "CONNECT", "BREW"}) {
        RawReply r = rawGet(port(), "/scores", method);
        EXPECT_EQ(r.status, 405) << method;
    }
    httplib::Client client("127.0.0.1", port());
    // The exact status is left open here. Both the method and the size of the body are grounds for
    // a refusal, and they have different codes (405 and 413).
    auto posted = client.Post("/replays", std::string(100000, 'x'), "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_NE(posted->status, 200);
    EXPECT_EQ(rawGet(port(), "/nothing").status, 404);
}

TEST_F(ServerHttp, LongRequestLinesAreRefusedButAFullUploadFits) {
    start();
    // The target is 15 + 8200 = 8215 characters long. The upload below carries 500 moves, the most
    // a game is proven with, and has to stay under the same limit.
    EXPECT_EQ(rawGet(port(), "/replays?z=2&f=" + std::string(8200, 'A')).status, 414);
    TestReplay game = recordedPrefix(500, "Long", 31);
    RawReply r = rawGet(port(), "/replays?" + uploadQuery(game.record));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(replyWords(r.body).at(0), "MarboloOK");
}

TEST_F(ServerHttp, RateLimitPerAddress) {
    options.rate = 1;   // burst 2
    start();
    EXPECT_EQ(rawGet(port(), "/replays?z=2").status, 200);
    EXPECT_EQ(rawGet(port(), "/replays?z=2").status, 200);
    // The two requests before this one used up the burst of 2, and at one request a second too
    // little time has passed to earn another.
    RawReply over = rawGet(port(), "/replays?z=2");
    EXPECT_EQ(over.status, 429);
    EXPECT_NE(over.head.find("Retry-After"), std::string::npos);
    // At a rate of 1 a second, 1.1 s earns back one request, with 0.1 s to spare.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(rawGet(port(), "/replays?z=2").status, 200);
}

TEST_F(ServerHttp, PageListsTablesAndLinksToThePlayPageOnlyWithAWebRoot) {
    start();
    TestReplay game = recordedPrefix(200, "Pia", 8);
    ASSERT_EQ(replyWords(rawGet(port(), "/replays?" + uploadQuery(game.record)).body).at(0), "MarboloOK");
    // The claim is answered with MarboloOK like the upload, so the reply alone does not tell
    // whether a row was made. The page has to be checked for that.
    ASSERT_EQ(replyWords(rawGet(port(), "/scores?" + scoreQuery("Quinn", 321, 0, 0, 9)).body).at(0), "MarboloOK");
    RawReply page = rawGet(port(), "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.head.find("text/html"), std::string::npos);
    // The world table shows the verified game, not the bare claim.
    EXPECT_NE(page.body.find("<td>Pia</td><td class=\"n\">" + std::to_string(game.record.score) + "</td>"),
              std::string::npos);
    EXPECT_EQ(page.body.find("Quinn"), std::string::npos);
    // Here the name is followed by the mode and not by the score: this is a row of a different
    // table from the one above.
    EXPECT_NE(page.body.find("<td>Pia</td><td>Extended</td>"), std::string::npos);
    EXPECT_NE(page.body.find("name=\"viewport\""), std::string::npos);
    EXPECT_EQ(page.body.find("/play/"), std::string::npos);
    EXPECT_EQ(rawGet(port(), "/play/").status, 404);

    // The web root is set between two servers, so the second one starts with it. port() is asked
    // again afterwards, since the new server need not have the old port.
    stopHttpServer(server);
    server = nullptr;
    std::filesystem::create_directory(folder + "/web");
    writeFile(folder + "/web/marbolo.html", "<html></html>");
    options.webRoot = folder + "/web";
    start();
    EXPECT_NE(rawGet(port(), "/").body.find("<a href=\"/play/\">"), std::string::npos);
}

TEST_F(ServerHttp, WebRootTypesCompressionCachingAndNoEscape) {
    const std::string web = folder + "/web";
    std::filesystem::create_directories(web + "/assets");
    std::filesystem::create_directories(web + "/scripts/deeper");
    std::string html = "<!DOCTYPE html><html><body>";
    for (int i = 0; i < 200; ++i) html += "<p>Marbolo</p>";
    html += "</body></html>";
    std::string wasm("\0asm\1\0\0\0", 8);
    for (int i = 0; i < 4000; ++i) wasm += static_cast<char>(i % 7);
    writeFile(web + "/marbolo.html", html);
    writeFile(web + "/marbolo.js", "var x = 1;\n" + std::string(3000, ' ') + "\n");
    writeFile(web + "/marbolo.wasm", wasm);
    // The page's package of files, a font and a sound: all compress well, like the real ones.
    std::string data, font("\0\1\0\0", 4), wave = "RIFF";
    for (int i = 0; i < 6000; ++i) data += static_cast<char>((i * i) % 11);
    for (int i = 0; i < 3000; ++i) font += static_cast<char>(i % 3 == 0 ? i / 3 % 251 : 0);
    for (int i = 0; i < 3000; ++i) wave += static_cast<char>(128 + (i % 40 < 20 ? 60 : -60));
    writeFile(web + "/marbolo.data", data);
    writeFile(web + "/manifest.webmanifest", "{\"name\": \"Marbolo\"" + std::string(400, ' ') + "}\n");
    writeFile(web + "/sw.js", "'use strict';\n" + std::string(600, ' ') + "\n");
    // Bytes that do not compress are sent as they are, whatever their type.
    std::string noise;
    for (uint32_t i = 0, x = 12345; i < 5000; ++i) {
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>(x >> 24);
    }
    writeFile(web + "/favicon.ico", noise);
    writeFile(web + "/icon-192.png", std::string("\x89PNG", 4) + std::string(400, 'x'));
    writeFile(web + "/scripts/demo.script", "wait 5\n" + std::string(300, '#') + "\n");
    // Files the page never loads are not served, even in the web root: a build folder, notes, fonts.
    writeFile(web + "/DejaVuSans.ttf", font);
    writeFile(web + "/assets/drop.wav", wave);
    writeFile(web + "/CMakeCache.txt", "CMAKE_HOME_DIRECTORY:INTERNAL=/home/someone/secret-project\n");
    std::filesystem::create_directories(web + "/web-build");
    writeFile(web + "/web-build/marbolo.js", "var leaked = 1;\n");
    writeFile(web + "/scripts/notes.txt", "secret plans\n");
    writeFile(web + "/scripts/deeper/more.script", "secret script\n");
    writeFile(folder + "/secret.txt", "secret");
    std::filesystem::create_symlink(folder + "/secret.txt", web + "/leak.txt");
    std::filesystem::create_symlink(folder + "/secret.txt", web + "/marbolo.js.map");
    options.webRoot = web;
    start();

    const struct {
        const char* path;
        const char* type;
        const std::string* body;
    } files[] = {
        {"/play/", "text/html", &html},
        {"/play/marbolo.html", "text/html", &html},
        {"/play/marbolo.wasm", "application/wasm", &wasm},
        {"/play/marbolo.data", "application/octet-stream", &data},
    };
    httplib::Client client("127.0.0.1", port());
    client.set_decompress(false);
    for (const auto& f : files) {
        auto plain = client.Get(f.path);
        ASSERT_TRUE(plain) << f.path;
        EXPECT_EQ(plain->status, 200) << f.path;
        EXPECT_EQ(plain->get_header_value("Content-Type").rfind(f.type, 0), 0u) << f.path;
        EXPECT_FALSE(plain->has_header("Content-Encoding")) << f.path;
        EXPECT_EQ(plain->body, *f.body) << f.path;
        auto zipped = client.Get(f.path, {{"Accept-Encoding", "gzip, deflate"}});
        ASSERT_TRUE(zipped);
        EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip") << f.path;
        EXPECT_LT(zipped->body.size(), f.body->size()) << f.path;
        EXPECT_EQ(gunzip(zipped->body), *f.body) << f.path;
        auto refused = client.Get(f.path, {{"Accept-Encoding", "gzip;q=0"}});
        EXPECT_FALSE(refused->has_header("Content-Encoding")) << f.path;
        const std::string etag = plain->get_header_value("ETag");
        ASSERT_FALSE(etag.empty());
        EXPECT_NE(plain->get_header_value("Cache-Control"), "");
        auto again = client.Get(f.path, {{"If-None-Match", etag}});
        EXPECT_EQ(again->status, 304) << f.path;
        EXPECT_TRUE(again->body.empty());
    }
    auto js = client.Get("/play/marbolo.js");
    EXPECT_EQ(js->get_header_value("Content-Type").rfind("application/javascript", 0), 0u);
    auto png = client.Get("/play/icon-192.png", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    EXPECT_FALSE(png->has_header("Content-Encoding"));
    auto random = client.Get("/play/favicon.ico", {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(random);
    EXPECT_EQ(random->get_header_value("Content-Type"), "image/x-icon");
    EXPECT_FALSE(random->has_header("Content-Encoding"));
    EXPECT_EQ(random->body, noise);
    const struct {
        const char* path;
        const char* type;
    } served[] = {
        {"/play/manifest.webmanifest", "application/manifest+json"},
        {"/play/sw.js", "application/javascript"},
        {"/play/scripts/demo.script", "application/octet-stream"},
    };
    for (const auto& f : served) {
        auto reply = client.Get(f.path);
        ASSERT_TRUE(reply) << f.path;
        EXPECT_EQ(reply->status, 200) << f.path;
        EXPECT_EQ(reply->get_header_value("Content-Type").rfind(f.type, 0), 0u) << f.path;
    }
    for (const char* unlisted :
         {"/play/DejaVuSans.ttf", "/play/assets/drop.wav", "/play/CMakeCache.txt", "/play/web-build/marbolo.js",
          "/play/scripts/notes.txt", "/play/marbolo.js.map", "/play/scripts/deeper/more.script"}) {
        RawReply r = rawGet(port(), unlisted);
        EXPECT_EQ(r.status, 404) << unlisted;
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << unlisted;
        EXPECT_EQ(r.body.find("leaked"), std::string::npos) << unlisted;
    }
    EXPECT_EQ(rawGet(port(), "/play").status, 301);

    for (const char* escape :
         {"/play/../secret.txt", "/play/%2e%2e/secret.txt", "/play/..%2fsecret.txt", "/play/assets/../../secret.txt",
          "/play//etc/passwd", "/play/%2fetc%2fpasswd", "/play/leak.txt", "/play/.hidden",
          "/play/assets/%2e%2e%2f%2e%2e%2fsecret.txt", "/play/..\\secret.txt", "/play/marbolo.html%00.png"}) {
        RawReply r = rawGet(port(), escape);
        EXPECT_TRUE(r.status == 400 || r.status == 404) << escape << " " << r.status;
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << escape;
    }
}

TEST_F(ServerHttp, LogLinesLeaveThePayloadOut) {
    options.accessLog = AccessLogCommon;
    fflush(stderr);
    // The copy keeps the real stderr reachable while descriptor 2 points at the log file. The
    // redirection comes before start(), so whatever the server writes to stderr lands in the file.
    const int saved = dup(2);
    const std::string logPath = folder + "/log.txt";
    FILE* log = std::fopen(logPath.c_str(), "w");
    dup2(fileno(log), 2);
    start();
    TestReplay game = recordedPrefix(100, "Logan", 0x7777);
    const std::string query = uploadQuery(game.record);
    RawReply ok = rawGet(port(), "/replays?" + query);
    // The last argument spoils the check value. The refusal still goes out with status 200, so the
    // log is where its reason is looked for below.
    RawReply refused = rawGet(port(), "/scores?" + scoreQuery("Logan", 1, 2, 3, 0x7777, 1));
    // The server is stopped before stderr is restored and the file is read, so that lines of the
    // finished requests are not missed or sent to the real stderr.
    stopHttpServer(server);
    server = nullptr;
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(log);
    EXPECT_EQ(ok.status, 200);
    const std::string text = readTextFileForTest(logPath);
    EXPECT_NE(text.find("127.0.0.1 - - ["), std::string::npos) << text;
    EXPECT_NE(text.find("\"GET /replays HTTP/1.1\" 200 "), std::string::npos) << text;
    EXPECT_NE(text.find("\"GET /scores HTTP/1.1\" 200 "), std::string::npos) << text;
    EXPECT_NE(text.find("ms \"wrong check value\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("z=1"), std::string::npos) << text;
    // The tail of the query is searched for, so a log that kept only the end of the payload would
    // also be caught. The next check looks for the owner code in decimal, 30583.
    EXPECT_EQ(text.find(query.substr(query.size() - 40)), std::string::npos) << text;
    EXPECT_EQ(text.find(std::to_string(0x7777)), std::string::npos) << text;
}

TEST(ServerOptions, CommandLine) {
    // Several cases sit just past a limit: port 65536, 0 threads, 1001 rows. "5s" must fail and
    // not be read as 5, and an IPv6 address needs brackets because its own colons hide where the
    // port begins.
    const struct {
        std::vector<const char*> args;
        OptionsResult result;
    } cases[] = {
        {{"--listen", "0.0.0.0:80"}, OptionsRun},
        {{"--listen", "[::1]:9000"}, OptionsRun},
        {{"--listen", "::1:9000"}, OptionsError},
        {{"--listen", "127.0.0.1"}, OptionsError},
        {{"--listen", "127.0.0.1:65536"}, OptionsError},
        {{"--listen", "host;rm:80"}, OptionsError},
        {{"--db", "sqlite:/tmp/x.db"}, OptionsRun},
        {{"--db", "postgresql://u@h/d"}, OptionsRun},
        {{"--db", "mysql://u@h/d"}, OptionsError},
        {{"--public-url", "https://marbolo.example.org"}, OptionsRun},
        {{"--public-url", "https://marbolo.example.org/"}, OptionsError},
        {{"--public-url", "ftp://x"}, OptionsError},
        {{"--public-url", "http://a b"}, OptionsError},
        {{"--public-url", "http://x/\"><script>"}, OptionsError},
        {{"--threads", "0"}, OptionsError},
        {{"--threads", "16"}, OptionsRun},
        {{"--top", "1001"}, OptionsError},
        {{"--top", "10"}, OptionsRun},
        {{"--rate", "-1"}, OptionsError},
        {{"--rate", "100"}, OptionsRun},
        {{"--header-timeout", "0"}, OptionsError},
        {{"--header-timeout", "10"}, OptionsRun},
        {{"--header-timeout", "5s"}, OptionsError},
        {{"--connections-per-address", "0"}, OptionsError},
        {{"--connections-per-address", "64"}, OptionsRun},
        {{"--web-root"}, OptionsError},
        {{"--frobnicate"}, OptionsError},
        {{"--help"}, OptionsHelp},
        {{"--version"}, OptionsVersion},
    };
    for (const auto& c : cases) {
        // The program name takes place 0, as in main. No null pointer follows the last argument,
        // so the parser has to go by the count.
        std::vector<const char*> argv = {"marbolo-server"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Fresh options for each case keep a value accepted earlier from affecting a later result.
        ServerOptions options;
        std::string error;
        EXPECT_EQ(parseServerOptions(static_cast<int>(argv.size()), argv.data(), &options, &error), c.result)
            << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    }
    ServerOptions options;
    std::string error;
    const char* argv[] = {"marbolo-server", "--listen", "[::1]:9000", "--top", "7"};
    ASSERT_EQ(parseServerOptions(5, argv, &options, &error), OptionsRun);
    // The brackets only separate address and port on the command line: they are dropped from the
    // stored host, and hostPortText puts them back.
    EXPECT_EQ(options.listenHost, "::1");
    EXPECT_EQ(options.listenPort, 9000);
    EXPECT_EQ(options.top, 7);
    EXPECT_EQ(hostPortText("::1", 9000), "[::1]:9000");
    // A public URL whose "/replays" base would pass the client's 99 characters is refused.
    EXPECT_TRUE(validPublicUrl("http://" + std::string(84, 'a'), &error));
    EXPECT_FALSE(validPublicUrl("http://" + std::string(85, 'a'), &error));
}

TEST(ServerPieces, AcceptEncoding) {
    EXPECT_TRUE(acceptsGzip("gzip"));
    // Any weight above 0 accepts gzip, wherever it stands in the list.
    EXPECT_TRUE(acceptsGzip("br, gzip;q=0.5"));
    EXPECT_TRUE(acceptsGzip("*"));
    EXPECT_FALSE(acceptsGzip(""));
    EXPECT_FALSE(acceptsGzip("br"));
    EXPECT_FALSE(acceptsGzip("gzip;q=0"));
    // The space before the weight and the extra zeros must not hide that it is 0.
    EXPECT_FALSE(acceptsGzip("gzip; q=0.000"));
    // The whole name has to match, not just its ending.
    EXPECT_FALSE(acceptsGzip("xgzip"));
    EXPECT_EQ(std::string(contentTypeFor("a.wasm")), "application/wasm");
    // An unknown ending falls back to the type for plain bytes.
    EXPECT_EQ(std::string(contentTypeFor("a.unknown")), "application/octet-stream");
}

}   // namespace

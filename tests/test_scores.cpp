// SPDX-License-Identifier: GPL-3.0-or-later
// The score screen against a loopback score server: the best-scores box, the nickname, the exact request,
// broken replies, and the scrolling world table (dump and pixels).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "app/frame.h"
#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "online/fetch.h"
#include "online/protocol.h"
#include "platform/headless/script.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "screen/view.h"
#include "support/http_server.h"
#include "support/test_support.h"
#include "ui/message.h"
#include "ui/scoretable.h"

namespace {

// The three colours are pure green, blue and red in 16-bit 5-6-5 form. They share no bits, so
// runTops can tell headers, rows and markers apart by comparing pixels for exact equality.
constexpr uint16_t HeaderColour = 0x07E0;
constexpr uint16_t RowColour = 0x001F;
constexpr uint16_t MarkerColour = 0xF800;
const char* const invalidNickname = "Invalid nickname. Please use Latin letters, digits and spaces only";

// Cuts each UTF-16 unit down to one char, which is enough because the texts compared here are
// plain ASCII. A null message pointer gives an empty string.
std::string messageText() {
    std::string text;
    for (const char16_t* p = waitingMessageText; p && *p; ++p) text.push_back(static_cast<char>(*p));
    return text;
}

// The caller owns the picture. Those made by useSolidPictures are released in TearDown.
Image* solidImage(int w, int h, uint16_t colour) {
    Image* image = createImage(w, h);
    for (int i = 0; i < w * h; ++i) image->pixels[i] = colour;
    return image;
}

// A reply with rows per mode (standing i, score 1000 - i, name Pi) and the given places.
std::string scoreReply(int rows, int place0 = 0, int place1 = 9, int place2 = 20) {
    // The first line is 10 characters long with its newline. A test that calls readScoreTables
    // directly cuts it off with substr(10), since that function starts reading at the first place.
    std::string reply = "MarboloOK\n";
    int places[3] = {place0, place1, place2};
    for (int mode = 0; mode < 3; ++mode) {
        reply += std::to_string(places[mode]) + " " + std::to_string(rows) + "\n";
        for (int i = 0; i < rows; ++i)
            reply += std::to_string(i) + " " + std::to_string(1000 - i) + " P" + std::to_string(i) + "\n";
    }
    return reply + "MarboloEND\n";
}

class ScoresTest : public ::testing::Test {
protected:
    std::vector<std::string> messages;
    std::deque<int> answers;   // soft keys (or 13, the confirm key) for the message boxes; default left
    std::string reply;         // the score server's body
    std::vector<std::string> tableDumps;
    std::function<void(int)> tableStep;   // called on each pump of the table screen (n from 0)
    int tablePumps = 0;
    long lastMessagePump = -2;
    Image* keptFonts[3] = {};

    void SetUp() override {
        freshStart(240, 320);
        resizeFrameBuffer();
        initGameScreen();
        forgetServers();
        startPumpHook();
        // A fixed random state makes the rand field of the request predictable.
        auxRandomState = 12345;
        // The top bit is set on purpose, so the request test also sees how a code above INT32_MAX
        // is printed.
        ownerCode = 0x89ABCDEFu;
        // The handler reads reply when a request arrives, so a test may change it between visits.
        // The directory answer is two addresses parted by a space; score requests go to the
        // second, /s.cgi.
        ASSERT_NE(startTestServer([this](const std::string& target) {
                      TestAnswer answer;
                      if (target == DirectoryPath) answer.body = testServerUrl() + "/r " + testServerUrl() + "/s.cgi";
                      else answer.body = reply;
                      return answer;
                  }),
                  0);
        // Set only after the server has started, because its address is not known before that.
        PlatformOptions options = platformOptions();
        options.serverUrl = testServerUrl();
        platformSetOptions(options);
        onPump = [this](long pump) {
            std::string screen = currentScreenName();
            if (screen == "message") {
                // A box stays up for several pumps, so consecutive message pumps count as one box:
                // its text is stored once and one answer is queued. Two boxes are told apart only
                // if a pump with another screen falls between them.
                if (pump != lastMessagePump + 1) {
                    messages.push_back(messageText());
                    int answer = CommandSoftLeft;
                    if (!answers.empty()) {
                        answer = answers.front();
                        answers.pop_front();
                    }
                    // The confirm key goes in as an ordinary key, while the other answers are soft
                    // key commands.
                    if (answer == 13) queueKey(13);
                    else queueSoft(answer);
                }
                lastMessagePump = pump;
            } else if (screen == "scores") {
                tableDumps.push_back(headlessDumpJson());
                // Without a tableStep the table is closed on its first pump. A tableStep has to
                // queue the left soft key itself at some point, or showScores would not return.
                if (tableStep) tableStep(tablePumps);
                else queueSoft(CommandSoftLeft);
                ++tablePumps;
            }
        };
    }
    void TearDown() override {
        // The hook and the server's handler both capture this fixture, so they are stopped before
        // it goes away.
        stopPumpHook();
        stopTestServer();
        forgetServers();
        // The solid pictures are freed before the saved pointers are put back. In the other order
        // the originals would be freed and the solid ones lost.
        if (keptFonts[0]) {
            freeImage(largeFont);
            freeImage(smallFont);
            freeImage(gamePictures.onlineLight);
            largeFont = keptFonts[0];
            smallFont = keptFonts[1];
            gamePictures.onlineLight = keptFonts[2];
        }
    }
    // Solid pictures in place of the fonts and the markers, so that the table's pieces can be found.
    void useSolidPictures() {
        keptFonts[0] = largeFont;
        keptFonts[1] = smallFont;
        keptFonts[2] = gamePictures.onlineLight;
        largeFont = solidImage(largeGlyphOffsets[37], LargeLineHeight, HeaderColour);
        smallFont = solidImage(16 * SmallCellWidth, 6 * SmallCellHeight, RowColour);
        gamePictures.onlineLight = solidImage(32, 32, MarkerColour);
    }
    // Leaves out the directory lookup, so that tests count score requests alone. Tests that expect
    // no traffic whatsoever check testServerRequests directly.
    std::vector<std::string> scoreRequests() {
        std::vector<std::string> targets;
        for (const TestRequest& r : testServerRequests())
            if (r.target != DirectoryPath) targets.push_back(r.target);
        return targets;
    }
};

const std::string bestScoresText = "Standard Mode : 10 pts\r\nAdvanced Mode : 10 pts\r\nExtended Mode : 10 pts";

TEST_F(ScoresTest, OkOnTheFirstBoxMakesNoRequest) {
    for (int answer : {CommandSoftLeft, 13}) {
        messages.clear();
        answers = {answer};
        showScores();
        EXPECT_EQ(messages, std::vector<std::string>{bestScoresText});
    }
    // The unfiltered list is checked, so not even the directory may be asked when the box is
    // closed with OK.
    EXPECT_TRUE(testServerRequests().empty());
    EXPECT_EQ(nickname[0], 0);
}

TEST_F(ScoresTest, BestScoresBoxShowsEachMode) {
    game.best[ModeStandard] = 1234;
    game.best[ModeAdvanced] = 0;
    game.best[ModeExtended] = 98765;
    showScores();
    EXPECT_EQ(messages, std::vector<std::string>{
                            "Standard Mode : 1234 pts\r\nAdvanced Mode : 0 pts\r\nExtended Mode : 98765 pts"});
}

TEST_F(ScoresTest, RequestTextIsExact) {
    headlessQueueTextAnswer(u"Ann Lee 2");
    answers = {CommandSoftRight};
    reply = scoreReply(0);
    // Works on a copy taken before showScores, so the expected number is computed without moving
    // the state that the request itself will draw from.
    uint32_t randomState = auxRandomState;
    int32_t rand = static_cast<int32_t>(advanceRandom(&randomState, 1000000));
    showScores();
    EXPECT_STREQ(nickname, "AnnLee2");
    std::vector<std::string> requests = scoreRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The owner code is sent as a signed 32-bit number: 0x89ABCDEF is 2309737967, and less 2^32
    // that is -1985229329.
    std::string expected = "/s.cgi?a=AnnLee2&b=" + std::to_string(scoreCheckValue("AnnLee2", 10, 10, 10, ownerCode)) +
                           "&c=10&d=10&e=10&f=-1985229329&rand=" + std::to_string(rand);
    EXPECT_EQ(requests[0], expected);
    EXPECT_EQ(tablePumps, 1);
    EXPECT_EQ(messages, std::vector<std::string>{bestScoresText});
    // A second visit asks for no nickname.
    answers = {CommandSoftRight};
    showScores();
    EXPECT_EQ(scoreRequests().size(), 2u);
    // rfind with position 0 is a starts-with test. The tail, with its random number, is left out
    // of the comparison.
    EXPECT_EQ(scoreRequests()[1].rfind("/s.cgi?a=AnnLee2&b=", 0), 0u);
}

TEST_F(ScoresTest, NicknameFilterTable) {
    struct Case {
        std::u16string typed;
        bool answered;        // false: the dialog is cancelled
        const char* stored;   // "" with refused: the notice is shown
        bool refused;
    } cases[] = {
        {u"Ann Lee 2", true, "AnnLee2", false},
        {u"!!!", true, "", true},
        {u"", true, "", false},
        {u"", false, "", false},
        {u"\u00C4bc\u0141z", true, "bcz", false},   // outside 7-bit ASCII is dropped, never narrowed
        {u"abcdefghijklmnopqrs", true, "abcdefghijklmno", false},
        {u"a b c d e f g h i j", true, "abcdefgh", false},   // 15 characters are taken, then filtered
        {u"Zz09", true, "Zz09", false},
    };
    for (const Case& c : cases) {
        nickname[0] = 0;
        size_t noticesBefore = headlessNotices().size();
        if (c.answered) headlessQueueTextAnswer(c.typed);
        bool ok = ensureNickname();
        EXPECT_EQ(ok, c.stored[0] != 0);
        EXPECT_STREQ(nickname, c.stored);
        std::vector<std::string> notices(headlessNotices().begin() + noticesBefore, headlessNotices().end());
        EXPECT_EQ(notices, c.refused ? std::vector<std::string>{invalidNickname} : std::vector<std::string>{});
    }
    // Once set, it is kept and nothing is asked.
    headlessQueueTextAnswer(u"Other");
    EXPECT_TRUE(ensureNickname());
    EXPECT_STREQ(nickname, "Zz09");
}

TEST_F(ScoresTest, RefusedNicknameSendsNothing) {
    headlessQueueTextAnswer(u"!!!");
    answers = {CommandSoftRight};
    showScores();
    EXPECT_EQ(nickname[0], 0);
    EXPECT_TRUE(testServerRequests().empty());
    EXPECT_EQ(headlessNotices().back(), invalidNickname);
}

TEST_F(ScoresTest, BrokenRepliesShowServerError) {
    const char* replies[] = {
        "garbage",
        "",
        "MarboloOK 0 1001",
        "MarboloOK 0 -1 0 0 0 0 MarboloEND",
        "MarboloOK 0 2147483647",
        "MarboloOK 0 2 0 100 a 1 90 b",       // ends after the first mode's rows
        "MarboloOK 0 0 0 0 0 0 MarboloEnd",   // wrong trailer
        "MarboloOK 0 0 0 0 0 0",              // no trailer
    };
    nickname[0] = 'A';
    nickname[1] = 0;
    for (const char* body : replies) {
        reply = body;
        messages.clear();
        answers = {CommandSoftRight};
        showScores();
        EXPECT_EQ(messages, (std::vector<std::string>{bestScoresText, "Server error"})) << body;
        EXPECT_EQ(tablePumps, 0) << body;
    }
}

// Counts are checked before any row is read or allocated: the words after the count stay unread.
TEST_F(ScoresTest, CountsOutOfBoundsStopBeforeTheRows) {
    struct Case {
        const char* body;
        int result;
        const char* next;
    } cases[] = {
        {"5 1001 NEXT", 0, "NEXT"},
        {"5 -1 NEXT", 0, "NEXT"},
        {"5 -2147483648 NEXT", 0, "NEXT"},
        {"5 1000000000000 NEXT", 0, "NEXT"},   // wraps to 3567587328 - 2^32 < 0
        {"1 0 2 0 3 0 MarboloEND NEXT", 1, "NEXT"},
    };
    // The word read after readScoreTables shows where it stopped. A refused count leaves NEXT as
    // the following word, and the accepted body has its trailer consumed as well. Rows stay null
    // in both cases, also for a valid count of 0.
    for (const Case& c : cases) {
        reply = c.body;
        ASSERT_TRUE(fetchUrl((testServerUrl() + "/x").c_str()));
        ScoreTable tables[ScoreModeCount];
        EXPECT_EQ(readScoreTables(tables), c.result) << c.body;
        char word[16];
        readToken(word, sizeof(word));
        EXPECT_STREQ(word, c.next) << c.body;
        for (const ScoreTable& table : tables) EXPECT_EQ(table.rows, nullptr) << c.body;
        closeReply();
    }
    // 1,000 rows per mode are still a table.
    reply = scoreReply(1000).substr(10);
    ASSERT_TRUE(fetchUrl((testServerUrl() + "/x").c_str()));
    ScoreTable tables[ScoreModeCount];
    EXPECT_EQ(readScoreTables(tables), 1);
    closeReply();
    EXPECT_EQ(tables[2].count, 1000);
    EXPECT_STREQ(tables[2].rows[999].name, "P999");
    releaseScoreTables(tables);
}

TEST_F(ScoresTest, PlaceOrdinals) {
    struct Case {
        int mode;
        int32_t place;
        const char* text;
    } cases[] = {{0, 0, "Standard 1st"},     {1, 10, "Advanced 11th"},
                 {2, 21, "Extended 22nd"},   {0, 1, "Standard 2nd"},
                 {1, 2, "Advanced 3rd"},     {2, 11, "Extended 12th"},
                 {0, 110, "Standard 111th"}, {0, INT32_MAX, "Standard -2147483648th"}};
    for (const Case& c : cases) {
        char text[48];
        formatScoreHeader(text, c.mode, c.place);
        EXPECT_STREQ(text, c.text);
    }
}

// Rows where the colour appears in the columns x0 .. x0 + width - 1 (inside the frame), grouped into
// runs: the top of each run.
std::vector<int> runTops(uint16_t colour, int x0, int width, int y0, int y1) {
    int w = 0, h = 0;
    const std::vector<uint16_t>& frame = headlessLastFrame(&w, &h);
    std::vector<int> tops;
    bool inside = false;
    for (int y = std::max(y0, 0); y < y1 && y < h; ++y) {
        bool found = false;
        for (int x = std::max(x0, 0); x < x0 + width && x < w && !found; ++x)
            found = frame[static_cast<size_t>(y) * w + x] == colour;
        if (found && !inside) tops.push_back(y);
        inside = found;
    }
    return tops;
}

TEST_F(ScoresTest, EmptyTablesShowThreeHeaders40PixelsApart) {
    useSolidPictures();
    nickname[0] = 'A';
    nickname[1] = 0;
    answers = {CommandSoftRight};
    reply = scoreReply(0, 0, 9, 20);
    std::vector<int> headerTops;
    int x0 = (frameBuffer.width - 185) / 2;
    tableStep = [&](int n) {
        if (n == 0) headerTops = runTops(HeaderColour, x0, 185, 0, frameBuffer.height);
        if (n == 0) queueKey(40);
        if (n == 2) queueSoft(CommandSoftLeft);
    };
    showScores();
    EXPECT_EQ(headerTops, (std::vector<int>{20, 60, 100}));
    ASSERT_FALSE(tableDumps.empty());
    const char* expected =
        "\"scores\":{\"tables\":[{\"place\":0,\"rows\":[]},{\"place\":9,\"rows\":[]},"
        "{\"place\":20,\"rows\":[]}],\"scroll\":0}";
    EXPECT_NE(tableDumps[0].find(expected), std::string::npos) << tableDumps[0];
    EXPECT_NE(tableDumps[0].find("\"screen\":\"scores\""), std::string::npos);
    // Nothing to scroll: no marker, and a down key changes nothing.
    EXPECT_TRUE(runTops(MarkerColour, x0, 185, 0, frameBuffer.height).empty());
    ASSERT_EQ(tableDumps.size(), 3u);
    EXPECT_NE(tableDumps[2].find("\"scroll\":0}"), std::string::npos);
    EXPECT_EQ(headlessDumpJson().find("\"scores\""), std::string::npos);   // gone with the screen
}

TEST_F(ScoresTest, ScrollFiguresFor20RowsPerMode) {
    ScoreTable tables[ScoreModeCount];
    for (ScoreTable& table : tables) table.count = 20;
    // Each mode takes 40 pixels for its header and 15 per row: 3 * (40 + 20 * 15) = 1020. A view
    // of 228 leaves 1020 - 228 = 792 to scroll, and a view as tall as the content or taller gives
    // 0, never a negative figure.
    EXPECT_EQ(scoreContentHeight(tables), 1020);
    EXPECT_EQ(scoreMaxScroll(tables, 228), 792);
    EXPECT_EQ(scoreMaxScroll(tables, 1020), 0);
    EXPECT_EQ(scoreMaxScroll(tables, 2000), 0);
    // The counts were set with no rows behind them, so they are put back to 0 before the tables go
    // out of scope.
    for (ScoreTable& table : tables) table.count = 0;
}

TEST_F(ScoresTest, TableScrollsSixteenPixelsPerStepWithMarkers) {
    useSolidPictures();
    nickname[0] = 'A';
    nickname[1] = 0;
    answers = {CommandSoftRight};
    reply = scoreReply(20);
    // The visible part of the table starts at y = 20 and is 40 pixels shorter than the frame.
    int t = frameBuffer.height - 40;
    int m = 1020 - t;
    int x0 = (frameBuffer.width - 185) / 2;
    // Rounds up to the step that reaches the end, then adds two that must change nothing. With m =
    // 792, 807 / 16 gives 50 and steps is 52; step 50 would reach 800 and is held at 792.
    int steps = (m + 15) / 16 + 2;   // past the end
    std::vector<int> scrolls;
    std::vector<std::vector<int>> markers;
    std::vector<std::vector<int>> rowTops;
    tableStep = [&](int n) {
        // The markers are looked for in the last 10 columns of the 185-pixel block, and the rows
        // only inside the visible part.
        markers.push_back(runTops(MarkerColour, x0 + 175, 10, 0, frameBuffer.height));
        rowTops.push_back(runTops(RowColour, x0, 185, 20, 20 + t));
        if (n < steps) queueKey(40);
        else if (n < steps + 3) queueKey(38);
        else queueSoft(CommandSoftLeft);
    };
    showScores();
    // There are steps pumps with a down key, three with an up key and one that closes the screen.
    // This is asserted first because the checks below index by pump number.
    ASSERT_EQ(tablePumps, steps + 4);
    for (const std::string& dump : tableDumps) {
        size_t at = dump.find("\"scroll\":");
        ASSERT_NE(at, std::string::npos);
        // The searched text is 9 characters long, so the number starts at at + 9; stoi stops at
        // the closing brace.
        scrolls.push_back(std::stoi(dump.substr(at + 9)));
    }
    // The dump of pump n is taken before the key of that pump is seen.
    for (int n = 0; n <= steps; ++n) EXPECT_EQ(scrolls[n], std::min(16 * n, m)) << n;
    // Three up keys of 16 pixels each, counted from the very end: m - 48.
    EXPECT_EQ(scrolls[steps + 3], m - 48);
    // Markers: only the down one at the top, only the up one at the end.
    EXPECT_EQ(markers[0], (std::vector<int>{20 + t - 10}));
    EXPECT_EQ(markers[1], (std::vector<int>{20, 20 + t - 10}));
    EXPECT_EQ(markers[steps], (std::vector<int>{20}));
    // Rows 15 pixels apart below the first header; scrolled by 16 a step.
    ASSERT_GE(rowTops[0].size(), 2u);
    EXPECT_EQ(rowTops[0][0], 20 + 30);
    EXPECT_EQ(rowTops[0][1], 20 + 45);
    EXPECT_EQ(tableDumps[0].find("[0,1000,\"P0\"],[1,999,\"P1\"]") != std::string::npos, true);
}

TEST_F(ScoresTest, UnreachableServerIsReportedOnce) {
    nickname[0] = 'A';
    nickname[1] = 0;
    answers = {CommandSoftRight};
    // The options still hold the address of the stopped server, so the connection attempt fails.
    // One error box is expected for the whole visit, and the table never opens.
    stopTestServer();
    showScores();
    EXPECT_EQ(messages, (std::vector<std::string>{bestScoresText, "Cannot connect to the server"}));
    EXPECT_EQ(tablePumps, 0);
}

}   // namespace

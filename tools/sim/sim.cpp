// SPDX-License-Identifier: GPL-3.0-or-later
// marbolo-sim: runs the game rules with no view attached, one command per input line, one JSON reply.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/sim/protocol.h"

namespace {

enum LineResult { LineRead, LineTooLong, LineEnd, LineFailed };

// Reads one line of at most SimMaxLineLength bytes (without its newline). A longer line is read to its
// end and thrown away, so that memory never grows with the input.
LineResult readLine(std::FILE* in, std::string* line) {
    line->clear();
    bool tooLong = false;
    bool any = false;
    for (;;) {
        const int c = std::getc(in);
        if (c == EOF) {
            if (std::ferror(in)) return LineFailed;
            if (!any) return LineEnd;
            break;
        }
        any = true;
        if (c == '\n') break;
        if (line->size() < SimMaxLineLength) line->push_back(static_cast<char>(c));
        else tooLong = true;
    }
    if (tooLong) {
        line->clear();
        return LineTooLong;
    }
    return LineRead;
}

void answer(const std::string& reply) {
    std::fputs(reply.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}   // namespace

const char simUsage[] =
    "Usage: marbolo-sim [--version] [--help]\n"
    "Runs the Marbolo rules with no view attached: one command per line on standard input, one JSON\n"
    "reply line on standard output.\n"
    "\n"
    "Commands: new MODE SEED, move FX FY TX TY, path FX FY TX TY, endgame, set X Y KIND, board K1..K81,\n"
    "announce K1 K2 K3, rng STATE, mode M, score N, best N, free N, state; lines starting with # are skipped.\n"
    "\n"
    "  --version  print the version and exit\n"
    "  --help     print this help and exit\n";

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--version") {
            std::printf("marbolo-sim %s\n", MARBOLO_VERSION);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(simUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "marbolo-sim: unknown option '%s'\n%s", argv[i], simUsage);
        return 2;
    }
    simStart();
    std::string line;
    std::string reply;
    for (;;) {
        const LineResult result = readLine(stdin, &line);
        if (result == LineEnd) break;
        if (result == LineFailed) {
            std::fprintf(stderr, "marbolo-sim: cannot read the input: %s\n", std::strerror(errno));
            return 1;
        }
        if (result == LineTooLong) {
            answer(errorReply("line too long"));
            continue;
        }
        if (simReply(line, &reply)) answer(reply);
    }
    if (std::fflush(stdout) != 0) return 1;
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// marbolo-server: the game server program; drains and stops on SIGTERM or SIGINT; SIGHUP reopens the log
// and reloads the settings that may change while it runs.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "server/admin.h"
#include "server/config.h"
#include "server/http.h"
#include "server/options.h"
#include "server/serverlog.h"

extern char** environ;

namespace {

// Reads the settings again as at start (file, environment, command line). False with *error.
bool readSettings(int argc, char** argv, ServerOptions* options, ServerArguments* gathered, std::string* error) {
    if (!gatherServerArguments(argc, argv, defaultServerConfigPath, environ, gathered, error)) return false;
    std::vector<const char*> arguments;
    for (const std::string& a : gathered->arguments) arguments.push_back(a.c_str());
    return parseServerOptions(static_cast<int>(arguments.size()), arguments.data(), options, error) == OptionsRun;
}

// SIGHUP: the log is reopened (logrotate has moved it away) and the settings that may change while the
// server runs are applied; the others are named, to be applied by a restart.
void reload(int argc, char** argv, HttpServer* server, ServerOptions* running) {
    std::string error;
    if (!reopenServerLog(&error)) logMessage("SIGHUP: " + error + "; still writing to the old log");
    ServerOptions fresh;
    ServerArguments gathered;
    if (!readSettings(argc, argv, &fresh, &gathered, &error)) {
        logMessage("SIGHUP: settings not reloaded: " + withoutPassword(error, running->database));
        return;
    }
    // Standard error was given up for the file at start: going back to it needs a restart.
    const bool backToStandardError = fresh.log == "-" && running->log != "-";
    if (fresh.log != running->log && !backToStandardError) {
        if (openServerLog(fresh.log, &error)) {
            running->log = fresh.log;
        } else {
            logMessage("SIGHUP: " + error + "; the log stays " + running->log);
        }
    }
    reloadHttpServer(server, fresh);
    running->accessLog = fresh.accessLog;
    running->rate = fresh.rate;
    running->trustedProxies = fresh.trustedProxies;
    running->adminFrom = fresh.adminFrom;
    std::string needRestart;
    const auto differs = [&](bool changed, const char* name) {
        if (changed) needRestart += std::string(needRestart.empty() ? "" : ", ") + name;
    };
    differs(backToStandardError, "log");
    differs(fresh.listenHost != running->listenHost || fresh.listenPort != running->listenPort, "listen");
    differs(fresh.database != running->database, "db");
    differs(fresh.publicUrl != running->publicUrl, "public-url");
    differs(fresh.threads != running->threads, "threads");
    differs(fresh.top != running->top, "top");
    differs(fresh.webRoot != running->webRoot, "web-root");
    differs(fresh.headerTimeout != running->headerTimeout, "header-timeout");
    differs(fresh.connectionsPerAddress != running->connectionsPerAddress, "connections-per-address");
    logMessage("SIGHUP: log reopened; log, access-log, rate, trusted-proxy and admin-from reloaded" +
               (needRestart.empty() ? std::string() : "; restart to apply " + needRestart));
}

}   // namespace

int main(int argc, char** argv) {
    // "marbolo-server admin ...": the host's maintenance commands, beside a running server.
    if (argc >= 2 && std::string(argv[1]) == "admin") return runAdmin(argc - 1, argv + 1, environ);
    ServerOptions options;
    std::string error;
    // Settings: the config file, then MARBOLO_SERVER_* variables, then the command line.
    ServerArguments gathered;
    if (!gatherServerArguments(argc, argv, defaultServerConfigPath, environ, &gathered, &error)) {
        std::fprintf(stderr, "marbolo-server: %s\n", error.c_str());
        return 2;
    }
    for (const std::string& warning : gathered.warnings) std::fprintf(stderr, "marbolo-server: %s\n", warning.c_str());
    std::vector<const char*> arguments;
    for (const std::string& a : gathered.arguments) arguments.push_back(a.c_str());
    switch (parseServerOptions(static_cast<int>(arguments.size()), arguments.data(), &options, &error)) {
        case OptionsHelp:
            std::fputs(serverHelpText(), stdout);
            return 0;
        case OptionsVersion:
            std::fputs(serverVersionText(), stdout);
            return 0;
        case OptionsError:
            std::fprintf(stderr, "marbolo-server: %s\nTry 'marbolo-server --help'.\n", error.c_str());
            return 2;
        case OptionsRun:
            break;
    }

    // From here the log may be a file; errors before the server runs also go to the terminal or journal.
    const int startErrors = dup(2);
    if (!openServerLog(options.log, &error)) {
        std::fprintf(stderr, "marbolo-server: %s\n", error.c_str());
        return 1;
    }

    // Every thread started from here on inherits the blocked signals; only sigwait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Every open connection is a descriptor: take all the process may have.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    HttpServer* server = startHttpServer(options, &error);
    if (!server) {
        const std::string message = "marbolo-server: " + withoutPassword(error, options.database) + "\n";
        std::fputs(message.c_str(), stderr);
        std::fflush(stderr);
        if (options.log != "-" && startErrors >= 0) {
            const ssize_t written = write(startErrors, message.data(), message.size());
            (void)written;
        }
        return 1;
    }
    if (startErrors >= 0) close(startErrors);
    std::fprintf(
        stderr, "marbolo-server: listening on port %d, public URL %s, database %s\n", httpServerPort(server),
        httpServerPublicUrl(server).c_str(),
        httpServerDatabase(server).rfind("sqlite:", 0) == 0 ? httpServerDatabase(server).c_str() : "PostgreSQL");
    if (options.publicUrl.empty() && (options.listenHost == "0.0.0.0" || options.listenHost == "::")) {
        std::fprintf(stderr,
                     "marbolo-server: warning: players are sent to %s; name the address they reach with "
                     "--public-url\n",
                     httpServerPublicUrl(server).c_str());
    }
    if (!gathered.configFile.empty())
        std::fprintf(stderr, "marbolo-server: settings read from %s\n", gathered.configFile.c_str());
    std::fflush(stderr);

    int signal = 0;
    for (;;) {
        sigwait(&stopSignals, &signal);
        if (signal != SIGHUP) break;
        std::fflush(stderr);
        reload(argc, argv, server, &options);
    }
    std::fprintf(stderr, "marbolo-server: stopping\n");
    std::fflush(stderr);
    // Draining takes at most 5 seconds, the requests still running then 3 more; committed data is safe
    // either way.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(8));
        std::fprintf(stderr, "marbolo-server: requests still running after 8 s, leaving\n");
        std::_Exit(0);
    }).detach();
    stopHttpServer(server, 5);
    std::fprintf(stderr, "marbolo-server: stopped\n");
    return 0;
}

// marbolo-server: the game server program; drains and stops on SIGTERM or SIGINT, and lives through SIGHUP.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "server/admin.h"
#include "server/config.h"
#include "server/http.h"
#include "server/options.h"

extern char** environ;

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
        case OptionsHelp: std::fputs(serverHelpText(), stdout); return 0;
        case OptionsVersion: std::fputs(serverVersionText(), stdout); return 0;
        case OptionsError:
            std::fprintf(stderr, "marbolo-server: %s\nTry 'marbolo-server --help'.\n", error.c_str());
            return 2;
        case OptionsRun: break;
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
        std::fprintf(stderr, "marbolo-server: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "marbolo-server: listening on port %d, public URL %s, database %s\n", httpServerPort(server),
                 httpServerPublicUrl(server).c_str(),
                 httpServerDatabase(server).rfind("sqlite:", 0) == 0 ? httpServerDatabase(server).c_str()
                                                                     : "PostgreSQL");
    if (options.publicUrl.empty() && (options.listenHost == "0.0.0.0" || options.listenHost == "::")) {
        std::fprintf(stderr, "marbolo-server: warning: players are sent to %s; name the address they reach with "
                             "--public-url\n", httpServerPublicUrl(server).c_str());
    }
    if (!gathered.configFile.empty())
        std::fprintf(stderr, "marbolo-server: settings read from %s\n", gathered.configFile.c_str());
    std::fflush(stderr);

    int signal = 0;
    for (;;) {
        sigwait(&stopSignals, &signal);
        if (signal != SIGHUP) break;
        // Log rotation sends this; the log is standard error, so there is nothing to reopen.
        std::fprintf(stderr, "marbolo-server: SIGHUP: nothing to reopen, still running\n");
        std::fflush(stderr);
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

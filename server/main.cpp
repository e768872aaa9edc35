// marbolo-server: the game server program; stops cleanly on SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "server/http.h"
#include "server/options.h"

int main(int argc, char** argv) {
    ServerOptions options;
    std::string error;
    switch (parseServerOptions(argc, argv, &options, &error)) {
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
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    HttpServer* server = startHttpServer(options, &error);
    if (!server) {
        std::fprintf(stderr, "marbolo-server: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "marbolo-server: listening on port %d, public URL %s, database %s\n", httpServerPort(server),
                 httpServerPublicUrl(server).c_str(),
                 httpServerDatabase(server).rfind("sqlite:", 0) == 0 ? httpServerDatabase(server).c_str()
                                                                     : "PostgreSQL");
    std::fflush(stderr);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::fprintf(stderr, "marbolo-server: stopping\n");
    // Requests in flight get at most 5 seconds; committed data is safe either way.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::fprintf(stderr, "marbolo-server: requests still running after 5 s, leaving\n");
        std::_Exit(0);
    }).detach();
    stopHttpServer(server);
    std::fprintf(stderr, "marbolo-server: stopped\n");
    return 0;
}

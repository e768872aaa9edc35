// Binding the exchanges to cpp-httplib: every GET goes to handleRequest; the rest is refused.
#include "server/http.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "server/exchange.h"
#include "server/ratelimit.h"
#include "server/store.h"
#include "server/webroot.h"

struct HttpServer {
    httplib::Server http;
    ServerContext context;
    RateLimiter limiter;
    WebRoot web;
    std::thread listener;
    int port = 0;
    std::string database;
    bool logRequests = true;
    std::atomic<bool> listenerDone{false};
};

namespace {

using Clock = std::chrono::steady_clock;

// Set when a request is routed, read by the logger on the same worker thread.
thread_local Clock::time_point requestStart;
thread_local bool requestTimed = false;
thread_local std::string requestNote;

// The target's path as sent, cut and made printable for the log (the query, with its payload, never).
std::string loggedPath(const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    if (path.size() > 120) path = path.substr(0, 120) + "...";
    for (char& c : path) {
        if (c <= ' ' || c > '~') c = '?';
    }
    return path.empty() ? "-" : path;
}

void logRequest(const httplib::Request& request, const httplib::Response& response) {
    double ms = 0;
    if (requestTimed) ms = std::chrono::duration<double, std::milli>(Clock::now() - requestStart).count();
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc;
    gmtime_r(&now, &utc);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line = std::string(when) + " " + (request.remote_addr.empty() ? "-" : request.remote_addr) + " " +
                       (request.method.empty() ? "-" : request.method) + " " + loggedPath(request.target) + " " +
                       std::to_string(response.status);
    char timing[32];
    std::snprintf(timing, sizeof timing, " %.2fms", ms);
    line += timing;
    if (!requestNote.empty()) line += " (" + requestNote + ")";
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    requestTimed = false;
    requestNote.clear();
}

void answer(const Reply& reply, httplib::Response& response) {
    response.status = reply.status;
    for (const auto& header : reply.headers) response.set_header(header.first, header.second);
    if (reply.status == 304 || (reply.body.empty() && reply.contentType.empty())) return;
    if (!reply.encoded) {
        response.set_content(reply.body, reply.contentType.c_str());
        return;
    }
    // Final bytes: a sized content provider is sent as it is (the library compresses only plain bodies).
    auto bytes = std::make_shared<std::string>(reply.body);
    response.set_content_provider(bytes->size(), reply.contentType,
                                  [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                                      sink.write(bytes->data() + offset, length);
                                      return true;
                                  });
}

httplib::Server::HandlerResponse route(HttpServer* server, const httplib::Request& request,
                                       httplib::Response& response) {
    requestStart = Clock::now();
    requestTimed = true;
    if (!takeToken(&server->limiter, request.remote_addr, requestStart)) {
        response.status = 429;
        response.set_header("Retry-After", "1");
        response.set_content("Too many requests\n", "text/plain; charset=utf-8");
        requestNote = "rate limit";
        return httplib::Server::HandlerResponse::Handled;
    }
    if (request.method != "GET") {
        // Methods with a body are answered by the method handlers once the library has read (and capped)
        // the body, so the connection stays in step.
        if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH" ||
            request.method == "DELETE" || request.method == "OPTIONS")
            return httplib::Server::HandlerResponse::Unhandled;
        response.status = 405;
        response.set_header("Allow", "GET");
        return httplib::Server::HandlerResponse::Handled;
    }
    const std::string& target = request.target;
    const size_t question = target.find('?');
    RequestInfo info;
    info.path = std::string_view(target).substr(0, question);
    if (question != std::string::npos) info.query = std::string_view(target).substr(question + 1);
    const std::string acceptEncoding = request.get_header_value("Accept-Encoding");
    const std::string ifNoneMatch = request.get_header_value("If-None-Match");
    info.acceptEncoding = acceptEncoding;
    info.ifNoneMatch = ifNoneMatch;
    const Reply reply = handleRequest(server->context, info);
    requestNote = reply.note;
    answer(reply, response);
    return httplib::Server::HandlerResponse::Handled;
}

void refuseMethod(const httplib::Request&, httplib::Response& response) {
    response.status = 405;
    response.set_header("Allow", "GET");
}

}  // namespace

HttpServer* startHttpServer(const ServerOptions& options, std::string* error) {
    initReplayChecking();
    HttpServer* server = new HttpServer;
    server->logRequests = options.logRequests;
    server->database = options.database;
    if (server->database.empty()) {
        server->database = defaultDatabase(error);
        if (server->database.empty()) {
            delete server;
            return nullptr;
        }
    }
    if (!options.webRoot.empty()) {
        if (!loadWebRoot(options.webRoot, &server->web, error)) {
            delete server;
            return nullptr;
        }
        server->context.webRoot = &server->web;
    }
    server->context.top = options.top;
    initRateLimiter(&server->limiter, options.rate, 2.0 * options.rate);

    httplib::Server& http = server->http;
    const int threads = options.threads;
    http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    http.set_keep_alive_max_count(1000);
    http.set_keep_alive_timeout(2);
    http.set_read_timeout(5, 0);
    http.set_write_timeout(5, 0);
    http.set_payload_max_length(8192);
    http.set_tcp_nodelay(true);
    http.set_pre_routing_handler(
        [server](const httplib::Request& request, httplib::Response& response) { return route(server, request, response); });
    http.Post(".*", refuseMethod);
    http.Put(".*", refuseMethod);
    http.Patch(".*", refuseMethod);
    http.Delete(".*", refuseMethod);
    http.Options(".*", refuseMethod);
    if (server->logRequests) http.set_logger(logRequest);

    if (options.listenPort == 0) {
        server->port = http.bind_to_any_port(options.listenHost);
    } else {
        server->port = http.bind_to_port(options.listenHost, options.listenPort) ? options.listenPort : -1;
    }
    if (server->port <= 0) {
        *error = "cannot listen on " + hostPortText(options.listenHost, options.listenPort);
        delete server;
        return nullptr;
    }
    server->context.publicUrl = options.publicUrl.empty()
                                    ? "http://" + hostPortText(options.listenHost, server->port)
                                    : options.publicUrl;
    if (!validPublicUrl(server->context.publicUrl, error)) {
        delete server;
        return nullptr;
    }
    server->context.store = openStore(server->database, threads, options.top, error);
    if (!server->context.store) {
        delete server;
        return nullptr;
    }
    server->listener = std::thread([server] {
        server->http.listen_after_bind();
        server->listenerDone = true;
    });
    return server;
}

int httpServerPort(const HttpServer* server) { return server->port; }
const std::string& httpServerPublicUrl(const HttpServer* server) { return server->context.publicUrl; }
const std::string& httpServerDatabase(const HttpServer* server) { return server->database; }

void stopHttpServer(HttpServer* server) {
    if (!server) return;
    // The library's stop only acts once its accept loop runs: wait for it to start (or to have ended).
    while (!server->http.is_running() && !server->listenerDone.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server->http.stop();
    if (server->listener.joinable()) server->listener.join();
    closeStore(server->context.store);
    delete server;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Bare "hello" servers of two other event-driven HTTP libraries (Boost.Beast on Asio, libevent's evhttp),
// for bench/server.sh's comparison with the front end's own library: each answers GET /hello with "hello\n"
// and keeps connections alive, on as many event threads as the front end uses, and stops by itself.
#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/listener.h>
#include <netinet/in.h>

#include <algorithm>
#include <utility>   // before Asio: its C++20 coroutine header uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;

unsigned eventThreads() { return std::max(1u, std::min(4u, std::thread::hardware_concurrency())); }

// One Beast connection: read a request, answer it, again until the client closes.
struct BeastSession : std::enable_shared_from_this<BeastSession> {
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    http::response<http::string_body> response;
    explicit BeastSession(Tcp::socket socket) : stream(std::move(socket)) {}
    void read() {
        request = {};
        http::async_read(stream, buffer, request, [self = shared_from_this()](beast::error_code e, size_t) {
            if (!e) self->answer();
        });
    }
    void answer() {
        response = http::response<http::string_body>(http::status::ok, request.version());
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.keep_alive(request.keep_alive());
        response.body() = "hello\n";
        response.prepare_payload();
        http::async_write(stream, response, [self = shared_from_this()](beast::error_code e, size_t) {
            if (!e && self->response.keep_alive()) self->read();
        });
    }
};

void beastAccept(Tcp::acceptor& acceptor) {
    acceptor.async_accept([&acceptor](beast::error_code e, Tcp::socket socket) {
        if (!e) std::make_shared<BeastSession>(std::move(socket))->read();
        beastAccept(acceptor);
    });
}

int helloBeast(int port, int seconds) {
    const unsigned threads = eventThreads();
    asio::io_context io(static_cast<int>(threads));
    Tcp::acceptor acceptor(io, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    beastAccept(acceptor);
    asio::steady_timer stop(io, std::chrono::seconds(seconds));
    stop.async_wait([&io](beast::error_code) { io.stop(); });
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
    io.run();
    for (std::thread& t : pool) t.join();
    return 0;
}

void evhttpHello(evhttp_request* request, void*) {
    evbuffer* body = evbuffer_new();
    evbuffer_add(body, "hello\n", 6);
    evhttp_add_header(evhttp_request_get_output_headers(request), "Content-Type", "text/plain; charset=utf-8");
    evhttp_send_reply(request, 200, "OK", body);
    evbuffer_free(body);
}

// One event base per thread, each with its own listener on the port (SO_REUSEPORT spreads the connections).
int helloEvhttp(int port, int seconds) {
    std::vector<std::thread> pool;
    bool failed = false;
    for (unsigned i = 0; i < eventThreads(); ++i) {
        event_base* base = event_base_new();
        evhttp* server = evhttp_new(base);
        evhttp_set_gencb(server, evhttpHello, nullptr);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        evconnlistener* listener = evconnlistener_new_bind(
            base, nullptr, nullptr, LEV_OPT_REUSEABLE | LEV_OPT_REUSEABLE_PORT | LEV_OPT_CLOSE_ON_FREE, 1024,
            reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (!listener || !evhttp_bind_listener(server, listener)) {
            failed = true;
            break;
        }
        timeval stop{seconds, 0};
        event_base_loopexit(base, &stop);
        pool.emplace_back([base, server] {
            event_base_dispatch(base);
            evhttp_free(server);
            event_base_free(base);
        });
    }
    for (std::thread& t : pool) t.join();
    return failed ? 1 : 0;
}

}   // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: bench_hello_others beast|evhttp PORT SECONDS   (a bare \"hello\" server)\n", stderr);
        return 2;
    }
    const int port = std::atoi(argv[2]), seconds = std::atoi(argv[3]);
    if (std::strcmp(argv[1], "beast") == 0) return helloBeast(port, seconds);
    if (std::strcmp(argv[1], "evhttp") == 0) return helloEvhttp(port, seconds);
    return 2;
}

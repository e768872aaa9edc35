// SPDX-License-Identifier: GPL-3.0-or-later
// Binding the exchanges to libmicrohttpd: poll threads, each running a daemon of the library from an epoll
// loop of its own, read requests and send replies without ever blocking; the exchanges (re-play, database)
// run on a bounded pool of worker threads while their connection is suspended. A returning player's score
// request is read on the poll thread itself (SQLite: from its read-only connection; PostgreSQL: sent on one
// of its connections and read when the answer comes, beside its other connections). A sweeper closes
// connections whose headers are late.
#include "server/http.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <strings.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "online/protocol.h"
#include "server/exchange.h"
#include "server/metrics.h"
#include "server/netaddr.h"
#include "server/ratelimit.h"
#include "server/serverlog.h"
#include "server/store.h"
#include "server/webroot.h"

namespace {

using Clock = std::chrono::steady_clock;

// One client connection; it carries one request at a time (no pipelining).
struct Connection {
    MHD_Connection* mhd = nullptr;
    int fd = -1;
    std::string address;    // the peer
    std::string limitKey;   // counted under this key in HttpServer::perAddress; empty: not counted
    bool refused = false;   // over the per-address cap: closed without an answer
    // Guarded by HttpServer::connectionLock.
    Clock::time_point deadline;   // the next request's headers must be complete by then
    bool shut = false;
    // The request, used by one thread at a time: the poll thread, or the worker while suspended.
    std::string target;   // as sent, with the query
    std::string method;
    std::string acceptEncoding, ifNoneMatch;
    std::string client;   // the client address: the peer, or whom a trusted proxy forwarded for
    std::string userAgent, protocol;
    Clock::time_point start;
    bool started = false;      // headers seen by the access handler
    bool counted = false;      // counted in HttpServer::inFlight
    bool dispatched = false;   // handed to a worker
    size_t bodyBytes = 0;
    Reply reply;
    std::atomic<bool> replyReady{false};
    struct PollLoop* loop = nullptr;   // the poll thread that owns the connection
};

constexpr Clock::time_point NoDeadline = Clock::time_point::max();
constexpr auto SweepInterval = std::chrono::milliseconds(100);
constexpr auto DrainQuiet = std::chrono::milliseconds(200);   // no new request for this long: drained
constexpr size_t ConnectionMemory = 32 * 1024;                // per connection: request line, headers, reply head
constexpr size_t CompressAbove = 1024;                        // plain text bodies longer than this are gzipped
constexpr int ReadersPerLoop = 4;                             // PostgreSQL connections of each poll thread
constexpr auto ReadingMost = std::chrono::seconds(10);        // an answer not come by then: a worker's to try
constexpr auto ReopenEvery = std::chrono::seconds(1);         // a lost connection is opened again this often

// One poll thread: its daemon's connections and, on PostgreSQL, connections to the database that read score
// requests without a worker, one request at a time each.
struct PollLoop {
    struct Reading {
        StoreAsync* async = nullptr;
        Connection* c = nullptr;   // the suspended request it reads for; null: idle
        ScoreAsk ask;
        Clock::time_point sent;
    };
    HttpServer* server = nullptr;
    MHD_Daemon* daemon = nullptr;
    int epoll = -1;
    int wake = -1;   // eventfd: stop, a resumed request, new connections or spares to look at
    std::atomic<bool> stop{false};
    std::thread thread;
    // Connections the acceptor took for this thread, and how many the daemon has.
    struct Incoming {
        int fd;
        sockaddr_storage address;
        socklen_t length;
    };
    std::mutex incomingLock;
    std::vector<Incoming> incoming;
    std::atomic<int> incomingCount{0};
    std::atomic<int> open{0};
    Reading readings[ReadersPerLoop];
    // Connections lost (the database restarted, say) are opened again by a worker, never here: connecting
    // blocks. The loop takes them from spares.
    std::atomic<int> missing{0};
    std::atomic<int> spareCount{0};
    std::mutex spareLock;
    std::vector<StoreAsync*> spares;
    Clock::time_point nextAsk;   // the poll thread's: when it may ask the workers again
};

thread_local PollLoop* currentLoop = nullptr;   // the poll thread's own, in its callbacks

}   // namespace

// The settings a reload may change while requests run: read through a shared pointer taken under a lock.
struct AddressRules {
    std::vector<NetRange> trustedProxies;
    std::vector<NetRange> adminFrom;
};

struct HttpServer {
    std::mutex loopsLock;   // the list, against workers opening lost connections again
    std::vector<std::unique_ptr<PollLoop>> loops;
    std::thread acceptor;
    ServerContext context;
    RateLimiter limiter;
    WebRoot web;
    int port = 0;
    int listenFd = -1;
    std::string database;
    std::atomic<int> accessLog{AccessLogCommon};
    std::mutex rulesLock;
    std::shared_ptr<const AddressRules> rules;

    // Open connections per client address (IPv6: per /64); trusted proxies are not counted.
    std::mutex perAddressLock;
    std::unordered_map<std::string, int> perAddress;
    int connectionsPerAddress = 32;

    // /readyz: one database probe at a time; callers wait for it a bounded time.
    std::mutex readyLock;
    std::condition_variable readyDone;
    bool probing = false;
    bool probeOk = false;
    std::thread prober;
    std::chrono::seconds headerTimeout{5};

    std::mutex connectionLock;
    std::unordered_set<Connection*> connections;

    std::mutex jobLock;
    std::condition_variable jobReady;
    std::deque<Connection*> jobs;
    bool workersStop = false;
    bool reopenDue = false;   // a poll thread lost PostgreSQL connections: a worker opens them again
    std::vector<std::thread> workers;

    std::mutex sweepLock;
    std::condition_variable sweepWake;
    bool sweeperStop = false;
    std::thread sweeper;

    int readInlineUpTo = 8;   // open connections up to which score requests are read on the poll threads
    std::atomic<int> openConnections{0};
    std::atomic<int> inFlight{0};    // requests whose headers arrived and that are not completed
    std::atomic<int> suspended{0};   // requests handed to a worker and not yet answered
    std::atomic<bool> draining{false};
    std::atomic<int64_t> lastRequest{0};   // steady clock, nanoseconds
};

namespace {

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::shared_ptr<const AddressRules> rulesOf(HttpServer* server) {
    std::lock_guard<std::mutex> hold(server->rulesLock);
    return server->rules;
}

bool isAdminPath(std::string_view path) { return path == "/healthz" || path == "/readyz" || path == "/metrics"; }

void logRequest(HttpServer* server, const Connection& c, int status, uint64_t bytes, const std::string& note) {
    const AccessLogFormat format = static_cast<AccessLogFormat>(server->accessLog.load(std::memory_order_relaxed));
    if (format == AccessLogOff) return;
    AccessEntry e;
    e.when = std::time(nullptr);
    e.client = c.client.empty() ? c.address : c.client;
    e.method = c.method;
    e.target = c.target;
    e.protocol = c.protocol;
    e.status = status;
    e.bytes = bytes;
    e.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - c.start).count();
    e.userAgent = c.userAgent;
    e.note = note;
    logAccess(format, e);
}

std::string addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (!address) return "";
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text);
        } else {
            inet_ntop(AF_INET6, &a, text, sizeof text);
        }
    }
    return text;
}

Connection* connectionOf(MHD_Connection* mhd) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

void setDeadline(HttpServer* server, Connection* c, Clock::time_point deadline) {
    std::lock_guard<std::mutex> hold(server->connectionLock);
    c->deadline = deadline;
}

std::string gzipped(const std::string& body) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string out(deflateBound(&z, body.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : "";
}

void freeBody(void* body) { delete static_cast<std::string*>(body); }

}   // namespace

Reply answerTarget(const ServerContext& context, std::string_view target, std::string_view acceptEncoding,
                   std::string_view ifNoneMatch) {
    const size_t question = target.find('?');
    RequestInfo info;
    info.path = target.substr(0, question);
    if (question != std::string_view::npos) info.query = target.substr(question + 1);
    info.acceptEncoding = acceptEncoding;
    info.ifNoneMatch = ifNoneMatch;
    return handleRequest(context, info);
}

bool compressReply(Reply* reply, std::string_view acceptEncoding) {
    const bool plain = !reply->encoded && reply->contentType.rfind("text/", 0) == 0;
    if (!plain || reply->body.size() <= CompressAbove || !acceptsGzip(acceptEncoding)) return false;
    std::string packed = gzipped(reply->body);
    if (packed.empty() || packed.size() >= reply->body.size()) return false;
    reply->body = std::move(packed);
    return true;
}

namespace {

// Sends a reply on the poll thread that owns the connection.
MHD_Result sendReply(HttpServer* server, Connection* c, Reply& reply) {
    setDeadline(server, c, NoDeadline);   // a reply in progress is bounded by the library's inactivity timeout
    const bool plain = !reply.encoded && reply.contentType.rfind("text/", 0) == 0;
    const bool compressed = compressReply(&reply, c->acceptEncoding);
    auto* body = new std::string(std::move(reply.body));
    // The response owns the string from here; freeBody runs when the library is done with it.
    MHD_Response* response =
        MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), freeBody, body);
    if (!response) {
        delete body;
        return MHD_NO;
    }
    if (reply.status != 304 && !(body->empty() && reply.contentType.empty()))
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    for (const auto& header : reply.headers)
        MHD_add_response_header(response, header.first.c_str(), header.second.c_str());
    if (compressed) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
    if (plain) MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, "Accept-Encoding");
    if (server->draining.load()) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    logRequest(server, *c, reply.status, c->method == "HEAD" ? 0 : body->size(), reply.note);
    metricsRequest(metricsRouteOf(std::string_view(c->target).substr(0, c->target.find('?'))), reply.status);
    if (!reply.note.empty()) metricsRefusal(reply.note);
    const MHD_Result queued = MHD_queue_response(c->mhd, static_cast<unsigned>(reply.status), response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result sendStatus(HttpServer* server, Connection* c, int status, const char* text, const char* note,
                      const char* extraName = nullptr, const char* extraValue = nullptr) {
    Reply reply;
    reply.status = status;
    reply.body = text;
    reply.note = note;
    if (extraName) reply.headers.emplace_back(extraName, extraValue);
    return sendReply(server, c, reply);
}

// The directory page and the files under /play/ never touch the database: they are answered on the poll
// thread without a hand-over, and so are SQLite score requests that need no write (answerWithoutWaiting).
// Everything else (the replays, the page listing them, any route added later) goes to a worker.
bool answeredInline(const std::string& target) {
    const std::string_view path = std::string_view(target).substr(0, target.find('?'));
    return path == DirectoryPath || path == "/play" || path.rfind("/play/", 0) == 0 || path == "/healthz";
}

// Waits at most a second for a trivial query to come back; one probe runs at a time, shared by callers.
bool databaseAnswers(HttpServer* server) {
    std::unique_lock<std::mutex> hold(server->readyLock);
    if (!server->probing) {
        if (server->prober.joinable()) server->prober.join();
        server->probing = true;
        server->prober = std::thread([server] {
            const bool ok = storePing(server->context.store) == StoreOk;
            std::lock_guard<std::mutex> done(server->readyLock);
            server->probeOk = ok;
            server->probing = false;
            server->readyDone.notify_all();
        });
    }
    if (!server->readyDone.wait_for(hold, std::chrono::seconds(1), [server] { return !server->probing; })) return false;
    return server->probeOk;
}

Reply adminAnswer(HttpServer* server, std::string_view path) {
    Reply reply;
    reply.headers.push_back({"Cache-Control", "no-store"});
    if (path == "/healthz") {
        reply.body = "ok\n";
    } else if (path == "/readyz") {
        if (databaseAnswers(server)) {
            reply.body = "ready\n";
        } else {
            reply.status = 503;
            reply.body = "the database does not answer\n";
        }
    } else {
        MetricsModeRows rows;
        storeCountRows(server->context.store, rows.worldRows, rows.replays);
        reply.contentType = "text/plain; version=0.0.4; charset=utf-8";
        reply.body = metricsText(rows);
    }
    return reply;
}

Reply answerRequest(HttpServer* server, const Connection& c) {
    const std::string_view path = std::string_view(c.target).substr(0, c.target.find('?'));
    if (isAdminPath(path)) return adminAnswer(server, path);
    return answerTarget(server->context, c.target, c.acceptEncoding, c.ifNoneMatch);
}

}   // namespace

// A Content-Length above the body limit (or not a number at all).
bool bodyTooLong(const char* length) {
    if (!length) return false;
    size_t value = 0;
    int digits = 0;
    for (const char* p = length; *p; ++p) {
        if (*p == ' ' || *p == '\t') continue;
        if (*p < '0' || *p > '9' || ++digits > 12) return true;
        value = value * 10 + static_cast<size_t>(*p - '0');
    }
    return value > MaxBodyLength;
}

HeadRefusal refuseHead(std::string_view method, size_t targetLength, bool conflictingLengths, const char* contentLength,
                       const std::function<bool()>& takeToken) {
    if (targetLength > MaxTargetLength) return {414, "Request target too long\n", "target too long"};
    if (conflictingLengths) return {400, "Bad request\n", "conflicting lengths"};
    // A body over the limit is refused on its header, before a byte of it is read.
    if (bodyTooLong(contentLength)) return {413, "Request body too large\n", "body too large"};
    if (!takeToken()) return {429, "Too many requests\n", "rate limit", "Retry-After", "1"};
    if (method != "GET" && method != "HEAD") return {405, "Method not allowed\n", "method", "Allow", "GET, HEAD"};
    return {};
}

namespace {

// Content-Length given more than once with different values: the body's end is ambiguous (a way to smuggle
// a request past a proxy), so the request is refused.
MHD_Result countLength(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* seen = static_cast<std::pair<int, std::string>*>(cls);
    if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
        if (seen->first > 0 && seen->second != value) seen->first = 2;
        if (seen->first == 0) seen->first = 1;
        seen->second = value;
    }
    return MHD_YES;
}

bool conflictingLengths(MHD_Connection* mhd) {
    std::pair<int, std::string> seen{0, ""};
    MHD_get_connection_values(mhd, MHD_HEADER_KIND, &countLength, &seen);
    return seen.first == 2;
}

const char* header(MHD_Connection* mhd, const char* name) {
    return MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, name);
}

// Every X-Forwarded-For header of the request, joined with commas in the order sent.
MHD_Result joinForwarded(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* joined = static_cast<std::string*>(cls);
    if (strcasecmp(key, "X-Forwarded-For") == 0 && value) {
        if (!joined->empty()) *joined += ',';
        *joined += value;
        if (joined->size() > 4096) return MHD_NO;
    }
    return MHD_YES;
}

// Health and metrics are for the hoster's own machines: the client (forwarded only by a trusted proxy)
// must be in --admin-from, and a request that came through a proxy not trusted is never one of them.
bool adminAllowed(const AddressRules& rules, const Connection& c, bool forwardedByUntrusted) {
    NetAddress client;
    return !forwardedByUntrusted && parseNetAddress(c.client, &client) && inNetRanges(client, rules.adminFrom);
}

void suspendRequest(HttpServer* server, Connection* c);
void handOver(HttpServer* server, Connection* c);
void queueJob(HttpServer* server, Connection* c);

// Wakes the poll thread from its wait, to look at what another thread left it (or at stop).
void wakeLoop(PollLoop* loop) {
    const uint64_t one = 1;
    if (write(loop->wake, &one, sizeof one) < 0) {
        // Full only when woken a billion times unread: it is awake anyway.
    }
}

void dropReading(PollLoop* loop, PollLoop::Reading* reading) {
    epoll_ctl(loop->epoll, EPOLL_CTL_DEL, storeAsyncSocket(reading->async), nullptr);
    storeCloseAsync(reading->async);
    reading->async = nullptr;
    ++loop->missing;
}

// A connection of the poll thread's to PostgreSQL that reads nothing now; broken ones are closed here.
PollLoop::Reading* idleReading(PollLoop* loop) {
    PollLoop::Reading* idle = nullptr;
    for (PollLoop::Reading& reading : loop->readings) {
        if (reading.async && !reading.c && storeAsyncBroken(reading.async)) dropReading(loop, &reading);
        if (!idle && reading.async && !reading.c && storeAsyncIdle(reading.async)) idle = &reading;
    }
    return idle;
}

bool watchReading(PollLoop* loop, PollLoop::Reading* reading) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = reading;
    return epoll_ctl(loop->epoll, EPOLL_CTL_ADD, storeAsyncSocket(reading->async), &event) == 0;
}

MHD_Result access(void* cls, MHD_Connection* mhd, const char* url, const char* method, const char* version,
                  const char* uploadData, size_t* uploadSize, void** requestContext) {
    (void)uploadData;
    HttpServer* server = static_cast<HttpServer*>(cls);
    Connection* c = static_cast<Connection*>(*requestContext);
    if (!c) {
        c = connectionOf(mhd);
        if (!c) return MHD_NO;
        *requestContext = c;
        c->target = url ? url : "";
        c->start = Clock::now();
    }
    if (c->refused) return MHD_NO;
    if (!c->started) {
        // Headers complete: from here the request is ours until its reply is sent.
        c->started = true;
        c->counted = true;
        server->inFlight.fetch_add(1);
        server->lastRequest.store(nowNanos());
        // The deadline now covers the body as well: it is over once the request is handed on.
        setDeadline(server, c, Clock::now() + server->headerTimeout);
        c->method = method ? method : "";
        const char* encoding = header(mhd, MHD_HTTP_HEADER_ACCEPT_ENCODING);
        const char* etag = header(mhd, MHD_HTTP_HEADER_IF_NONE_MATCH);
        c->acceptEncoding = encoding ? encoding : "";
        c->ifNoneMatch = etag ? etag : "";
        const char* agent = header(mhd, MHD_HTTP_HEADER_USER_AGENT);
        c->userAgent = agent ? std::string(agent).substr(0, 256) : "";
        c->protocol = version ? version : "";
        const std::shared_ptr<const AddressRules> rules = rulesOf(server);
        std::string forwarded;
        MHD_get_connection_values(mhd, MHD_HEADER_KIND, &joinForwarded, &forwarded);
        c->client = forwardedClient(c->address, forwarded, rules->trustedProxies);
        NetAddress peer;
        const bool untrustedForward =
            !forwarded.empty() && !(parseNetAddress(c->address, &peer) && inNetRanges(peer, rules->trustedProxies));
        const HeadRefusal refusal = refuseHead(
            c->method, c->target.size(), conflictingLengths(mhd), header(mhd, MHD_HTTP_HEADER_CONTENT_LENGTH),
            [&] { return takeToken(&server->limiter, limitKey(c->client), c->start); });
        if (refusal.status != 0) {
            if (refusal.status == 429) metricsRateLimited();
            return sendStatus(server, c, refusal.status, refusal.text, refusal.note, refusal.headerName,
                              refusal.headerValue);
        }
        if (isAdminPath(std::string_view(c->target).substr(0, c->target.find('?'))) &&
            !adminAllowed(*rules, *c, untrustedForward))
            return sendStatus(server, c, 404, "Not found\n", "");
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        // A body without a length (chunked) is read and dropped up to the limit; past it the connection is
        // closed, since no reply can be sent in the middle of a body.
        c->bodyBytes += *uploadSize;
        *uploadSize = 0;
        return c->bodyBytes > MaxBodyLength ? MHD_NO : MHD_YES;
    }
    if (c->replyReady.load(std::memory_order_acquire)) {
        server->suspended.fetch_sub(1);
        return sendReply(server, c, c->reply);
    }
    if (c->dispatched) return MHD_YES;
    if (answeredInline(c->target)) {
        Reply reply = answerRequest(server, *c);
        return sendReply(server, c, reply);
    }
    const size_t question = c->target.find('?');
    RequestInfo info;
    info.path = std::string_view(c->target).substr(0, question);
    if (question != std::string::npos) info.query = std::string_view(c->target).substr(question + 1);
    info.acceptEncoding = c->acceptEncoding;
    info.ifNoneMatch = c->ifNoneMatch;
    if (server->openConnections.load(std::memory_order_relaxed) <= server->readInlineUpTo) {
        // A returning player's score request on SQLite: read here from this thread's own read-only
        // connection, which never waits for the writer; anything needing more goes to a worker. Only while
        // few connections are open: it saves the hand-over's latency, but with many the poll threads would
        // be the bottleneck, where the workers read side by side on more cores. (Counted by connections,
        // not requests in flight: those stay few just because the poll threads answer them.)
        Reply reply;
        if (answerWithoutWaiting(server->context, info, &reply)) return sendReply(server, c, reply);
    }
    if (currentLoop && server->openConnections.load(std::memory_order_relaxed) <= server->readInlineUpTo) {
        // On PostgreSQL: the player's statement is sent from here, and the reply made here when its answer
        // comes, with no worker between (while one of this thread's connections is free).
        ScoreAsk ask;
        Reply reply;
        const ScoresBegun begun = beginScores(server->context, info, &ask, &reply);
        if (begun == ScoresAnswered) return sendReply(server, c, reply);
        PollLoop::Reading* reading = begun == ScoresAsk ? idleReading(currentLoop) : nullptr;
        if (reading && storeAsyncSend(reading->async, ask.name)) {
            reading->c = c;
            reading->sent = Clock::now();
            reading->ask = std::move(ask);
            suspendRequest(server, c);
            return MHD_YES;
        }
    }
    handOver(server, c);
    return MHD_YES;
}

// Takes the request out of the daemon's hands until its reply is ready (no header deadline meanwhile).
void suspendRequest(HttpServer* server, Connection* c) {
    c->dispatched = true;
    setDeadline(server, c, NoDeadline);
    server->suspended.fetch_add(1);
    MHD_suspend_connection(c->mhd);
}

// Suspends the request and queues it for a worker.
void handOver(HttpServer* server, Connection* c) {
    suspendRequest(server, c);
    queueJob(server, c);
}

void queueJob(HttpServer* server, Connection* c) {
    {
        std::lock_guard<std::mutex> hold(server->jobLock);
        server->jobs.push_back(c);
    }
    server->jobReady.notify_one();
}

void* uriLog(void*, const char* uri, MHD_Connection* mhd) {
    Connection* c = connectionOf(mhd);
    if (!c) return nullptr;
    c->target = uri ? uri : "";
    c->start = Clock::now();
    return c;
}

void completed(void* cls, MHD_Connection*, void** requestContext, MHD_RequestTerminationCode) {
    HttpServer* server = static_cast<HttpServer*>(cls);
    Connection* c = static_cast<Connection*>(*requestContext);
    if (!c) return;
    *requestContext = nullptr;
    if (c->counted) server->inFlight.fetch_sub(1);
    c->counted = false;
    c->started = false;
    c->dispatched = false;
    c->bodyBytes = 0;
    c->replyReady.store(false);
    c->reply = Reply();
    c->target.clear();
    c->method.clear();
    c->client.clear();
    c->userAgent.clear();
    setDeadline(server, c, Clock::now() + server->headerTimeout);
}

void notifyConnection(void* cls, MHD_Connection* mhd, void** socketContext, MHD_ConnectionNotificationCode code) {
    HttpServer* server = static_cast<HttpServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        Connection* c = new Connection;
        c->mhd = mhd;
        c->loop = currentLoop;
        if (c->loop) ++c->loop->open;
        const MHD_ConnectionInfo* fd = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CONNECTION_FD);
        c->fd = fd ? fd->connect_fd : -1;
        const MHD_ConnectionInfo* address = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        c->address = address ? addressText(address->client_addr) : "";
        c->start = Clock::now();
        c->deadline = c->start + server->headerTimeout;
        // Connections per client address (an IPv6 client by its /64); a trusted proxy carries many clients'
        // connections and is not capped. Over the cap the connection is closed without an answer.
        NetAddress peer;
        const std::shared_ptr<const AddressRules> rules = rulesOf(server);
        if (!(parseNetAddress(c->address, &peer) && inNetRanges(peer, rules->trustedProxies))) {
            const std::string key = limitKey(c->address);
            std::lock_guard<std::mutex> hold(server->perAddressLock);
            int& open = server->perAddress[key];
            if (open >= server->connectionsPerAddress) {
                c->refused = true;
            } else {
                ++open;
                c->limitKey = key;
            }
        }
        if (c->refused && c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
        metricsConnectionOpened();
        {
            std::lock_guard<std::mutex> hold(server->connectionLock);
            server->connections.insert(c);
        }
        server->openConnections.fetch_add(1, std::memory_order_relaxed);
        *socketContext = c;
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        Connection* c = static_cast<Connection*>(*socketContext);
        if (!c) return;
        {
            // Removed before the library closes the socket, so the sweeper never touches a reused number.
            std::lock_guard<std::mutex> hold(server->connectionLock);
            server->connections.erase(c);
        }
        server->openConnections.fetch_sub(1, std::memory_order_relaxed);
        if (c->loop) --c->loop->open;
        if (!c->limitKey.empty()) {
            std::lock_guard<std::mutex> hold(server->perAddressLock);
            auto found = server->perAddress.find(c->limitKey);
            if (found != server->perAddress.end() && --found->second <= 0) server->perAddress.erase(found);
        }
        metricsConnectionClosed();
        *socketContext = nullptr;
        delete c;
    }
}

// Resumes a suspended connection from another thread and wakes its poll thread, which sends the reply.
void resume(Connection* c) {
    PollLoop* loop = c->loop;
    MHD_resume_connection(c->mhd);
    if (loop) wakeLoop(loop);
}

// Answers a suspended request and resumes its connection with the reply. A verified upload's reply comes
// from the store's writer once it is durable; the worker goes on with the next request meanwhile.
void answerLater(HttpServer* server, Connection* c) {
    const size_t question = c->target.find('?');
    const std::string_view path = std::string_view(c->target).substr(0, question);
    if (path != "/replays" || question == std::string::npos) {
        c->reply = answerRequest(server, *c);
        c->replyReady.store(true, std::memory_order_release);
        resume(c);
        return;
    }
    RequestInfo info;
    info.path = path;
    info.query = std::string_view(c->target).substr(question + 1);
    info.acceptEncoding = c->acceptEncoding;
    info.ifNoneMatch = c->ifNoneMatch;
    handleRequestThen(server->context, info, [c](Reply reply) {
        c->reply = std::move(reply);
        c->replyReady.store(true, std::memory_order_release);
        resume(c);
    });
}

// The next request for a worker (null: stop), or *reopen when lost connections are to be opened again.
Connection* takeJob(HttpServer* server, bool* reopen) {
    std::unique_lock<std::mutex> hold(server->jobLock);
    server->jobReady.wait(hold, [server] { return server->workersStop || !server->jobs.empty() || server->reopenDue; });
    if (server->jobs.empty() && server->reopenDue && !server->workersStop) {
        server->reopenDue = false;
        *reopen = true;
        return nullptr;
    }
    if (server->jobs.empty()) return nullptr;
    Connection* c = server->jobs.front();
    server->jobs.pop_front();
    return c;
}

// Opens again (on a worker: connecting blocks) the poll threads' PostgreSQL connections that were lost. The
// poll threads ask for it once a second at most while they miss some.
void reopenLost(HttpServer* server) {
    std::lock_guard<std::mutex> list(server->loopsLock);
    for (auto& loop : server->loops) {
        for (int wanted = loop->missing.load() - loop->spareCount.load(); wanted > 0; --wanted) {
            StoreAsync* opened = storeOpenAsync(server->context.store);
            if (!opened) return;   // the database does not answer yet: asked again later
            {
                std::lock_guard<std::mutex> hold(loop->spareLock);
                loop->spares.push_back(opened);
                ++loop->spareCount;
            }
            wakeLoop(loop.get());
        }
    }
}

void askReopen(HttpServer* server) {
    {
        std::lock_guard<std::mutex> hold(server->jobLock);
        server->reopenDue = true;
    }
    server->jobReady.notify_one();
}

void workerLoop(HttpServer* server) {
    pthread_setname_np(pthread_self(), "marbolo-worker");
    for (;;) {
        bool reopen = false;
        Connection* c = takeJob(server, &reopen);
        if (reopen) {
            reopenLost(server);
        } else if (c) {
            answerLater(server, c);
        } else {
            return;
        }
    }
}

// Closes connections whose next request's headers are late: a drip of bytes never keeps one open.
void sweeperLoop(HttpServer* server) {
    pthread_setname_np(pthread_self(), "marbolo-sweep");
    std::unique_lock<std::mutex> wake(server->sweepLock);
    while (!server->sweeperStop) {
        server->sweepWake.wait_for(wake, SweepInterval);
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> hold(server->connectionLock);
        for (Connection* c : server->connections) {
            if (!c->shut && c->deadline < now && c->fd >= 0) {
                // The library sees the end of the stream and closes the connection on its own thread.
                shutdown(c->fd, SHUT_RDWR);
                c->shut = true;
            }
        }
    }
}

// What came on one of the poll thread's PostgreSQL connections: once a request's answer is complete, its
// reply is made here, or the request goes to a worker when it needs more (or the connection failed).
void readingReady(PollLoop* loop, PollLoop::Reading* reading) {
    if (!reading->async) return;
    const int got = storeAsyncRead(reading->async);
    Connection* c = reading->c;
    if (got == 0 || !c) {
        if (!c && storeAsyncBroken(reading->async)) dropReading(loop, reading);
        return;
    }
    reading->c = nullptr;
    Reply reply;
    const bool answered = got > 0 && finishScores(loop->server->context, reading->async, reading->ask, &reply);
    if (storeAsyncBroken(reading->async)) dropReading(loop, reading);
    if (answered) {
        c->reply = std::move(reply);
        c->replyReady.store(true, std::memory_order_release);
        MHD_resume_connection(c->mhd);
    } else {
        queueJob(loop->server, c);
    }
}

// Puts the connections a worker opened again in the empty places.
void adoptSpares(PollLoop* loop) {
    std::vector<StoreAsync*> spares;
    {
        std::lock_guard<std::mutex> hold(loop->spareLock);
        spares.swap(loop->spares);
        loop->spareCount.store(0);
    }
    for (PollLoop::Reading& reading : loop->readings) {
        if (reading.async || spares.empty()) continue;
        reading.async = spares.back();
        spares.pop_back();
        --loop->missing;
        if (!watchReading(loop, &reading)) dropReading(loop, &reading);
    }
    for (StoreAsync* extra : spares) storeCloseAsync(extra);
}

// An answer that does not come (the database hangs, the network lost it) is given up: the connection is
// closed and the request goes to a worker.
void abandonLate(PollLoop* loop, Clock::time_point now) {
    for (PollLoop::Reading& reading : loop->readings) {
        if (!reading.c || now - reading.sent < ReadingMost) continue;
        Connection* c = reading.c;
        reading.c = nullptr;
        dropReading(loop, &reading);
        queueJob(loop->server, c);
    }
}

// The connections the acceptor handed over, given to this thread's daemon (it closes any it cannot take).
void addIncoming(PollLoop* loop) {
    std::vector<PollLoop::Incoming> incoming;
    {
        std::lock_guard<std::mutex> hold(loop->incomingLock);
        incoming.swap(loop->incoming);
        loop->incomingCount.store(0);
    }
    for (const PollLoop::Incoming& in : incoming) {
        --loop->open;   // counted again once the daemon tells of it
        MHD_add_connection(loop->daemon, in.fd, reinterpret_cast<const sockaddr*>(&in.address), in.length);
    }
}

// Accepts every connection and hands it to the poll thread with the fewest, so that a few connections never
// share one thread while another has none.
void acceptorLoop(HttpServer* server) {
    pthread_setname_np(pthread_self(), "marbolo-accept");
    for (;;) {
        PollLoop::Incoming in{};
        in.length = sizeof in.address;
        in.fd = accept4(server->listenFd, reinterpret_cast<sockaddr*>(&in.address), &in.length,
                        SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (in.fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (server->draining.load()) return;   // the listening socket was shut down
            // Out of descriptors or memory: the connections wait in the backlog a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        PollLoop* least = nullptr;
        for (auto& loop : server->loops) {
            if (!least || loop->open.load() < least->open.load()) least = loop.get();
        }
        ++least->open;
        {
            std::lock_guard<std::mutex> hold(least->incomingLock);
            least->incoming.push_back(in);
            ++least->incomingCount;
        }
        wakeLoop(least);
    }
}

void pollLoop(PollLoop* loop) {
    pthread_setname_np(pthread_self(), "marbolo-poll");
    currentLoop = loop;
    epoll_event events[64];
    while (!loop->stop.load()) {
        if (loop->spareCount.load() > 0) adoptSpares(loop);
        if (loop->incomingCount.load() > 0) addIncoming(loop);
        // The library says how long it may wait at most (a connection's timeout); never more than a second.
        MHD_UNSIGNED_LONG_LONG most = 0;
        int timeout = 1000;
        if (MHD_get_timeout(loop->daemon, &most) == MHD_YES) timeout = most < 1000 ? static_cast<int>(most) : 1000;
        const int n = epoll_wait(loop->epoll, events, 64, timeout);
        for (int i = 0; i < n; ++i) {
            void* what = events[i].data.ptr;
            if (what == &loop->wake) {
                uint64_t count;
                if (read(loop->wake, &count, sizeof count) < 0) {
                }
            } else if (what != &loop->daemon) {
                readingReady(loop, static_cast<PollLoop::Reading*>(what));
            }
        }
        MHD_run(loop->daemon);
        const auto now = Clock::now();
        abandonLate(loop, now);
        if (loop->missing.load() > 0 && now >= loop->nextAsk) {
            loop->nextAsk = now + ReopenEvery;
            askReopen(loop->server);
        }
    }
    currentLoop = nullptr;
}

void closeLoop(PollLoop* loop) {
    for (PollLoop::Reading& reading : loop->readings) {
        storeCloseAsync(reading.async);
        reading.async = nullptr;
    }
    for (StoreAsync* spare : loop->spares) storeCloseAsync(spare);
    loop->spares.clear();
    for (const PollLoop::Incoming& in : loop->incoming) close(in.fd);
    loop->incoming.clear();
    if (loop->daemon) MHD_stop_daemon(loop->daemon);
    loop->daemon = nullptr;
    if (loop->epoll >= 0) close(loop->epoll);
    if (loop->wake >= 0) close(loop->wake);
    loop->epoll = loop->wake = -1;
}

void stopLoop(PollLoop* loop) {
    loop->stop.store(true);
    if (loop->wake >= 0) wakeLoop(loop);
    if (loop->thread.joinable()) loop->thread.join();
}

int bindListener(const std::string& host, int port, int* boundPort) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (a->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1024) == 0) break;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) return -1;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    *boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return fd;
}

void dropLibraryMessages(void*, const char*, va_list) {}

void freeServer(HttpServer* server) {
    if (server->listenFd >= 0) close(server->listenFd);
    delete server;
}

}   // namespace

HttpServer* startHttpServer(const ServerOptions& options, std::string* error) {
    initReplayChecking();
    HttpServer* server = new HttpServer;
    server->accessLog.store(options.accessLog);
    server->rules = std::make_shared<const AddressRules>(AddressRules{options.trustedProxies, options.adminFrom});
    server->connectionsPerAddress = options.connectionsPerAddress;
    hideInLog(options.database);
    server->headerTimeout = std::chrono::seconds(options.headerTimeout);
    server->database = options.database;
    if (server->database.empty()) {
        server->database = defaultDatabase(error);
        if (server->database.empty()) {
            freeServer(server);
            return nullptr;
        }
    }
    if (!options.webRoot.empty()) {
        if (!loadWebRoot(options.webRoot, &server->web, error)) {
            freeServer(server);
            return nullptr;
        }
        server->context.webRoot = &server->web;
    }
    server->context.top = options.top;
    initRateLimiter(&server->limiter, options.rate, 2.0 * options.rate);

    server->listenFd = bindListener(options.listenHost, options.listenPort, &server->port);
    if (server->listenFd < 0) {
        *error = "cannot listen on " + hostPortText(options.listenHost, options.listenPort);
        freeServer(server);
        return nullptr;
    }
    server->context.publicUrl =
        options.publicUrl.empty() ? "http://" + hostPortText(options.listenHost, server->port) : options.publicUrl;
    if (!validPublicUrl(server->context.publicUrl, error)) {
        freeServer(server);
        return nullptr;
    }
    const int threads = options.threads;
    server->context.store = openStore(server->database, threads, options.top, error);
    if (!server->context.store) {
        freeServer(server);
        return nullptr;
    }
    for (const std::string& warning : storeWarnings(server->context.store))
        std::fprintf(stderr, "marbolo-server: %s\n", warning.c_str());
    for (int i = 0; i < threads; ++i) server->workers.emplace_back(workerLoop, server);
    server->sweeper = std::thread(sweeperLoop, server);

    // As many connections as the descriptor limit leaves room for, with a margin for the database and logs.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    rlim_t limit = files.rlim_cur > 200 ? files.rlim_cur - 100 : 100;
    if (limit > 60000) limit = 60000;
    const unsigned pollThreads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    server->readInlineUpTo = 2 * static_cast<int>(pollThreads);
    // Each poll thread runs a daemon of its own, without a listening socket: one acceptor thread hands each
    // new connection to the thread with the fewest.
    const unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET;
    for (unsigned i = 0; i < pollThreads; ++i) {
        auto loop = std::make_unique<PollLoop>();
        loop->server = server;
        loop->epoll = epoll_create1(EPOLL_CLOEXEC);
        loop->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        loop->daemon = MHD_start_daemon(
            flags, 0, nullptr, nullptr, &access, server, MHD_OPTION_CONNECTION_LIMIT,
            static_cast<unsigned>(std::max<rlim_t>(1, limit / pollThreads)),
            // Any stall (a body, or a client that stops reading its reply) ends the connection too.
            MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(options.headerTimeout),
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemory, MHD_OPTION_URI_LOG_CALLBACK, &uriLog, server,
            MHD_OPTION_NOTIFY_COMPLETED, &completed, server, MHD_OPTION_NOTIFY_CONNECTION, &notifyConnection, server,
            MHD_OPTION_EXTERNAL_LOGGER, &dropLibraryMessages, nullptr, MHD_OPTION_END);
        const MHD_DaemonInfo* polled =
            loop->daemon ? MHD_get_daemon_info(loop->daemon, MHD_DAEMON_INFO_EPOLL_FD) : nullptr;
        epoll_event daemonEvent{}, wakeEvent{};
        daemonEvent.events = EPOLLIN;
        daemonEvent.data.ptr = &loop->daemon;
        wakeEvent.events = EPOLLIN;
        wakeEvent.data.ptr = &loop->wake;
        const bool ready = polled && loop->epoll >= 0 && loop->wake >= 0 &&
                           epoll_ctl(loop->epoll, EPOLL_CTL_ADD, polled->epoll_fd, &daemonEvent) == 0 &&
                           epoll_ctl(loop->epoll, EPOLL_CTL_ADD, loop->wake, &wakeEvent) == 0;
        if (ready && storeIsPostgres(server->context.store)) {
            for (PollLoop::Reading& reading : loop->readings) {
                reading.async = storeOpenAsync(server->context.store);
                if (!reading.async) {
                    ++loop->missing;
                } else if (!watchReading(loop.get(), &reading)) {
                    dropReading(loop.get(), &reading);
                }
            }
        }
        PollLoop* started = loop.get();
        {
            std::lock_guard<std::mutex> list(server->loopsLock);
            server->loops.push_back(std::move(loop));
        }
        if (!ready) {
            *error = "cannot start the HTTP front end on " + hostPortText(options.listenHost, server->port);
            stopHttpServer(server, 0);
            return nullptr;
        }
        started->thread = std::thread(pollLoop, started);
    }
    server->acceptor = std::thread(acceptorLoop, server);
    return server;
}

int httpServerPort(const HttpServer* server) { return server->port; }

void reloadHttpServer(HttpServer* server, const ServerOptions& options) {
    server->accessLog.store(options.accessLog);
    setRateLimit(&server->limiter, options.rate, 2.0 * options.rate);
    auto rules = std::make_shared<const AddressRules>(AddressRules{options.trustedProxies, options.adminFrom});
    std::lock_guard<std::mutex> hold(server->rulesLock);
    server->rules = std::move(rules);
}
const std::string& httpServerPublicUrl(const HttpServer* server) { return server->context.publicUrl; }
const std::string& httpServerDatabase(const HttpServer* server) { return server->database; }

void stopHttpServer(HttpServer* server, double drainSeconds) {
    if (!server) return;
    server->draining.store(true);
    if (!server->loops.empty()) {
        // No new connection is accepted; none waits in the backlog any longer (it would never be).
        if (server->listenFd >= 0) shutdown(server->listenFd, SHUT_RDWR);
        if (server->acceptor.joinable()) server->acceptor.join();
        // Drain: open connections' requests are answered (with "Connection: close") until none has come for
        // a moment; then the rest are closed.
        const auto deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(drainSeconds));
        for (;;) {
            const auto now = Clock::now();
            bool open;
            {
                std::lock_guard<std::mutex> hold(server->connectionLock);
                open = !server->connections.empty();
            }
            const bool quiet = std::chrono::nanoseconds(nowNanos() - server->lastRequest.load()) >= DrainQuiet;
            if (server->inFlight.load() == 0 && (!open || quiet)) break;
            // Suspended requests must come back before the library may stop: their workers always finish.
            if (now >= deadline && server->suspended.load() == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::lock_guard<std::mutex> list(server->loopsLock);
        for (auto& loop : server->loops) stopLoop(loop.get());
        for (auto& loop : server->loops) closeLoop(loop.get());
        server->loops.clear();
    }
    {
        std::lock_guard<std::mutex> hold(server->sweepLock);
        server->sweeperStop = true;
    }
    server->sweepWake.notify_all();
    if (server->sweeper.joinable()) server->sweeper.join();
    {
        std::lock_guard<std::mutex> hold(server->jobLock);
        server->workersStop = true;
    }
    server->jobReady.notify_all();
    for (std::thread& worker : server->workers) worker.join();
    {
        // A database probe still running holds a connection: it ends before the store is closed.
        std::unique_lock<std::mutex> hold(server->readyLock);
        server->readyDone.wait(hold, [server] { return !server->probing; });
        if (server->prober.joinable()) server->prober.join();
    }
    if (server->context.store) closeStore(server->context.store);
    freeServer(server);
}

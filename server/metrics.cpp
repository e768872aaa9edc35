// SPDX-License-Identifier: GPL-3.0-or-later
// Process-wide counters of the server, each a relaxed atomic, and their Prometheus text.
#include "server/metrics.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "server/serverlog.h"

namespace {

const char* const routeNames[MetricsRoutes] = {"directory", "scores", "replays", "page", "play",
                                               "healthz",   "readyz", "metrics", "other"};
// Statuses are looked up by value, so their order here only sets the order of the output. A new
// entry widens the requests table through StatusSlots.
const int statusCodes[] = {200, 204, 304, 400, 403, 404, 405, 413, 414, 429, 500, 503};
constexpr int StatusSlots = sizeof statusCodes / sizeof statusCodes[0] + 1;   // the last: any other
// Upper bounds in seconds, and they must ascend: metricsReplayTime stops at the first bound that
// fits, and metricsText adds the buckets up in this order.
const double replayBuckets[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5};
constexpr int ReplayBuckets = sizeof replayBuckets / sizeof replayBuckets[0];
// Limits how many label values the refusals can create. "other" may be added on top of a full map,
// so it holds at most 65 entries.
constexpr size_t MaxReasons = 64;

struct Counters {
    std::atomic<uint64_t> requests[MetricsRoutes][StatusSlots] = {};
    std::atomic<uint64_t> rateLimited{0};
    std::atomic<uint64_t> replayBucket[ReplayBuckets + 1] = {};   // not cumulative; the last is +Inf
    // Whole nanoseconds, so that the sum can grow by an integer fetch_add; 64 bits of them last
    // for more than 500 years.
    std::atomic<uint64_t> replayNanos{0};
    std::atomic<uint64_t> replayCount{0};
    std::atomic<uint64_t> databaseErrors{0};
    std::atomic<uint64_t> databaseReconnects{0};
    // Signed, since this one also falls: each metricsConnectionOpened needs one
    // metricsConnectionClosed, or the gauge drifts for the rest of the run.
    std::atomic<int64_t> connections{0};
    std::atomic<uint64_t> connectionsTotal{0};
    // Refusals are the rare path: a small map under a lock.
    std::mutex reasonLock;
    // Guarded by reasonLock. The map is sorted, so the reasons come out in a steady order.
    std::map<std::string, uint64_t> reasons;
    // Database errors logged: the same message at most once a second.
    std::mutex errorLock;
    // lastError, lastLogged and suppressed describe one logged line together and change only under
    // errorLock.
    std::string lastError;
    std::chrono::steady_clock::time_point lastLogged;
    uint64_t suppressed = 0;
};

// The static is built on the first call, which the language makes safe when several threads arrive
// at once.
Counters& counters() {
    static Counters c;
    return c;
}

// A label value: backslash, quote and newline escaped as the format asks.
std::string labelValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The comma keeps both appends under the one condition: a"b becomes a\"b.
        if (c == '\\' || c == '"') out += '\\', out += c;
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

}   // namespace

// The path must come without its query, as these are whole matches: "/scores?x" would count as
// other. "/play/index.html" is play, but "/player" is other. Unknown paths share one route, so
// clients cannot add label values by asking for odd names.
MetricsRoute metricsRouteOf(std::string_view path) {
    if (path == "/games/data/zovezaruv.htm") return RouteDirectory;
    if (path == "/scores") return RouteScores;
    if (path == "/replays") return RouteReplays;
    if (path == "/") return RoutePage;
    if (path == "/play" || path.rfind("/play/", 0) == 0) return RoutePlay;
    if (path == "/healthz") return RouteHealth;
    if (path == "/readyz") return RouteReady;
    if (path == "/metrics") return RouteMetrics;
    return RouteOther;
}

// The route is used as an index unchecked and must be below MetricsRoutes, while the status may be
// any number: 404 lands in slot 5, and 502, which is not listed, in the last slot, 12.
void metricsRequest(MetricsRoute route, int status) {
    int slot = StatusSlots - 1;
    for (int i = 0; i < StatusSlots - 1; ++i) {
        if (statusCodes[i] == status) slot = i;
    }
    counters().requests[route][slot].fetch_add(1, std::memory_order_relaxed);
}

void metricsRefusal(const std::string& reason) {
    Counters& c = counters();
    std::lock_guard<std::mutex> hold(c.reasonLock);
    auto found = c.reasons.find(reason);
    // With the map full, a reason not seen before is counted as "other". emplace hands back the
    // entry already there if there is one, so its count goes on.
    if (found == c.reasons.end() && c.reasons.size() >= MaxReasons) found = c.reasons.emplace("other", 0).first;
    if (found == c.reasons.end()) found = c.reasons.emplace(reason, 0).first;
    ++found->second;
}

void metricsRateLimited() { counters().rateLimited.fetch_add(1, std::memory_order_relaxed); }

// The time must not be negative, as it is converted to an unsigned number. 0.003 s goes to slot 3
// (bound 0.005), a time equal to a bound stays in that bound's bucket, and anything above 2.5 s
// keeps the slot set at the start, +Inf.
void metricsReplayTime(double seconds) {
    Counters& c = counters();
    int slot = ReplayBuckets;
    for (int i = 0; i < ReplayBuckets; ++i) {
        if (seconds <= replayBuckets[i]) {
            slot = i;
            break;
        }
    }
    c.replayBucket[slot].fetch_add(1, std::memory_order_relaxed);
    c.replayNanos.fetch_add(static_cast<uint64_t>(seconds * 1e9), std::memory_order_relaxed);
    c.replayCount.fetch_add(1, std::memory_order_relaxed);
}

void metricsDatabaseError(const std::string& message) {
    Counters& c = counters();
    // Counted before the check for repeats, so the metric includes the errors that are not logged.
    c.databaseErrors.fetch_add(1, std::memory_order_relaxed);
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const auto now = std::chrono::steady_clock::now();
    uint64_t repeated = 0;
    {
        std::lock_guard<std::mutex> hold(c.errorLock);
        // Only the latest message is compared, so two messages taking turns are both logged each
        // time. A swallowed repeat leaves lastLogged alone; otherwise a steady stream of one error
        // would never be logged again.
        if (text == c.lastError && now - c.lastLogged < std::chrono::seconds(1)) {
            ++c.suppressed;
            return;
        }
        repeated = c.suppressed;
        c.suppressed = 0;
        c.lastError = text;
        c.lastLogged = now;
    }
    // The log is written after errorLock is released, so a slow write does not hold up other
    // threads reporting errors.
    std::string line = "database error: " + text;
    if (repeated > 0) line += " (" + std::to_string(repeated) + " more errors not logged in the last second)";
    logMessage(line);
}

void metricsDatabaseReconnect() { counters().databaseReconnects.fetch_add(1, std::memory_order_relaxed); }
void metricsConnectionOpened() {
    counters().connections.fetch_add(1, std::memory_order_relaxed);
    counters().connectionsTotal.fetch_add(1, std::memory_order_relaxed);
}
void metricsConnectionClosed() { counters().connections.fetch_sub(1, std::memory_order_relaxed); }

std::string metricsText(const MetricsModeRows& rows) {
    Counters& c = counters();
    std::string out;
    char line[256];
    out +=
        "# HELP marbolo_requests_total Requests answered, by route and status.\n"
        "# TYPE marbolo_requests_total counter\n";
    for (int r = 0; r < MetricsRoutes; ++r) {
        for (int s = 0; s < StatusSlots; ++s) {
            const uint64_t n = c.requests[r][s].load(std::memory_order_relaxed);
            if (n == 0) continue;
            const std::string status = s < StatusSlots - 1 ? std::to_string(statusCodes[s]) : "other";
            std::snprintf(line, sizeof line, "marbolo_requests_total{route=\"%s\",status=\"%s\"} %llu\n", routeNames[r],
                          status.c_str(), static_cast<unsigned long long>(n));
            out += line;
        }
    }
    out += "# HELP marbolo_refusals_total Requests refused, by reason.\n# TYPE marbolo_refusals_total counter\n";
    {
        std::lock_guard<std::mutex> hold(c.reasonLock);
        for (const auto& [reason, n] : c.reasons)
            out += "marbolo_refusals_total{reason=\"" + labelValue(reason) + "\"} " + std::to_string(n) + "\n";
    }
    out +=
        "# HELP marbolo_rate_limited_total Requests refused by the per-client rate limit.\n"
        "# TYPE marbolo_rate_limited_total counter\n"
        "marbolo_rate_limited_total " +
        std::to_string(c.rateLimited.load()) + "\n";
    out +=
        "# HELP marbolo_replay_seconds Time taken to re-play an uploaded replay.\n"
        "# TYPE marbolo_replay_seconds histogram\n";
    uint64_t cumulative = 0;
    for (int i = 0; i <= ReplayBuckets; ++i) {
        cumulative += c.replayBucket[i].load(std::memory_order_relaxed);
        if (i < ReplayBuckets) {
            std::snprintf(line, sizeof line, "marbolo_replay_seconds_bucket{le=\"%g\"} %llu\n", replayBuckets[i],
                          static_cast<unsigned long long>(cumulative));
        } else {
            std::snprintf(line, sizeof line, "marbolo_replay_seconds_bucket{le=\"+Inf\"} %llu\n",
                          static_cast<unsigned long long>(cumulative));
        }
        out += line;
    }
    std::snprintf(line, sizeof line, "marbolo_replay_seconds_sum %.9f\nmarbolo_replay_seconds_count %llu\n",
                  static_cast<double>(c.replayNanos.load()) / 1e9,
                  static_cast<unsigned long long>(c.replayCount.load()));
    out += line;
    out +=
        "# HELP marbolo_database_errors_total Failures reported by the database.\n"
        "# TYPE marbolo_database_errors_total counter\n"
        "marbolo_database_errors_total " +
        std::to_string(c.databaseErrors.load()) + "\n";
    out +=
        "# HELP marbolo_database_reconnects_total Broken database connections replaced.\n"
        "# TYPE marbolo_database_reconnects_total counter\n"
        "marbolo_database_reconnects_total " +
        std::to_string(c.databaseReconnects.load()) + "\n";
    out +=
        "# HELP marbolo_open_connections Client connections open now.\n# TYPE marbolo_open_connections gauge\n"
        "marbolo_open_connections " +
        std::to_string(c.connections.load()) + "\n";
    out +=
        "# HELP marbolo_connections_total Client connections accepted.\n"
        "# TYPE marbolo_connections_total counter\n"
        "marbolo_connections_total " +
        std::to_string(c.connectionsTotal.load()) + "\n";
    static const char* const modes[3] = {"0", "1", "2"};
    out += "# HELP marbolo_world_rows World table rows, by mode.\n# TYPE marbolo_world_rows gauge\n";
    for (int m = 0; m < 3; ++m) {
        if (rows.worldRows[m] >= 0)
            out += std::string("marbolo_world_rows{mode=\"") + modes[m] + "\"} " + std::to_string(rows.worldRows[m]) +
                   "\n";
    }
    out += "# HELP marbolo_kept_replays Replays kept, by mode.\n# TYPE marbolo_kept_replays gauge\n";
    for (int m = 0; m < 3; ++m) {
        if (rows.replays[m] >= 0)
            out += std::string("marbolo_kept_replays{mode=\"") + modes[m] + "\"} " + std::to_string(rows.replays[m]) +
                   "\n";
    }
    return out;
}

// An unknown name gives 0, just like a counter that has not moved, so a misspelt name in a test
// goes unnoticed.
uint64_t metricsCount(std::string_view name) {
    Counters& c = counters();
    if (name == "rate_limited") return c.rateLimited.load();
    if (name == "database_errors") return c.databaseErrors.load();
    if (name == "database_reconnects") return c.databaseReconnects.load();
    if (name == "replays") return c.replayCount.load();
    return 0;
}

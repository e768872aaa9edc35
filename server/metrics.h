// SPDX-License-Identifier: GPL-3.0-or-later
// The server's counters for /metrics: lock-free atomics bumped by the front end, the exchanges and the
// store, written out in the Prometheus text format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The routes requests are counted by.
enum MetricsRoute {
    RouteDirectory,
    RouteScores,
    RouteReplays,
    RoutePage,
    RoutePlay,
    RouteHealth,
    RouteReady,
    RouteMetrics,
    RouteOther,
    MetricsRoutes
};
MetricsRoute metricsRouteOf(std::string_view path);

void metricsRequest(MetricsRoute route, int status);
// A refused request, by its reason (a fixed text of the server's, never outside input).
void metricsRefusal(const std::string& reason);
void metricsRateLimited();
// One re-play of an uploaded replay and the seconds it took.
void metricsReplayTime(double seconds);
// A failure the database reported, with its own message: counted, and logged (at most once a second
// for the same message, the password of the database URL never shown).
void metricsDatabaseError(const std::string& message);
// A broken database connection dropped and a new one made in its place.
void metricsDatabaseReconnect();
void metricsConnectionOpened();
void metricsConnectionClosed();

// Rows per mode, as read from the store when /metrics is asked (negative: could not be read).
struct MetricsModeRows {
    int64_t worldRows[3] = {-1, -1, -1};
    int64_t replays[3] = {-1, -1, -1};
};
std::string metricsText(const MetricsModeRows& rows);

// A counter's current value, for tests.
uint64_t metricsCount(std::string_view name);

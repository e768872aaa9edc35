// SPDX-License-Identifier: GPL-3.0-or-later
// Per-client-address token buckets: a steady rate with a burst, over it the request is refused.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

struct RateBucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point last;
};

constexpr int RateShards = 16;
constexpr size_t RateAddressesPerShard = 4096;   // beyond this, full (idle) buckets are dropped first

struct RateShard {
    std::mutex lock;
    std::unordered_map<std::string, RateBucket> buckets;
};

struct RateLimiter {
    std::atomic<double> rate{20};    // tokens per second
    std::atomic<double> burst{40};   // bucket size
    RateShard shards[RateShards];
};

void initRateLimiter(RateLimiter* limiter, double rate, double burst);
// Changes the rate and burst of every bucket from now on.
void setRateLimit(RateLimiter* limiter, double rate, double burst);
// Takes one token from the address's bucket; false when it is empty (or when the table of addresses is
// full of active ones: fail closed rather than grow without bound).
bool takeToken(RateLimiter* limiter, const std::string& address, std::chrono::steady_clock::time_point now);

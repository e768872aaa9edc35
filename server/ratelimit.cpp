// SPDX-License-Identifier: GPL-3.0-or-later
// Token buckets per client address, sharded so concurrent requests rarely wait for each other.
#include "server/ratelimit.h"

#include <functional>

void initRateLimiter(RateLimiter* limiter, double rate, double burst) {
    limiter->rate = rate;
    limiter->burst = burst;
    for (RateShard& shard : limiter->shards) {
        std::lock_guard<std::mutex> hold(shard.lock);
        shard.buckets.clear();
    }
}

void setRateLimit(RateLimiter* limiter, double rate, double burst) {
    limiter->rate.store(rate);
    limiter->burst.store(burst);
}

bool takeToken(RateLimiter* limiter, const std::string& address, std::chrono::steady_clock::time_point now) {
    RateShard& shard = limiter->shards[std::hash<std::string>{}(address) % RateShards];
    const double rate = limiter->rate.load(std::memory_order_relaxed);
    const double burst = limiter->burst.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> hold(shard.lock);
    auto found = shard.buckets.find(address);
    if (found == shard.buckets.end()) {
        if (shard.buckets.size() >= RateAddressesPerShard) {
            // Buckets that have refilled are the same as new ones: drop them.
            for (auto it = shard.buckets.begin(); it != shard.buckets.end();) {
                const double idle = std::chrono::duration<double>(now - it->second.last).count();
                if (it->second.tokens + idle * rate >= burst) {
                    it = shard.buckets.erase(it);
                } else {
                    ++it;
                }
            }
            if (shard.buckets.size() >= RateAddressesPerShard) return false;
        }
        found = shard.buckets.emplace(address, RateBucket{burst, now}).first;
    }
    RateBucket& bucket = found->second;
    const double elapsed = std::chrono::duration<double>(now - bucket.last).count();
    if (elapsed > 0) {
        bucket.tokens += elapsed * rate;
        if (bucket.tokens > burst) bucket.tokens = burst;
        bucket.last = now;
    }
    if (bucket.tokens < 1) return false;
    bucket.tokens -= 1;
    return true;
}

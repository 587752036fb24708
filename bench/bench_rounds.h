// bench_rounds.h - the engine and its peers measured side by side in
// rounds: each round runs one pass of every system, the order rotated from
// round to round so that none always runs first (warm, or after another's
// writes); the figures are the medians of each system's time per operation
// and of the per-round ratios engine/peer; the random sample of rows a
// round reads. Beside it the fdatasync floor of durable commits: a commit's
// bytes written to a plain file and synced.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_check.h"

namespace kivbench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

inline double seconds(const std::function<void()> &f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// n entry numbers in 1..entries drawn with seed: the rows or places a
// round reads, the same for every system.
inline std::vector<uint64_t> pointSample(uint32_t n, uint32_t seed, uint64_t entries) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<uint64_t> d(1, entries);
    std::vector<uint64_t> v(n);
    for (uint64_t &i : v) i = d(rng);
    return v;
}

// One system's pass; prepare runs untimed before it.
struct Pass {
    std::string name;
    std::function<void(int round)> prepare;
    std::function<void(int round)> run;
};

// Runs every pass once, untimed (round 0's prepare and run), so that the
// rounds that follow find each system's caches warm.
inline void warmUp(const std::vector<Pass> &passes) {
    for (const Pass &p : passes) {
        if (p.prepare) p.prepare(0);
        p.run(0);
    }
}

// Runs the passes count times in rotated order and sets the counters: the
// median time per operation of each (named "<unit> <pass>", scale turning
// seconds into the unit) and, for each of the first engines passes (the
// engine's, in several set-ups), the median of its per-round ratio against
// every pass after it (named "<engine>/<other>"; above 1 the engine is
// slower).
inline void rounds(benchmark::State &state, const std::vector<Pass> &passes, double opsPerPass, int count,
                   const char *unit, double scale, size_t engines = 1) {
    const size_t n = passes.size();
    std::vector<std::vector<double>> per(n), ratio(n * n);
    for (auto _ : state) {
        for (int r = 0; r < count; ++r) {
            std::vector<double> t(n);
            for (size_t k = 0; k < n; ++k) {
                const size_t i = (k + static_cast<size_t>(r)) % n;
                if (passes[i].prepare) passes[i].prepare(r);
                t[i] = seconds([&] { passes[i].run(r); });
            }
            for (size_t i = 0; i < n; ++i) {
                per[i].push_back(scale * t[i] / opsPerPass);
                for (size_t e = 0; e < engines && e < i; ++e) ratio[e * n + i].push_back(t[e] / t[i]);
            }
        }
    }
    for (size_t i = 0; i < n; ++i) {
        state.counters[std::string(unit) + " " + passes[i].name] = median(per[i]);
        for (size_t e = 0; e < engines && e < i; ++e)
            state.counters[passes[e].name + "/" + passes[i].name] = median(ratio[e * n + i]);
    }
}

// The fdatasync floor: a commit's bytes written to a plain file in dir and
// synced. The file is written in full and synced once before (16 MiB, the
// writes going round it), so that a sync carries the data alone: appending,
// or writing into preallocated space, would make every fdatasync commit the
// file system's metadata too, which a database writing into its own
// preallocated and written files does not pay.
class SyncFloor {
  public:
    explicit SyncFloor(const std::string &dir) {
        fd_ = ::open((dir + "/floor").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        benchCheck(fd_ >= 0 ? sOKAY : eSYS_ERROR, "open floor");
        const std::vector<uint8_t> zeros(size_t{1} << 20, 0);
        for (size_t at = 0; at < kSize; at += zeros.size()) write(zeros.data(), zeros.size(), at);
        benchCheck(::fsync(fd_) == 0 ? sOKAY : eSYS_ERROR, "fsync");
    }
    ~SyncFloor() { ::close(fd_); }
    SyncFloor(const SyncFloor &) = delete;
    SyncFloor &operator=(const SyncFloor &) = delete;
    void commit(size_t bytes) {
        bytes_.assign(bytes, 'f');
        if (at_ + bytes > kSize) at_ = 0;
        write(bytes_.data(), bytes, at_);
        at_ += bytes;
        benchCheck(::fdatasync(fd_) == 0 ? sOKAY : eSYS_ERROR, "fdatasync");
    }

  private:
    static constexpr size_t kSize = size_t{16} << 20;
    void write(const uint8_t *data, size_t n, size_t at) {
        const ssize_t done = ::pwrite(fd_, data, n, static_cast<off_t>(at));
        benchCheck(done == static_cast<ssize_t>(n) ? sOKAY : eSYS_ERROR, "write");
    }
    int fd_ = -1;
    size_t at_ = 0;
    std::vector<uint8_t> bytes_;
};

} // namespace kivbench

// paged_sort_bench.cpp - the paged record sort (B_SORTCB) against std::sort of the
// same records in memory. Records are 16 bytes: a UINT64 key and a carried
// payload.
//
// Small runs: 100,000 records in random order, sorted and read back. The
// paged sort runs with caches large enough for every page (no file is
// written) and with 64 pages per cache, so that pages go to the temporary
// files and back. Each paged run reports x_std_sort: its time per sort over
// that of std::sort, measured once in the same process.
//
// Large runs: 10^6 and 10^7 records, time and peak memory. Record i has
// the key mix(i), a bijection of 64-bit words, so keys are distinct, the
// sorted order is unique, and the paged sort's output is checked record by
// record (key = mix(payload), keys rising, every payload below n) without
// a copy of the data. std::sort sorts a vector of the records; the paged
// sort takes them straight from mix() and hands them back through a buffer
// of 4096 records, so what it holds is its own. Its caches keep 1024 pages
// each (4 MiB of records, 4 MiB of index), while 10^6 records take 3922
// record and 1957 index pages and 10^7 ten times as many: most pages go to
// the temporary files and back.
//
// Peak memory: each large case runs once in a child process of this
// program (started with posix_spawn, the case named on its command line),
// so that it starts from a fresh address space: in one process, memory that
// an earlier run freed but the allocator kept resident would be reused and
// not show. The child reads its own /proc/self/status: VmRSS before the
// case and VmHWM (the high-water mark of its resident size) after it;
// peak_MiB is the difference, the resident memory the case added at its
// peak. (wait4's ru_maxrss would not do: a child started by posix_spawn
// shares the parent's memory until it executes, and its ru_maxrss counts
// the parent's resident size.) The kernel's page cache, which holds the
// temporary files, is not resident memory of the process. The child sends
// its figures back through a pipe; only the sort is timed (for
// the paged sort: storing, completing and reading back), not making the
// records or starting the child. Paged runs report x_std_sort (time) and
// x_std_sort_mem (peak memory) over one std::sort run of the same size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_check.h"
#include "psp/psp.h"
#include "base/paging/sort.h"

namespace {

constexpr size_t kRecords = 100000;

struct Rec {
    uint64_t key;
    uint64_t payload;
};

const std::vector<Rec> &records() {
    static const std::vector<Rec> r = [] {
        std::mt19937_64 rng(42);
        std::vector<Rec> v(kRecords);
        for (size_t i = 0; i < v.size(); ++i) v[i] = Rec{rng(), i};
        return v;
    }();
    return r;
}

// The record as the sort sees it: the key, then the carried payload.
const std::array<SORTDESCR, 2> &recFields() {
    static const std::array<SORTDESCR, 2> f = [] {
        std::array<SORTDESCR, 2> a{};
        a[0].type = SORT_TYPE_UINT64;
        a[0].len = 8;
        a[0].keyno = 1;
        a[1].type = SORT_TYPE_UINT64;
        a[1].offset = 8;
        a[1].len = 8;
        return a;
    }();
    return f;
}

uint64_t checksum(const std::vector<Rec> &v) {
    uint64_t sum = 0;
    for (size_t i = 0; i < v.size(); ++i) sum += v[i].payload * (i + 1);
    return sum;
}

void sortInMemory(std::vector<Rec> &v) {
    std::sort(v.begin(), v.end(), [](const Rec &a, const Rec &b) { return a.key < b.key; });
}

// Seconds per std::sort of the records, the best of five.
double stdSortSeconds() {
    static const double best = [] {
        double b = 1e9;
        for (int i = 0; i < 5; ++i) {
            std::vector<Rec> v = records();
            const auto t0 = std::chrono::steady_clock::now();
            sortInMemory(v);
            const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
            benchmark::DoNotOptimize(v.data());
            b = std::min(b, d.count());
        }
        return b;
    }();
    return best;
}

void BM_StdSort(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Rec> v = records();
        state.ResumeTiming();
        sortInMemory(v);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
}
BENCHMARK(BM_StdSort)->Unit(benchmark::kMillisecond);

// Store, complete and read back every record; arg 0 is the pages per cache.
void BM_PagedSort(benchmark::State &state) {
    uint32_t fileNo = 0;
    const B_SORTATTR attrs[] = {{nullptr, nullptr, &fileNo}};
    B_SORTCB sort = nullptr;
    benchCheck(b_sortOpen(attrs, static_cast<uint32_t>(state.range(0)), nullptr, &sort), "b_sortOpen");
    std::vector<Rec> out(kRecords);
    const uint64_t want = [] {
        std::vector<Rec> v = records();
        sortInMemory(v);
        return checksum(v);
    }();
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchCheck(b_sortStart(sort, 2, recFields().data()), "b_sortStart");
        for (const Rec &r : records()) benchCheck(b_sortStore(&r, sort), "b_sortStore");
        benchCheck(b_sortComplete(sort), "b_sortComplete");
        uint32_t got = 0;
        benchCheck(b_sortRead(static_cast<uint32_t>(kRecords), out.data(), &got, sort), "b_sortRead");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        // Keys are distinct, so the order is unique: the payloads must
        // come back exactly as std::sort orders them.
        if (got != kRecords || checksum(out) != want) benchCheck(eINVFCNARG, "paged sort result");
        state.ResumeTiming();
    }
    b_sortClose(sort);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
    state.counters["x_std_sort"] = seconds / static_cast<double>(state.iterations()) / stdSortSeconds();
}
// 100,000 records take 393 record pages and 196 index pages.
BENCHMARK(BM_PagedSort)->Arg(1000)->Arg(64)->Unit(benchmark::kMillisecond);

// ---- 10^6 and 10^7 records: time and peak memory -----------------------------

constexpr uint32_t kLargeCachePages = 1024;
constexpr uint32_t kReadChunk = 4096;
constexpr const char *kChildFlag = "--kiv-sort-child";

// The splitmix64 finaliser: a bijection, so distinct i give distinct keys.
constexpr uint64_t mix(uint64_t i) {
    uint64_t z = i + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Reads the whole sorted output and checks it: n records, keys rising,
// each the key of its payload.
void readLarge(B_SORTCB sort, size_t n, std::vector<Rec> &chunk) {
    size_t seen = 0;
    uint64_t lastKey = 0;
    for (;;) {
        uint32_t got = 0;
        const KIV_RETCODE rc = b_sortRead(kReadChunk, chunk.data(), &got, sort);
        if (rc == sNODATA) break;
        benchCheck(rc, "b_sortRead");
        for (uint32_t i = 0; i < got; ++i) {
            const Rec &r = chunk[i];
            if (r.payload >= n || r.key != mix(r.payload) || (seen + i > 0 && r.key <= lastKey))
                benchCheck(eINVFCNARG, "paged sort result");
            lastKey = r.key;
        }
        seen += got;
    }
    if (seen != n) benchCheck(eINVFCNARG, "paged sort count");
}

// The cases a child process runs: seconds of one sort of n records.
double stdSortCase(size_t n) {
    std::vector<Rec> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = Rec{mix(i), i};
    const auto t0 = std::chrono::steady_clock::now();
    sortInMemory(v);
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    benchmark::DoNotOptimize(v.data());
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i - 1].key >= v[i].key) benchCheck(eINVFCNARG, "std::sort result");
    return d.count();
}

double pagedSortCase(size_t n, uint32_t cachePages) {
    uint32_t fileNo = 0;
    const B_SORTATTR attrs[] = {{nullptr, nullptr, &fileNo}};
    std::vector<Rec> chunk(kReadChunk);
    B_SORTCB sort = nullptr;
    benchCheck(b_sortOpen(attrs, cachePages, nullptr, &sort), "b_sortOpen");
    const auto t0 = std::chrono::steady_clock::now();
    benchCheck(b_sortStart(sort, 2, recFields().data()), "b_sortStart");
    for (size_t i = 0; i < n; ++i) {
        const Rec r{mix(i), i};
        benchCheck(b_sortStore(&r, sort), "b_sortStore");
    }
    benchCheck(b_sortComplete(sort), "b_sortComplete");
    readLarge(sort, n, chunk);
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    b_sortClose(sort);
    return d.count();
}

// A "Vm...:   1234 kB" line of /proc/self/status in bytes, or -1.
long long statusBytes(const char *field) {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long long kib = -1;
    const size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
            kib = std::strtoll(line + len + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kib < 0 ? -1 : kib * 1024;
}

// What a child sends back.
struct CaseFigures {
    double seconds;
    long long peak; // bytes above the resident size before the case
};

// The child's side: argv is kChildFlag, "std" | "paged", n, pages. The
// figures go to standard output as the bytes of a CaseFigures.
int childMain(char **argv) {
    const std::string kind = argv[2];
    const size_t n = std::strtoull(argv[3], nullptr, 10);
    const uint32_t pages = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const long long before = statusBytes("VmRSS");
    CaseFigures f{0, 0};
    if (kind == "std")
        f.seconds = stdSortCase(n);
    else if (kind == "paged")
        f.seconds = pagedSortCase(n, pages);
    else
        return 2;
    const long long hwm = statusBytes("VmHWM");
    if (before < 0 || hwm < before) return 3;
    f.peak = hwm - before;
    return ::write(1, &f, sizeof f) == static_cast<ssize_t>(sizeof f) ? 0 : 4;
}

// Runs one case in a child process of this program and returns what it
// measured.
CaseFigures runCase(const char *kind, size_t n, uint32_t pages) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) benchCheck(eINVFCNARG, "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    const std::string nText = std::to_string(n);
    const std::string pagesText = std::to_string(pages);
    char *args[] = {
        const_cast<char *>("kiv_bench_paged_sort"), const_cast<char *>(kChildFlag),        const_cast<char *>(kind),
        const_cast<char *>(nText.c_str()),          const_cast<char *>(pagesText.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) benchCheck(eINVFCNARG, "posix_spawn");
    CaseFigures f{0, 0};
    size_t got = 0;
    auto *bytes = reinterpret_cast<unsigned char *>(&f);
    while (got < sizeof f) {
        const ssize_t r = ::read(fds[0], bytes + got, sizeof f - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof f)
        benchCheck(eINVFCNARG, "sort child");
    return f;
}

// The std::sort figures of n records, measured once.
const CaseFigures &stdFigures(size_t n) {
    static std::map<size_t, CaseFigures> known;
    auto it = known.find(n);
    if (it == known.end()) it = known.emplace(n, runCase("std", n, 0)).first;
    return it->second;
}

constexpr double kMiB = 1024.0 * 1024.0;

// Manual time: only the sort is timed, not making the records or the child.
void BM_StdSortLarge(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    long long peak = 0;
    for (auto _ : state) {
        const CaseFigures f = runCase("std", n, 0);
        state.SetIterationTime(f.seconds);
        peak = std::max(peak, f.peak);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    state.counters["peak_MiB"] = static_cast<double>(peak) / kMiB;
}
BENCHMARK(BM_StdSortLarge)->Arg(1000000)->Arg(10000000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Arg 0: records; arg 1: pages per cache. Timed: storing, completing and
// reading back with its check.
void BM_PagedSortLarge(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const uint32_t pages = static_cast<uint32_t>(state.range(1));
    const CaseFigures &peer = stdFigures(n);
    double seconds = 0;
    long long peak = 0;
    for (auto _ : state) {
        const CaseFigures f = runCase("paged", n, pages);
        state.SetIterationTime(f.seconds);
        seconds += f.seconds;
        peak = std::max(peak, f.peak);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    state.counters["peak_MiB"] = static_cast<double>(peak) / kMiB;
    state.counters["x_std_sort"] = seconds / static_cast<double>(state.iterations()) / peer.seconds;
    if (peer.peak > 0) state.counters["x_std_sort_mem"] = static_cast<double>(peak) / static_cast<double>(peer.peak);
}
BENCHMARK(BM_PagedSortLarge)
    ->Args({1000000, kLargeCachePages})
    ->Args({10000000, kLargeCachePages})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

// A child started by runCase runs its one case; otherwise the benchmarks.
int main(int argc, char **argv) {
    if (psp_init() != sOKAY) return 1;
    if (argc == 5 && std::strcmp(argv[1], kChildFlag) == 0) {
        const int rc = childMain(argv);
        psp_term();
        return rc;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    psp_term();
    return 0;
}

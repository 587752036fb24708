// pack_append_bench.cpp - appending marks to a pack file with a durable flush
// after each, beside plain pwrite plus fdatasync of the same bytes to a file
// in the same directory, in the same run.
//
// Marks of 4 KiB to 1 MiB. Each iteration of the engine's side positions the
// mark (pack_access_pack_file), writes it by address (page headers added)
// and flushes durably (the buffered tail written, the file synced); the
// peer writes the bytes at the end of its file and calls fdatasync. Both
// start their files again every 256 MiB, outside the timing. bytes_per_second
// gives the throughput, "flushes/s" the rate of durable commits; compare the
// two sides' ratios, not the absolute figures, which are the disk's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_scratch.h"
#include "tfs/embed/pack/pack.h"
#include "psp/psp.h"

namespace {

constexpr uint64_t kRestartBytes = uint64_t{256} << 20;

std::vector<char> payload(size_t bytes) {
    std::vector<char> v(bytes);
    std::mt19937 rng(42);
    for (char &c : v) c = static_cast<char>(rng());
    return v;
}

void report(benchmark::State &state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["flushes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PackAppendDurable(benchmark::State &state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    const auto blocks = static_cast<uint32_t>(bytes / PACK_BLOCK_SIZE);
    const std::vector<char> data = payload(bytes);
    ScratchDir dir;
    PACK *pack = nullptr;
    benchCheck(pack_alloc(dir.path().c_str(), PACK_LOGICAL_BLOCKS, &pack), "pack_alloc");
    for (auto _ : state) {
        PACK_FILE *f = nullptr;
        uint64_t at = 0;
        benchCheck(pack_access_pack_file(pack, PACK_CURRENT_FILE, blocks, MARK_PARTTRANS_FIRST, KIV_TRANS_DURABLE, &f,
                                         &at, nullptr, nullptr, nullptr),
                   "pack_access_pack_file");
        benchCheck(pack_write_data(pack, data.data(), at, blocks, PACK_APPEND_FILE), "pack_write_data");
        f->mark_detail.block_offset = at + blocks;
        benchCheck(pack_flush(pack, KIV_TRANS_DURABLE), "pack_flush");
        if (pack->total_pack_size >= kRestartBytes) {
            state.PauseTiming();
            benchCheck(pack_drop(pack, f->pack_id, KIV_TRANS_UNSAFE), "pack_drop");
            state.ResumeTiming();
        }
    }
    pack_free(pack);
    report(state, bytes);
}

void BM_PwriteFdatasync(benchmark::State &state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    const std::vector<char> data = payload(bytes);
    ScratchDir dir;
    const std::string name = dir.path() + "/peer.dat";
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    uint64_t off = 0;
    for (auto _ : state) {
        if (::pwrite(fd, data.data(), bytes, static_cast<off_t>(off)) != static_cast<ssize_t>(bytes)) std::abort();
        if (::fdatasync(fd) != 0) std::abort();
        off += bytes;
        if (off >= kRestartBytes) {
            state.PauseTiming();
            if (::ftruncate(fd, 0) != 0) std::abort();
            off = 0;
            state.ResumeTiming();
        }
    }
    ::close(fd);
    report(state, bytes);
}

void sizes(benchmark::internal::Benchmark *b) {
    for (int64_t n = int64_t{4} << 10; n <= int64_t{1} << 20; n *= 4) b->Arg(n);
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_PackAppendDurable)->Apply(sizes);
BENCHMARK(BM_PwriteFdatasync)->Apply(sizes);

KIV_BENCH_MAIN()

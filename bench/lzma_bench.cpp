// lzma_bench.cpp - compression and decompression speed and ratio of the stored-item
// LZMA coder, beside liblzma's raw LZMA1 coder at the same parameters (lc 3,
// lp 0, pb 2, 16 KiB dictionary, default preset otherwise).
//
// Items of 160 B, 4 KiB, 64 KiB and 1 MiB of text, row-shaped and random
// bytes, zeros and random two-symbol bytes. The last two are the match
// finder's worst cases: every position matches the maximum length, or every
// window position shares one of four two-byte keys. One context serves every
// item, as one database handle does, so the small sizes show whether a fixed
// per-item cost dominates. The counter "ratio" is compressed size over
// original size, "bytes" the compressed size.
//
// BM_DecompressSideBySide decodes the same item by both coders in alternating
// passes of about 1 MiB of output each, so that noise on the machine hits both
// alike; its counter "kiv/liblzma" is the median of the per-round ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_rounds.h"
#include "bench_main.h"
#include "base/containers/buffer.h"
#include "base/codec/lzma.h"
#include "psp/psp.h"

#ifdef KIV_LIBLZMA_HEADER
#include KIV_LIBLZMA_HEADER
#endif

namespace {

using Bytes = std::vector<uint8_t>;

enum Kind { kText = 0, kRows = 1, kRandom = 2, kZeros = 3, kTwoSymbol = 4 };

Bytes makeData(int kind, size_t size) {
    std::mt19937 rng(1234);
    Bytes out;
    out.reserve(size + 64);
    static const char *words[] = {"the",    "database", "engine", "stores", "rows",  "in",    "drawers",
                                  "of",     "items",    "and",    "each",   "item",  "above", "a",
                                  "while",  "keys",     "index",  "values", "with",  "trees", "cursor",
                                  "commit", "select",   "from",   "where",  "order", "group", "table"};
    uint32_t id = 0;
    while (out.size() < size) {
        if (kind == kText) {
            const std::string w = words[rng() % (sizeof words / sizeof *words)];
            out.insert(out.end(), w.begin(), w.end());
            out.push_back(rng() % 12 == 0 ? '.' : ' ');
        } else if (kind == kRows) {
            ++id;
            out.push_back(0x80 | static_cast<uint8_t>((id >> 8) & 0x3F));
            out.push_back(static_cast<uint8_t>(id));
            out.push_back(static_cast<uint8_t>(rng() % 100));
            const std::string name = "customer-" + std::to_string(rng() % 500);
            out.push_back(static_cast<uint8_t>(name.size()));
            out.insert(out.end(), name.begin(), name.end());
            for (int i = 0; i < 6; ++i) out.push_back(i == 3 ? static_cast<uint8_t>(rng() % 3) : 0);
        } else if (kind == kZeros) {
            out.resize(size, 0);
        } else if (kind == kTwoSymbol) {
            out.push_back((rng() & 1) != 0 ? 'b' : 'a');
        } else {
            out.push_back(static_cast<uint8_t>(rng()));
        }
    }
    out.resize(size);
    return out;
}

struct Kiv {
    LZMA lzma = nullptr;
    PSP_MEMTAG tag = nullptr;
    Kiv() {
        benchCheck(b_lzmaCreate(&lzma), "b_lzmaCreate");
        tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    }
    ~Kiv() {
        b_lzmaDestroy(lzma);
        PSP_FREE_TAG(tag);
    }
};

void BM_KivCompress(benchmark::State &state) {
    const Bytes in = makeData(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
    Kiv k;
    KIV_BUFFER src, dst;
    b_buffInit(&src, nullptr);
    b_buffSetStatic(&src, in.data(), in.size());
    b_buffInit(&dst, k.tag);
    for (auto _ : state) {
        b_buffReset(&dst);
        if (b_lzmaCompress(k.lzma, &src, &dst) != sOKAY) state.SkipWithError("compress failed");
        benchmark::DoNotOptimize(dst.data.ptr);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
    state.counters["ratio"] = static_cast<double>(dst.len) / static_cast<double>(in.size());
    state.counters["bytes"] = static_cast<double>(dst.len);
}

// An item compressed by the engine's coder, and the buffer it decodes into.
struct KivItem {
    Kiv k;
    KIV_BUFFER src, z, out;
    explicit KivItem(const Bytes &in) {
        b_buffInit(&src, nullptr);
        b_buffSetStatic(&src, in.data(), in.size());
        b_buffInit(&z, k.tag);
        b_buffInit(&out, k.tag);
        benchCheck(b_lzmaCompress(k.lzma, &src, &z), "b_lzmaCompress");
    }
    KIV_RETCODE decompress() {
        z.pos = 0;
        return b_lzmaDecompress(k.lzma, &z, &out);
    }
    bool decoded(const Bytes &in) const {
        return out.len == in.size() && std::memcmp(out.data.ptr, in.data(), in.size()) == 0;
    }
};

void BM_KivDecompress(benchmark::State &state) {
    const Bytes in = makeData(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
    KivItem item(in);
    for (auto _ : state) {
        if (item.decompress() != sOKAY) state.SkipWithError("decompress failed");
        benchmark::DoNotOptimize(item.out.data.ptr);
    }
    if (!item.decoded(in)) state.SkipWithError("round trip differs");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
    state.counters["ratio"] = static_cast<double>(item.z.len) / static_cast<double>(in.size());
    state.counters["bytes"] = static_cast<double>(item.z.len);
}

#ifdef KIV_LIBLZMA_HEADER
struct XzFilters {
    lzma_options_lzma opts;
    lzma_filter filters[2];
    XzFilters() {
        lzma_lzma_preset(&opts, LZMA_PRESET_DEFAULT);
        opts.dict_size = 16384;
        opts.lc = 3;
        opts.lp = 0;
        opts.pb = 2;
        filters[0] = {LZMA_FILTER_LZMA1, &opts};
        filters[1] = {LZMA_VLI_UNKNOWN, nullptr};
    }
};

size_t xzCompress(const XzFilters &f, const Bytes &in, Bytes &out) {
    size_t pos = 0;
    if (lzma_raw_buffer_encode(f.filters, nullptr, in.data(), in.size(), out.data(), &pos, out.size()) != LZMA_OK)
        return 0;
    return pos;
}

void BM_XzCompress(benchmark::State &state) {
    const Bytes in = makeData(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
    XzFilters f;
    Bytes out(in.size() + in.size() / 8 + 256);
    size_t n = 0;
    for (auto _ : state) {
        n = xzCompress(f, in, out);
        if (n == 0) state.SkipWithError("liblzma compress failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
    state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in.size());
    state.counters["bytes"] = static_cast<double>(n);
}

void BM_XzDecompress(benchmark::State &state) {
    const Bytes in = makeData(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
    XzFilters f;
    Bytes z(in.size() + in.size() / 8 + 256);
    const size_t n = xzCompress(f, in, z);
    Bytes out(in.size());
    for (auto _ : state) {
        size_t inPos = 0, outPos = 0;
        const lzma_ret r =
            lzma_raw_buffer_decode(f.filters, nullptr, z.data(), &inPos, n, out.data(), &outPos, out.size());
        if ((r != LZMA_OK && r != LZMA_STREAM_END) || outPos != in.size())
            state.SkipWithError("liblzma decompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    if (out != in) state.SkipWithError("liblzma round trip differs");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
    state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in.size());
    state.counters["bytes"] = static_cast<double>(n);
}

constexpr int kSideBySideRounds = 31;

void BM_DecompressSideBySide(benchmark::State &state) {
    const Bytes in = makeData(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
    KivItem item(in);
    XzFilters f;
    Bytes xz(in.size() + in.size() / 8 + 256);
    const size_t xzLen = xzCompress(f, in, xz);
    benchCheck(xzLen != 0 ? sOKAY : eSYS_ERROR, "liblzma compress");
    Bytes xzOut(in.size());
    // Passes of about 1 MiB of output, so that a pass of small items takes
    // milliseconds and noise spreads over both coders of a round.
    const size_t items = std::max<size_t>(1, (size_t{1} << 20) / in.size());
    std::vector<kivbench::Pass> p;
    p.push_back({"kiv", nullptr, [&](int) {
                     for (size_t i = 0; i < items; ++i) benchCheck(item.decompress(), "b_lzmaDecompress");
                 }});
    p.push_back({"liblzma", nullptr, [&](int) {
                     for (size_t i = 0; i < items; ++i) {
                         size_t inPos = 0, outPos = 0;
                         const lzma_ret r = lzma_raw_buffer_decode(f.filters, nullptr, xz.data(), &inPos, xzLen,
                                                                   xzOut.data(), &outPos, xzOut.size());
                         benchCheck((r == LZMA_OK || r == LZMA_STREAM_END) && outPos == in.size() ? sOKAY : eSYS_ERROR,
                                    "liblzma decompress");
                     }
                 }});
    kivbench::warmUp(p);
    kivbench::rounds(state, p, static_cast<double>(items), kSideBySideRounds, "us/item", 1e6);
    benchCheck(item.decoded(in) ? sOKAY : eSYS_ERROR, "round trip");
    benchCheck(xzOut == in ? sOKAY : eSYS_ERROR, "liblzma round trip");
    state.counters["bytes"] = static_cast<double>(item.z.len);
    state.counters["liblzma bytes"] = static_cast<double>(xzLen);
}
#endif

void sizes(benchmark::internal::Benchmark *b) {
    for (int kind : {kText, kRows, kRandom, kZeros, kTwoSymbol})
        for (int64_t size : {160, 4096, 65536, 1 << 20}) b->Args({kind, size});
    b->ArgNames({"kind", "size"});
}

BENCHMARK(BM_KivCompress)->Apply(sizes);
BENCHMARK(BM_KivDecompress)->Apply(sizes);
#ifdef KIV_LIBLZMA_HEADER
BENCHMARK(BM_XzCompress)->Apply(sizes);
BENCHMARK(BM_XzDecompress)->Apply(sizes);
BENCHMARK(BM_DecompressSideBySide)->Apply(sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

} // namespace

KIV_BENCH_MAIN()

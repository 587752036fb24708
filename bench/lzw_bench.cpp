// lzw_bench.cpp - speed and compressed size of the LZW byte-stream coder (the
// stored form of embedded files), beside zlib's deflate at level 1, the
// fastest setting of the common byte-stream compressor on Debian.
//
// Inputs of 4 KiB, 64 KiB and 1 MiB of text, source-like lines, random bytes
// and zeros. The counter "ratio" is compressed size over original size;
// "bytes" the compressed size. Both coders work on a whole block: LZW through
// b_lzCompress and b_lzDecompress (output collected in a memory tag), zlib
// through compress2 and uncompress into a block sized beforehand.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "base/codec/lzw.h"
#include "psp/psp.h"

#ifdef KIV_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// The values travel through the benchmark's int64 "kind" argument and come back as a plain int, so
// makeData takes an int. Its last else branch handles kRandom along with any value it does not
// test for.
enum Kind { kText = 0, kSource = 1, kRandom = 2, kZeros = 3 };

// The seed is fixed, so a given kind and size yields the same bytes on each call, and both coders,
// in both directions, work on identical input.
Bytes makeData(int kind, size_t size) {
    std::mt19937 rng(4321);
    Bytes out;
    // The loop can overshoot size by at most one word and its separator or one source line, each
    // well under 128 bytes, so the appends never reallocate.
    out.reserve(size + 128);
    static const char *words[] = {"the",   "database", "engine", "stores", "rows", "in",    "drawers",
                                  "of",    "items",    "and",    "each",   "item", "above", "a",
                                  "while", "keys",     "index",  "values", "with", "trees", "cursor"};
    static const char *lines[] = {"    if (rc != sOKAY) return rc;\n",
                                  "    for (uint32_t i = 0; i < n; ++i) {\n",
                                  "        p->data[i] = static_cast<uint8_t>(v);\n",
                                  "    }\n",
                                  "KIV_EXPORT KIV_RETCODE b_name(void *ctx) {\n",
                                  "    return sOKAY;\n}\n\n"};
    while (out.size() < size) {
        if (kind == kText) {
            const std::string w = words[rng() % (sizeof words / sizeof *words)];
            out.insert(out.end(), w.begin(), w.end());
            out.push_back(rng() % 12 == 0 ? '.' : ' ');
        } else if (kind == kSource) {
            const std::string l = lines[rng() % (sizeof lines / sizeof *lines)];
            out.insert(out.end(), l.begin(), l.end());
        } else if (kind == kZeros) {
            // Fills the whole block at once, which also ends the loop.
            out.resize(size, 0);
        } else {
            out.push_back(static_cast<uint8_t>(rng()));
        }
    }
    // Cuts the overshoot: text standing at 4,095 bytes that gains "database " reaches 4,104 and is
    // cut back to 4,096, possibly in mid-word.
    out.resize(size);
    return out;
}

// Owns one memory tag for the length of a benchmark. A copy would free the same tag twice, so pass
// the tag member on, not the struct.
struct Tag {
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    ~Tag() { PSP_FREE_TAG(tag); }
};

// Call it after the timing loop, when the iteration count is final. Throughput counts uncompressed
// bytes in both directions, so compression and decompression speeds compare directly. The input
// length must not be zero, as it is the divisor: 16,384 bytes from 65,536 give a ratio of 0.25.
void report(benchmark::State &state, size_t in, size_t z) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in));
    state.counters["ratio"] = static_cast<double>(z) / static_cast<double>(in);
    state.counters["bytes"] = static_cast<double>(z);
}

void BM_LzwCompress(benchmark::State &state) {
    const Bytes in = makeData(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
    Tag t;
    uint32_t zLen = 0;
    for (auto _ : state) {
        void *z = nullptr;
        benchCheck(b_lzCompress(in.data(), static_cast<uint32_t>(in.size()), &z, &zLen, t.tag), "b_lzCompress");
        benchmark::DoNotOptimize(z);
        // The coder hands back a new block each iteration; without this free they would pile up in
        // the tag as the iterations run.
        psp_freeMem(z, t.tag, __FILE__, __LINE__);
    }
    report(state, in.size(), zLen);
}

void BM_LzwDecompress(benchmark::State &state) {
    const Bytes in = makeData(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
    Tag t;
    void *z = nullptr;
    uint32_t zLen = 0;
    // Compressed once, ahead of the loop, so that only decompression is timed.
    benchCheck(b_lzCompress(in.data(), static_cast<uint32_t>(in.size()), &z, &zLen, t.tag), "b_lzCompress");
    bool same = true;
    for (auto _ : state) {
        void *out = nullptr;
        uint32_t outLen = 0;
        benchCheck(b_lzDecompress(z, zLen, &out, &outLen, t.tag), "b_lzDecompress");
        // The length is tested first, so memcmp never reads beyond a shorter output. The
        // comparison has to precede the free below.
        same = outLen == in.size() && std::memcmp(out, in.data(), in.size()) == 0;
        psp_freeMem(out, t.tag, __FILE__, __LINE__);
    }
    if (!same) state.SkipWithError("round trip differs");
    report(state, in.size(), zLen);
}

#ifdef KIV_HAVE_ZLIB
void BM_DeflateLevel1Compress(benchmark::State &state) {
    const Bytes in = makeData(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
    // compressBound gives the worst-case size, so even random bytes, which do not shrink, fit.
    Bytes z(compressBound(static_cast<uLong>(in.size())));
    uLongf zLen = 0;
    for (auto _ : state) {
        // zLen goes in as the capacity and comes out as the compressed length, so it must be set
        // back each time.
        zLen = static_cast<uLongf>(z.size());
        if (compress2(z.data(), &zLen, in.data(), static_cast<uLong>(in.size()), 1) != Z_OK)
            state.SkipWithError("compress2 failed");
        benchmark::DoNotOptimize(z.data());
    }
    report(state, in.size(), zLen);
}

void BM_InflateDecompress(benchmark::State &state) {
    const Bytes in = makeData(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
    Bytes z(compressBound(static_cast<uLong>(in.size())));
    uLongf zLen = static_cast<uLongf>(z.size());
    if (compress2(z.data(), &zLen, in.data(), static_cast<uLong>(in.size()), 1) != Z_OK) std::abort();
    Bytes out(in.size());
    for (auto _ : state) {
        // Also capacity in, length out; the check below needs the length to match the input
        // exactly.
        uLongf outLen = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &outLen, z.data(), zLen) != Z_OK || outLen != in.size())
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    if (out != in) state.SkipWithError("zlib round trip differs");
    report(state, in.size(), zLen);
}
#endif

// Gives each benchmark 12 runs, four kinds by three sizes. The order of the arguments matters: the
// benchmarks read kind from range(0) and size from range(1).
void sizes(benchmark::internal::Benchmark *b) {
    for (int kind : {kText, kSource, kRandom, kZeros})
        for (int64_t size : {4096, 65536, 1 << 20}) b->Args({kind, size});
    b->ArgNames({"kind", "size"});
}

BENCHMARK(BM_LzwCompress)->Apply(sizes);
BENCHMARK(BM_LzwDecompress)->Apply(sizes);
#ifdef KIV_HAVE_ZLIB
BENCHMARK(BM_DeflateLevel1Compress)->Apply(sizes);
BENCHMARK(BM_InflateDecompress)->Apply(sizes);
#endif

} // namespace

KIV_BENCH_MAIN()

// bytehash_bench.cpp - throughput of the byte hash that hash indexes store, fed
// one byte at a time as the value types' hash operations feed it, beside two
// peers over the same keys: the C++ library's string hash (whole key at
// once) and an FNV-1a loop (byte at a time, like ours).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/util/utils.h"

namespace {

std::vector<std::string> makeKeys(size_t len) {
    std::mt19937_64 rng(42);
    std::vector<std::string> keys(1024, std::string(len, ' '));
    for (std::string &k : keys)
        for (char &c : k) c = static_cast<char>(rng());
    return keys;
}

void BM_ByteHash(benchmark::State &state) {
    const auto keys = makeKeys(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (const std::string &k : keys) {
            B_HASHCTX ctx;
            b_hashFcnStart(&ctx);
            for (char c : k) b_hashFcnEmit(&ctx, static_cast<uint8_t>(c));
            benchmark::DoNotOptimize(b_hashFcnFinish(&ctx));
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(keys.size() * keys[0].size()));
}

void BM_StdHash(benchmark::State &state) {
    const auto keys = makeKeys(static_cast<size_t>(state.range(0)));
    const std::hash<std::string_view> hash;
    for (auto _ : state) {
        for (const std::string &k : keys) benchmark::DoNotOptimize(hash(k));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(keys.size() * keys[0].size()));
}

void BM_Fnv1a(benchmark::State &state) {
    const auto keys = makeKeys(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (const std::string &k : keys) {
            uint64_t h = 0xCBF29CE484222325u;
            for (char c : k) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3u;
            benchmark::DoNotOptimize(h);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(keys.size() * keys[0].size()));
}

BENCHMARK(BM_ByteHash)->Arg(8)->Arg(32)->Arg(256);
BENCHMARK(BM_StdHash)->Arg(8)->Arg(32)->Arg(256);
BENCHMARK(BM_Fnv1a)->Arg(8)->Arg(32)->Arg(256);

} // namespace

BENCHMARK_MAIN();

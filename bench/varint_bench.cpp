// varint_bench.cpp - throughput of the prefix varint encoder and decoder, beside a
// plain LEB128 loop written here as the peer. Both run through the same
// one-byte callbacks over a memory buffer, so the comparison is of the
// encodings and their code, not of the I/O around them.
//
// Two value mixes: small values (lengths and counts, one or two bytes) and
// values spread over every bit width.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench_check.h"
#include "psp/psp.h"

namespace {

// Memory target and source for the byte callbacks, with one cursor for both directions. put does
// not check the end, so bytes must be sized before encoding, and pos must go back to 0 before each
// pass.
struct Buffer {
    std::vector<uint8_t> bytes;
    size_t pos = 0;

    static KIV_RETCODE put(KIV_OUTPUT_CTX ctx, uint32_t unit) {
        auto *b = static_cast<Buffer *>(ctx);
        b->bytes[b->pos++] = static_cast<uint8_t>(unit);
        return sOKAY;
    }
    static KIV_RETCODE get(KIV_INPUT_CTX ctx, uint32_t *unit) {
        auto *b = static_cast<Buffer *>(ctx);
        // The end is the vector's size, not the last byte put wrote, which is why runDecode trims
        // the vector after encoding.
        if (b->pos == b->bytes.size()) return eEOD;
        *unit = b->bytes[b->pos++];
        return sOKAY;
    }
};

// Emits seven bits per byte, lowest group first, with the high bit set on all but the last byte:
// 300 becomes 0xAC, 0x02.
KIV_RETCODE leb128Encode(uint64_t v, KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
    while (v >= 0x80) {
        if (KIV_RETCODE rc = fcn(ctx, static_cast<uint32_t>(v & 0x7F) | 0x80); rc != sOKAY) return rc;
        v >>= 7;
    }
    return fcn(ctx, static_cast<uint32_t>(v));
}

KIV_RETCODE leb128Decode(KIV_INPUT_FCN fcn, KIV_INPUT_CTX ctx, uint64_t *val) {
    uint64_t v = 0;
    // Shifts 0 to 63 allow ten bytes, enough for 64 bits. If the tenth still has its high bit set,
    // the loop ends and the result is eINVVARINT.
    for (uint32_t shift = 0; shift < 70; shift += 7) {
        uint32_t b = 0;
        if (KIV_RETCODE rc = fcn(ctx, &b); rc != sOKAY) return rc;
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) {
            *val = v;
            return sOKAY;
        }
    }
    return eINVVARINT;
}

constexpr size_t kValues = 4096;

// The fixed seed gives every benchmark with the same argument identical values, so both encodings
// do the same work.
std::vector<uint64_t> makeValues(bool small) {
    std::mt19937_64 rng(12345);
    std::vector<uint64_t> v(kValues);
    for (auto &x : v) {
        if (small) {
            x = rng() % 8 == 0 ? rng() % 16512 : rng() % 128;
        } else {
            // Picks a width from 0 to 64 first, as plain 64-bit draws would almost all be large. A
            // width of 3 masks with 7, giving 0 to 7; 64 is handled apart because shifting by the
            // full width is undefined.
            int bits = static_cast<int>(rng() % 65);
            x = bits == 64 ? rng() : rng() & ((uint64_t{1} << bits) - 1);
        }
    }
    return v;
}

using Encoder = KIV_RETCODE (*)(uint64_t, KIV_OUTPUT_FCN, KIV_OUTPUT_CTX);
using Decoder = KIV_RETCODE (*)(KIV_INPUT_FCN, KIV_INPUT_CTX, uint64_t *);

KIV_RETCODE prefixEncode(uint64_t v, KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
    return psp_vintEncodeUIntmax(v, fcn, ctx);
}
KIV_RETCODE prefixDecode(KIV_INPUT_FCN fcn, KIV_INPUT_CTX ctx, uint64_t *val) {
    uintmax_t v = 0;
    // Decodes into a uintmax_t of its own because the library takes a pointer to that type, which
    // need not be uint64_t.
    KIV_RETCODE rc = psp_vintDecodeUIntmax(fcn, ctx, &v);
    *val = v;
    return rc;
}

void runEncode(benchmark::State &state, Encoder enc) {
    auto values = makeValues(state.range(0) != 0);
    Buffer buf;
    // Ten bytes per value is the longest LEB128 form of 64 bits.
    buf.bytes.resize(kValues * 10);
    for (auto _ : state) {
        buf.pos = 0;
        for (uint64_t v : values)
            if (enc(v, &Buffer::put, &buf) != sOKAY) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(buf.bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kValues));
    // pos is rewound each iteration, so it holds the size of a single pass.
    state.counters["bytes_per_value"] = static_cast<double>(buf.pos) / kValues;
}

void runDecode(benchmark::State &state, Encoder enc, Decoder dec) {
    auto values = makeValues(state.range(0) != 0);
    Buffer buf;
    buf.bytes.resize(kValues * 10);
    // Encoding happens before the timed loop, so only decoding is measured.
    for (uint64_t v : values) benchCheck(enc(v, &Buffer::put, &buf), "encode");
    buf.bytes.resize(buf.pos);
    for (auto _ : state) {
        buf.pos = 0;
        uint64_t sum = 0;
        for (size_t i = 0; i < kValues; ++i) {
            uint64_t v = 0;
            if (dec(&Buffer::get, &buf, &v) != sOKAY) state.SkipWithError("decode failed");
            sum += v;
        }
        // Using the sum keeps the compiler from dropping the decoded values.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kValues));
}

void BM_PrefixVarintEncode(benchmark::State &s) { runEncode(s, prefixEncode); }
void BM_Leb128Encode(benchmark::State &s) { runEncode(s, leb128Encode); }
void BM_PrefixVarintDecode(benchmark::State &s) { runDecode(s, prefixEncode, prefixDecode); }
void BM_Leb128Decode(benchmark::State &s) { runDecode(s, leb128Encode, leb128Decode); }

// Argument 1: small values; 0: every bit width.
BENCHMARK(BM_PrefixVarintEncode)->Arg(1)->Arg(0);
BENCHMARK(BM_Leb128Encode)->Arg(1)->Arg(0);
BENCHMARK(BM_PrefixVarintDecode)->Arg(1)->Arg(0);
BENCHMARK(BM_Leb128Decode)->Arg(1)->Arg(0);

} // namespace

BENCHMARK_MAIN();

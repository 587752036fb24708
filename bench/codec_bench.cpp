// codec_bench.cpp - throughput of the encoder and decoder objects over a byte
// buffer, the way stored items are written and read.
//
// A row-like record (a few integers, a double, a short text and an int32
// array) is encoded and decoded record after record, resetting the buffer
// between records as the commit path does. The peer is the cheapest thing
// that could stand in: copying the same record as it lies in memory
// (fixed-width, no varints, no callbacks), which bounds what the compact
// form costs. A second pair compares a 4 KiB binary run written and read a
// byte per callback with the bulk callbacks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_check.h"
#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "psp/psp.h"

namespace {

// The raw copy benchmarks move this struct whole, with its alignment padding and the unused tail
// of name, while the encoder writes field by field and name as a string. Adding a field means
// extending makeRecords, encodeRecord and decodeRecord together.
struct Record {
    uint32_t id;
    int64_t balance;
    double price;
    uint16_t qty;
    char name[32];
    int32_t scores[8];
};

constexpr size_t kRecords = 1024;

// The fixed seed gives each benchmark the same records, so encoder and peer work on equal data.
std::vector<Record> makeRecords() {
    std::mt19937_64 rng(4711);
    std::vector<Record> rs(kRecords);
    uint32_t id = 1;
    for (Record &r : rs) {
        r.id = id++;
        // Balances run from -1000000 to 999999, so both signs occur.
        r.balance = static_cast<int64_t>(rng() % 2000000) - 1000000;
        r.price = static_cast<double>(rng() % 100000) / 100.0;
        r.qty = static_cast<uint16_t>(rng() % 500);
        // Names have 8 to 23 characters, so the longest needs 24 bytes with its terminator and
        // fits the 32 of the field.
        const size_t len = 8 + rng() % 16;
        for (size_t i = 0; i < len; ++i) r.name[i] = static_cast<char>('a' + rng() % 26);
        r.name[len] = '\0';
        for (int32_t &s : r.scores) s = static_cast<int32_t>(rng() % 1000);
    }
    return rs;
}

// Platform support, a tag, a buffer and the two objects over it.
struct Codec {
    PSP_MEMTAG tag;
    KIV_BUFFER buf;
    B_ENCODER enc = nullptr;
    B_DECODER dec = nullptr;

    Codec() {
        benchCheck(psp_init(), "psp_init");
        tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        b_buffInit(&buf, tag);
        // Both objects get the address of buf as the context of their callbacks, so what the
        // encoder writes is what the decoder reads, and a Codec must stay where it was built.
        benchCheck(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &buf, tag, &enc), "b_encoderCreate");
        benchCheck(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &buf, tag, &dec), "b_decoderCreate");
        // Makes room for 64 KiB at the start, so that the small writes in the timed loops don't
        // have to grow the buffer.
        benchCheck(b_buffIncreaseSize(&buf, 1 << 16), "b_buffIncreaseSize");
    }
    // Goes backwards through the dependencies: the two objects that use the buffer, then the
    // buffer, and last the tag they were all created with.
    ~Codec() {
        b_encoderDestroy(enc);
        b_decoderDestroy(dec);
        b_buffTerm(&buf);
        PSP_FREE_TAG(tag);
    }
};

// Stops at the first failure and returns its code. The order of the fields is the format:
// decodeRecord must read them in the same order and with the matching types.
KIV_RETCODE encodeRecord(B_ENCODER e, const Record &r) {
    KIV_RETCODE rc = b_encoderEncodeUint32(e, r.id);
    if (rc == sOKAY) rc = b_encoderEncodeInt64(e, r.balance);
    if (rc == sOKAY) rc = b_encoderEncodeDouble(e, r.price);
    if (rc == sOKAY) rc = b_encoderEncodeUint16(e, r.qty);
    if (rc == sOKAY) rc = b_encoderEncodeString(e, r.name);
    if (rc == sOKAY) rc = b_encoderEncodeInt32Array(e, 8, r.scores);
    return rc;
}

KIV_RETCODE decodeRecord(B_DECODER d, Record *r) {
    uint32_t len = 0;
    KIV_RETCODE rc = b_decoderDecodeUint32(d, &r->id);
    if (rc == sOKAY) rc = b_decoderDecodeInt64(d, &r->balance);
    if (rc == sOKAY) rc = b_decoderDecodeDouble(d, &r->price);
    if (rc == sOKAY) rc = b_decoderDecodeUint16(d, &r->qty);
    // The size passed is the capacity of the field, and the length found comes back in len.
    if (rc == sOKAY) rc = b_decoderDecodeStringToBuffN(d, r->name, sizeof r->name, &len);
    if (rc == sOKAY) rc = b_decoderDecodeInt32ArrayBuffer(d, 8, r->scores);
    return rc;
}

void BM_EncodeRecord(benchmark::State &state) {
    Codec c;
    const auto records = makeRecords();
    size_t bytes = 0;
    for (auto _ : state) {
        for (const Record &r : records) {
            // Resetting per record keeps a single record in the buffer, which is why buf.len can
            // be added below as the size of that record.
            b_encoderReset(c.enc);
            if (encodeRecord(c.enc, r) != sOKAY) state.SkipWithError("encode failed");
            bytes += c.buf.len;
        }
        benchmark::DoNotOptimize(c.buf.data.ptr);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
    // bytes has already been summed over all iterations, so it isn't multiplied by their number as
    // in the other benchmarks.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["bytes_per_record"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations() * static_cast<int64_t>(kRecords));
}

void BM_DecodeRecord(benchmark::State &state) {
    Codec c;
    const auto records = makeRecords();
    // Without a reset in between, the records lie one behind the other, and one seek to the start
    // is enough to read all of them in a pass.
    for (const Record &r : records) benchCheck(encodeRecord(c.enc, r), "encodeRecord");
    // Taken once after filling: the encoded size of all 1024 records, which is what one pass
    // reads.
    const size_t total = c.buf.len;
    Record out{};
    for (auto _ : state) {
        // The previous pass left the position behind the last record, so each pass has to rewind
        // first.
        if (b_decoderSeek(c.dec, 0) != sOKAY) state.SkipWithError("seek failed");
        for (size_t i = 0; i < kRecords; ++i)
            if (decodeRecord(c.dec, &out) != sOKAY) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total));
}

// Peer: the record copied as it lies in memory, into the same kind of buffer.
void BM_RawCopyRecordOut(benchmark::State &state) {
    Codec c;
    const auto records = makeRecords();
    for (auto _ : state) {
        for (const Record &r : records) {
            // No encoder takes part here, so the buffer itself is reset, again once per record.
            b_buffReset(&c.buf);
            if (b_buffEmitBytesBulk(&c.buf, &r, sizeof r) != sOKAY) state.SkipWithError("copy out failed");
        }
        benchmark::DoNotOptimize(c.buf.data.ptr);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
    // These are bytes of the in-memory struct, while BM_EncodeRecord counts encoded bytes. Compare
    // the two by items per second, not by bytes per second.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRecords * sizeof(Record)));
}

void BM_RawCopyRecordIn(benchmark::State &state) {
    Codec c;
    const auto records = makeRecords();
    // Fills the buffer with all records back to back before timing starts, so any growth past the
    // initial 64 KiB isn't measured.
    for (const Record &r : records) benchCheck(b_buffEmitBytesBulk(&c.buf, &r, sizeof r), "b_buffEmitBytesBulk");
    Record out{};
    for (auto _ : state) {
        if (b_buffSeek(&c.buf, 0) != sOKAY) state.SkipWithError("seek failed");
        for (size_t i = 0; i < kRecords; ++i)
            if (b_buffInputBytesBulk(&c.buf, sizeof out, &out, nullptr) != sOKAY) state.SkipWithError("copy in failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRecords * sizeof(Record)));
}

constexpr size_t kRun = 4096;

// Argument 1: bulk callbacks; 0: one callback per byte.
void BM_EncodeBinaryRun(benchmark::State &state) {
    Codec c;
    std::vector<uint8_t> run(kRun, 0xA5);
    const bool bulk = state.range(0) != 0;
    for (auto _ : state) {
        // Keeps one run in the buffer, so it doesn't grow from pass to pass.
        b_encoderReset(c.enc);
        const KIV_RETCODE rc = bulk ? b_encoderEncodeBytesBulk(c.enc, run.data(), run.size())
                                    : b_encoderEncodeBytes(c.enc, run.data(), run.size());
        if (rc != sOKAY) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(c.buf.data.ptr);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRun));
}

void BM_DecodeBinaryRun(benchmark::State &state) {
    Codec c;
    std::vector<uint8_t> run(kRun, 0xA5);
    // The run is written in bulk for both arguments, so the two ways of reading start from the
    // same buffer contents.
    benchCheck(b_encoderEncodeBytesBulk(c.enc, run.data(), run.size()), "b_encoderEncodeBytesBulk");
    const bool bulk = state.range(0) != 0;
    for (auto _ : state) {
        if (b_decoderSeek(c.dec, 0) != sOKAY) state.SkipWithError("seek failed");
        size_t got = 0;
        // Decodes back into the vector the run was encoded from, so its bytes stay the same from
        // pass to pass.
        const KIV_RETCODE rc = bulk ? b_decoderDecodeBytesBulk(c.dec, run.size(), run.data(), &got)
                                    : b_decoderDecodeBytes(c.dec, run.data(), run.size());
        if (rc != sOKAY) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(run.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRun));
}

// Each record benchmark is registered right before its raw copy peer, so the two results appear
// next to each other.
BENCHMARK(BM_EncodeRecord);
BENCHMARK(BM_RawCopyRecordOut);
BENCHMARK(BM_DecodeRecord);
BENCHMARK(BM_RawCopyRecordIn);
BENCHMARK(BM_EncodeBinaryRun)->Arg(0)->Arg(1);
BENCHMARK(BM_DecodeBinaryRun)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();

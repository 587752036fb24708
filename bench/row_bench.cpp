// row_bench.cpp - rows encoded and decoded per second: a 20-column row of mixed
// fixed-width and text columns (int32, int64, double, char(16), date, four
// times over), in the compact and the expanded stored encodings, against a
// plain memcpy of the row buffer as the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_check.h"
#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "psp/psp.h"
#include "base/stored/row.h"
#include "base/schema/schema.h"
#include "base/types/value.h"

namespace {

// A multiple of the five entries of kTypes, so picking a type by i % 5 gives each of them exactly
// four columns.
constexpr int kColumns = 20;
const KIV_TYPE kTypes[5] = {KIV_INT32, KIV_INT64, KIV_DOUBLE, KIV_CHAR, KIV_DATE};

// A schema with one finalised 20-column table, one filled BUFFER row of it,
// and an encoder and a decoder over one byte buffer.
struct Fixture {
    SCH_INFO sch = nullptr;
    SCH_TBL_INFO t = nullptr;
    PSP_MEMTAG tag = nullptr;
    // The encoder is created with this member's address as its output, so a Fixture has to stay
    // where it was built; encode, decode and the memcpy benchmark each hold one as a local.
    KIV_BUFFER buf{};
    B_ENCODER enc = nullptr;
    KIV_ROW row{};

    Fixture() {
        benchCheck(psp_init(), "psp_init");
        benchCheck(sch_create(&sch), "sch_create");
        tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        b_buffInit(&buf, tag);
        benchCheck(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &buf, tag, &enc), "b_encoderCreate");

        benchCheck(sch_set_max_table(sch, 2), "sch_set_max_table");
        benchCheck(sch_set_next_table(sch, 2), "sch_set_next_table");
        benchCheck(sch_tbl_create(sch, 1, &t), "sch_tbl_create");
        benchCheck(sch_tbl_set_name(t, "bench"), "sch_tbl_set_name");
        benchCheck(sch_tbl_set_max_cols(t, kColumns), "sch_tbl_set_max_cols");
        // Static storage keeps the name text in place after the constructor returns, and each
        // later Fixture writes the same names again. The longest, "c19", needs four of the eight
        // bytes with its terminator.
        static char names[kColumns][8];
        for (int i = 0; i < kColumns; ++i) {
            SCH_COL_INFO c = nullptr;
            benchCheck(sch_col_create(t, static_cast<KIV_COL_INDEX>(i), &c), "sch_col_create");
            psp_snprintf(names[i], sizeof names[i], "c%d", i);
            benchCheck(sch_col_set_name(c, names[i]), "sch_col_set_name");
            benchCheck(sch_type_set_data_type(&c->type, kTypes[i % 5], KIV_TRUE), "sch_type_set_data_type");
            // Only columns 3, 8, 13 and 18 take a length; the other types are set up without one.
            if (kTypes[i % 5] == KIV_CHAR) benchCheck(sch_type_set_length(&c->type, 16), "sch_type_set_length");
        }
        benchCheck(sch_tbl_set_num_cols(t, kColumns), "sch_tbl_set_num_cols");
        benchCheck(sch_tbl_set_next_col(t, kColumns), "sch_tbl_set_next_col");
        // Finalising has to come before emptyRow and the fill loop: both work from the finished
        // table, and the loop reads its column offsets.
        benchCheck(sch_tbl_finalize(t, KIV_TRUE), "sch_tbl_finalize");

        row = emptyRow();
        auto *data = static_cast<uint8_t *>(row.data.buffer.col_data);
        for (int i = 0; i < kColumns; ++i) {
            SCH_COL_INFO_C c = t->cols[i];
            KIV_VALUE v;
            // Cleared for each column, so nothing of the previous column's value, which had
            // another type, is left in v.
            memset(&v, 0, sizeof v);
            switch (kTypes[i % 5]) {
                case KIV_INT32:
                    kiv_valueSetInt32(&v, 1000 * i);
                    break;
                case KIV_INT64:
                    kiv_valueSetInt64(&v, 123456789012LL * i);
                    break;
                case KIV_DOUBLE:
                    kiv_valueSetDouble(&v, 3.25 * i);
                    break;
                case KIV_CHAR:
                    // Fifteen characters, one fewer than the column's length of 16.
                    benchCheck(kiv_valueSetString(&v, "row-shaped text"), "kiv_valueSetString");
                    break;
                default:
                    kiv_valueSetDate(&v, static_cast<KIV_PACKED_DATE_T>(738000 + i));
                    break;
            }
            size_t size = 0;
            // The value is written straight into the row's column data at the column's own offset;
            // size only receives the output and is not read afterwards.
            benchCheck(c->type.type_info->copy_to_buff_fcn(&c->type, data + c->ptr, &size, &v), "copy_to_buff_fcn");
            // An offset of zero is taken to mean that the column has no has-value byte; otherwise
            // the byte lives in the same column data as the values.
            if (c->has_value_off) data[c->has_value_off] = 1;
            row.data.buffer.col_status[i] = vsOKAY;
        }
    }

    // Roughly the reverse of construction: the row and the encoder go before the buffer and tag
    // they were made with, the schema after the row built on its table, and psp_term last.
    ~Fixture() {
        row_free(&row);
        b_encoderDestroy(enc);
        b_buffTerm(&buf);
        PSP_FREE_TAG(tag);
        sch_destroy(sch);
        psp_term();
    }

    // Gets a row with its buffer allocated by decoding a tiny compact image instead of laying the
    // buffer out by hand. It needs tag and the finalised t, and the caller must release the result
    // with row_free.
    KIV_ROW emptyRow() {
        KIV_BUFFER empty;
        b_buffInit(&empty, tag);
        static uint8_t terminators[3] = {0, 0, 0};
        b_buffSetStatic(&empty, terminators, sizeof terminators);
        B_DECODER d = nullptr;
        benchCheck(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &empty, tag, &d), "b_decoderCreate");
        KIV_ROW r{};
        benchCheck(row_unpack_compact(&r, d, 1, t, tag, nullptr, nullptr), "row_unpack_compact");
        b_decoderDestroy(d);
        return r;
    }

    // Returns a copy of the encoded bytes, so they stay valid when buf is reset or written again.
    std::vector<uint8_t> encoded(bool expanded) {
        b_buffReset(&buf);
        benchCheck(expanded ? row_pack_expanded(&row, enc) : row_pack_compact(&row, enc), "row_pack");
        return std::vector<uint8_t>(buf.data.u8, buf.data.u8 + buf.len);
    }
};

void encode(benchmark::State &state, bool expanded) {
    Fixture f;
    for (auto _ : state) {
        // Without the reset each row would be appended to the ones before it, and bytes_per_row
        // below would report their sum.
        b_buffReset(&f.buf);
        KIV_RETCODE rc = expanded ? row_pack_expanded(&f.row, f.enc) : row_pack_compact(&f.row, f.enc);
        if (rc != sOKAY) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(f.buf.data.u8);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_row"] = static_cast<double>(f.buf.len);
}

void decode(benchmark::State &state, bool expanded) {
    Fixture f;
    // Encoded once, ahead of the timed loop; the flag chosen here must match the unpack call
    // below, which is why both use expanded.
    const std::vector<uint8_t> bytes = f.encoded(expanded);
    KIV_BUFFER in;
    b_buffInit(&in, f.tag);
    for (auto _ : state) {
        // A decoder per item, as the item reader makes one.
        b_buffSetStatic(&in, bytes.data(), bytes.size());
        B_DECODER d = nullptr;
        if (b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &in, f.tag, &d) != sOKAY)
            state.SkipWithError("decoder failed");
        KIV_ROW r{};
        KIV_RETCODE rc = expanded ? row_unpack_expanded(&r, d, 1, f.t, f.tag, nullptr, nullptr)
                                  : row_unpack_compact(&r, d, 1, f.t, f.tag, nullptr, nullptr);
        if (rc != sOKAY) state.SkipWithError("decode failed");
        // Freed inside the loop, so the decode figures include allocating and releasing the row as
        // well as creating and destroying the decoder.
        row_free(&r);
        b_decoderDestroy(d);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RowEncodeCompact(benchmark::State &state) { encode(state, false); }
void BM_RowEncodeExpanded(benchmark::State &state) { encode(state, true); }
void BM_RowDecodeCompact(benchmark::State &state) { decode(state, false); }
void BM_RowDecodeExpanded(benchmark::State &state) { decode(state, true); }

// The floor: copying the column data as it lies in the row buffer.
void BM_RowBufferMemcpy(benchmark::State &state) {
    Fixture f;
    // Covers the column data with its has-value bytes, but not the separate col_status array.
    const size_t len = f.t->bufferInfo.col_data_size;
    std::vector<uint8_t> dst(len);
    for (auto _ : state) {
        memcpy(dst.data(), f.row.data.buffer.col_data, len);
        // Makes the destination pointer count as used, so the compiler cannot treat the copy's
        // target as dead.
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// The library may call a benchmark function several times while it settles the iteration count;
// each call builds and tears down its own Fixture, outside the timed loop.
BENCHMARK(BM_RowEncodeCompact);
BENCHMARK(BM_RowEncodeExpanded);
BENCHMARK(BM_RowDecodeCompact);
BENCHMARK(BM_RowDecodeExpanded);
BENCHMARK(BM_RowBufferMemcpy);

} // namespace

BENCHMARK_MAIN();

// row_test.cpp - row objects: compact encoding runs, NULLs, large objects,
// row-id and referencing columns, dropped columns and AVL keys, the expanded
// encoding, conversions between forms and hostile input to the decoders.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <vector>

#include "psp/system/fault_inject.h"
#include "schema_fixture.h"
#include "psp/psp.h"
#include "base/stored/row.h"

// Stand-ins for the core engine's database handle and union member: the heads
// that row code reads come first, as the core embeds them, then fields of the
// core's own that row code must leave alone.
struct KIV_DB_S {
    KIV_DB_HEAD head;
    uint32_t magic;
    PSP_MEMTAG tag;
};
static_assert(offsetof(KIV_DB_S, head) == 0);

struct DB_INSTANCE_S {
    DB_INSTANCE_HEAD head;
    uint8_t uno;
    uint64_t schemaVersion;
};
static_assert(offsetof(DB_INSTANCE_S, head) == 0);

namespace {

using kivtest::Col;

class Row : public kivtest::SchemaCodecTest {
  protected:
    SCH_TBL_INFO table(const std::vector<Col> &cols) { return SchemaCodecTest::table("t", cols); }

    // An empty BUFFER row of the table, as the row engine makes one.
    KIV_ROW newRow(SCH_TBL_INFO_C t, KIV_ROWID_T rowid = 77) {
        KIV_BUFFER empty;
        b_buffInit(&empty, tag);
        uint8_t terminators[3] = {0, 0, 0};
        b_buffSetStatic(&empty, terminators, sizeof terminators);
        B_DECODER d = nullptr;
        EXPECT_EQ(sOKAY, b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &empty, tag, &d));
        KIV_ROW r;
        EXPECT_EQ(sOKAY, row_unpack_compact(&r, d, rowid, t, tag, nullptr, nullptr));
        b_decoderDestroy(d);
        return r;
    }

    void setInt32(KIV_ROW &r, uint32_t pos, int32_t v) {
        SCH_COL_INFO_C c = r.ti->cols[pos];
        memcpy(static_cast<uint8_t *>(r.data.buffer.col_data) + c->ptr, &v, 4);
        if (c->has_value_off) static_cast<uint8_t *>(r.data.buffer.col_data)[c->has_value_off] = 1;
        r.data.buffer.col_status[pos] = vsOKAY;
    }
    int32_t getInt32(const KIV_ROW &r, uint32_t pos) {
        int32_t v;
        memcpy(&v, static_cast<uint8_t *>(r.data.buffer.col_data) + r.ti->cols[pos]->ptr, 4);
        return v;
    }
    uint8_t hv(const KIV_ROW &r, uint32_t pos) {
        return static_cast<uint8_t *>(r.data.buffer.col_data)[r.ti->cols[pos]->has_value_off];
    }

    std::vector<uint8_t> pack(KIV_ROW &r) {
        b_buffReset(&buf);
        EXPECT_EQ(sOKAY, row_pack_compact(&r, enc));
        return written();
    }

    KIV_RETCODE unpack(KIV_ROW *r, SCH_TBL_INFO_C t, const std::vector<uint8_t> &bytes, bool expanded = false,
                       DB_INSTANCE_S *dbi = nullptr) {
        KIV_BUFFER in;
        b_buffInit(&in, tag);
        b_buffSetStatic(&in, bytes.data(), bytes.size());
        B_DECODER d = nullptr;
        EXPECT_EQ(sOKAY, b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &in, tag, &d));
        KIV_RETCODE rc = expanded ? row_unpack_expanded(r, d, 77, t, tag, nullptr, dbi)
                                  : row_unpack_compact(r, d, 77, t, tag, nullptr, dbi);
        b_decoderDestroy(d);
        return rc;
    }
};

const std::vector<Col> kFive = {{"a", KIV_INT32, true},
                                {"b", KIV_INT32, true},
                                {"c", KIV_INT32, false},
                                {"d", KIV_INT32, true},
                                {"e", KIV_INT32, true}};

TEST_F(Row, RunsSplitAtNullsAndRoundTrip) {
    SCH_TBL_INFO t = table(kFive);
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    KIV_ROW r = newRow(t);
    for (uint32_t i = 0; i < 5; ++i) setInt32(r, i, static_cast<int32_t>(i + 1));
    // Counts, indexes and small ints are one-byte varints.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 5, 0, 2, 4, 6, 8, 10, 0}), pack(r));
    static_cast<uint8_t *>(r.data.buffer.col_data)[t->cols[2]->has_value_off] = 0; // c NULL
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 2, 0, 2, 4, 2, 3, 8, 10, 0}), pack(r));

    KIV_ROW back;
    ASSERT_EQ(sOKAY, unpack(&back, t, pack(r)));
    EXPECT_EQ(KIV_ROW_FORMAT_BUFFER, back.format);
    EXPECT_EQ(vsNULL, back.data.buffer.col_status[2]);
    EXPECT_EQ(0, hv(back, 2));
    for (uint32_t i : {0u, 1u, 3u, 4u}) {
        EXPECT_EQ(vsOKAY, back.data.buffer.col_status[i]);
        EXPECT_EQ(static_cast<int32_t>(i + 1), getInt32(back, i));
    }
    row_free(&back);
    row_free(&r);
}

TEST_F(Row, AbsentColumnsLargeObjectsAndRowId) {
    SCH_TBL_INFO t =
        table({{"a", KIV_INT32, true}, {"blob", KIV_BLOB, false}, {"id", KIV_ROWID, true}, {"n", KIV_INT32, false}});
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    KIV_ROW r = newRow(t, 99);
    static_cast<uint8_t *>(r.data.buffer.col_data)[t->cols[1]->has_value_off] = 1; // blob present, vsNOVAL
    r.data.buffer.col_status[1] = vsNOVAL;
    const std::vector<uint8_t> bytes = pack(r);
    // a has no value: the run is the blob alone; the row id is never written.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 1, 1, 1, 0}), bytes);
    KIV_ROW back;
    ASSERT_EQ(sOKAY, unpack(&back, t, bytes));
    EXPECT_EQ(vsNOVAL, back.data.buffer.col_status[0]); // not-null, absent
    EXPECT_EQ(vsNOVAL, back.data.buffer.col_status[1]);
    EXPECT_EQ(1, hv(back, 1));
    EXPECT_EQ(vsOKAY, back.data.buffer.col_status[2]);
    KIV_ROWID_T id;
    memcpy(&id, static_cast<uint8_t *>(back.data.buffer.col_data) + t->cols[2]->ptr, 8);
    EXPECT_EQ(77u, id); // the decoded row's own id
    EXPECT_EQ(vsNULL, back.data.buffer.col_status[3]);
    EXPECT_EQ(0, hv(back, 3));
    row_free(&back);
    row_free(&r);
}

TEST_F(Row, DroppedColumnValueIsSkipped) {
    SCH_TBL_INFO t = table(kFive);
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    KIV_ROW r = newRow(t);
    for (uint32_t i = 0; i < 5; ++i) setInt32(r, i, static_cast<int32_t>(10 * i));
    const std::vector<uint8_t> bytes = pack(r);
    row_free(&r);
    // Drop column b: it stays without a name.
    t->cols[1]->name = nullptr;
    ASSERT_EQ(sOKAY, sch_tbl_set_num_cols(t, 4));
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    ASSERT_EQ(KIV_NO_INDEX, sch_find_col_active_ndx(t, 1));
    KIV_ROW back;
    ASSERT_EQ(sOKAY, unpack(&back, t, bytes));
    const uint32_t expect[] = {0, 20, 30, 40};
    for (uint32_t pos = 0; pos < 4; ++pos) {
        SCH_COL_INFO_C c = t->active_ndx != nullptr ? t->cols[t->active_ndx[pos]] : t->cols[pos];
        int32_t v;
        memcpy(&v, static_cast<uint8_t *>(back.data.buffer.col_data) + c->ptr, 4);
        EXPECT_EQ(static_cast<int32_t>(expect[pos]), v);
        EXPECT_EQ(vsOKAY, back.data.buffer.col_status[pos]);
    }
    row_free(&back);
}

TEST_F(Row, HostileCompactInputIsRefused) {
    SCH_TBL_INFO t = table(kFive);
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    const std::vector<std::vector<uint8_t>> cases = {
        {0, 0, 2, 4, 1, 1, 0}, // run reaches past the last column
        {0, 0, 1, 9, 1, 0},    // column that never existed
        {0, 0, 3, 0, 2, 4},    // truncated inside a run
        {0},                   // truncated before the joins
    };
    for (const auto &c : cases) {
        KIV_ROW back;
        EXPECT_NE(sOKAY, unpack(&back, t, c));
        EXPECT_EQ(nullptr, back.row_data); // nothing left behind
    }
}

// The bytes of a byte buffer one callback at a time: a decoder over it reads
// every value through the types' own operations, none in place.
KIV_RETCODE byteAtATime(KIV_INPUT_CTX ctx, uint32_t *byte) { return b_buffInputByte(ctx, byte); }

// Integers of every width at their extremes (one- to nine-byte varints),
// beside a text, an array and NULLs, decode to the bytes they were packed
// from, and to the same row whether the decoder reads the buffer in place
// or a byte at a time; a value out of its column's range is refused either
// way.
TEST_F(Row, IntegersOfEveryWidthDecodeAsThroughTheTypes) {
    SCH_TBL_INFO t = table({{"i8", KIV_INT8, false},
                            {"u8", KIV_UINT8, false},
                            {"i16", KIV_INT16, false},
                            {"u16", KIV_UINT16, true},
                            {"i32", KIV_INT32, false},
                            {"s", KIV_VARCHAR, false, 12},
                            {"u32", KIV_UINT32, false},
                            {"i64", KIV_INT64, true},
                            {"u64", KIV_UINT64, false},
                            {"arr", KIV_INT32, false, 0, 3}});
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    struct Case {
        int8_t i8;
        uint8_t u8;
        int16_t i16;
        uint16_t u16;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        bool nulls; // i8, i32, s and u64 NULL
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, false},
        {-1, 1, -1, 1, -1, 1, -1, 1, false},
        {63, 127, 64, 128, -64, 200, 300, 240, false},
        {INT8_MIN, UINT8_MAX, INT16_MIN, UINT16_MAX, INT32_MIN, UINT32_MAX, INT64_MIN, UINT64_MAX, false},
        {INT8_MAX, 200, INT16_MAX, 40000, INT32_MAX, 70000, INT64_MAX, uint64_t{1} << 63, false},
        {5, 6, -7, 8, 9, 10, -11, 12, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.i64);
        KIV_ROW r = newRow(t);
        auto *data = static_cast<uint8_t *>(r.data.buffer.col_data);
        auto set = [&](uint32_t pos, const void *v, size_t n, bool null) {
            SCH_COL_INFO_C col = t->cols[pos];
            // A NULL's bytes stay zero, as a decoded row has them.
            if (!null) memcpy(data + col->ptr, v, n);
            if (col->has_value_off) data[col->has_value_off] = null ? 0 : 1;
            r.data.buffer.col_status[pos] = null ? vsNULL : vsOKAY;
        };
        set(0, &c.i8, 1, c.nulls);
        set(1, &c.u8, 1, false);
        set(2, &c.i16, 2, false);
        set(3, &c.u16, 2, false);
        set(4, &c.i32, 4, c.nulls);
        set(5, "text", 5, c.nulls);
        set(6, &c.u32, 4, false);
        set(7, &c.i64, 8, false);
        set(8, &c.u64, 8, c.nulls);
        const int32_t arr[3] = {c.i32, -3, 1 << 20};
        set(9, arr, sizeof arr, false);
        const std::vector<uint8_t> bytes = pack(r);

        KIV_ROW fast;
        ASSERT_EQ(sOKAY, unpack(&fast, t, bytes));
        KIV_BUFFER in;
        b_buffInit(&in, tag);
        b_buffSetStatic(&in, bytes.data(), bytes.size());
        B_DECODER d = nullptr;
        ASSERT_EQ(sOKAY, b_decoderCreate(byteAtATime, nullptr, &in, tag, &d));
        KIV_ROW slow;
        ASSERT_EQ(sOKAY, row_unpack_compact(&slow, d, 77, t, tag, nullptr, nullptr));
        b_decoderDestroy(d);
        ASSERT_EQ(r.data_len, fast.data_len);
        ASSERT_EQ(r.data_len, slow.data_len);
        // Whole rows alike: every value, has-value byte and status.
        EXPECT_EQ(0, memcmp(r.row_data, fast.row_data, r.data_len));
        EXPECT_EQ(0, memcmp(slow.row_data, fast.row_data, r.data_len));
        int64_t i64 = 0;
        uint64_t u64 = 0;
        memcpy(&i64, static_cast<uint8_t *>(fast.data.buffer.col_data) + t->cols[7]->ptr, 8);
        memcpy(&u64, static_cast<uint8_t *>(fast.data.buffer.col_data) + t->cols[8]->ptr, 8);
        EXPECT_EQ(c.i64, i64);
        EXPECT_EQ(c.nulls ? 0 : c.u64, u64);
        EXPECT_EQ(c.nulls ? vsNULL : vsOKAY, fast.data.buffer.col_status[4]);
        EXPECT_EQ(vsOKAY, fast.data.buffer.col_status[7]);
        row_free(&slow);
        row_free(&fast);
        row_free(&r);
    }

    // A number packed wider than its column reads back refused.
    struct Narrow {
        KIV_TYPE wide;
        size_t width; // of the wide type
        int64_t value;
        KIV_TYPE narrow;
    };
    const Narrow narrows[] = {{KIV_INT16, 2, 128, KIV_INT8},
                              {KIV_INT16, 2, -129, KIV_INT8},
                              {KIV_INT32, 4, 40000, KIV_INT16},
                              {KIV_INT64, 8, int64_t{1} << 31, KIV_INT32},
                              {KIV_INT64, 8, -(int64_t{1} << 31) - 1, KIV_INT32},
                              {KIV_UINT16, 2, 256, KIV_UINT8},
                              {KIV_UINT64, 8, int64_t{1} << 32, KIV_UINT32}};
    for (const Narrow &n : narrows) {
        SCOPED_TRACE(n.value);
        SCH_TBL_INFO wide = table({{"w", n.wide, true}});
        SCH_TBL_INFO narrow = table({{"w", n.narrow, true}});
        ASSERT_EQ(sOKAY, sch_tbl_finalize(wide, KIV_TRUE));
        ASSERT_EQ(sOKAY, sch_tbl_finalize(narrow, KIV_TRUE));
        KIV_ROW r = newRow(wide);
        // Little-endian: the value's low bytes first.
        memcpy(static_cast<uint8_t *>(r.data.buffer.col_data) + wide->cols[0]->ptr, &n.value, n.width);
        r.data.buffer.col_status[0] = vsOKAY;
        const std::vector<uint8_t> bytes = pack(r);
        row_free(&r);
        KIV_ROW back;
        EXPECT_EQ(eDBCORRUPTED, unpack(&back, narrow, bytes));
        EXPECT_EQ(nullptr, back.row_data);
    }
}

TEST_F(Row, ExpandedRoundTripAndLengthCheck) {
    SCH_TBL_INFO t = table(kFive);
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    KIV_ROW r = newRow(t);
    setInt32(r, 3, -5);
    b_buffReset(&buf);
    ASSERT_EQ(sOKAY, row_pack_expanded(&r, enc));
    const std::vector<uint8_t> bytes = written();
    ASSERT_EQ(8 + t->bufferInfo.row_buffer_size, bytes.size());
    KIV_ROW back;
    ASSERT_EQ(sOKAY, unpack(&back, t, bytes, true));
    EXPECT_EQ(0, memcmp(back.row_data, r.row_data, r.data_len));
    EXPECT_EQ(-5, getInt32(back, 3));
    row_free(&back);

    std::vector<uint8_t> shorter(bytes.begin(), bytes.end() - 8);
    shorter[0] = static_cast<uint8_t>(shorter[0] - 8);
    EXPECT_EQ(eDBCORRUPTED, unpack(&back, t, shorter, true));
    std::vector<uint8_t> truncated(bytes.begin(), bytes.end() - 1);
    EXPECT_NE(sOKAY, unpack(&back, t, truncated, true));
    EXPECT_EQ(nullptr, back.row_data);
    std::vector<uint8_t> zero(8, 0);
    ASSERT_EQ(sOKAY, unpack(&back, t, zero, true));
    EXPECT_EQ(nullptr, back.row_data);
    EXPECT_EQ(nullptr, back.data.buffer.col_status);
    row_free(&r);
}

TEST_F(Row, ConvertBetweenBufferAndCompactThroughThePool) {
    SCH_TBL_INFO t = table(kFive);
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    KIV_DB_S db{};
    ASSERT_EQ(sOKAY,
              psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &db.head.bufferPool));
    db.head.row_format = KIV_ROW_FORMAT_COMPACT;
    DB_INSTANCE_S dbi{};
    dbi.head.db = &db;

    KIV_ROW r = newRow(t);
    setInt32(r, 0, 123);
    setInt32(r, 4, 456);
    const std::vector<uint8_t> bytes = pack(r);
    row_free(&r);

    KIV_ROW c;
    ASSERT_EQ(sOKAY, unpack(&c, t, bytes, false, &dbi));
    ASSERT_EQ(KIV_ROW_FORMAT_COMPACT, c.format);
    EXPECT_EQ(bytes, pack(c)); // a COMPACT row reproduces its bytes
    EXPECT_EQ(eNOTIMPLEMENTED, row_convert(&c, KIV_ROW_FORMAT_VALUE));
    ASSERT_EQ(sOKAY, row_convert(&c, KIV_ROW_FORMAT_BUFFER));
    ASSERT_EQ(KIV_ROW_FORMAT_BUFFER, c.format);
    EXPECT_EQ(123, getInt32(c, 0));
    EXPECT_EQ(456, getInt32(c, 4));
    EXPECT_EQ(vsNOVAL, c.data.buffer.col_status[1]);
    ASSERT_EQ(sOKAY, row_convert(&c, KIV_ROW_FORMAT_COMPACT));
    EXPECT_EQ(bytes, pack(c));

    // Out of memory while decoding: eNOMEMORY (the caller may try again), and
    // the row stays COMPACT with its bytes.
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = row_convert(&c, KIV_ROW_FORMAT_BUFFER);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!hit) {
            ASSERT_EQ(sOKAY, rc);
            ASSERT_EQ(sOKAY, row_convert(&c, KIV_ROW_FORMAT_COMPACT));
            break;
        }
        EXPECT_EQ(eNOMEMORY, rc);
        ASSERT_EQ(KIV_ROW_FORMAT_COMPACT, c.format);
        EXPECT_EQ(bytes, pack(c));
    }

    // A damaged compact row stays COMPACT with its bytes.
    c.data.compact.buffer->data.u8[c.data.compact.buffer->len - 1] = 5;
    EXPECT_EQ(eSYS_ERROR, row_convert(&c, KIV_ROW_FORMAT_BUFFER));
    EXPECT_EQ(KIV_ROW_FORMAT_COMPACT, c.format);
    EXPECT_NE(nullptr, c.data.compact.buffer);
    row_free(&c);

    db.head.row_format = KIV_ROW_FORMAT_VALUE;
    EXPECT_EQ(eNOTIMPLEMENTED, unpack(&c, t, bytes, false, &dbi));
    KIV_ROW v{};
    v.format = KIV_ROW_FORMAT_VALUE;
    v.ti = t;
    EXPECT_EQ(eSYS_ERROR, row_convert(&v, KIV_ROW_FORMAT_BUFFER));
    EXPECT_EQ(eNOTIMPLEMENTED, row_pack_compact(&v, enc));
    psp_poolDestroy(db.head.bufferPool);
}

void countConstruction(void *made, void *) { ++*static_cast<int *>(made); }

// A read with a union member reaches the handle through the member's head and
// the handle's head: the handle's row_format picks the form, and a COMPACT row
// takes its buffer from the handle's bufferPool (and gives it back there).
TEST_F(Row, ReadThroughTheMemberAndHandleHeads) {
    SCH_TBL_INFO t = table(kFive);
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    KIV_ROW r = newRow(t);
    setInt32(r, 0, 7);
    const std::vector<uint8_t> bytes = pack(r);
    row_free(&r);

    int made = 0;
    KIV_DB_S db{};
    db.magic = 0xA4F73BC9u;
    db.tag = tag;
    ASSERT_EQ(sOKAY, psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, countConstruction, nullptr, &made,
                                      &db.head.bufferPool));
    DB_INSTANCE_S dbi{};
    dbi.uno = 3;
    dbi.head.db = &db;

    struct Case {
        int32_t row_format;
        KIV_RETCODE rc;
        KIV_ROW_FORMAT form; // of the row read, when rc is sOKAY
        int made;            // buffers the pool made for the read
    };
    const Case cases[] = {
        {KIV_ROW_FORMAT_BUFFER, sOKAY, KIV_ROW_FORMAT_BUFFER, 0},
        {KIV_ROW_FORMAT_COMPACT, sOKAY, KIV_ROW_FORMAT_COMPACT, 1},
        {KIV_ROW_FORMAT_VALUE, eNOTIMPLEMENTED, KIV_ROW_FORMAT_BUFFER, 0},
        {0, eNOTIMPLEMENTED, KIV_ROW_FORMAT_BUFFER, 0},
        {99, eNOTIMPLEMENTED, KIV_ROW_FORMAT_BUFFER, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row_format);
        made = 0;
        db.head.row_format = c.row_format;
        KIV_ROW got;
        ASSERT_EQ(c.rc, unpack(&got, t, bytes, false, &dbi));
        EXPECT_EQ(c.made, made);
        if (c.rc != sOKAY) continue;
        EXPECT_EQ(c.form, got.format);
        EXPECT_EQ(&dbi, got.dbi);
        EXPECT_EQ(bytes, pack(got));
        if (got.format == KIV_ROW_FORMAT_BUFFER) {
            EXPECT_EQ(7, getInt32(got, 0));
        }
        row_free(&got);
    }

    // The buffer given back is lent again without making a new one.
    made = 0;
    db.head.row_format = KIV_ROW_FORMAT_COMPACT;
    KIV_ROW again;
    ASSERT_EQ(sOKAY, unpack(&again, t, bytes, false, &dbi));
    EXPECT_EQ(0, made);
    row_free(&again);

    // A handle without a pool cannot lend a buffer.
    PSP_POOL pool = db.head.bufferPool;
    db.head.bufferPool = nullptr;
    KIV_ROW none;
    EXPECT_EQ(eNOMEMORY, unpack(&none, t, bytes, false, &dbi));
    db.head.bufferPool = pool;
    psp_poolDestroy(pool);
}

TEST_F(Row, AvlAndJoinEntriesByIndexAfterDrop) {
    SCH_TBL_INFO t = table({{"a", KIV_INT32, true}});
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    // AVL indexes 0 and 2 live (1 dropped), references 0 and 1 live.
    static _SCH_KEY_INFO keys[3];
    static _SCH_REF_INFO refs[2];
    ASSERT_EQ(sOKAY, sch_tbl_set_max_avls(t, 3));
    t->avls[0] = &keys[0];
    t->avls[2] = &keys[2];
    t->next_avl = 3;
    t->num_avls = 2;
    ASSERT_EQ(sOKAY, sch_tbl_set_next_ref(t, 2));
    t->refs[0] = &refs[0];
    t->refs[1] = &refs[1];
    t->num_refs = 2;
    ASSERT_EQ(sOKAY, sch_tbl_generate_buffer_info(t));
    KIV_ROW r = newRow(t);
    ASSERT_NE(nullptr, row_avl_entry(&r, 2));
    EXPECT_EQ(nullptr, row_avl_entry(&r, 1));
    EXPECT_EQ(&r.avls[1], row_avl_entry(&r, 2)); // stays inside the 2-entry area
    *row_avl_entry(&r, 2) = KIV_AVL{3, 10, 11};
    row_join_entry(&r, 1)->owner = 42;
    const std::vector<uint8_t> bytes = pack(r);
    EXPECT_EQ((std::vector<uint8_t>{2, 0, 0, 0, 0, 2, 10, 11, 3, 1, 1, 42, 0}), bytes);
    KIV_ROW back;
    ASSERT_EQ(sOKAY, unpack(&back, t, bytes));
    EXPECT_EQ(11u, row_avl_entry(&back, 2)->right);
    EXPECT_EQ(3u, row_avl_entry(&back, 2)->flags);
    EXPECT_EQ(42u, row_join_entry(&back, 1)->owner);
    EXPECT_EQ(0u, row_join_entry(&back, 0)->owner);
    row_free(&back);
    row_free(&r);
    // Entries naming indexes the table does not have are read and dropped.
    ASSERT_EQ(sOKAY, unpack(&back, t, {1, 9, 1, 1, 1, 1, 7, 5, 0}));
    row_free(&back);
}

// The compact encoding made straight from expanded bytes is the one the
// decoded row packs to: NULLs and absent values, multi-byte varints, text,
// a large object, the row id, AVL entries and owners after a dropped index,
// and the row without data.
TEST_F(Row, ExpandedBytesPackAsTheDecodedRowDoes) {
    SCH_TBL_INFO t = table({{"a", KIV_INT32, false},
                            {"s", KIV_VARCHAR, false, 40},
                            {"big", KIV_INT64, true},
                            {"blob", KIV_BLOB, false},
                            {"id", KIV_ROWID, true}});
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    static _SCH_KEY_INFO keys[3];
    static _SCH_REF_INFO refs[2];
    ASSERT_EQ(sOKAY, sch_tbl_set_max_avls(t, 3));
    t->avls[0] = &keys[0];
    t->avls[2] = &keys[2];
    t->next_avl = 3;
    t->num_avls = 2;
    ASSERT_EQ(sOKAY, sch_tbl_set_next_ref(t, 2));
    t->refs[0] = &refs[0];
    t->refs[1] = &refs[1];
    t->num_refs = 2;
    ASSERT_EQ(sOKAY, sch_tbl_generate_buffer_info(t));
    const auto cols = [](KIV_ROW &r) { return static_cast<uint8_t *>(r.data.buffer.col_data); };
    const auto setText = [&](KIV_ROW &r, const char *text) {
        SCH_COL_INFO_C c = t->cols[1];
        memcpy(cols(r) + c->ptr, text, strlen(text) + 1);
        cols(r)[c->has_value_off] = 1;
        r.data.buffer.col_status[1] = vsOKAY;
    };
    const auto setBig = [&](KIV_ROW &r, int64_t v) {
        memcpy(cols(r) + t->cols[2]->ptr, &v, sizeof v);
        r.data.buffer.col_status[2] = vsOKAY;
    };
    std::vector<KIV_ROW> rows;
    rows.push_back(newRow(t)); // nothing set
    rows.push_back(newRow(t));
    setInt32(rows.back(), 0, -300000);
    setText(rows.back(), "a text of thirty letters, more");
    setBig(rows.back(), int64_t{1} << 40);
    cols(rows.back())[t->cols[3]->has_value_off] = 1; // blob present
    rows.back().data.buffer.col_status[3] = vsNOVAL;
    *row_avl_entry(&rows.back(), 0) = KIV_AVL{1, 70000, 5};
    *row_avl_entry(&rows.back(), 2) = KIV_AVL{3, 10, KIV_SLOT{1} << 33};
    row_join_entry(&rows.back(), 1)->owner = 16512;
    rows.push_back(newRow(t));
    setBig(rows.back(), INT64_MIN);
    setText(rows.back(), "");
    row_join_entry(&rows.back(), 0)->owner = 1;
    for (KIV_ROW &r : rows) {
        b_buffReset(&buf);
        ASSERT_EQ(sOKAY, row_pack_expanded(&r, enc));
        const std::vector<uint8_t> expanded = written();
        KIV_ROW back;
        ASSERT_EQ(sOKAY, unpack(&back, t, expanded, true));
        const std::vector<uint8_t> viaRow = pack(back);
        row_free(&back);
        // The bytes after the length, aligned as a row buffer is.
        std::vector<uint64_t> aligned((expanded.size() - 8 + 7) / 8);
        memcpy(aligned.data(), expanded.data() + 8, expanded.size() - 8);
        b_buffReset(&buf);
        ASSERT_EQ(sOKAY, row_pack_compact_expanded_bytes(aligned.data(), expanded.size() - 8, t, enc));
        EXPECT_EQ(viaRow, written());
        b_buffReset(&buf);
        EXPECT_EQ(eDBCORRUPTED, row_pack_compact_expanded_bytes(aligned.data(), expanded.size() - 16, t, enc));
        row_free(&r);
    }
    // A row without data: what its 8 zero bytes decode and pack to.
    KIV_ROW empty;
    ASSERT_EQ(sOKAY, unpack(&empty, t, std::vector<uint8_t>(8, 0), true));
    const std::vector<uint8_t> viaRow = pack(empty);
    row_free(&empty);
    b_buffReset(&buf);
    ASSERT_EQ(sOKAY, row_pack_compact_expanded_bytes(nullptr, 0, t, enc));
    EXPECT_EQ(viaRow, written());
}

} // namespace

namespace {

// Refusals are reported on the row's error handle under the function's name.
TEST_F(Row, RefusalsAreReportedOnTheErrorHandle) {
    SCH_TBL_INFO t = table(kFive);
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    KIV_ERR hErr = nullptr;
    ASSERT_EQ(sOKAY, kivErrorOpen(tag, &hErr));
    KIV_ROW r = newRow(t);
    r.hErr = hErr;
    const struct {
        KIV_ROW_FORMAT format;
        KIV_RETCODE code;
        const char *fcn;
    } cases[] = {{KIV_ROW_FORMAT_VALUE, eNOTIMPLEMENTED, "row_convert"},
                 {static_cast<KIV_ROW_FORMAT>(0), eSYS_ERROR, "row_convert"}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.code, row_convert(&r, c.format));
        const char *info = nullptr;
        EXPECT_EQ(c.code, kivErrorInfoEx(hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_NE(nullptr, info);
        EXPECT_STREQ(c.fcn, info);
        EXPECT_EQ(c.code, kivErrorStat(hErr));
    }
    EXPECT_EQ(KIV_ROW_FORMAT_BUFFER, r.format);
    row_free(&r);
    EXPECT_EQ(sOKAY, kivErrorClose(hErr));
}

} // namespace

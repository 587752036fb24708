// blob_fixture.h - a fixture-opened database whose table bt has a byte column
// b (BLOB) and a character column c (CLOB), with an update running, rows
// made through the item floor, and the helpers the blob tests share: the
// handle's position of a column bound to a row, whole-blob reads, and the
// chunks of a row read straight from the drawer (sequence, units, bytes).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../key/key_fixture.h"
#include "core/blob/blob_io.h"
#include "psp/psp_utf8.h"

namespace kivtest {

inline const char *const kBlobDdl = "CREATE TABLE bt (id INT32, b BLOB, c CLOB);\n";

// One stored chunk as the drawer holds it.
struct ChunkView {
    uint64_t seq = 0;
    uint64_t units = 0;
    std::string bytes;
    bool operator==(const ChunkView &) const = default;
};

class BlobTest : public KeyTest {
  protected:
    void openBlobs() {
        openKeys(1, kBlobDdl);
        ASSERT_FALSE(HasFatalFailure());
        for (KIV_SLOT s = 1; s <= 3; ++s) ASSERT_EQ(sOKAY, makeRow(0, s, {{"id", i32(static_cast<int32_t>(s))}}, "bt"));
    }
    SCH_COL_INFO_C blobCol(const char *name) const { return col(name, "bt"); }

    // The handle's own position of the column, bound to row slot.
    BLOB_INFO *position(const char *column, KIV_SLOT slot, CURSOR_HEAD *cursor = nullptr) {
        BLOB_INFO *bi = nullptr;
        EXPECT_EQ(sOKAY, blobGetInfo(db_->btBlobInfo, cursor, blobCol(column), dbi(), db_->head.mtag, &bi));
        if (bi == nullptr) return nullptr;
        EXPECT_EQ(sOKAY, validateBlobInfo(bi, slot, err(), dbi()));
        return bi;
    }
    KIV_RETCODE write(BLOB_INFO *bi, const std::string &s) { return blobwrite(bi, err(), s.data(), s.size()); }

    // Everything from position 0 to the end, in reads of step bytes; the
    // position is left at the end.
    std::string readAll(BLOB_INFO *bi, size_t step = 1500) {
        EXPECT_EQ(sOKAY, blobseek(0, B_START, bi, err()));
        std::string out;
        std::string buf(step, '\0');
        for (;;) {
            size_t bytes = 0, items = 0;
            const KIV_RETCODE rc = blobread(buf.data(), buf.size(), &bytes, &items, bi, err());
            if (rc == sNOTFOUND) break;
            EXPECT_EQ(sOKAY, rc);
            if (rc != sOKAY || bytes == 0) break;
            out.append(buf.data(), bytes);
        }
        return out;
    }

    // The chunks of row slot, by sequence, read through the blob index.
    std::vector<ChunkView> chunks(const char *column, KIV_SLOT slot) {
        SCH_COL_INFO_C ci = blobCol(column);
        std::vector<ChunkView> out;
        for (uint64_t seq = 0;; ++seq) {
            KIV_SLOT cs = 0;
            const KIV_RETCODE rc = blobindex_find(ci, slot, seq, &cs, err(), dbi());
            if (rc == sNOTFOUND) break;
            EXPECT_EQ(sOKAY, rc);
            if (rc != sOKAY) break;
            KIV_CHUNK *c = nullptr;
            ITEMHNDL h = nullptr;
            EXPECT_EQ(sOKAY, dio_get_chunk(ci, cs, PGHOLD_R, &c, &h, nullptr, err(), dbi()));
            if (c == nullptr) break;
            ChunkView v;
            v.seq = c->seq;
            v.bytes.assign(reinterpret_cast<const char *>(c->bytes), c->len);
            EXPECT_EQ(sOKAY, blobchunk_units(ci, c, &v.units));
            EXPECT_EQ(slot, c->owner);
            dio_release(h);
            out.push_back(v);
        }
        return out;
    }

    // The column's whole structure checked; its counts.
    BLOB_CHECK_INFO check(const char *column) {
        BLOB_CHECK_INFO info{};
        EXPECT_EQ(sOKAY, blob_check(blobCol(column), err(), dbi(), &info));
        return info;
    }

    // The column's status as the stored row records it.
    VAL_STATUS columnStatus(const char *column, KIV_SLOT slot) {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        EXPECT_EQ(sOKAY, dio_get_row(table("bt"), slot, PGHOLD_R, &row, &h, nullptr, err(), dbi()));
        EXPECT_EQ(KIV_ROW_FORMAT_BUFFER, row->format);
        const auto st = static_cast<VAL_STATUS>(
            row->data.buffer.col_status[sch_find_col_active_ndx(row->ti, sch_col_ndx(blobCol(column)))]);
        dio_release(h);
        return st;
    }
};

} // namespace kivtest

// schema_fixture.h - a fixture for the tests of stored-item encodings: an
// empty schema to add tables, keys and drawers to, a memory tag, and one byte
// buffer with an encoder writing into it and a decoder reading from it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffer.h"
#include "codec.h"
#include "psp.h"
#include "schema.h"

namespace kivtest {

using Bytes = std::vector<uint8_t>;

// "0A 01 FF": bytes as upper-case hex pairs.
inline std::string hex(const Bytes &b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i) s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

class SchemaCodecTest : public testing::Test {
protected:
    struct Col {
        const char *name;
        KIV_TYPE type;
        bool notNull;
    };

    void SetUp() override {
        ASSERT_EQ(sOKAY, sch_create(&sch));
        tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        ASSERT_NE(nullptr, tag);
        b_buffInit(&buf, tag);
        ASSERT_EQ(sOKAY, b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &buf, tag, &enc));
        ASSERT_EQ(sOKAY, b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &buf, tag, &dec));
    }
    void TearDown() override {
        b_encoderDestroy(enc);
        b_decoderDestroy(dec);
        b_buffTerm(&buf);
        PSP_FREE_TAG(tag);
        sch_destroy(sch);
    }

    // What the encoder wrote so far, and replacing the buffer's contents.
    Bytes written() const { return Bytes(buf.data.u8, buf.data.u8 + buf.len); }
    void load(const Bytes &b) {
        b_buffReset(&buf);
        if (!b.empty()) {
            ASSERT_EQ(sOKAY, b_buffEmitBytesBulk(&buf, b.data(), b.size()));
        }
    }

    // A new drawer of the given type for item `src` of table `tbl`.
    KIV_DRAWER newDrawer(KIV_DRAWER_TYPE type, KIV_TBL_INDEX tbl, KIV_INDEX src) {
        const KIV_DRAWER d = sch->next_drawer;
        EXPECT_EQ(sOKAY, sch_set_max_drawer(sch, d + 1));
        EXPECT_EQ(sOKAY, sch_set_next_drawer(sch, d + 1));
        SCH_DRAWER_INFO di = nullptr;
        EXPECT_EQ(sOKAY, sch_drawer_create(sch, d, &di));
        EXPECT_EQ(sOKAY, sch_drawer_set_type(di, type));
        EXPECT_EQ(sOKAY, sch_drawer_set_source_table(di, tbl));
        EXPECT_EQ(sOKAY, sch_drawer_set_source_item(di, src));
        return d;
    }

    // A new table with its row drawer, the given columns and room for
    // `maxKeys` keys; not finalised, so keys and references can be added.
    SCH_TBL_INFO table(const char *name, const std::vector<Col> &cols, KIV_KEY_INDEX maxKeys) {
        const KIV_TBL_INDEX ndx = sch->next_table;
        EXPECT_EQ(sOKAY, sch_set_max_table(sch, ndx + 1));
        EXPECT_EQ(sOKAY, sch_set_next_table(sch, ndx + 1));
        SCH_TBL_INFO t = nullptr;
        EXPECT_EQ(sOKAY, sch_tbl_create(sch, ndx, &t));
        EXPECT_EQ(sOKAY, sch_tbl_set_name(t, name));
        EXPECT_EQ(sOKAY, sch_tbl_set_drawer(t, newDrawer(KIV_DRAWER_TABLE, ndx, ndx)));
        EXPECT_EQ(sOKAY, sch_tbl_set_max_cols(t, static_cast<KIV_COL_INDEX>(cols.size())));
        EXPECT_EQ(sOKAY, sch_tbl_set_max_keys(t, maxKeys));
        for (size_t i = 0; i < cols.size(); ++i) {
            SCH_COL_INFO c = nullptr;
            EXPECT_EQ(sOKAY, sch_col_create(t, static_cast<KIV_COL_INDEX>(i), &c));
            EXPECT_EQ(sOKAY, sch_col_set_name(c, cols[i].name));
            EXPECT_EQ(sOKAY, sch_type_set_data_type(&c->type, cols[i].type, KIV_TRUE));
            if (cols[i].notNull) {
                EXPECT_EQ(sOKAY, sch_col_set_not_null(c, nullptr));
            }
        }
        EXPECT_EQ(sOKAY, sch_tbl_set_num_cols(t, static_cast<KIV_COL_INDEX>(cols.size())));
        EXPECT_EQ(sOKAY, sch_tbl_set_next_col(t, static_cast<KIV_COL_INDEX>(cols.size())));
        return t;
    }

    SCH_INFO sch = nullptr;
    PSP_MEMTAG tag = nullptr;
    KIV_BUFFER buf{};
    B_ENCODER enc = nullptr;
    B_DECODER dec = nullptr;
};

} // namespace kivtest

// values_fixture.h - a schema model read from a small catalog for the tests
// of the value containers, a memory tag for them, values to fill them with,
// and rows made by hand in the buffer form the row reads work on.
//
// The catalog: table 1 "item" with the B-tree key "by_three" on grp (not
// null, ascending), name (text of 10 characters, ascending) and code (int16,
// descending), and a column for each kind of insert default (auto UUID,
// current date, time, time with zone, timestamp, timestamp with zone, a text
// default, a row id with "auto"), a decimal without default and a not-null
// column without one; table 2 "seqt" with a row-id primary key.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "psp/psp.h"
#include "base/schema/schema.h"
#include "base/stored/row.h"
#include "core/value_structs.h"

namespace kivtest {

inline const char *const kValuesCatalog = R"JSON({
  "database":{
    "catver":1,
    "dbver":1,
    "encryption":"none",
    "maxdrawers":9,
    "nodrawers":9,
    "nextdrawer":9,
    "maxtabs":3,
    "notabs":3,
    "nexttab":3,
    "drawers":[
      {"dwrid":5,"tabid":"1(item)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"1(item)","srcid":0,"type":"btree"},
      {"dwrid":7,"tabid":"2(seqt)","srcid":2,"type":"table"},
      {"dwrid":8,"tabid":"2(seqt)","srcid":0,"type":"btree"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"item","type":"standard","nocols":13,"nextcol":13,"maxcols":13,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[
          {"colid":0,"name":"grp","type":{"data_type":"int32"},"usage":1,"not_null":"nn_grp"},
          {"colid":1,"name":"name","type":{"data_type":"varchar","length":41},"usage":1},
          {"colid":2,"name":"code","type":{"data_type":"int16"},"usage":1},
          {"colid":3,"name":"uid","type":{"data_type":"uuid"},"defValue":"auto"},
          {"colid":4,"name":"day","type":{"data_type":"date"},"defValue":"current_date"},
          {"colid":5,"name":"at","type":{"data_type":"time"},"defValue":"current_time"},
          {"colid":6,"name":"attz","type":{"data_type":"timetz"},"defValue":"current_time"},
          {"colid":7,"name":"stamp","type":{"data_type":"timestamp"},"defValue":"current_timestamp"},
          {"colid":8,"name":"stamptz","type":{"data_type":"timestamptz"},"defValue":"current_timestamp"},
          {"colid":9,"name":"price","type":{"data_type":"decimal","length":10,"scale":2}},
          {"colid":10,"name":"note","type":{"data_type":"varchar","length":33},"defValue":"hi"},
          {"colid":11,"name":"qty","type":{"data_type":"int32"},"not_null":"nn_qty"},
          {"colid":12,"name":"seq","type":{"data_type":"rowid"},"defValue":"auto"}
        ],
        "keys":[
          {"keyid":0,"dwrid":6,"name":"by_three","type":"nonunique","method":"btree","nocols":3,"cols":[{"colid":"0(grp)","order":"asc"},{"colid":"1(name)","order":"asc"},{"colid":"2(code)","order":"desc"}]}
        ]
      },
      {"tabid":2,"dwrid":7,"name":"seqt","type":"standard","nocols":2,"nextcol":2,"maxcols":2,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[
          {"colid":0,"name":"pid","type":{"data_type":"rowid"},"keyid":0,"usage":1},
          {"colid":1,"name":"v","type":{"data_type":"int32"}}
        ],
        "keys":[
          {"keyid":0,"dwrid":8,"type":"primary","method":"btree","nocols":1,"cols":[{"colid":"0(pid)","order":"asc"}]}
        ]
      }
    ]
  }
}
)JSON";

// ---- values --------------------------------------------------------------

inline KIV_VALUE i32(int32_t v) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_INT32;
    x.vt.i32v = v;
    return x;
}
inline KIV_VALUE i16(int16_t v) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_INT16;
    x.vt.i16v = v;
    return x;
}
// s must outlive the value.
inline KIV_VALUE text(const char *s) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_VARCHAR;
    x.len = std::strlen(s) + 1;
    x.vt.cv = s;
    return x;
}
inline KIV_VALUE null(KIV_TYPE type) {
    KIV_VALUE x{};
    x.status = vsNULL;
    x.type = type;
    return x;
}

// A value as text for expectations: "-" none, "null", else the payload.
inline std::string show(const KIV_VALUE &v) {
    if (v.status == vsNOVAL) return "-";
    if (v.status == vsNULL) return "null";
    if (v.status != vsOKAY) return "status" + std::to_string(v.status);
    switch (v.type) {
        case KIV_INT32:
            return std::to_string(v.vt.i32v);
        case KIV_INT16:
            return std::to_string(v.vt.i16v);
        case KIV_VARCHAR:
            return std::string("'") + (v.vt.cv != nullptr ? v.vt.cv : "?") + "'";
        default:
            return "type" + std::to_string(v.type);
    }
}
inline std::string show(const KIV_VALUE *v, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (i ? " " : "") + show(v[i]);
    return s;
}

// ---- the schema and a tag --------------------------------------------------

class ValuesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sOKAY, sch_read_database_schema(&sch_, nullptr, kValuesCatalog, KIV_FALSE));
        tag_ = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        ASSERT_NE(nullptr, tag_);
    }
    void TearDown() override {
        PSP_FREE_TAG(tag_);
        sch_destroy(sch_);
    }

    SCH_TBL_INFO_C item() const { return sch_find_table_by_name(sch_, "item", nullptr); }
    SCH_KEY_INFO_C key() const { return sch_get_key_by_index(item(), 0); }
    SCH_COL_INFO_C col(const char *name, const char *table = "item") const {
        return sch_find_col_by_name(sch_find_table_by_name(sch_, table, nullptr), name);
    }

    SCH_INFO sch_ = nullptr;
    PSP_MEMTAG tag_ = nullptr;
};

// ---- rows made by hand -------------------------------------------------------

// A zeroed row of the table in the buffer form, as a new row is made, in tag.
inline KIV_ROW handRow(SCH_TBL_INFO_C ti, PSP_MEMTAG tag) {
    KIV_ROW row{};
    row.format = KIV_ROW_FORMAT_BUFFER;
    row.ti = ti;
    row.rowid = 1;
    row.tag = tag;
    const KIV_ROW_BUFFER_INFO &bi = ti->bufferInfo;
    auto *base = static_cast<uint8_t *>(PSP_GET_MEM(bi.row_buffer_size, tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
    EXPECT_NE(nullptr, base);
    row.row_data = base;
    row.data_len = bi.row_buffer_size;
    row.data.buffer.col_data = base + bi.col_data_offset;
    row.data.buffer.col_status = reinterpret_cast<VAL_STATUS *>(base + bi.col_status_offset);
    return row;
}

// Stores a value (or NULL) in a buffer-form row, with its status.
inline void setColumn(KIV_ROW *row, SCH_COL_INFO_C ci, const KIV_VALUE &v) {
    auto *data = static_cast<uint8_t *>(row->data.buffer.col_data);
    size_t len = sch_col_byte_len(ci);
    KIV_HAS_VALUE_T *hv = sch_col_has_value_offset(ci) != 0 ? data + sch_col_has_value_offset(ci) : nullptr;
    ASSERT_EQ(sOKAY, sch_col_copy_to_buff_fcn(ci, data + sch_col_offset(ci), &len, hv, &v));
    row->data.buffer.col_status[sch_find_col_active_ndx(row->ti, sch_col_ndx(ci))] =
        v.status == vsNULL ? vsNULL : vsOKAY;
}

} // namespace kivtest

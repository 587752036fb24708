// row_read_fixture.h - a fixture-opened database for the row readers and the
// cursor reads, with an update running and every drawer set up.
//
// Table own: id (primary key), name CHAR(10), code INT16, a BLOB doc and a
// CLOB note, and the key (name, id). Table mem: v (keyed), oid referencing
// own ON UPDATE CASCADE (not in a key, so an owner's new id is not written
// into its members: they read it through the link), label CHAR(4).
//
// The rows (slot: values):
//   own 1: id 1, name "alpha", code 7, doc 100 bytes (byte i = i), note
//          the 10 characters "é€a3456789" (13 bytes)
//   own 2: id 2, everything else NULL
//   own 3: id 3, name "ünïcödé" (7 characters, 14 bytes), code -2, doc
//          empty (a value of no bytes), note NULL
//   mem 1: v 5, oid 1, label "m1"
//   mem 2: v 6, oid NULL, label NULL
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivrowid.h"
#include "core/row/row_read.h"
#include "row_insert_fixture.h"

namespace kivtest {

inline const char *const kReadDdl =
    "CREATE TABLE own (id INT32 PRIMARY KEY, name CHAR(10), code INT16, doc BLOB, note CLOB, KEY (name, id));\n"
    "CREATE TABLE mem (v INT32, oid INT32 REFERENCES own ON UPDATE CASCADE, label CHAR(4), KEY (v));\n";

inline const std::string kNote = "\xC3\xA9\xE2\x82\xAC"
                                 "a3456789";
inline const std::string kUnicodeName = "\xC3\xBCn\xC3\xAF"
                                        "c\xC3\xB6"
                                        "d\xC3\xA9";

class ReadTest : public InsertTest {
  protected:
    void openRead() {
        openKeys(1, kReadDdl);
        ASSERT_FALSE(HasFatalFailure());
        SCH_REF_INFO_C ri = refOf("mem");
        ASSERT_NE(nullptr, ri);
        ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi(), sch_drawer(db_->db_inst[0].sch, sch_ref_drawer_ndx(ri))));
        for (size_t i = 0; i < doc_.size(); ++i) doc_[i] = static_cast<char>(i);
        ASSERT_EQ(1u,
                  add("own", {{"id", 1}},
                      {{"name", text("alpha")}, {"code", i16(7)}, {"doc", lob(doc_)}, {"note", lob(kNote, KIV_CLOB)}}));
        ASSERT_EQ(2u, add("own", {{"id", 2}}));
        ASSERT_EQ(3u, add("own", {{"id", 3}},
                          {{"name", text(kUnicodeName.c_str())}, {"code", i16(-2)}, {"doc", lob(empty_)}}));
        ASSERT_EQ(1u, add("mem", {{"v", 5}, {"oid", 1}}, {{"label", text("m1")}}));
        ASSERT_EQ(2u, add("mem", {{"v", 6}}));
    }

    static KIV_ROWID_T rid(KIV_SLOT slot) { return kiv_rowidEncode(0, slot); }

    // The code and info text the error record holds: "-12025 info".
    std::string recorded() const {
        const std::string info = errorInfo(err());
        return std::to_string(kivErrorStat(err())) + (info.empty() ? "" : " " + info);
    }
    void clearRecord() const { ASSERT_EQ(sOKAY, kivErrorSetStatus(err(), sOKAY)); }
    // A result with what the record holds for it: "0" for sOKAY.
    std::string outcome(KIV_RETCODE rc) const {
        if (rc == sOKAY) return "0";
        const std::string r = recorded();
        return kivErrorStat(err()) == rc ? r : std::to_string(rc) + " (recorded " + r + ")";
    }

    // A blob position of the handle's own (no cursor) on column name of own
    // row slot.
    BLOB_INFO *position(const char *name, KIV_SLOT slot) {
        BLOB_INFO *bi = nullptr;
        EXPECT_EQ(sOKAY, blobGetInfo(db_->btBlobInfo, nullptr, col(name, "own"), dbi(), db_->head.mtag, &bi));
        if (bi != nullptr) {
            EXPECT_EQ(sOKAY, validateBlobInfo(bi, slot, err(), dbi()));
        }
        return bi;
    }

    // Changes own row 1's id to id (members follow through the link).
    void renumberOwner(int32_t id) {
        KIV_ROW_VALUE rv = current(1, "own");
        ASSERT_NE(nullptr, rv);
        KIV_COL_VALUE *cv = rv_find_col(rv, col("id", "own"));
        ASSERT_NE(nullptr, cv);
        sch_col_free_fcn(cv->ci, &cv->value, rv->tag);
        cv->value = i32(id);
        ASSERT_EQ(sOKAY, update(rv, 1));
    }

    std::string doc_ = std::string(100, '\0');
    const std::string empty_;
};

// A value no read touched: a length no read leaves on a value without one.
inline constexpr size_t kUnreadLen = 0x5EED;
inline KIV_VALUE unreadValue() {
    KIV_VALUE v{};
    v.len = kUnreadLen;
    return v;
}
inline bool unread(const KIV_VALUE &v) { return v.status == vsNOVAL && v.len == kUnreadLen; }

// A value as text: show()'s, a CHAR as a quoted text, large objects as
// "blob:<len>" or "clob:<text>" ("-" without bytes, "null"), and "unread"
// for a value no read touched.
inline std::string valueOf(const KIV_VALUE &v) {
    if (unread(v)) return "unread";
    if (v.type == KIV_CHAR && v.status == vsOKAY) return std::string("'") + v.vt.cv + "'";
    if (v.type != KIV_BLOB && v.type != KIV_CLOB) return show(v);
    std::string s = v.type == KIV_BLOB ? "blob:" : "clob:";
    if (v.status == vsNULL) return s + "null";
    if (v.status != vsOKAY) return s + "-";
    if (v.type == KIV_BLOB) return s + std::to_string(v.len);
    return s + std::string(static_cast<const char *>(v.vt.pv), v.len);
}

// A buffer with guard bytes before and after the room a read is given.
struct Guarded {
    static constexpr size_t kGuard = 16;
    static constexpr uint8_t kFill = 0xEE;
    std::vector<uint8_t> bytes;
    size_t room;
    explicit Guarded(size_t n) : bytes(n + 2 * kGuard, kFill), room(n) {}
    uint8_t *data() { return bytes.data() + kGuard; }
    // The first index at or past the room (or before it) that changed, or
    // -1: nothing was written outside the room.
    long strayWrite() const {
        for (size_t i = 0; i < bytes.size(); ++i) {
            const bool inside = i >= kGuard && i < kGuard + room;
            if (!inside && bytes[i] != kFill) return static_cast<long>(i) - static_cast<long>(kGuard);
        }
        return -1;
    }
};

} // namespace kivtest

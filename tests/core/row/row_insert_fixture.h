// row_insert_fixture.h - a fixture-opened database for the insertion tests,
// with an update running and every table, key and reference drawer set up.
//
// Table it has a row-id primary key rid, a not-null column v, one unique key
// of each indexed method (b B-tree, h hash, a AVL, r R-tree), a BLOB doc, a
// CLOB note and a reference oid to own (B-tree primary key id; owners 10,
// 20, 30 in slots 1 to 3). Tables lim (at most 3 rows) and circ (circular,
// at most 3 rows) have one column. Row values are made with every entry of
// row number i filled (v, b, h, a = i, r a box at (i, i)) and the others
// NULL. The state of the table (row total, next slot, every key's entries,
// the join entries of every owner, the blob column's chunks) is one value
// that tests compare before and after an insert. Tests of other schemas
// (opened with openKeys) add rows by column values and read which slots of
// a table are live and whose member a row is.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../key/key_upkeep_fixture.h"
#include "core/blob/blob_io.h"
#include "core/ref/ref_links.h"
#include "core/row/row_engine.h"

namespace kivtest {

inline const char *const kInsertDdl =
    "CREATE TABLE own (id INT32 PRIMARY KEY, name CHAR(10));\n"
    "CREATE TABLE it (rid ROWID PRIMARY KEY, v INT32 NOT NULL, b INT32, h INT32, a INT32, r FLOAT64 ARRAY[4],\n"
    "  doc BLOB, note CLOB, oid INT32 REFERENCES own,\n"
    "  UNIQUE (b), UNIQUE USING HASH (h), UNIQUE USING AVL_TREE (a), UNIQUE USING R_TREE (r));\n"
    "CREATE TABLE lim MAXROWS 3 (x INT32);\n"
    "CREATE CIRCULAR TABLE circ MAXROWS 3 (x INT32);\n";

// What a reader of table it sees.
struct InsertState {
    uint64_t total = 0;
    KIV_SLOT next = 0;
    std::vector<std::vector<std::string>> keys; // entries of b, h, a, r
    std::vector<std::vector<KIV_SLOT>> members; // join entries of owners 1 to 3
    uint64_t chunks = 0;                        // blob index entries of doc
    bool operator==(const InsertState &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const InsertState &s) {
    os << "total " << s.total << " next " << s.next << " chunks " << s.chunks << " keys";
    for (const auto &k : s.keys) os << " [" << k.size() << "]";
    os << " members";
    for (const auto &m : s.members) os << " [" << m.size() << "]";
    return os;
}

// What a reader of several tables sees: every live row's columns (a
// large object's content too), every index's entries and every owner's
// members in join order. Tests compare it before and after a change.
struct World {
    std::vector<std::string> rows;
    std::vector<std::vector<std::string>> keys;
    std::vector<std::vector<KIV_SLOT>> members;
    bool operator==(const World &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const World &w) {
    for (const auto &r : w.rows) os << "\n  " << r;
    for (const auto &k : w.keys) {
        os << "\n  key";
        for (const auto &e : k) os << " " << e;
    }
    for (const auto &m : w.members) {
        os << "\n  members";
        for (KIV_SLOT s : m) os << " " << s;
    }
    return os;
}

class InsertTest : public KeyUpkeepTest {
  protected:
    // Opens the insertion schema, with more tables when given, sets up the
    // join drawer of every reference and adds the owners 10, 20 and 30 of
    // table own.
    void openInsert(const std::string &more = "") {
        const std::string ddl = std::string(kInsertDdl) + more;
        openKeys(1, ddl.c_str());
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(nullptr, ref());
        for (KIV_TBL_INDEX i = 1; i <= sch_max_table(db_->sch); ++i) {
            SCH_TBL_INFO_C ti = sch_table(db_->sch, i);
            for (SCH_REF_INFO_C ri = ti != nullptr ? sch_iterate_refs(ti, nullptr, KIV_FORWARD) : nullptr;
                 ri != nullptr; ri = sch_iterate_refs(ti, ri, KIV_FORWARD)) {
                ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi(), sch_drawer(db_->db_inst[0].sch, sch_ref_drawer_ndx(ri))));
            }
        }
        for (KIV_SLOT s = 1; s <= 3; ++s) {
            ASSERT_EQ(sOKAY, addRow(0, s, {{"id", i32(static_cast<int32_t>(10 * s))}}, "own"));
            ASSERT_EQ(sOKAY, coverSlot(s, "own"));
        }
    }

    SCH_REF_INFO_C ref() const { return sch_col_ref(col("oid", "it")); }
    // The first reference of tbl.
    SCH_REF_INFO_C refOf(const char *tbl) const { return sch_iterate_refs(table(tbl), nullptr, KIV_FORWARD); }
    SCH_KEY_INFO_C key(const char *column) const { return keyOn(column, "it"); }

    // A row value of tbl on the handle's tag: row number i's values for it,
    // x = i for the others; every other entry NULL.
    KIV_ROW_VALUE rowValue(int32_t i, const char *tbl = "it") {
        SCH_TBL_INFO_C ti = table(tbl);
        KIV_ROW_VALUE rv = nullptr;
        EXPECT_EQ(sOKAY, rv_create(&rv, ti, db_->head.mtag));
        if (rv == nullptr) return nullptr;
        for (KIV_COL_INDEX c = 0; c < rv->num_values; ++c)
            rv->values[c].value = null(sch_col_data_type(rv->values[c].ci));
        if (std::string(tbl) != "it") {
            set(rv, "x", i32(i));
            return rv;
        }
        for (const char *name : {"v", "b", "h", "a"}) set(rv, name, i32(i));
        boxes_.push_back(boxOf(i));
        set(rv, "r", boxValue(boxes_.back()));
        return rv;
    }
    void set(KIV_ROW_VALUE rv, const char *column, const KIV_VALUE &v) {
        KIV_COL_VALUE *cv = rv_find_col(rv, col(column, sch_tbl_name(rv->ti)));
        ASSERT_NE(nullptr, cv) << column;
        cv->value = v;
    }
    // A large-object value over bytes that outlive it.
    KIV_VALUE lob(const std::string &bytes, KIV_TYPE type = KIV_BLOB) {
        KIV_VALUE x{};
        x.status = vsOKAY;
        x.type = type;
        x.len = bytes.size();
        x.vt.pv = bytes.data();
        return x;
    }

    KIV_RETCODE insert(KIV_ROW_VALUE rv, KIV_SLOT *slot, KIV_SLOT want = 0, KIV_BOOL_T canGrow = KIV_FALSE) {
        return create_row(rv->ti, rv, want, slot, canGrow, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo, err(),
                          dbi());
    }
    using IntCols = std::vector<std::pair<const char *, int32_t>>;
    // A row value of tbl on the handle's tag with the integer columns given
    // and, when doc is given, those bytes in its BLOB column doc (the
    // others NULL). The bytes stay the caller's: such a value is not
    // destroyed.
    KIV_ROW_VALUE rowValueOf(const char *tbl, const IntCols &cols, const std::string *doc = nullptr) {
        KIV_ROW_VALUE rv = nullptr;
        EXPECT_EQ(sOKAY, rv_create(&rv, table(tbl), db_->head.mtag));
        if (rv == nullptr) return nullptr;
        for (KIV_COL_INDEX c = 0; c < rv->num_values; ++c)
            rv->values[c].value = null(sch_col_data_type(rv->values[c].ci));
        for (const auto &[name, v] : cols) set(rv, name, i32(v));
        if (doc != nullptr) set(rv, "doc", lob(*doc));
        return rv;
    }
    // A row value holding the stored row of tbl at slot, as a caller of
    // update_row fills it (large objects left as they are).
    KIV_ROW_VALUE current(KIV_SLOT slot, const char *tbl = "it") {
        KIV_ROW_VALUE rv = nullptr;
        EXPECT_EQ(sOKAY, rv_create(&rv, table(tbl), db_->head.mtag));
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        EXPECT_EQ(sOKAY, dio_get_row(table(tbl), slot, PGHOLD_R, &row, &h, nullptr, err(), dbi()));
        if (rv == nullptr || row == nullptr) return rv;
        EXPECT_EQ(sOKAY, rv_update(rv, row, nullptr, 0));
        dio_release(h);
        return rv;
    }
    KIV_RETCODE update(KIV_ROW_VALUE rv, KIV_SLOT slot, SCH_REF_INFO_C ignore = nullptr) {
        return update_row(nullptr, rv->ti, slot, rv, nullptr, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo, ignore,
                          err(), dbi());
    }

    uint64_t total(const char *tbl = "it") {
        KIV_SLOT t = 0;
        EXPECT_EQ(sOKAY, iz_gettotal(sch_tbl_drawer(table(tbl)), &t, dbi(), err()));
        return t;
    }
    KIV_SLOT next(const char *tbl = "it") {
        KIV_SLOT n = 0;
        EXPECT_EQ(sOKAY, iz_getnext(sch_tbl_drawer(table(tbl)), &n, err(), dbi()));
        return n;
    }
    // Whether the slot holds a live row.
    bool live(KIV_SLOT slot, const char *tbl = "it") {
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        EXPECT_EQ(sOKAY, dio_get_item(table(tbl), sch_tbl_drawer(table(tbl)), slot, NOPGHOLD, dio_read_row, nullptr,
                                      nullptr, &st, err(), dbi()));
        return (st & KIV_DB_OBJ_CONTENT) != 0;
    }
    // A column of a stored row as text ("-" when the row is not there).
    std::string column(KIV_SLOT slot, const char *name, const char *tbl = "it") {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        if (dio_get_row(table(tbl), slot, PGHOLD_R, &row, &h, &st, err(), dbi()) != sOKAY) return "-";
        std::string out = "-";
        KIV_VALUE v{};
        if ((st & KIV_DB_OBJ_CONTENT) != 0 && row_get_column(row, col(name, tbl), &v) == sOKAY) {
            out = v.type == KIV_ROWID && v.status == vsOKAY ? std::to_string(v.vt.ridv) : valueText(v);
        }
        dio_release(h);
        return out;
    }
    // The blob of a large-object column of row slot, read whole.
    std::string blob(KIV_SLOT slot, const char *name = "doc", const char *tbl = "it") {
        BLOB_INFO *bi = nullptr;
        EXPECT_EQ(sOKAY, blobGetInfo(db_->btBlobInfo, nullptr, col(name, tbl), dbi(), db_->head.mtag, &bi));
        if (bi == nullptr || validateBlobInfo(bi, slot, err(), dbi()) != sOKAY) return "-";
        EXPECT_EQ(sOKAY, blobseek(0, B_START, bi, err()));
        std::string out(bi->size * 4 + 1, '\0');
        size_t bytes = 0, items = 0;
        const KIV_RETCODE rc = blobread(out.data(), out.size(), &bytes, &items, bi, err());
        EXPECT_TRUE(rc == sOKAY || rc == sNOTFOUND);
        out.resize(bytes);
        return out;
    }

    // The owner's members through ri (table it's reference when NULL) in
    // join order.
    std::vector<KIV_SLOT> memberList(KIV_SLOT owner, SCH_REF_INFO_C ri = nullptr) {
        if (ri == nullptr) ri = ref();
        std::vector<KIV_SLOT> out;
        JOIN_CURR_INFO jc{};
        EXPECT_EQ(sOKAY, srtv_create(&jc.srtv, ri, db_->head.mtag));
        KIV_SLOT m = 0;
        KIV_RETCODE rc = joinindex_boundary(ri, KIV_FORWARD, owner, &m, &jc, err(), dbi());
        while (rc == sOKAY && out.size() < 1000) {
            out.push_back(m);
            rc = joinindex_adjacent(ri, KIV_FORWARD, owner, m, &m, &jc, err(), dbi());
        }
        EXPECT_EQ(sNOTFOUND, rc);
        srtv_destroy(jc.srtv);
        return out;
    }
    KIV_SLOT ownerOf(KIV_SLOT member) {
        KIV_SLOT o = 99999;
        EXPECT_EQ(sOKAY, getOwnerOfSet(ref(), member, &o, err(), dbi()));
        return o;
    }

    // Inserts a row of tbl with the columns given, integers and other values
    // (the others NULL); its slot.
    KIV_SLOT add(const char *tbl, std::vector<std::pair<const char *, int32_t>> cols,
                 std::vector<std::pair<const char *, KIV_VALUE>> values = {}) {
        KIV_ROW_VALUE rv = nullptr;
        EXPECT_EQ(sOKAY, rv_create(&rv, table(tbl), db_->head.mtag));
        if (rv == nullptr) return 0;
        for (KIV_COL_INDEX c = 0; c < rv->num_values; ++c)
            rv->values[c].value = null(sch_col_data_type(rv->values[c].ci));
        for (const auto &[name, v] : cols) set(rv, name, i32(v));
        for (const auto &[name, v] : values) set(rv, name, v);
        KIV_SLOT s = 0;
        EXPECT_EQ(sOKAY, insert(rv, &s)) << tbl;
        return s;
    }
    // The owner of member through tbl's first reference.
    KIV_SLOT ownerIn(const char *tbl, KIV_SLOT member) {
        KIV_SLOT o = 99999;
        EXPECT_EQ(sOKAY, getOwnerOfSet(refOf(tbl), member, &o, err(), dbi()));
        return o;
    }
    // Which slots of tbl hold live rows, as "1 3".
    std::string liveRows(const char *tbl) {
        std::string out;
        const KIV_SLOT end = next(tbl);
        for (KIV_SLOT s = 1; s < end; ++s) {
            if (live(s, tbl)) out += (out.empty() ? "" : " ") + std::to_string(s);
        }
        return out;
    }

    InsertState state() {
        InsertState s;
        s.total = total();
        s.next = next();
        for (const char *k : {"b", "h", "a", "r"}) s.keys.push_back(entries(key(k)));
        for (KIV_SLOT o = 1; o <= 3; ++o) s.members.push_back(memberList(o));
        BLOB_CHECK_INFO info{};
        EXPECT_EQ(sOKAY, blob_check(col("doc", "it"), err(), dbi(), &info));
        s.chunks = info.entries;
        return s;
    }
    // Every index's and the blob column's whole-structure checker; the
    // entries of each index agree with the row total.
    void checkAll() {
        const uint64_t rows = total();
        EXPECT_EQ(rows, checkIndex(key("b")));
        EXPECT_EQ(rows, checkIndex(key("h")));
        EXPECT_EQ(rows, checkIndex(key("a")));
        EXPECT_EQ(rows, checkIndex(key("r")));
        EXPECT_EQ(sOKAY, blob_check(col("doc", "it"), err(), dbi(), nullptr));
    }

    // What a reader of the tables sees (World): every live row as "tbl
    // slot: col=value ...", the content of its large objects, the entries
    // of every index of the tables and the members of every owner row of
    // their references.
    World world(std::vector<const char *> tables) {
        World w;
        for (const char *tbl : tables) {
            SCH_TBL_INFO_C ti = table(tbl);
            const KIV_SLOT end = next(tbl);
            for (KIV_SLOT s = 1; s < end; ++s) {
                if (!live(s, tbl)) continue;
                std::string r = std::string(tbl) + " " + std::to_string(s) + ":";
                for (SCH_COL_INFO_C ci = sch_iterate_cols_active(ti, nullptr, KIV_FORWARD); ci != nullptr;
                     ci = sch_iterate_cols_active(ti, ci, KIV_FORWARD)) {
                    r += std::string(" ") + sch_col_name(ci) + "=" + column(s, sch_col_name(ci), tbl);
                    if (sch_col_is_lob(ci)) r += "[" + blob(s, sch_col_name(ci), tbl) + "]";
                }
                w.rows.push_back(r);
            }
            for (SCH_KEY_INFO_C ki = sch_iterate_keys_active(ti, nullptr, KIV_FORWARD); ki != nullptr;
                 ki = sch_iterate_keys_active(ti, ki, KIV_FORWARD)) {
                if (sch_key_method(ki) != KIV_KEY_METHOD_ROWID) w.keys.push_back(entries(ki));
            }
            for (SCH_REF_INFO_C ri = sch_iterate_refs(ti, nullptr, KIV_FORWARD); ri != nullptr;
                 ri = sch_iterate_refs(ti, ri, KIV_FORWARD)) {
                const char *owner = sch_tbl_name(sch_ref_owner(ri));
                for (KIV_SLOT o = 1; o < next(owner); ++o) w.members.push_back(memberList(o, ri));
            }
        }
        return w;
    }

    std::deque<std::array<double, 4>> boxes_;

  public:
    // Adds trigger number (named name) of the timing and event to table
    // tbl, its columns each a column name (NULL: one the table lacks) read
    // as old, new or both.
    void addTrigger(const char *name, uint16_t number, KIV_TRIG_TIMING timing, KIV_TRIG_EVENT event,
                    std::vector<std::pair<const char *, KIV_TRIG_COL_REF>> cols, const char *tbl = "it") {
        SCH_TRIG_INFO t = nullptr;
        ASSERT_EQ(sOKAY, sch_trig_allocate(name, number, number, &t, db_->head.mtag));
        sch_trig_set_timing(t, timing);
        sch_trig_set_event(t, event);
        if (!cols.empty()) {
            ASSERT_EQ(sOKAY, sch_trig_alloc_colrefs(t, static_cast<uint16_t>(cols.size()), db_->head.mtag));
        }
        for (uint16_t i = 0; i < cols.size(); ++i) {
            SCH_TRIG_COL_INFO tc = &t->colrefs[i];
            sch_trigcol_set_ndx(tc, i);
            sch_trigcol_set_colid(tc, cols[i].first != nullptr ? sch_col_ndx(col(cols[i].first, tbl)) : 500);
            sch_trigcol_set_ref(tc, cols[i].second);
        }
        ASSERT_EQ(sOKAY, sch_trig_create(const_cast<SCH_TBL_INFO>(table(tbl)), t));
    }
};

// Stands in for the SQL engine's trigger runner: records each call with the
// values its trigger's columns point at, runs an optional action, and
// answers a chosen code.
struct TriggerLog {
    SCH_TBL_INFO_C ti = nullptr;
    std::vector<std::string> calls;
    std::function<void(uint16_t)> action;
    uint16_t failing = 0;
    KIV_RETCODE answer = sOKAY;

    static KIV_RETCODE fire(void *ctx, uint16_t trigger, PSP_MEMTAG tag) {
        auto *log = static_cast<TriggerLog *>(ctx);
        std::string seen = std::to_string(trigger);
        for (SCH_TRIG_INFO_C t = sch_tbl_triggers(log->ti); t != nullptr; t = t->next) {
            if (sch_trig_sqltrig(t) != trigger) continue;
            for (uint16_t i = 0; i < sch_trig_num_colrefs(t); ++i) {
                const KIV_VALUE *v = sch_trigcol_val(sch_trig_colref(t, i));
                seen += " " + (v == nullptr ? std::string("unbound") : valueText(*v));
            }
        }
        if (tag == nullptr) seen += " no tag";
        log->calls.push_back(seen);
        if (log->action) log->action(trigger);
        return trigger == log->failing ? log->answer : sOKAY;
    }
};

} // namespace kivtest

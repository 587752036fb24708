// core_tables.h - the core's side of the row benchmarks: a database handle
// (CoreDb) in a scratch directory whose schema is a DDL script (bench_ddl.h),
// with every table, key and reference drawer set up in a transaction of its
// own, closed and opened again for cold reads; row values filled entry by
// entry or from a stored row; rows found through a key of one INT64 column;
// and what the checks after a pass read: row totals, a stored row's columns
// and owner link, and the entries of a B-tree key or of a reference's join
// index through their whole-structure checkers.
//
// The caller starts the transactions (startUpdate, startRead) around the
// calls, as the row engine asks: the row engine's calls, the lookups and
// the reads need one, the checkers a read one at least.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_check.h"
#include "bench_ddl.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "core/index/index.h"
#include "core/item/item.h"
#include "core/key/key.h"
#include "kivrowid.h"
#include "core/ref/ref_links.h"
#include "core/row/row_engine.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace kivbench {

inline KIV_VALUE int64Value(int64_t v) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_INT64;
    x.vt.i64v = v;
    return x;
}

// A NULL of the type.
inline KIV_VALUE nullValue(KIV_TYPE type) {
    KIV_VALUE x{};
    x.status = vsNULL;
    x.type = type;
    return x;
}

// A character value over bytes bytes of text (the terminator counted) that
// outlive it.
inline KIV_VALUE charValue(const char *text, size_t bytes) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_CHAR;
    x.len = bytes;
    x.vt.cv = const_cast<char *>(text);
    return x;
}

class CoreTables {
  public:
    // The handle on the script's catalog with the server's options (its
    // storage and durability) and an item cache of cacheObjects objects.
    CoreTables(const char *ddl, uint32_t cacheObjects, const char *options)
        : catalog_(catalogFromDdl(ddl)), db_(dir_.path(), catalog_.c_str(), options) {
        db_.setCacheSize(cacheObjects);
        db_.open();
        findTables();
        SCH_INFO_C sch = dbi()->sch;
        const KIV_TRANS tr = startUpdate(tables_);
        for (SCH_TBL_INFO_C ti : tables_) {
            benchCheck(dbiInitializeDrawer(dbi(), sch_drawer(sch, sch_tbl_drawer(ti))), "table drawer");
            for (KIV_KEY_INDEX k = 0; k < sch_tbl_num_keys(ti); ++k) {
                SCH_KEY_INFO_C ki = sch_get_key_by_index(ti, k);
                const KIV_KEY_METHOD m = sch_key_method(ki);
                if (m == KIV_KEY_METHOD_BTREE || m == KIV_KEY_METHOD_HASH || m == KIV_KEY_METHOD_RTREE)
                    benchCheck(dbiInitializeDrawer(dbi(), sch_key_drawer(ki)), "key drawer");
            }
            for (SCH_REF_INFO_C ri = sch_iterate_refs(ti, nullptr, KIV_FORWARD); ri != nullptr;
                 ri = sch_iterate_refs(ti, ri, KIV_FORWARD))
                benchCheck(dbiInitializeDrawer(dbi(), sch_ref_drawer(ri)), "reference drawer");
        }
        benchCheck(transEnd(tr), "transEnd");
    }
    CoreTables(const CoreTables &) = delete;
    CoreTables &operator=(const CoreTables &) = delete;

    // The handle closed and opened again, between run while it is closed
    // (the files unused): a handle with empty caches on a database the
    // server opened again. The schema is read again, so every schema
    // pointer taken before is stale, and so is every cursor and value made
    // in the handle's tag.
    void reopen(const std::function<void()> &between) {
        db_.close();
        between();
        db_.open();
        findTables();
    }
    // The directory of the database's files.
    const std::string &dir() const { return dir_.path(); }

    KIV_DB db() const { return db_.db(); }
    DB_INSTANCE *dbi() const { return db_.dbi(); }
    KIV_ERR err() const { return db_.err(); }
    PSP_MEMTAG tag() const { return db_.db()->head.mtag; }

    SCH_TBL_INFO_C table(const char *name) const {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(dbi()->sch, name, nullptr);
        benchCheck(ti != nullptr ? sOKAY : eNOTFOUND, name);
        return ti;
    }
    static SCH_COL_INFO_C column(SCH_TBL_INFO_C ti, const char *name) {
        SCH_COL_INFO_C ci = sch_find_col_by_name(ti, name);
        benchCheck(ci != nullptr ? sOKAY : eNOTFOUND, name);
        return ci;
    }
    // The B-tree key whose first element is the column.
    static SCH_KEY_INFO_C btreeKeyOn(SCH_TBL_INFO_C ti, const char *name) {
        SCH_COL_INFO_C ci = column(ti, name);
        for (KIV_KEY_INDEX k = 0; k < sch_tbl_num_keys(ti); ++k) {
            SCH_KEY_INFO_C ki = sch_get_key_by_index(ti, k);
            if (sch_key_method(ki) == KIV_KEY_METHOD_BTREE && sch_elem_col(sch_key_elem_c(ki, 0)) == ci) return ki;
        }
        benchCheck(eNOTFOUND, name);
        return nullptr;
    }
    // The reference whose referencing column this is.
    static SCH_REF_INFO_C referenceOf(SCH_TBL_INFO_C ti, const char *name) {
        SCH_REF_INFO_C ri = sch_col_ref(column(ti, name));
        benchCheck(ri != nullptr ? sOKAY : eNOTFOUND, name);
        return ri;
    }

    // An update transaction write-locking the tables; a read transaction
    // read-locking them.
    KIV_TRANS startUpdate(const std::vector<SCH_TBL_INFO_C> &tables) const {
        const std::vector<KIV_TABLE_ID> ids = idsOf(tables);
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartUpdate(db(), ids.data(), static_cast<uint32_t>(ids.size()), KIV_LOCK_NONE, 0, &tr),
                   "dbStartUpdate");
        return tr;
    }
    KIV_TRANS startRead(const std::vector<SCH_TBL_INFO_C> &tables) const {
        const std::vector<KIV_TABLE_ID> ids = idsOf(tables);
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartRead(db(), ids.data(), static_cast<uint32_t>(ids.size()), KIV_FALSE, &tr), "dbStartRead");
        return tr;
    }

    uint64_t rowTotal(SCH_TBL_INFO_C ti) const {
        uint64_t total = 0;
        benchCheck(dbGetTableRowCount(db(), ti, &total, err()), "dbGetTableRowCount");
        return total;
    }
    // The entries of a B-tree key, checked whole (btree_check).
    uint64_t keyEntries(SCH_KEY_INFO_C ki) const {
        B_TREE_CHECK_INFO bi{};
        benchCheck(btree_check(&index_btree_fcns, keyInstance(currency(ki), 0), err(), &bi), "btree_check");
        return bi.entries;
    }
    // The links held in a reference's join index, checked whole.
    uint64_t joinEntries(SCH_REF_INFO_C ri) const {
        JOIN_INFO info{ri, dbi()};
        B_TREE_CHECK_INFO bi{};
        benchCheck(btree_check(&join_btree_fcns, &info, err(), &bi), "btree_check join");
        return bi.entries;
    }
    // create_row of rv in the drawer's next slot, through the handle's
    // currencies; the new row's slot.
    KIV_SLOT createRow(SCH_TBL_INFO_C ti, KIV_ROW_VALUE rv) const {
        KIV_SLOT slot = 0;
        benchCheck(
            create_row(ti, rv, 0, &slot, KIV_FALSE, db()->btKeyInfo, db()->btJoinInfo, db()->btBlobInfo, err(), dbi()),
            "create_row");
        return slot;
    }
    // update_row of the row at slot with a whole new row, through the
    // handle's currencies, no cursor or scanning currency.
    void updateRow(SCH_TBL_INFO_C ti, KIV_SLOT slot, KIV_ROW_VALUE rv) const {
        benchCheck(update_row(nullptr, ti, slot, rv, nullptr, db()->btKeyInfo, db()->btJoinInfo, db()->btBlobInfo,
                              nullptr, err(), dbi()),
                   "update_row");
    }
    // The handle's currency of a key (made on first use).
    KEY_CURR *currency(SCH_KEY_INFO_C ki) const {
        KEY_CURR *kc = nullptr;
        benchCheck(getKeyCurr(db()->btKeyInfo, ki, db(), tag(), &kc), "getKeyCurr");
        return kc;
    }

    // One stored row read: its columns and owner links, while it is held.
    class Row {
      public:
        Row(const CoreTables &t, SCH_TBL_INFO_C ti, KIV_SLOT slot) {
            KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
            benchCheck(dio_get_row(ti, slot, PGHOLD_R, &row_, &h_, &st, t.err(), t.dbi()), "dio_get_row");
            live_ = (st & KIV_DB_OBJ_CONTENT) != 0 && (st & KIV_DB_OBJ_DELETED) == 0;
        }
        ~Row() { dio_release(h_); }
        Row(const Row &) = delete;
        Row &operator=(const Row &) = delete;

        bool live() const { return live_; }
        // The column's value (NULL: nullopt) of an INT64 column.
        std::optional<int64_t> int64(SCH_COL_INFO_C ci) const {
            const KIV_VALUE v = value(ci);
            benchCheck(v.status == vsNULL || v.type == KIV_INT64 ? sOKAY : eTYPEMISMATCH, "int64 column");
            return v.status == vsNULL ? std::nullopt : std::optional<int64_t>(v.vt.i64v);
        }
        // A character column's bytes as stored (the whole field), valid
        // while the row is held.
        std::string_view chars(SCH_COL_INFO_C ci) const {
            const KIV_VALUE v = value(ci);
            benchCheck(v.status == vsOKAY && v.type == KIV_CHAR ? sOKAY : eTYPEMISMATCH, "char column");
            return {v.vt.cv, v.len};
        }
        // A character column's text, up to its terminator.
        std::string text(SCH_COL_INFO_C ci) const {
            const std::string_view s = chars(ci);
            return std::string(s.substr(0, s.find('\0')));
        }
        KIV_SLOT owner(SCH_REF_INFO_C ri) const {
            KIV_SLOT o = 0;
            benchCheck(row_get_join_owner(row_, ri, &o), "row_get_join_owner");
            return o;
        }

      private:
        KIV_VALUE value(SCH_COL_INFO_C ci) const {
            benchCheck(live_ ? sOKAY : eDELETED, "live row");
            KIV_VALUE v{};
            benchCheck(row_get_column(row_, ci, &v), "row_get_column");
            return v;
        }
        KIV_ROW *row_ = nullptr;
        ITEMHNDL h_ = nullptr;
        bool live_ = false;
    };

  private:
    void findTables() {
        tables_.clear();
        SCH_INFO_C sch = dbi()->sch;
        for (KIV_TBL_INDEX i = 1; i <= sch_max_table(sch); ++i) {
            SCH_TBL_INFO_C ti = sch_table(sch, i);
            if (ti != nullptr) tables_.push_back(ti);
        }
        benchCheck(tables_.empty() ? eNOTFOUND : sOKAY, "tables of the script");
    }
    static std::vector<KIV_TABLE_ID> idsOf(const std::vector<SCH_TBL_INFO_C> &tables) {
        std::vector<KIV_TABLE_ID> ids;
        for (SCH_TBL_INFO_C ti : tables) ids.push_back(sch_tbl_constant(ti));
        return ids;
    }

    ScratchDir dir_;
    std::string catalog_;
    CoreDb db_;
    std::vector<SCH_TBL_INFO_C> tables_;
};

// A row value of one table, filled in one of two ways: entry by entry by
// the caller (set: the payloads stay the caller's, a character entry
// pointing into its bytes, so they are let go, not freed), or as a whole
// new row for update_row (refill: the stored row's values with the changed
// columns in place of theirs, copied into the row value's tag by rv_update,
// which frees the previous copies).
class CoreRowValue {
  public:
    CoreRowValue(const CoreTables &t, SCH_TBL_INFO_C ti) : t_(t), ti_(ti) {
        benchCheck(rv_create(&rv_, ti, t.tag()), "rv_create");
    }
    ~CoreRowValue() {
        letGo();
        rv_destroy(rv_);
    }
    CoreRowValue(const CoreRowValue &) = delete;
    CoreRowValue &operator=(const CoreRowValue &) = delete;

    KIV_ROW_VALUE rv() const { return rv_; }
    // The entry of a column, by index into the row value (entry()).
    KIV_COL_INDEX entry(SCH_COL_INFO_C ci) const {
        KIV_COL_VALUE *cv = rv_find_col(rv_, ci);
        benchCheck(cv != nullptr ? sOKAY : eNOTFOUND, sch_col_name(ci));
        return static_cast<KIV_COL_INDEX>(cv - rv_->values);
    }
    void set(KIV_COL_INDEX entry, const KIV_VALUE &v) {
        if (owned_) {
            rv_release(rv_);
            owned_ = false;
        }
        rv_->values[entry].value = v;
    }
    // The live row at slot (read hold, given back) with count changed
    // columns.
    void refill(KIV_SLOT slot, const KIV_COLUMN_VALUE *changed, uint32_t count) {
        letGo();
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        benchCheck(dio_get_row(ti_, slot, PGHOLD_R, &row, &h, &st, t_.err(), t_.dbi()), "dio_get_row");
        const bool live = (st & KIV_DB_OBJ_CONTENT) != 0 && (st & KIV_DB_OBJ_DELETED) == 0;
        const KIV_RETCODE rc = live ? rv_update(rv_, row, changed, count) : eDELETED;
        dio_release(h);
        benchCheck(rc, "rv_update");
        owned_ = true;
    }

  private:
    // Entries set by the caller are not the row value's to free.
    void letGo() {
        if (owned_) return;
        for (KIV_COL_INDEX c = 0; c < rv_->num_values; ++c) rv_->values[c].value = KIV_VALUE{};
    }

    const CoreTables &t_;
    SCH_TBL_INFO_C ti_;
    KIV_ROW_VALUE rv_ = nullptr;
    bool owned_ = false;
};

// Rows found through a key of one INT64 column, by the handle's currency of
// the key: the first row of a value, and the number of rows of a value.
class KeyFinder {
  public:
    KeyFinder(const CoreTables &t, SCH_KEY_INFO_C ki)
        : t_(t), ci_(sch_elem_col(sch_key_elem_c(ki, 0))), kc_(t.currency(ki)) {
        benchCheck(sv_create(&sv_, ki, t.tag()), "sv_create");
    }
    ~KeyFinder() { sv_destroy(sv_); }
    KeyFinder(const KeyFinder &) = delete;
    KeyFinder &operator=(const KeyFinder &) = delete;

    // The slot of the first row of the value (nullopt: NULL); 0 for none.
    KIV_SLOT first(std::optional<int64_t> value) {
        set(value);
        KIV_ROWID_T rid = 0;
        const KIV_RETCODE rc = key_find(kc_, KIV_FORWARD, sv_, &rid, t_.err(), t_.db());
        if (rc == sNOTFOUND) return 0;
        benchCheck(rc, "key_find");
        return kiv_rowidDecode(rid, nullptr);
    }
    // The number of rows of the value: its first, then steps up to it.
    uint64_t count(std::optional<int64_t> value) {
        if (first(value) == 0) return 0;
        uint64_t n = 1;
        KIV_ROWID_T rid = 0;
        KIV_RETCODE rc = sOKAY;
        while ((rc = key_nextprev(kc_, KIV_FORWARD, sv_, &rid, t_.err(), t_.db())) == sOKAY) ++n;
        benchCheck(rc == sNOTFOUND ? sOKAY : rc, "key_nextprev");
        return n;
    }

  private:
    void set(std::optional<int64_t> value) {
        const KIV_VALUE v = value ? int64Value(*value) : nullValue(KIV_INT64);
        benchCheck(sv_update_col(sv_, ci_, &v), "sv_update_col");
    }
    const CoreTables &t_;
    SCH_COL_INFO_C ci_;
    KEY_CURR *kc_;
    KIV_SEARCH_VAL sv_ = nullptr;
};

} // namespace kivbench

// sql_core_rows.h - rows of the table t (id INTEGER PRIMARY KEY, name
// VARCHAR(40)) written and read through the core interface on a database
// handle that an SQL connection opened (or any handle of that catalog), for
// the SQL library's tests of what a connection gives its databases. Each
// change runs in an update transaction of its own that locks every table;
// reads in a read transaction.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "kivdb.h"
#include "kivtrans.h"
#include "kivvalue.h"

namespace kivtest::sqlrows {

inline constexpr char kRowsDdl[] = "create table t (id integer primary key, name varchar(40))";

inline KIV_TABLE_ID tableId(KIV_DB db) {
    SCH_TBL_INFO_C ti = db->sch != nullptr ? sch_find_table_by_name(db->sch, "t", nullptr) : nullptr;
    EXPECT_NE(nullptr, ti);
    return ti != nullptr ? sch_tbl_constant(ti) : 0;
}

inline KIV_COLUMN_ID colId(KIV_DB db, const char *name) {
    SCH_TBL_INFO_C ti = db->sch != nullptr ? sch_find_table_by_name(db->sch, "t", nullptr) : nullptr;
    SCH_COL_INFO_C ci = ti != nullptr ? sch_find_col_by_name(ti, name) : nullptr;
    EXPECT_NE(nullptr, ci) << name;
    return ci != nullptr ? sch_col_constant(ci) : 0;
}

// The code of a row change made in an update transaction of its own
// (rolled back when the change failed).
template <class Change>
KIV_RETCODE inUpdate(KIV_DB db, Change change) {
    KIV_TRANS t = nullptr;
    KIV_RETCODE rc = kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t);
    if (rc != sOKAY) return rc;
    rc = change();
    const KIV_RETCODE end = rc == sOKAY ? kiv_transEnd(t) : kiv_transEndRollback(t);
    return rc != sOKAY ? rc : end;
}

inline KIV_RETCODE insertRow(KIV_DB db, int32_t id, const char *name) {
    return inUpdate(db, [&] {
        KIV_COLUMN_VALUE v[2]{};
        v[0].columnId = colId(db, "id");
        kiv_valueSetInt32(&v[0].value, id);
        v[1].columnId = colId(db, "name");
        const KIV_RETCODE rc = kiv_valueSetString(&v[1].value, name);
        return rc != sOKAY ? rc : kiv_dbInsertRowByValue(db, tableId(db), v, 2, nullptr);
    });
}

// Runs fn on a cursor standing on the row with that id (sNOTFOUND: none).
template <class Fn>
KIV_RETCODE onRow(KIV_DB db, int32_t id, Fn fn) {
    return inUpdate(db, [&] {
        KIV_CURSOR c = nullptr;
        KIV_RETCODE rc = kiv_dbGetRows(db, tableId(db), &c);
        if (rc != sOKAY) return rc;
        for (rc = kiv_cursorMoveToFirst(c); rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            KIV_VALUE v{};
            rc = kiv_cursorReadColumnIntoValue(c, colId(db, "id"), 0, &v);
            if (rc != sOKAY || v.vt.i32v == id) break;
        }
        if (rc == sOKAY) rc = fn(c);
        const KIV_RETCODE freed = kiv_cursorFree(c);
        return rc != sOKAY ? rc : freed;
    });
}

inline KIV_RETCODE renameRow(KIV_DB db, int32_t id, const char *name) {
    return onRow(db, id, [&](KIV_CURSOR c) {
        KIV_VALUE v{};
        const KIV_RETCODE rc = kiv_valueSetString(&v, name);
        return rc != sOKAY ? rc : kiv_cursorUpdateColumnByValue(c, colId(db, "name"), &v);
    });
}

inline KIV_RETCODE deleteRow(KIV_DB db, int32_t id) {
    return onRow(db, id, [](KIV_CURSOR c) { return kiv_cursorDeleteRow(c); });
}

// Every row as "id name", in table order.
inline std::vector<std::string> rows(KIV_DB db) {
    std::vector<std::string> out;
    KIV_TRANS t = nullptr;
    EXPECT_EQ(sOKAY, kiv_dbStartRead(db, KIV_LOCK_ALL, 0, &t));
    if (t == nullptr) return out;
    KIV_CURSOR c = nullptr;
    EXPECT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db), &c));
    for (KIV_RETCODE rc = c != nullptr ? kiv_cursorMoveToFirst(c) : eINVCURSORID; rc == sOKAY;
         rc = kiv_cursorMoveToNext(c)) {
        KIV_VALUE id{}, name{};
        EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(c, colId(db, "id"), 0, &id));
        EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(c, colId(db, "name"), SIZE_MAX, &name));
        out.push_back(std::to_string(id.vt.i32v) + " " + (name.vt.cv != nullptr ? name.vt.cv : "?"));
    }
    if (c != nullptr) {
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    }
    EXPECT_EQ(sOKAY, kiv_transEnd(t));
    return out;
}

} // namespace kivtest::sqlrows

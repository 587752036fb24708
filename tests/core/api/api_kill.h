// api_kill.h - what the kill test of the public interface and its
// inserting process (api_kill_peer.cpp) agree on: the catalog, what
// transaction k inserts, and how either side opens the database through the
// public calls on an embedded file server of its own.
//
// Transaction k inserts one row of table owner (id k, unique B-tree key, a
// CLOB note derived from k) and kMembers rows of table part, its members
// (mid k*kMembers+i, unique B-tree key, linked to owner k through the
// foreign-key column oid, a CLOB body derived from k and i). So a reader after any kill can tell for each k
// whether all of it is there: the owner, each member under it and each
// CLOB byte for byte.
#pragma once

#include <cstdint>
#include <string>

#include "core/db/db.h"
#include "kivcursor.h"
#include "kivdb.h"
#include "kivtfs.h"
#include "kivtrans.h"
#include "psp/psp_retcode.h"

namespace apikill {

inline const char *const kDdl = "CREATE TABLE owner (id INT64 PRIMARY KEY, note CLOB);\n"
                                "CREATE TABLE part (mid INT64, oid INT64 REFERENCES owner ORDER BY (mid), body CLOB,\n"
                                "  UNIQUE (mid));\n";

inline const char *const kDbName = "killapi";

constexpr int64_t kMembers = 3;

inline int64_t memberKey(int64_t k, int64_t i) { return k * kMembers + i; }

// The CLOB of owner k (i -1) or of member i of k: a header naming both, then
// letters that shift with k and i, of a length that varies from a few bytes
// to several blob chunks.
inline std::string clobText(int64_t k, int64_t i) {
    std::string s = "k" + std::to_string(k) + "i" + std::to_string(i) + ":";
    const auto len = static_cast<size_t>((k * 7919 + (i + 1) * 104729) % 9000);
    for (size_t j = 0; j < len; ++j) s += static_cast<char>('a' + (static_cast<size_t>(k + i) + j * 3) % 26);
    return s;
}

// The identifiers of the catalog's tables, columns, keys and reference,
// taken from the open handle's schema (the interface has no lookup by
// name); ok() false when one is missing.
struct Ids {
    KIV_TABLE_ID owner = 0, member = 0;
    KIV_COLUMN_ID id = 0, note = 0, mid = 0, oid = 0, body = 0;
    KIV_KEY_ID ownerKey = 0, memberKey = 0;
    KIV_REF_ID ref = 0;
    bool ok() const { return owner != 0 && member != 0 && ownerKey != 0 && memberKey != 0 && ref != 0; }

    explicit Ids(KIV_DB db) {
        SCH_TBL_INFO_C o = db->sch != nullptr ? sch_find_table_by_name(db->sch, "owner", nullptr) : nullptr;
        SCH_TBL_INFO_C m = db->sch != nullptr ? sch_find_table_by_name(db->sch, "part", nullptr) : nullptr;
        if (o == nullptr || m == nullptr) return;
        auto colOf = [](SCH_TBL_INFO_C t, const char *name, KIV_COLUMN_ID *out) {
            SCH_COL_INFO_C ci = sch_find_col_by_name(t, name);
            if (ci != nullptr) *out = sch_col_constant(ci);
            return ci;
        };
        SCH_COL_INFO_C idCol = colOf(o, "id", &id);
        SCH_COL_INFO_C midCol = colOf(m, "mid", &mid);
        SCH_COL_INFO_C oidCol = colOf(m, "oid", &oid);
        if (colOf(o, "note", &note) == nullptr || colOf(m, "body", &body) == nullptr || idCol == nullptr ||
            midCol == nullptr || oidCol == nullptr)
            return;
        ownerKey = keyOn(o, idCol);
        memberKey = keyOn(m, midCol);
        SCH_REF_INFO_C ri = sch_col_ref(oidCol);
        if (ri != nullptr) ref = sch_ref_constant(ri);
        owner = sch_tbl_constant(o);
        member = sch_tbl_constant(m);
    }

  private:
    // The unique B-tree key whose first element is col, 0 when none.
    static KIV_KEY_ID keyOn(SCH_TBL_INFO_C t, SCH_COL_INFO_C col) {
        for (SCH_KEY_INFO_C ki = sch_iterate_keys_active(t, nullptr, KIV_FORWARD); ki != nullptr;
             ki = sch_iterate_keys_active(t, ki, KIV_FORWARD)) {
            if (sch_key_method(ki) == KIV_KEY_METHOD_BTREE && sch_key_type(ki) != KIV_KEY_TYPE_NONUNIQUE &&
                sch_elem_col(sch_key_elem_c(ki, 0)) == col)
                return sch_key_constant(ki);
        }
        return 0;
    }
};

inline KIV_VALUE int64Value(int64_t v) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_INT64;
    x.vt.i64v = v;
    return x;
}

// text must outlive the value.
inline KIV_VALUE clobValue(const std::string &text) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_CLOB;
    x.len = text.size();
    x.vt.pv = text.data();
    return x;
}

// Opens the database on tfs in mode through a new handle, made with the
// catalog when missing, on disk with the durability named; *out the open
// handle (NULL on failure, the handle freed).
inline KIV_RETCODE openDatabase(KIV_TFS tfs, KIV_OPEN_MODE mode, const std::string &durability, KIV_DB *out) {
    *out = nullptr;
    KIV_DB db = nullptr;
    KIV_TRY(kiv_tfsAllocDatabase(tfs, &db));
    KIV_RETCODE rc = kiv_dbSetCatalog(db, kDdl);
    if (rc == sOKAY) rc = kiv_dbSetOptions(db, ("storage=ONDISK;durability=" + durability).c_str());
    if (rc == sOKAY) rc = kiv_dbOpen(db, kDbName, mode);
    if (rc != sOKAY) {
        (void)kiv_dbFree(db); // the open's failure is the one to report
        return rc;
    }
    *out = db;
    return sOKAY;
}

} // namespace apikill

// table_lookup.cpp - resolving names on a connection: a database name to
// its entry in the table of open databases (by URI as given first, then
// by name, both case-insensitive), and a possibly qualified table name to
// an entry and a table of its schema. Unqualified tables are looked for in
// the user databases, latest first, then in the system catalog.
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "sql/catalog/open_db.h"

namespace {

// The table name in entry odp, or eTABNOTFOUND (a closed slot has none).
KIV_RETCODE tableIn(const OPEN_DB *odp, const char *name, KIV_TBL_INDEX *pTblNdx) {
    // On failure the caller's index is left as it was, which lets findIn try entry after entry
    // with the same output pointer.
    if (odp->hDb == nullptr) return eTABNOTFOUND;
    uint32_t pos = 0;
    SCH_TBL_INFO_C tbl = sch_find_table_by_name(odp->hDb->sch, name, &pos);
    if (tbl == nullptr) return eTABNOTFOUND;
    *pTblNdx = sch_tbl_index(tbl);
    return sOKAY;
}

// With a qualifier only the named entry is searched, and a table missing there is not looked for
// elsewhere. *pDbno is written only once the table has been found.
KIV_RETCODE findIn(KIV_SQL hdbc, const char *qual, const char *id, ZSQL_DBID *pDbno, KIV_TBL_INDEX *pTblNdx) {
    if (qual != nullptr) {
        ZSQL_DBID dbno = 0;
        KIV_TRY(catGetOpenDbNumber(hdbc, qual, &dbno));
        KIV_TRY(tableIn(&hdbc->dbs[dbno], id, pTblNdx));
        *pDbno = dbno;
        return sOKAY;
    }
    // The test comes before the decrement, so the unsigned index ends at 0 without wrapping inside
    // the body: with nodbs 3 it visits 2, 1, 0. The latest entry therefore wins when several hold
    // a table of that name.
    for (uint16_t i = hdbc->nodbs; i-- > 0;) {
        if (tableIn(&hdbc->dbs[i], id, pTblNdx) == sOKAY) {
            *pDbno = i;
            return sOKAY;
        }
    }
    // Entry 0 is the system catalog, so fewer than two entries means no user database is there,
    // and that is reported instead of a missing table.
    return hdbc->nodbs < 2 ? eDBNOTOPEN : eTABNOTFOUND;
}

} // namespace

// A null on either side counts as no match, so entries without a URI or name are passed over.
KIV_RETCODE compareDbNames(const OPEN_DB *odp, const char *name, bool bySpec) {
    const char *mine = bySpec ? odp->dbnSpec : odp->name;
    return mine != nullptr && name != nullptr && strcasecmp(mine, name) == 0 ? sOKAY : sNOTFOUND;
}

KIV_RETCODE catGetOpenDbNumber(KIV_SQL hdbc, const char *name, ZSQL_DBID *pDbno) {
    KIV_ASSERT(hdbc != nullptr);
    // Two full passes: a URI match in entry 3 wins over a name match in entry 1.
    for (const bool bySpec : {true, false}) {
        for (uint16_t i = 0; i < hdbc->nodbs; ++i) {
            KIV_ASSERT(hdbc->dbs[i].dbno == i);
            if (compareDbNames(&hdbc->dbs[i], name, bySpec) == sOKAY) {
                // A null pDbno only asks whether the database is known.
                if (pDbno != nullptr) *pDbno = i;
                return sOKAY;
            }
        }
    }
    return eDBNOTOPEN;
}

// Without a name the last entry is taken, even if that is entry 0.
KIV_RETCODE catGetOpenDbEntryByName(KIV_SQL hdbc, const char *name, OPEN_DB **pOdp) {
    KIV_ASSERT(hdbc != nullptr && pOdp != nullptr);
    *pOdp = nullptr;
    ZSQL_DBID dbno = 0;
    if (name == nullptr || name[0] == '\0') {
        if (hdbc->nodbs == 0) return eDBNOTOPEN;
        dbno = static_cast<ZSQL_DBID>(hdbc->nodbs - 1);
    } else {
        KIV_TRY(catGetOpenDbNumber(hdbc, name, &dbno));
    }
    *pOdp = &hdbc->dbs[dbno];
    // With eNODB *pOdp still points at the closed entry; only the earlier returns leave it null.
    return (*pOdp)->hDb == nullptr ? eNODB : sOKAY;
}

KIV_RETCODE catGetLastOpenDbEntry(KIV_SQL hdbc, OPEN_DB **pOdp) {
    KIV_ASSERT(hdbc != nullptr && pOdp != nullptr);
    // Stops before entry 0: with nodbs 3 it tries 2, then 1. Closed slots are skipped.
    for (uint16_t i = hdbc->nodbs; i-- > 1;) {
        if (hdbc->dbs[i].hDb != nullptr) {
            *pOdp = &hdbc->dbs[i];
            return sOKAY;
        }
    }
    *pOdp = nullptr;
    return eDBNOTOPEN;
}

KIV_RETCODE catOpenAndGetDbNumber(KIV_SQL hdbc, const char *name, ZSQL_DBID *pDbno) {
    const KIV_RETCODE rc = catGetOpenDbNumber(hdbc, name, pDbno);
    // Only an unknown name goes on to the open; a match returns its number at once.
    if (rc != eDBNOTOPEN) return rc;
    ZSQL_DBID dbno = 0;
    KIV_TRY(catOpenDatabase(hdbc, name, hdbc->opts.defaultOpenMode, &dbno));
    if (pDbno != nullptr) *pDbno = dbno;
    return sOKAY;
}

// On failure *pOdp is left unchanged, not cleared.
KIV_RETCODE catOpenAndGetDbEntry(KIV_SQL hdbc, const char *name, OPEN_DB **pOdp) {
    ZSQL_DBID dbno = 0;
    KIV_TRY(catOpenAndGetDbNumber(hdbc, name, &dbno));
    *pOdp = &hdbc->dbs[dbno];
    return sOKAY;
}

KIV_RETCODE catFindTable(KIV_STMT hstmt, KIV_SQL hdbc, const QUAL_ID *qid, ZSQL_DBID *pDbno, KIV_TBL_INDEX *pTblNdx) {
    (void)hstmt; // the compiler's statement; errors are reported by the caller
    KIV_ASSERT(hdbc != nullptr && qid != nullptr && qid->id != nullptr && pDbno != nullptr && pTblNdx != nullptr);
    return findIn(hdbc, qid->qual, qid->id, pDbno, pTblNdx);
}

// Splits the text at its first dot, so "a.b.c" means table "b.c" in database "a". Without a dot
// only the last entry is searched, unlike in catFindTable.
KIV_RETCODE catGetTableInfo(KIV_STMT hstmt, KIV_SQL hdbc, const char *tableSpec, ZSQL_DBID *pDbno,
                            KIV_TBL_INDEX *pTblNdx) {
    (void)hstmt;
    KIV_ASSERT(hdbc != nullptr && tableSpec != nullptr && pDbno != nullptr && pTblNdx != nullptr);
    char qual[ZSQL_QUAL_MAX + 1];
    const char *dot = strchr(tableSpec, '.');
    if (dot == nullptr) {
        if (strlen(tableSpec) > ZSQL_TABLE_NAME_MAX) return eTABNOTFOUND;
        if (hdbc->nodbs == 0) return eDBNOTOPEN;
        const ZSQL_DBID last = static_cast<ZSQL_DBID>(hdbc->nodbs - 1);
        KIV_TRY(tableIn(&hdbc->dbs[last], tableSpec, pTblNdx));
        *pDbno = last;
        return sOKAY;
    }
    const auto qualLen = static_cast<size_t>(dot - tableSpec);
    // Must precede the copy: a qualifier of exactly ZSQL_QUAL_MAX bytes still leaves room for the
    // terminator.
    if (qualLen > ZSQL_QUAL_MAX) return eINVDBNAMESPEC;
    if (strlen(dot + 1) > ZSQL_QUALIFIED_TABLE_MAX) return eTABNOTFOUND;
    memcpy(qual, tableSpec, qualLen);
    qual[qualLen] = '\0';
    return findIn(hdbc, qual, dot + 1, pDbno, pTblNdx);
}

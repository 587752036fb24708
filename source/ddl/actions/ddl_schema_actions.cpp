// ddl_schema_actions.cpp - the DDL actions that create and alter databases,
// tables and columns of the session's schema: database names with the
// session's namespace, CREATE and ALTER DATABASE (a database's catalog file
// tells whether it exists), CREATE and ALTER TABLE, typed columns and
// their display.
//
// As in ddl_constraints.cpp, each routine returns right after a raise.
#include <strings.h>

#include <cstring>

#include "ddl/catfile/cat_file.h"
#include "ddl/actions/ddl_action_util.h"
#include "ddl/actions/ddl_actions.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_file.h"
#include "psp/psp_format.h"
#include "base/types/value.h"

namespace {

using kiv::ddl::failed;
using kiv::ddl::findColumn;
using kiv::ddl::sameName;

constexpr uint32_t kCatalogVersion = 141;
constexpr uint32_t kDatabaseVersion = 1;
// The catalog's table array grows by this many slots at a time. The 16-bit limit check in
// ddlCreateTable is derived from it, so the two change together.
constexpr KIV_TBL_INDEX kTableGrowth = 50;
constexpr KIV_COL_INDEX kColumnGrowth = 20;
// AddDrawer's result is compared with this value; a match means that no drawer was obtained and
// the caller has to stop.
constexpr KIV_DRAWER kNoDrawer = KIV_NO_DRAWER;

// The pointer ddl->cattag itself stays set. Strings that were allocated on the tag must not be
// used after this call.
void emptyCatalogTag(KIV_DDL ddl) {
    if (ddl->cattag != nullptr) psp_freeTagMem(ddl->cattag, KIV_FALSE, __FILE__, __LINE__);
}

// Reads the catalog of the database dbname into the session; the result of
// the read (the session's schema is set only on success).
KIV_RETCODE readCatalog(KIV_DDL ddl, const char *dbname) {
    SCH_INFO sch = nullptr;
    const KIV_RETCODE rc = ddlReadCatalog(ddl, dbname, &sch);
    if (rc != sOKAY) {
        // ddlReadCatalog hands the schema over before it names it, so a failing result can still
        // come with a schema that has to be destroyed here.
        if (sch != nullptr) sch_destroy(sch); // read, but it could not be named
        return rc;
    }
    ddl->sch = sch;
    ddl->ownsSch = KIV_TRUE;
    KIV_ASSERT(ddl->nextTable == 0); // no entry can outlive the schema it was made on
    return sOKAY;
}

} // namespace

extern "C" {

// Without a catalogFile option the lookup goes to catOpenFile by name; with one, that single file
// stands for one database and other names get eNODB. Failures are returned and not raised, so
// callers can probe for existence. On success the caller owns *pSch. It also owns a non-null *pSch
// that comes with an error, which happens when the schema was read but naming it failed.
KIV_RETCODE ddlReadCatalog(KIV_DDL_C ddl, const char *dbname, SCH_INFO *pSch) {
    if (dbname == nullptr || pSch == nullptr) return eINVNULLARG;
    *pSch = nullptr;
    const char *file = ddl->catalogFile;
    if (file == nullptr) return catOpenFile(dbname, ddlUnicode(ddl), ddl->cattag, pSch);
    // Only the file the option names, for the database its base name names.
    const char *slash = strrchr(file, '/');
    const char *base = slash != nullptr ? slash + 1 : file;
    const char *dot = strchr(base, '.');
    // The extension is cut at the last dot: "/data/Sales.cat" gives base "Sales.cat" and baseLen
    // 5, while "a.b.cat" keeps "a.b" with baseLen 3. A base name without a dot counts in full.
    const size_t baseLen = dot != nullptr ? static_cast<size_t>(dot - base) : strlen(base);
    // Directory parts of the database name are ignored in the comparison, so "ns/sales" is matched
    // as "sales".
    const char *dbslash = strrchr(dbname, '/');
    const char *db = dbslash != nullptr ? dbslash + 1 : dbname;
    // The lengths have to be equal because strncasecmp looks at baseLen characters at most:
    // "sales2" would otherwise match a file for "sales". An empty option value matches no
    // database.
    if (*file == 0 || strlen(db) != baseLen || strncasecmp(db, base, baseLen) != 0) return eNODB;
    PSP_FH fh = psp_fileOpen(file, 0, 0);
    if (fh == nullptr) return eNODB;
    SCH_INFO sch = nullptr;
    const KIV_RETCODE rc = sch_read_database_schema(&sch, fh, nullptr, ddlUnicode(ddl));
    // Closing comes before the test of rc, so a failed read releases the handle too.
    psp_fileClose(fh);
    if (rc != sOKAY) return rc;
    *pSch = sch;
    // The schema takes the caller's spelling without its directory part, even where the file name
    // differs in case.
    return sch_set_name(sch, db);
}

// Builds the namespace followed by the name; a null name or "default" in any case selects the
// session's dbname. With namespace "app/" and dbname "main", "sales" gives "app/sales" and
// "DEFAULT" gives "app/main". The result is null when there is neither namespace nor base name, or
// when memory runs out. The text is allocated on ddltag, so callers do not free it one by one.
char *makeDbName(KIV_DDL ddl, const char *name) {
    const bool given = name != nullptr && strcasecmp(name, "default") != 0;
    const char *base = given ? name : ddl->dbname;
    if (ddl->nmspace == nullptr && base == nullptr) return nullptr;
    char *made = psp_makeStrVA(__FILE__, __LINE__, ddl->ddltag, "%s%s", ddl->nmspace != nullptr ? ddl->nmspace : "",
                               base != nullptr ? base : "");
    if (made == nullptr) (void)DDL_RAISE(ddl, eNOMEMORY, nullptr, nullptr); // unwinds inside a statement
    return made;
}

// The new schema is built in a local variable and stored in the session only when complete. As
// nothing is returned, ddlCreateTable tests ddl->sch afterwards to learn whether this worked. A
// null name skips the lookup and gives a schema with an empty name.
void ddlCreateDatabaseEx(KIV_DDL ddl, const char *name, const YYTOKPOS *pos) {
    // A session works on one schema: a second one would be lost.
    if (ddl->sch != nullptr) {
        (void)DDL_RAISE(ddl, eDDL_CRDBACTIVE, ddl->sch->name, pos);
        return;
    }
    const char *dbname = nullptr;
    if (name != nullptr) {
        const char *made = makeDbName(ddl, name);
        if (made == nullptr) {
            (void)DDL_RAISE(ddl, eDDL_NODBNAME, name, pos);
            return;
        }
        // With overwrite_ok set, the catalog is not even looked up.
        if (!ddl->overwrite_ok) {
            SCH_INFO existing = nullptr;
            const KIV_RETCODE rc = ddlReadCatalog(ddl, made, &existing);
            // This does not depend on rc, since a schema can also arrive together with an error.
            if (existing != nullptr) sch_destroy(existing); // only its existence counts
            if (rc == sOKAY) {
                // The name in made was allocated on ddltag, not on cattag, which is why the raise
                // below can still use it.
                emptyCatalogTag(ddl);
                (void)DDL_RAISE(ddl, eDDL_DBEXISTS, made, pos);
                return;
            }
        }
        dbname = ddlStrdup(ddl, ddl->cattag != nullptr ? ddl->cattag : ddl->ddltag, made);
        if (dbname == nullptr) return;
    }

    SCH_INFO sch = nullptr;
    KIV_RETCODE rc = sch_create(&sch);
    // Each step runs only while rc is still sOKAY, so rc ends up holding the first failure.
    if (rc == sOKAY) rc = sch_set_catver(sch, kCatalogVersion);
    if (rc == sOKAY) rc = sch_set_dbver(sch, kDatabaseVersion);
    if (rc == sOKAY) rc = sch_set_name(sch, dbname != nullptr ? dbname : "");
    if (rc == sOKAY && ddl->locale != nullptr) rc = sch_set_locale(sch, ddl->locale);
    if (rc != sOKAY) {
        if (sch != nullptr) sch_destroy(sch);
        // dbname may live on the tag emptied here, so the raise below uses name instead.
        emptyCatalogTag(ddl);
        (void)DDL_RAISE(ddl, rc, name, pos);
        return;
    }
    ddl->sch = sch;
    ddl->ownsSch = KIV_TRUE;
    // ddlCreateTable sets alter_db before it tries to read a database; this takes it back when the
    // database turned out to be new.
    ddl->alter_db = KIV_FALSE;
    // A statement type that is already set stays: an implicit creation from CREATE TABLE remains
    // ddlCRTABLE.
    if (ddl->stype == ddlBENIGN) ddl->stype = ddlCREATEDB;
    KIV_ASSERT(ddl->nextTable == 0 && ddl->curTab == nullptr && ddl->curCol == nullptr);
}

// With no schema loaded, the catalog is read. With one loaded, it must be free of errors and bear
// the same name, and ddlEndEx completes the pending work first. The error count is tested before
// the name, so a session with errors gets eDDL_ERRORS whichever database is named.
void ddlAlterDatabase(KIV_DDL ddl, const char *name, const YYTOKPOS *pos) {
    const char *dbname = makeDbName(ddl, name);
    if (dbname == nullptr) {
        (void)DDL_RAISE(ddl, eDDL_NODBNAME, name, pos);
        return;
    }
    if (ddl->sch == nullptr) {
        if (failed(ddl, readCatalog(ddl, dbname), dbname, pos)) return;
    } else if (ddl->errcount != 0) {
        (void)DDL_RAISE(ddl, eDDL_ERRORS, "can't ALTER database", pos);
        return;
    } else if (!sameName(ddl->sch->name, dbname)) {
        (void)DDL_RAISE(ddl, eDDL_CRDBACTIVE, ddl->sch->name, pos);
        return;
    } else if (failed(ddl, ddlEndEx(ddl, KIV_TRUE, nullptr), dbname, pos)) {
        return;
    }
    // Set only after every check has passed; ddlAlterTable reads this flag to see whether the call
    // succeeded.
    ddl->alter_db = KIV_TRUE;
    ddl->stype = ddlALTERDB;
    KIV_ASSERT(ddl->sch != nullptr && ddl->pFwdRefs == nullptr);
}

// First a schema is found or made, then a slot is reserved, and then the table is created, named
// and given its drawer. Failures after the slot is reserved return without undoing the earlier
// steps.
void ddlCreateTable(KIV_DDL ddl, KIV_TABLE_TYPE tabtype, const char *dbname, const char *name, const YYTOKPOS *pos) {
    if (ddl->stype == ddlBENIGN) ddl->stype = ddlCRTABLE;
    if (dbname != nullptr) {
        ddl->alter_db = KIV_TRUE;
        if (ddl->sch == nullptr) {
            const char *made = makeDbName(ddl, dbname);
            // readCatalog returns its failure without raising it, so a database that cannot be
            // read leads on to creating it.
            if (made == nullptr || readCatalog(ddl, made) != sOKAY) {
                ddlCreateDatabaseEx(ddl, dbname, pos);
                if (ddl->sch == nullptr) return;
            }
        } else if (!sameName(ddl->sch->name, dbname) && !sameName(ddl->sch->name, makeDbName(ddl, dbname))) {
            (void)DDL_RAISE(ddl, eDDL_WRONGDB, ddl->sch->name, pos);
            return;
        }
    } else if (ddl->sch == nullptr) {
        ddlCreateDatabaseEx(ddl, ddl->dbname, pos);
        if (ddl->sch == nullptr) return;
    }
    SCH_INFO sch = ddl->sch;
    // The duplicate test comes before any growth or new entry, so a repeated name leaves the table
    // array as it was.
    if (findTable(ddl, name) != nullptr) {
        (void)DDL_RAISE(ddl, eDDL_DUPTABNAME, name, pos);
        return;
    }
    if (sch->max_table == sch->next_table || sch->max_table == 0) {
        // The limit is 65535 - 50 = 65485. Growing from 0 in steps of 50, a capacity of 65450
        // still becomes 65500, and the next growth raises eRANGE instead of wrapping the 16-bit
        // index.
        if (sch->max_table > UINT16_MAX - kTableGrowth) {
            (void)DDL_RAISE(ddl, eRANGE, name, pos);
            return;
        }
        if (failed(ddl, sch_set_max_table(sch, static_cast<KIV_TBL_INDEX>(sch->max_table + kTableGrowth)), name, pos))
            return;
    }
    // The entry becomes the current table while its ti is still unset; ti is filled in once the
    // table exists.
    DDL_TABLE *entry = ddlAddTable(ddl, nullptr, KIV_TRUE);
    if (entry == nullptr) return;
    KIV_ASSERT(ddl->curTab == entry && sch->next_table < sch->max_table);
    const KIV_TBL_INDEX ndx = sch->next_table;
    SCH_TBL_INFO tbl = nullptr;
    // next_table hands out indexes, while num_tables counts tables and is raised only after
    // creation succeeded.
    if (failed(ddl, sch_set_next_table(sch, static_cast<KIV_TBL_INDEX>(ndx + 1)), name, pos) ||
        failed(ddl, sch_tbl_create(sch, ndx, &tbl), name, pos))
        return;
    KIV_ASSERT(tbl != nullptr && tbl->ndx == ndx && tbl->sch == sch && sch->tables[ndx] == tbl);
    entry->ti = tbl;
    if (failed(ddl, sch_set_num_tables(sch, static_cast<KIV_TBL_INDEX>(sch->num_tables + 1)), name, pos) ||
        failed(ddl, sch_tbl_set_name(tbl, name), name, pos) || failed(ddl, sch_tbl_set_type(tbl, tabtype), name, pos))
        return;
    // Otherwise a column clause could still act on a column of the previous table.
    ddl->curCol = nullptr;
    if (tabtype == KIV_TABLE_VIRTUAL) return; // rows of a virtual table are not stored
    const KIV_DRAWER d = AddDrawer(ddl, ndx, KIV_DRAWER_TABLE, pos);
    if (d == kNoDrawer) return;
    (void)failed(ddl, sch_tbl_set_drawer(tbl, d), name, pos);
}

void ddlAlterTable(KIV_DDL ddl, const char *dbname, const char *name, const YYTOKPOS *pos) {
    if (dbname == nullptr) {
        if (ddl->sch == nullptr) {
            (void)DDL_RAISE(ddl, eDBNOTOPEN, name, pos);
            return;
        }
        if (!ddl->alter_db) {
            // An unqualified ALTER TABLE turns the open session into an altering one on first use;
            // later ones find alter_db set and skip this.
            ddlAlterDatabase(ddl, ddl->sch->name, pos);
            if (!ddl->alter_db) return;
        }
    } else if (ddl->sch == nullptr) {
        ddlAlterDatabase(ddl, dbname, pos);
        if (ddl->sch == nullptr) return;
    } else if (!sameName(ddl->sch->name, dbname) && !sameName(ddl->sch->name, makeDbName(ddl, dbname))) {
        (void)DDL_RAISE(ddl, eDDL_WRONGDB, ddl->sch->name, pos);
        return;
    }
    SCH_TBL_INFO tbl = findTable(ddl, name);
    if (tbl == nullptr) {
        (void)DDL_RAISE(ddl, eTABNOTFOUND, name, pos);
        return;
    }
    // KIV_FALSE marks the entry as an existing table, in contrast to the KIV_TRUE passed by
    // ddlCreateTable.
    if (ddlAddTable(ddl, tbl, KIV_FALSE) == nullptr) return;
    ddl->curCol = nullptr;
    KIV_ASSERT(ddl->curTab != nullptr && ddl->curTab->ti == tbl && !ddl->curTab->newTable);
}

// Appends a named column without a type to the current table and returns it, or null after a
// failure. Setting the type and making it the current column is left to ddlAddColumnAsType.
SCH_COL_INFO AddColumn(KIV_DDL ddl, const char *name, const YYTOKPOS *pos) {
    // A column clause follows its CREATE or ALTER TABLE, which made the
    // table the current one.
    KIV_ASSERT(ddl->curTab != nullptr && ddl->curTab->ti != nullptr);
    SCH_TBL_INFO tbl = ddl->curTab->ti;
    if (findColumn(tbl, name) != nullptr) {
        (void)DDL_RAISE(ddl, eDDL_DUPCOLUMN, name, pos);
        return nullptr;
    }
    (void)DDL_CALL_DYNAMIC(ddl, convertCache, name, pos, tbl); // raises a failure
    if (tbl->max_col == tbl->next_col) {
        // The limit is 65535 - 1 - 20 = 65514, so capacity stays below 65535. In steps of 20 from
        // 0, 65500 still grows to 65520, and the next growth is refused.
        if (tbl->max_col > UINT16_MAX - 1 - kColumnGrowth) {
            (void)DDL_RAISE(ddl, eRANGE, name, pos);
            return nullptr;
        }
        if (failed(ddl, sch_tbl_set_max_cols(tbl, static_cast<KIV_COL_INDEX>(tbl->max_col + kColumnGrowth)), name, pos))
            return nullptr;
    }
    const KIV_COL_INDEX ndx = tbl->next_col;
    SCH_COL_INFO col = nullptr;
    // The || chain stops at the first failure, so the counters move only after the column has been
    // created.
    if (failed(ddl, sch_col_create(tbl, ndx, &col), name, pos) ||
        failed(ddl, sch_tbl_set_num_cols(tbl, static_cast<KIV_COL_INDEX>(tbl->num_cols + 1)), name, pos) ||
        failed(ddl, sch_tbl_set_next_col(tbl, static_cast<KIV_COL_INDEX>(ndx + 1)), name, pos) ||
        failed(ddl, sch_col_set_name(col, name), name, pos))
        return nullptr;
    KIV_ASSERT(col->ndx == ndx && col->table == tbl && tbl->cols[ndx] == col && tbl->next_col == ndx + 1);
    return col;
}

void ddlAddColumnAsType(KIV_DDL ddl, const char *name, const DATA_TYPE *pTypeInfo, const YYTOKPOS *pos) {
    SCH_COL_INFO col = AddColumn(ddl, name, pos);
    if (col == nullptr) return;
    // The column is the current one also when a later step fails.
    ddl->curCol = col;
    KIV_ASSERT(col->table == ddl->curTab->ti);
    const KIV_TYPE type = pTypeInfo->type;
    const uint32_t cls = kiv::typeClass(type);
    if (failed(ddl, sch_type_set_data_type(&col->type, type, ddlUnicode(ddl)), name, pos)) return;
    // An element count is stored for these three classes only.
    if ((cls == kiv::kClassBool || cls == kiv::kClassInt || cls == kiv::kClassFloat) && pTypeInfo->elts != 0 &&
        failed(ddl, sch_type_set_elems(&col->type, pTypeInfo->elts), name, pos))
        return;
    // LOBs and plain dates get no length; times and timestamps pass their precision through here.
    const bool sized = ((cls == kiv::kClassBinary || cls == kiv::kClassChar) && !kiv::isLob(type)) ||
                       cls == kiv::kClassDecimal || (cls == kiv::kClassDateTime && type != KIV_DATE);
    if (sized) {
        // A character column holds up to 4 UTF-8 bytes a character and its
        // terminator; prec is the declared length plus 1.
        const bool text = type == KIV_CHAR || type == KIV_VARCHAR || type == KIV_WCHAR || type == KIV_WVARCHAR;
        // VARCHAR(10) arrives with prec 11 and gives 11 * 4 - 3 = 41, which is 10 * 4 bytes plus
        // the terminator. The test for prec >= 1 keeps a zero from wrapping around in unsigned
        // arithmetic.
        const uint32_t len = text ? (pTypeInfo->prec >= 1 ? pTypeInfo->prec * 4u - 3u : 0u) : pTypeInfo->prec;
        if (failed(ddl, sch_type_set_length(&col->type, len), name, pos)) return;
        if (cls == kiv::kClassDecimal && failed(ddl, sch_type_set_scale(&col->type, pTypeInfo->scale), name, pos))
            return;
    }
    // LOB values get a blob drawer of their own, requested with the column's index rather than the
    // table's.
    if (kiv::isLob(type)) {
        const KIV_DRAWER d = AddDrawer(ddl, col->ndx, KIV_DRAWER_BLOB, pos);
        if (d == kNoDrawer || failed(ddl, sch_col_set_blob_drawer(col, d), name, pos)) return;
    }
    // This comes last because the type, length and drawer must be in place before the table is
    // finalized.
    if (ddl->alter_db) (void)failed(ddl, sch_tbl_finalize(ddl->curTab->ti, ddlUnicode(ddl)), name, pos);
}

// Nothing in the column changes here: it becomes the current one for the clauses that follow. An
// unknown name leaves the previous current column and statement type alone.
void ddlAlterColumn(KIV_DDL ddl, const char *name, const YYTOKPOS *pos) {
    KIV_ASSERT(ddl->curTab != nullptr && ddl->curTab->ti != nullptr);
    SCH_TBL_INFO tbl = ddl->curTab->ti;
    SCH_COL_INFO col = findColumn(tbl, name);
    if (col == nullptr) {
        (void)DDL_RAISE(ddl, eCOLNOTFOUND, name, pos);
        return;
    }
    ddl->curCol = col;
    ddl->stype = ddlALTCOLUMN;
    KIV_ASSERT(col->table == tbl && col->name != nullptr); // a dropped column is found by no name
}

// Needs a current column, as set by ddlAddColumnAsType or ddlAlterColumn; starting another table
// clears it. A column with a domain is refused before anything is stored.
void ddlSetColumnDisplay(KIV_DDL ddl, uint16_t width, const char *format, const YYTOKPOS *pos) {
    KIV_ASSERT(ddl->curCol != nullptr);
    SCH_COL_INFO col = ddl->curCol;
    if (col->domain != nullptr) {
        (void)DDL_RAISE(ddl, eDDL_NOTWITHDOMAIN, "DISPLAY clause", pos);
        return;
    }
    // If the format is refused, the width is left unchanged.
    if (failed(ddl, sch_col_set_format(col, format), "DISPLAY clause", pos)) return;
    (void)failed(ddl, sch_col_set_width(col, width), "DISPLAY clause", pos);
}

} // extern "C"

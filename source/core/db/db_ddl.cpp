// db_ddl.cpp - live DDL on an open handle: the DDL state a transaction's
// first kiv_dbAlterCatalog makes, the statements run in it against the
// handle's own schema model, the catalog row rewritten after each call, and
// the end of the state when the transaction commits (the DDL compiler
// finishes its work, the commit-time actions run) or rolls back (the state
// is discarded and the stored catalog loaded back).
//
// Memory. The DDL state's two tags (cattag, the compiler's catalog tag, and
// ddlptag, which holds the statement buffers and the lexer) unwind to the
// handle's NoMemoryExit while kiv_dbAlterCatalog or the DDL end runs, and
// to nothing outside them: a tag that runs out later returns NULL instead
// of aiming at a frame that is gone. The unwind ends the call with
// eNOMEMORY; what the statement had changed stays in the transaction.
//
// A failed statement may leave part of itself in the model, and the DDL
// compiler does not count failures inside a statement; the handle remembers
// the first failure (ddlFailed), and the commit of the transaction answers
// it and rolls back instead of storing the part.
#include "core/db/db.h"
#include "core/db/db_catalog.h"
#include "ddl/entry/ddl_entry.h"
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "ddl/entry/ddl_begin.h"
#include "ddl/session/ddl_session.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"

namespace {

constexpr const char *kAlterFn = "dbAlterCatalog";
constexpr const char *kCommitFn = "dbPerformCommit";

const DDL_DYNAMIC_FCNS ddlDynamicFcns = {
    dbCreateTable, dbRemoveTable, dbCreateKey,    dbCreateRef,    dbRemoveCol,         dbDropKey,    dbDropRef,
    dbDropTrigs,   dbCheckRows,   dbCheckColRows, dbCheckRefRows, dbConvertTableCache, dbFillColumn,
};

KIV_RETCODE ddlEndHook(KIV_DB db);
KIV_RETCODE commitActionsHook(KIV_DB db);
KIV_RETCODE ddlRollbackHook(KIV_DB db);
KIV_RETCODE restoreCatalogHook(KIV_DB db);

const DB_DDL_HOOKS kHooks = {ddlEndHook, commitActionsHook, ddlRollbackHook, restoreCatalogHook};

void setTagTargets(KIV_DB db, PSP_UNWIND_TARGET *target) {
    if (db->cattag != nullptr) psp_resetTag(target, db->cattag);
    if (db->head.ddlptag != nullptr) psp_resetTag(target, db->head.ddlptag);
}

// Runs body with the DDL tags unwinding to the handle's NoMemoryExit; an
// exhausted tag ends it with eNOMEMORY, raised with an empty info.
template <class Body>
KIV_RETCODE withDdlTags(KIV_DB db, Body &&body) {
    setTagTargets(db, &db->NoMemoryExit);
    KIV_RETCODE rc = sOKAY;
    try {
        rc = body();
    } catch (const kiv::Unwind &u) {
        setTagTargets(db, nullptr);
        if (u.target() != &db->NoMemoryExit) throw;
        return KIV_RAISE(db->head.hErr, eNOMEMORY, "");
    }
    setTagTargets(db, nullptr);
    return rc;
}

// The lexer and the two tags of the DDL state go.
void freeDdlTags(KIV_DB db) {
    if (db->hLex != nullptr) b_lexClose(db->hLex);
    db->hLex = nullptr;
    if (db->head.ddlptag != nullptr) PSP_FREE_TAG(db->head.ddlptag);
    db->head.ddlptag = nullptr;
    if (db->cattag != nullptr) PSP_FREE_TAG(db->cattag);
    db->cattag = nullptr;
}

void freeActions(KIV_DB db) {
    while (ALTER_ACTION *a = db->ddlActions) {
        db->ddlActions = a->next;
        PSP_FREE_MEM(a, db->head.mtag);
    }
}

// Whether s is one of the models the handle or its members use.
bool handleOwns(KIV_DB_C db, SCH_INFO_C s) {
    if (s == db->sch) return true;
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u)
        if (db->db_inst[u].sch == s) return true;
    return false;
}

KIV_RETCODE ddlRollbackHook(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    if (KIV_DDL ddl = db->head.ddl; ddl != nullptr) {
        (void)kivErrorSetCleanup(ddl->hErr, nullptr, nullptr); // cannot fail on a handle
        if (ddl->sch != nullptr && !handleOwns(db, ddl->sch)) sch_destroy(ddl->sch);
        // The session record lives in its own tag: that tag goes last.
        PSP_MEMTAG ddltag = ddl->ddltag;
        if (ddl->parsetag != nullptr) PSP_FREE_TAG(ddl->parsetag);
        PSP_FREE_TAG(ddltag);
        db->head.ddl = nullptr;
    }
    freeDdlTags(db);
    freeActions(db);
    dio_forget_row_layouts(db);
    db->ddlFailed = sOKAY;
    return sOKAY;
}

KIV_RETCODE restoreCatalogHook(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    const KIV_RETCODE rc = dbReloadModel(db);
    (void)ddlRollbackHook(db); // always sOKAY
    return rc;
}

// Prepends a commit-time action; eNOMEMORY leaves the list.
KIV_RETCODE addAction(KIV_DB db, ACTION_TYPE type, KIV_ENCRYPT enc, KIV_BOOL_T flag) {
    auto *a = kiv::tagNew<ALTER_ACTION>(db->head.mtag);
    if (a == nullptr) return KIV_RAISE(db->head.hErr, eNOMEMORY, kCommitFn);
    a->type = type;
    a->enc = enc;
    a->boolFlag = flag;
    a->next = db->ddlActions;
    db->ddlActions = a;
    return sOKAY;
}

KIV_RETCODE ddlEndHook(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    KIV_DDL ddl = db->head.ddl;
    if (ddl == nullptr) return sOKAY;
    if (db->ddlFailed != sOKAY) {
        // A part of a failed statement may be in the model: the commit
        // must not store it (the caller rolls the transaction back).
        return KIV_RAISE(db->head.hErr, db->ddlFailed, kCommitFn);
    }
    freeActions(db);
    if (ddl->enc != nullptr) KIV_TRY(addAction(db, actENCRYPT, ddl->enc, KIV_FALSE));
    for (const ALTER_ACTION *a = ddl->pActionList; a != nullptr; a = a->next)
        KIV_TRY(addAction(db, a->type, a->enc, a->boolFlag));
    SCH_INFO schema = nullptr;
    const KIV_RETCODE rc = withDdlTags(db, [&] { return ddlEndEx(ddl, KIV_FALSE, &schema); });
    // Whatever it answered, the session is gone.
    db->head.ddl = nullptr;
    freeDdlTags(db);
    if (rc != sOKAY) {
        freeActions(db);
        return KIV_RAISE(db->head.hErr, rc, kCommitFn);
    }
    if (schema != nullptr && !handleOwns(db, schema)) sch_destroy(schema);
    return sOKAY;
}

// Whether every drawer of every member holds its key under enc: the system
// drawers (set up when the database was made or opened) and the user
// drawers, which the DDL made (the action exists only for a database that
// had none) and keyed when it set them up. Then the database needs no
// re-encryption. A system drawer without a record cannot show its key and
// counts as not keyed.
bool drawersKeyedUnder(KIV_DB db, KIV_ENCRYPT_C enc) {
    bool all = enc != nullptr;
    for (KIV_UNO u = 0; u < db->no_of_unions && all; ++u) {
        DB_INSTANCE *dbi = &db->db_inst[u];
        for (KIV_DRAWER d = SCH_SYSFILES_TABLE_DRAWER; d < SCH_FIRST_USER_DRAWER && all; ++d) {
            KIV_DRAWER_INFO *info = nullptr;
            all = check_drawer_info(d, dbi, &info) == sOKAY && info->enc_db == enc;
        }
        dio_forEachDrawerInfo(dbi, [&all, enc](KIV_DRAWER_INFO *info) {
            if (info->enc_db != enc) all = false;
        });
    }
    return all;
}

KIV_RETCODE commitActionsHook(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    KIV_RETCODE rc = sOKAY;
    bool encrypted = false;
    for (const ALTER_ACTION *a = db->ddlActions; a != nullptr && rc == sOKAY; a = a->next) {
        if (a->type != actENCRYPT || encrypted) continue;
        encrypted = true;
        // The commit drops every cached item after a change of keys.
        dio_forget_row_layouts(db);
        // Drawers made by the DDL got their keys under the handle's object
        // when they were set up: nothing is left to encrypt.
        if (drawersKeyedUnder(db, a->enc)) continue;
        // The re-encryption begins a root update per drawer, which the
        // committing update in the chain forbids; refused here, before it
        // hands the object to the file server.
        if (dbUpdateActive(db)) {
            rc = KIV_RAISE(db->head.hErr, eTRACTIVE, kCommitFn);
        } else {
            rc = dbDoEncrypt(db, a->enc, KIV_TRUE);
        }
    }
    freeActions(db);
    return rc;
}

// The object a database made by this DDL is to be encrypted with: the
// handle's first, else the file-server handle's first. A database made
// under it keys the new drawers under it already; any other is re-encrypted
// by the commit-time action.
KIV_ENCRYPT encryptionFor(KIV_DB db) { return const_cast<KIV_ENCRYPT>(dbGetEncryptObject(db)); }

bool hasNoDrawers(KIV_DB_C db) { return db->sch == nullptr || sch_num_user_drawers(db->sch) == 0; }

// The statements and the catalog row, inside the caller's update.
KIV_RETCODE alter(KIV_DB db, const char *text) {
    if (db->head.ddl == nullptr) {
        KIV_TRY(dbDdlInit(db));
        if (hasNoDrawers(db)) db->head.ddl->enc = encryptionFor(db);
        // The layouts the cached rows were read with, before the first
        // statement changes any: its commit keeps the rows of the tables
        // whose layout stays. Without the note it drops them all.
        (void)dio_note_row_layouts(db); // eNOMEMORY: nothing noted
    }
    KIV_DDL ddl = db->head.ddl;
    if (db->open && ddl->sch == nullptr) ddl->sch = db->sch;
    // From the first statement on, the model may differ from the stored
    // catalog: the mark's rollback loads that back.
    if (db->trmark != nullptr && db->trmark != db->excl_mark) db->trmark->schemaChange = KIV_TRUE;
    KIV_RETCODE rc = withDdlTags(db, [&] { return dbExecuteDdlStatements(db, text); });
    if (rc < 0) return rc;
    MEM_CAT_CTX m{nullptr, 0, 0, db->head.mtag, db->head.hErr};
    rc = catGenerate(db->sch, memPrintFcn, &m);
    for (KIV_UNO u = 0; u < db->no_of_unions && rc == sOKAY; ++u)
        rc = dbiUpdateCatalog(&db->db_inst[u], m.buffer != nullptr ? m.buffer : "");
    if (m.buffer != nullptr) PSP_FREE_MEM(m.buffer, db->head.mtag);
    return rc < 0 ? KIV_RAISE(db->head.hErr, rc, kAlterFn) : sOKAY;
}

} // namespace

KIV_RETCODE dbDdlInit(KIV_DB db) {
    KIV_ASSERT(db != nullptr && db->head.ddl == nullptr);
    KIV_ERR hErr = db->head.hErr;
    auto fail = [&](KIV_RETCODE rc) {
        freeDdlTags(db);
        return KIV_RAISE(hErr, rc, "dbDdlInit");
    };
    if (db->cattag == nullptr)
        db->cattag = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
    if (db->cattag == nullptr) return fail(eNOMEMORY);
    if (db->head.ddlptag == nullptr)
        db->head.ddlptag = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
    if (db->head.ddlptag == nullptr) return fail(eNOMEMORY);
    if (db->hLex == nullptr) db->hLex = b_lexOpen("ddlLex", KIV_TRUE, KIV_TRUE, db->head.ddlptag);
    if (db->hLex == nullptr) return fail(eNOMEMORY);
    KIV_DDL ddl = nullptr;
    const KIV_RETCODE rc = ddlBegin(nullptr, nullptr, db->cattag, nullptr, db->hLex, hErr, nullptr, &ddlValidateFcns,
                                    &ddlDynamicFcns, &ddl);
    if (rc != sOKAY) return fail(rc);
    ddl->db = db;
    db->head.ddl = ddl;
    db->ddlHooks = &kHooks;
    db->ddlFailed = sOKAY;
    return sOKAY;
}

KIV_RETCODE dbAlterCatalog(KIV_DB db, const char *ddl) {
    KIV_ASSERT(db != nullptr);
    KIV_ERR hErr = db->head.hErr;
    if (ddl == nullptr) return KIV_RAISE(hErr, eINVNULLARG, kAlterFn);
    if (!db->open || db->sch == nullptr) return KIV_RAISE(hErr, eDBNOTOPEN, kAlterFn);
    SCH_TBL_INFO_C sys = sch_table(db->sch, 0);
    KIV_ASSERT(sys != nullptr);
    KIV_TRY(dbValidateTableWrite(db, sys, hErr));
    // Outside a transaction (an exclusive handle) the call is one update
    // of its own, so that its DDL ends with a commit.
    KIV_TRANS own = nullptr;
    if (!is_trans_active(db)) {
        const KIV_TABLE_ID sysId = KIV_SYSFILES_TABLE_ID;
        KIV_TRY(dbStartUpdate(db, &sysId, 1, nullptr, 0, &own));
    }
    KIV_RETCODE rc = alter(db, ddl);
    if (rc < 0 && db->ddlFailed == sOKAY && db->head.ddl != nullptr) db->ddlFailed = rc;
    if (own != nullptr) {
        if (rc < 0) {
            (void)transEndRollback(own); // the statement's failure is the answer
        } else {
            rc = transEnd(own);
        }
    }
    return rc;
}

const DDL_VALIDATE_FCNS ddlValidateFcns = {dbCheckForNulls};

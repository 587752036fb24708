// db_vacuum.cpp - the vacuum, new-pack and ID-index flush requests of a
// handle. The core reclaims nothing itself: it translates the caller's
// vacuum options into the option text of the file server's vacuum and
// sends it to every union member. The text is a ";"-separated list of
// key=value pairs: the flags set to true in the order of their names, then
// "drawers=" with the drawer numbers of the tables (and the system drawers)
// named. Keys of the database-on-file-server class are set on the handle
// (and so sent to the servers) instead.
#include <cstring>

#include "base/containers/strbuilder.h"
#include "core/db/db.h"
#include "tx/dispatch/tx_dispatch.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "base/options/keyvalue.h"
#include "base/options/option_keys.h"
#include "base/schema/schema.h"
#include "psp/tag_new.h"
#include "core/item/item.h"
#include "core/trans/trans.h"

namespace {

// These numbers fill the value column of kVacuumOpts and are cast back in the switch of
// vacuumProcessOption. Rows of the general option table carry their own values in the same field,
// so a value has this meaning only when the row was found in kVacuumOpts.
enum DbVacuumOpt : int32_t { kVacuumNewPack = 0, kVacuumTables, kVacuumSchema, kVacuumFirst, kVacuumBest };

// Sorted by name, as b_optionGetKey bisects it.
constexpr KIV_CONFIG_OPT_KEY kVacuumOpts[] = {
    {"best", static_cast<KIV_OPTS>(kVacuumBest)},        {"first", static_cast<KIV_OPTS>(kVacuumFirst)},
    {"new_pack", static_cast<KIV_OPTS>(kVacuumNewPack)}, {"schema", static_cast<KIV_OPTS>(kVacuumSchema)},
    {"tables", static_cast<KIV_OPTS>(kVacuumTables)},
};
constexpr uint32_t kVacuumOptCount = sizeof kVacuumOpts / sizeof kVacuumOpts[0];

// The state that one dbVacuumRequest call shares with its per-key callbacks. The callbacks only
// append to the three texts and raise the flags; dbVacuumRequest creates the texts, joins them
// after the last key and destroys them.
struct VacuumCtx {
    KIV_DB db;
    B_KEYVALUE kv;
    B_STR txOpts;     // option text for the file server
    B_STR dbOpts;     // database options to set on the handle
    B_STR drawerList; // comma-separated drawer numbers
    // At most one of these three flags is ever true: each option that would raise one first checks
    // the other two. Since both sides check, a conflict such as "first" with a named table is
    // caught whichever key comes first.
    bool firstPack;
    bool bestPack;
    bool drawerSpecified;
};

// Writes the separator and "key=", leaving the value to the caller's next append. The ";" goes in
// only when the text already holds something, so a text never starts with one.
KIV_RETCODE addKey(B_STR str, const char *key) {
    if (b_strSize(str) > 0) KIV_TRY(b_strAppend(str, ";"));
    KIV_TRY(b_strAppend(str, key));
    return b_strAppend(str, "=");
}

// Appends one item (or comma-separated items) to a comma-separated list.
KIV_RETCODE addListItem(B_STR str, const char *item) {
    if (b_strSize(str) > 0) KIV_TRY(b_strAppend(str, ","));
    return b_strAppend(str, item);
}

// Writes the digits backwards from the end of the buffer: for 307 the loop stores 7, 0, 3 and
// digits + n then points at "307". A 32-bit value needs at most ten digits plus the terminator, so
// 16 bytes suffice.
KIV_RETCODE addDrawer(B_STR str, KIV_DRAWER drawer) {
    char digits[16];
    size_t n = sizeof digits;
    digits[--n] = '\0';
    uint32_t v = drawer;
    // The test comes last so that drawer 0 still yields the digit "0".
    do {
        digits[--n] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return addListItem(str, digits + n);
}

// The key's boolean value; a key without a value reads as false.
KIV_RETCODE flagOf(const VacuumCtx *ctx, const char *key, bool *on) {
    KIV_BOOL_T flag = KIV_FALSE;
    const KIV_RETCODE rc = b_keyvalueGetValueBoolean(ctx->kv, key, &flag);
    *on = rc == sOKAY && flag != KIV_FALSE;
    // Any other failure goes back unchanged, with *on left false.
    return rc == sKVNOVALUE ? sOKAY : rc;
}

// Collects a database setting as "key=value" in dbOpts. Nothing is set on the handle here; that
// waits until every key has been accepted.
KIV_RETCODE processDbConfigValue(VacuumCtx *ctx, const char *key) {
    char buffer[512];
    KIV_RETCODE rc = b_keyvalueGetValue(ctx->kv, key, buffer, sizeof buffer);
    char *value = buffer;
    if (rc == sTRUNCATE) {
        // The value did not fit the 512 bytes, so it is fetched again as an allocated string on
        // the handle's tag. From here value may differ from buffer, which is how the end of the
        // function knows to free it.
        rc = b_keyvalueGetValueString(ctx->kv, key, ctx->db->head.mtag, &value);
    } else if (rc == sKVNOVALUE) {
        // A key without a value is passed on as "key=" with nothing after it.
        buffer[0] = '\0';
        rc = sOKAY;
    }
    if (rc == sOKAY) rc = addKey(ctx->dbOpts, key);
    if (rc == sOKAY) rc = b_strAppend(ctx->dbOpts, value);
    if (value != buffer && value != nullptr) PSP_FREE_MEM(value, ctx->db->head.mtag);
    return rc;
}

// Every drawer whose source is the table at ndx, in drawer order.
KIV_RETCODE addTableDrawers(VacuumCtx *ctx, SCH_INFO_C sch, KIV_TBL_INDEX ndx) {
    const KIV_DRAWER next = sch_next_drawer(sch);
    for (KIV_DRAWER d = 0; d < next; ++d) {
        const SCH_DRAWER_INFO_C info = sch_drawer(sch, d);
        // Drawer numbers may have gaps, so an empty slot is skipped like a drawer of another
        // table.
        if (info == nullptr || sch_drawer_src_table_id(info) != ndx) continue;
        KIV_ASSERT(sch_drawer_id(info) == d);
        KIV_TRY(addDrawer(ctx->drawerList, d));
    }
    return sOKAY;
}

// Turns table names into drawer numbers. One unknown name, or a handle without a schema, fails the
// whole option with eINVTABID.
KIV_RETCODE processTablesValue(VacuumCtx *ctx, const char *key) {
    KIV_DB db = ctx->db;
    uint32_t count = 0;
    char **names = nullptr;
    KIV_TRY(b_keyvalueGetValueList(ctx->kv, key, &count, db->head.mtag, &names));
    KIV_RETCODE rc = sOKAY;
    for (uint32_t i = 0; i < count && rc == sOKAY; ++i) {
        if (names[i][0] == '\0') continue; // "tables=": nothing named
        uint32_t pos = 0;
        const SCH_TBL_INFO_C tbl = db->sch != nullptr ? sch_find_table_by_name(db->sch, names[i], &pos) : nullptr;
        if (tbl == nullptr) {
            rc = KIV_RAISE(db->head.hErr, eINVTABID, "processTablesValue");
            break;
        }
        rc = addTableDrawers(ctx, db->sch, sch_tbl_index(tbl));
        // Set even if the table turned out to have no drawers: naming a table is enough to rule
        // out "first" and "best".
        if (rc == sOKAY) ctx->drawerSpecified = true;
    }
    // Runs after a failure too, since the names and their array belong to this function.
    for (uint32_t i = 0; i < count; ++i) PSP_FREE_MEM(names[i], db->head.mtag);
    if (names != nullptr) PSP_FREE_MEM(names, db->head.mtag);
    return rc;
}

// Called by b_keyvalueIterate for each key. The vacuum's own keys are looked up first, then the
// general option table; a key in neither is refused with eINVOPTION.
KIV_RETCODE vacuumProcessOption(void *vctx, const char *key) {
    auto *ctx = static_cast<VacuumCtx *>(vctx);
    KIV_DB db = ctx->db;
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    if (b_optionGetKey(key, kVacuumOpts, kVacuumOptCount, &row) != sOKAY) {
        uint32_t count = 0;
        const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
        if (b_optionGetKey(key, table, count, &row) != sOKAY) return KIV_RAISE(db->head.hErr, eINVOPTION, key);
        KIV_ASSERT(row != nullptr);
        // Only settings of the database on its file server belong here.
        if ((b_optionClass(row->value) & KIV_OPT_CLASS_DB_TFS) != KIV_OPT_CLASS_DB_TFS)
            return KIV_RAISE(db->head.hErr, eINVOPTION, key);
        return processDbConfigValue(ctx, key);
    }
    KIV_ASSERT(row != nullptr);
    bool on = false;
    switch (static_cast<DbVacuumOpt>(row->value)) {
        case kVacuumNewPack:
            KIV_TRY(flagOf(ctx, key, &on));
            if (!on) return sOKAY;
            KIV_TRY(addKey(ctx->txOpts, "new_pack"));
            return b_strAppend(ctx->txOpts, "true");
        case kVacuumTables:
            if (ctx->bestPack || ctx->firstPack)
                return KIV_RAISE(db->head.hErr, eOPTIONINCOMPAT,
                                 "can't combine table list with best pack or first pack");
            return processTablesValue(ctx, key);
        case kVacuumSchema:
            KIV_TRY(flagOf(ctx, key, &on));
            if (!on) return sOKAY;
            if (ctx->bestPack || ctx->firstPack)
                return KIV_RAISE(db->head.hErr, eOPTIONINCOMPAT, "can't compbine schema with best pack or first pack");
            char system[32];
            dio_system_drawers(db, system, sizeof system);
            // The system drawers arrive as ready text and join the list as one item, after any
            // table drawers already there.
            if (system[0] != '\0') KIV_TRY(addListItem(ctx->drawerList, system));
            ctx->drawerSpecified = true;
            return sOKAY;
        case kVacuumFirst:
            KIV_TRY(flagOf(ctx, key, &on));
            // A flag given as false returns before the conflict check, so "first=false" can stand
            // beside "tables".
            if (!on) return sOKAY;
            if (ctx->drawerSpecified || ctx->bestPack)
                return KIV_RAISE(db->head.hErr, eOPTIONINCOMPAT,
                                 "can't combine first pack with best pack or specific item to vacuum");
            KIV_TRY(addKey(ctx->txOpts, "first"));
            ctx->firstPack = true;
            return b_strAppend(ctx->txOpts, "true");
        case kVacuumBest:
            KIV_TRY(flagOf(ctx, key, &on));
            if (!on) return sOKAY;
            if (ctx->drawerSpecified || ctx->firstPack)
                return KIV_RAISE(db->head.hErr, eOPTIONINCOMPAT,
                                 "can't combine best pack with last pack or specific item to vacuum");
            KIV_TRY(addKey(ctx->txOpts, "best"));
            ctx->bestPack = true;
            return b_strAppend(ctx->txOpts, "true");
    }
    KIV_ASSERT(false);
    return eINVOPTION;
}

} // namespace

// On success *request is a new text on the handle's tag, which the caller frees; with nothing to
// ask for it is an empty string, not null. On failure it stays null.
KIV_RETCODE dbVacuumRequest(KIV_DB db, const char *optString, char **request) {
    KIV_ASSERT(db != nullptr && request != nullptr);
    *request = nullptr;
    VacuumCtx ctx{db, nullptr, nullptr, nullptr, nullptr, false, false, false};
    KIV_RETCODE rc = b_strCreate(&ctx.txOpts, nullptr, db->head.mtag);
    if (rc == sOKAY) rc = b_strCreate(&ctx.dbOpts, nullptr, db->head.mtag);
    if (rc == sOKAY) rc = b_strCreate(&ctx.drawerList, nullptr, db->head.mtag);
    if (rc == sOKAY && optString != nullptr && *optString != '\0') {
        rc = b_keyvalueCreate(optString, KIV_FALSE, &ctx.kv);
        if (rc == sOKAY) rc = b_keyvalueIterate(ctx.kv, &ctx, vacuumProcessOption);
        if (rc != sOKAY) rc = KIV_RAISE(db->head.hErr, rc, "getDbVacuumOptions");
    }
    // Reached only when all keys parsed, so a bad key leaves the handle's settings untouched. A
    // failure further down does not take back what is set here.
    if (rc == sOKAY && b_strSize(ctx.dbOpts) > 0) rc = dbSetOptions(db, b_strString(ctx.dbOpts));
    if (rc == sOKAY && b_strSize(ctx.drawerList) > 0) {
        // With "new_pack" true and drawers 3 and 7 listed, the text becomes
        // "new_pack=true;drawers=3,7".
        if (b_strSize(ctx.txOpts) > 0) rc = b_strAppend(ctx.txOpts, ";");
        if (rc == sOKAY) rc = b_strAppend(ctx.txOpts, "drawers=");
        if (rc == sOKAY) rc = b_strAppend(ctx.txOpts, b_strString(ctx.drawerList));
    }
    if (rc == sOKAY) {
        const size_t n = b_strSize(ctx.txOpts);
        *request = kiv::tagNewArray<char>(db->head.mtag, n + 1);
        if (*request == nullptr) {
            rc = eNOMEMORY;
        } else {
            if (n > 0) std::memcpy(*request, b_strString(ctx.txOpts), n);
            (*request)[n] = '\0';
        }
    }
    (void)b_keyvalueDestroy(ctx.kv);
    // A text is null here when its creation, or an earlier one, failed.
    if (ctx.drawerList != nullptr) b_strDestroy(ctx.drawerList);
    if (ctx.dbOpts != nullptr) b_strDestroy(ctx.dbOpts);
    if (ctx.txOpts != nullptr) b_strDestroy(ctx.txOpts);
    return rc;
}

KIV_RETCODE dbVacuum(KIV_DB db, KIV_BOOL_T allowTrans, const char *optString) {
    KIV_ASSERT(db != nullptr);
    // Unless the caller allows it, an active update refuses the vacuum before any option is parsed
    // or set.
    if (!allowTrans && dbUpdateActive(db)) return KIV_RAISE(db->head.hErr, eTRACTIVE, "dbVacuum");
    char *request = nullptr;
    KIV_TRY(dbVacuumRequest(db, optString, &request));
    KIV_ASSERT(request != nullptr);
    const KIV_RETCODE rc = dio_vacuum_members(db, request);
    PSP_FREE_MEM(request, db->head.mtag);
    return rc;
}

// Acts on a single member, which must already have its login; a failure is raised on the handle
// that owns the member.
KIV_RETCODE dbiCreateNewPackFile(DB_INSTANCE *dbi) {
    KIV_ASSERT(dbi != nullptr && dbi->tfs_conn != nullptr);
    const KIV_RETCODE rc = tx_dbOperation(dbi->tfs_conn->userID, dbi->dbID, DB_OP_CREATENEWPACKFILE);
    return rc == sOKAY ? rc : KIV_RAISE(dbi->head.db->head.hErr, rc, "dbiCreateNewPackFile");
}

KIV_RETCODE dbFlushIdIndex(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    return dio_flush_id_index(db);
}

// syscat_plan.cpp - two catalog tables built from what the connection
// holds rather than from schemas: sys_plan, the access plan of the
// statement that the reading statement names (kiv_stmtSetQueryHandle, or
// kiv_stmtShowPlan), one row per step, and sys_dbinfo, one row per open
// database (the catalog, entry 0, included) with its storage options.
//
// sys_plan reads the plan statement's packet when the cursor moves to its
// first row: the reading statement is the one whose call is running
// (currfetch_stmt). Without a plan statement the table has no rows. A
// SELECT packet and a modification packet share the fields read here.
#include <cstring>
#include <iterator>
#include <strings.h>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivdb.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_strutil.h"
#include "psp/tag_new.h"
#include "sql/catalog/syscat.h"
#include "sql/zsql_packets.h"
#include "sql/zsql_plan.h"

namespace {

// A name of exactly 255 bytes is still handed out; setName answers sTRUNCATE for 256 and leaves
// the value unset.
constexpr size_t kNameMax = 255; // longer names are not handed out

// Signed, so that the method number of a step can be tested against both ends of method_names
// before it is used as an index.
constexpr int32_t kMethods = static_cast<int32_t>(std::size(method_names));

// What sys_plan reads of the plan statement's packet.
struct PlanSource {
    // A modification packet is read through this type too, so only fields that both records hold
    // at the same place may be used through it.
    const SELECT_STMT *head; // the shared head of a SELECT or modification packet
    const uint8_t *data;     // the packet's data area: its offset differs between the two records
    // Indexed by a step's tabdataNdx, not by the row number; steps below is the array that the row
    // number indexes.
    const TABLE_ACCESS *tabs;
    const XP_STEP *steps;
};

// The row count is passed in when it is known at init, as for sys_dbinfo. sys_plan passes 0 and
// gets its count from planSource later; the null sc marks that the plan has not been found yet.
KIV_RETCODE fixedInit(VTSYS_CTX sysCtx, VTREG_CTX regCtx, KIV_TABLE_ID tableId, uint32_t rows) {
    syscatRowsInit(sysCtx, regCtx, tableId, rows);
    static_cast<SYSCAT_CTX *>(sysCtx)->sc = nullptr;
    return sOKAY;
}

// The PlanSource lives in the tag's memory, so freeing the tag frees it, and sc has to be cleared
// with it. With numItems at 0 and the index before the first row, a later read finds no row
// instead of the released plan.
void fixedFree(VTSYS_CTX sysCtx) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    if (ctx->tag != nullptr) PSP_FREE_TAG(ctx->tag);
    ctx->tag = nullptr;
    ctx->sc = nullptr;
    ctx->numItems = 0;
    ctx->currentIndex = SYSCAT_BEFORE_FIRST;
    ctx->filled = false;
}

// The column test relies on the columns of one table having consecutive numbers from first to
// last. It comes before the tests of the value and the row, so a wrong column gives eINVCOLID even
// when the cursor has no row.
KIV_RETCODE checkRead(SYSCAT_CTX *ctx, KIV_COLUMN_ID colId, SYSCAT_COLUMNS first, SYSCAT_COLUMNS last,
                      KIV_VALUE *value) {
    if (colId < static_cast<KIV_COLUMN_ID>(first) || colId > static_cast<KIV_COLUMN_ID>(last)) return eINVCOLID;
    if (value == nullptr) return eINVNULLARG;
    if (ctx->currentIndex >= ctx->numItems) return eNOCURRENTROW;
    return sOKAY;
}

void setNull(KIV_VALUE *value, KIV_TYPE type) { kiv_valueInitWithStatusAndType(value, vsNULL, type); }

// ---- sys_plan ------------------------------------------------------------------------------

// The plan of the statement the reading statement names, or nullptr.
KIV_RETCODE planSource(SYSCAT_CTX *ctx, uint32_t *rows) {
    *rows = 0;
    KIV_SQL hdbc = ctx->hdbc;
    KIV_STMT reader = hdbc->currfetch_stmt;
    KIV_STMT hplan = reader != nullptr ? reader->showplan : nullptr;
    // No plan is not an error: the result is sOKAY with 0 rows. As sc stays null, the next
    // cursorFirst or getCount looks again.
    if (hplan == nullptr || hplan->stmtpkt == nullptr) return sOKAY;
    // Other statement types are turned away before their packet is cast, because the shared head
    // is relied on for these three only.
    if (hplan->stype != sqlSELECT && hplan->stype != sqlUPDATE && hplan->stype != sqlDELETE) return sOKAY;
    // A tag left by an earlier call is used again; fixedFree releases it together with all that
    // was allocated from it.
    if (ctx->tag == nullptr)
        KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &ctx->tag, __FILE__, __LINE__));
    auto *src = kiv::tagNew<PlanSource>(ctx->tag);
    if (src == nullptr) return eNOMEMORY;
    const auto *head = static_cast<const SELECT_STMT *>(hplan->stmtpkt);
    // A modification record has fewer fields than a query's before its
    // data area: the positions count from its own.
    const uint8_t *data = hplan->stype == sqlSELECT
                              ? kiv::sql::packetData(head)
                              : kiv::sql::packetData(static_cast<const MOD_STMT *>(hplan->stmtpkt));
    // These are pointers into the plan statement's packet, not copies, so the packet must stay in
    // place for as long as sc is set.
    src->head = head;
    src->data = data;
    // tabpos and xplanpos are byte offsets from the start of the data area, which is why the right
    // data pointer had to be chosen first.
    src->tabs = reinterpret_cast<const TABLE_ACCESS *>(data + head->tabpos);
    src->steps = reinterpret_cast<const XP_STEP *>(data + head->xplanpos);
    // Set only once the structure is complete: after a failure above, sc is still null and the
    // lookup can be repeated.
    ctx->sc = src;
    *rows = head->notabs;
    return sOKAY;
}

// The n-th (from 0) name of a packed list of terminated names [p, end).
const char *packedName(const char *p, const char *end, uint32_t n) {
    // Each round steps over one name and its terminator. With "main\0arch\0" and n = 1, p moves on
    // 5 bytes to "arch"; with n = 2 it reaches end and the result is nullptr. Every name in the
    // list must be terminated, since strlen does not look at end.
    for (uint32_t i = 0; i < n && p < end; ++i) p += strlen(p) + 1;
    return p < end ? p : nullptr;
}

// The schema of the open database named name, or NULL.
SCH_INFO_C schemaNamed(KIV_SQL hdbc, const char *name) {
    if (name == nullptr) return nullptr;
    for (uint16_t i = 0; i < hdbc->nodbs; ++i) {
        const OPEN_DB &odb = hdbc->dbs[i];
        // Closed slots and slots without a name are passed over. The comparison ignores case, and
        // the first match wins.
        if (odb.hDb != nullptr && odb.name != nullptr && strcasecmp(odb.name, name) == 0) return odb.hDb->sch;
    }
    return nullptr;
}

// A name handed out unless it is longer than the column takes.
KIV_RETCODE setName(SYSCAT_CTX *ctx, KIV_VALUE *value, const char *name) {
    // Missing and empty names both become NULL, so callers can pass on a nullptr from packedName
    // or stepObjectName untested.
    if (name == nullptr || name[0] == '\0') {
        setNull(value, KIV_CHAR);
        return sOKAY;
    }
    if (strlen(name) > kNameMax) return sTRUNCATE;
    return addStringToKivValue(ctx, value, name);
}

// The reference or key the step uses, by its method; NULL for others.
const char *stepObjectName(SCH_INFO_C sch, const XP_STEP *xp) {
    if (sch == nullptr) return nullptr;
    uint32_t refId = 0;
    // The method decides which member of the step's data holds the id, so a new method needs its
    // own case here before its data may be read.
    switch (xp->access) {
        case xpDBATHRU:
            refId = xp->data.dbafind.set_info.refId;
            break;
        case xpFINDOWN:
        case xpNEXTMEM:
            refId = xp->data.set.refId;
            break;
        case xpKEYTHRU:
            refId = xp->data.keyfind.set_info.refId;
            break;
        case xpKEYFIND:
        case xpKEYSCAN:
        case xpKEYLIST:
        case xpKEYLIKE: {
            // The id packs the table index above bit 16 and the key index in the low 15 bits:
            // 0x60002 gives table 3 (0x60002 >> 17) and key 2. Reference ids are split in the same
            // way below.
            const uint32_t keyId = xp->data.keyinfo.keyId;
            SCH_TBL_INFO_C t = sch_table(sch, static_cast<KIV_TBL_INDEX>(keyId >> 17));
            SCH_KEY_INFO_C k =
                t != nullptr ? sch_get_key_by_index(t, static_cast<KIV_KEY_INDEX>(keyId & 0x7FFF)) : nullptr;
            return k != nullptr ? sch_key_name(k) : nullptr;
        }
        default:
            return nullptr;
    }
    SCH_TBL_INFO_C t = sch_table(sch, static_cast<KIV_TBL_INDEX>(refId >> 17));
    SCH_REF_INFO_C r = t != nullptr ? sch_get_ref_by_index(t, static_cast<KIV_REF_INDEX>(refId & 0x7FFF)) : nullptr;
    return r != nullptr ? sch_ref_name(r) : nullptr;
}

// ---- sys_dbinfo ----------------------------------------------------------------------------

// An option of the entry's handle as text into buf (cut texts accepted
// where the column holds less).
KIV_RETCODE optionText(KIV_DB db, const char *key, char *buf, size_t size) {
    const KIV_RETCODE rc = kiv_dbGetOption(db, key, buf, size, nullptr);
    if (rc == sTRUNCATE) {
        // Ends the cut text inside the part of the buffer that was offered, so at most size - 1
        // characters remain.
        buf[size - 1] = '\0';
        return sOKAY;
    }
    // Errors pass through; any other status becomes sOKAY, so callers need to test for failure
    // only.
    return rc < 0 ? rc : sOKAY;
}

// Reads an option's text as a decimal number whose magnitude is at most max. Leading blanks are
// skipped; anything else that is not a digit, apart from an allowed minus sign, gives eRANGE.
KIV_RETCODE optionNumber(KIV_DB db, const char *key, size_t size, uint64_t max, bool allowNegative, int64_t *out) {
    char buf[32] = {};
    KIV_ASSERT(size <= sizeof buf);
    KIV_TRY(optionText(db, key, buf, size));
    const char *p = buf;
    while (*p == ' ') ++p;
    bool negative = false;
    if (*p == '-' && allowNegative) {
        negative = true;
        ++p;
    }
    // At least one digit is required. This refuses an empty text, a lone "-", and a minus sign
    // where negatives are not allowed.
    if (*p < '0' || *p > '9') return eRANGE;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Tests before multiplying, so v cannot overflow. With max 2147483647 and v = 214748364, a
        // digit 7 gives the limit 214748364 and is taken; a digit 8 gives 214748363 and is
        // refused. max must be at least 9, or the subtraction would wrap.
        if (v > (max - static_cast<uint64_t>(*p - '0')) / 10) return eRANGE;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    // The whole text must be used up: "64K" stops at the K and is refused rather than read as 64.
    if (*p != '\0') return eRANGE;
    *out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return sOKAY;
}

} // namespace

// ---- sys_plan ------------------------------------------------------------------------------

KIV_RETCODE sysplanInit(VTSYS_CTX sysCtx, VTREG_CTX regCtx) { return fixedInit(sysCtx, regCtx, SYSPLAN_ID, 0); }

// The plan is looked up here and not at init, because the reading statement is known only while
// its call runs. Once found, it is kept: moving to the first row again starts over on the same
// plan.
KIV_RETCODE sysplanCursorFirst(VTSYS_CTX sysCtx, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    ctx->filled = false;
    if (ctx->sc == nullptr) KIV_TRY(planSource(ctx, &ctx->numItems));
    if (ctx->numItems == 0) return sENDOFCURSOR;
    ctx->currentIndex = 0;
    return sOKAY;
}

KIV_RETCODE sysplanCursorNext(VTSYS_CTX sysCtx, VTREG_CTX) { return syscatRowsNext(sysCtx); }

KIV_RETCODE sysplanGetCount(VTSYS_CTX sysCtx, VTREG_CTX, uint64_t *count) {
    KIV_ASSERT(count != nullptr);
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    // The count may be asked for before the cursor has moved, so the plan is looked up here as
    // well; whichever call comes first does the work for both.
    if (ctx->sc == nullptr) KIV_TRY(planSource(ctx, &ctx->numItems));
    *count = ctx->numItems;
    return sOKAY;
}

KIV_RETCODE sysplanReadColumnIntoValue(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    KIV_TRY(checkRead(ctx, colId, SYSPLAN_STEPNO, SYSPLAN_PLANCOST, value));
    const auto *src = static_cast<const PlanSource *>(ctx->sc);
    // Holds because checkRead has found a row: rows come only from planSource, which sets sc in
    // the same call, and fixedFree clears both.
    KIV_ASSERT(src != nullptr);
    const SELECT_STMT *head = src->head;
    const XP_STEP *xp = &src->steps[ctx->currentIndex];
    // tabs has notabs entries, so the step's index is tested before it is followed.
    if (xp->tabdataNdx >= head->notabs) return eDBCORRUPTED;
    const TABLE_ACCESS *ta = &src->tabs[xp->tabdataNdx];
    const uint8_t *data = src->data;
    // dbno is the position in the packed database names, which end where udfspos begins. A
    // position past the end gives nullptr, and the columns that depend on the name then become
    // NULL.
    const char *dbname = packedName(reinterpret_cast<const char *>(data + head->dbspos),
                                    reinterpret_cast<const char *>(data + head->udfspos), ta->dbno);
    switch (static_cast<SYSCAT_COLUMNS>(colId)) {
        case SYSPLAN_STEPNO:
            kiv_valueSetInt16(value, static_cast<int16_t>(ctx->currentIndex + 1));
            return sOKAY;
        case SYSPLAN_DBNAME:
            return setName(ctx, value, dbname);
        case SYSPLAN_TABNAME: {
            // The correlation names are packed in entry order, one per
            // entry that has one.
            if (ta->hascorr != 0) {
                // Entries without a correlation name take no place in the list, so the position is
                // the number of earlier entries that have one. With hascorr 1, 0, 1, entry 2
                // counts 1 before it and takes the second name.
                uint32_t before = 0;
                for (uint16_t i = 0; i < xp->tabdataNdx; ++i) before += src->tabs[i].hascorr != 0 ? 1u : 0u;
                const char *corr = packedName(reinterpret_cast<const char *>(data + head->corrnmspos),
                                              reinterpret_cast<const char *>(data + head->xplanpos), before);
                if (corr != nullptr && corr[0] != '\0') return setName(ctx, value, corr);
            }
            // Without a correlation name the table's own name comes from the schema of the open
            // database; if that is no longer open, the column is NULL.
            SCH_INFO_C sch = schemaNamed(ctx->hdbc, dbname);
            SCH_TBL_INFO_C t = sch != nullptr ? sch_table(sch, ta->tblNdx) : nullptr;
            return setName(ctx, value, t != nullptr ? sch_tbl_name(t) : nullptr);
        }
        case SYSPLAN_METHOD_VAL:
            // A method number outside the table is shown as entry 0 instead of failing the read.
            return addStringToKivValue(
                ctx, value, xp->access >= 0 && xp->access < kMethods ? method_names[xp->access] : method_names[0]);
        case SYSPLAN_KEYCOLUMN:
            return setName(ctx, value, stepObjectName(schemaNamed(ctx->hdbc, dbname), xp));
        case SYSPLAN_STEPCOST:
            kiv_valueSetInt64(value, static_cast<int64_t>(xp->stepcost));
            return sOKAY;
        case SYSPLAN_ROWS_IN:
            kiv_valueSetInt64(value, static_cast<int64_t>(xp->rows_in));
            return sOKAY;
        case SYSPLAN_ROWS_OUT:
            kiv_valueSetInt64(value, static_cast<int64_t>(xp->rows_out));
            return sOKAY;
        case SYSPLAN_PLANCOST:
            // Taken from the head, not the step, so every row of a plan shows the same total.
            kiv_valueSetDouble(value, head->plancost);
            return sOKAY;
        default: // catalog
            setNull(value, KIV_CHAR);
            return sOKAY;
    }
}

void sysplanFree(VTSYS_CTX sysCtx, VTREG_CTX) { fixedFree(sysCtx); }

// ---- sys_dbinfo ----------------------------------------------------------------------------

KIV_RETCODE sysdbinfoInit(VTSYS_CTX sysCtx, VTREG_CTX regCtx) {
    // regCtx is the connection that syscatOpenDatabase registered the tables with. The row count
    // is taken from it once, here, and closed slots count as rows too.
    return fixedInit(sysCtx, regCtx, SYSOPTION_ID, static_cast<KIV_SQL>(regCtx)->nodbs);
}

KIV_RETCODE sysdbinfoCursorFirst(VTSYS_CTX sysCtx, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    ctx->filled = false;
    if (ctx->numItems == 0) return sENDOFCURSOR;
    ctx->currentIndex = 0;
    return sOKAY;
}

KIV_RETCODE sysdbinfoCursorNext(VTSYS_CTX sysCtx, VTREG_CTX) { return syscatRowsNext(sysCtx); }

KIV_RETCODE sysdbinfoGetCount(VTSYS_CTX sysCtx, VTREG_CTX, uint64_t *count) {
    KIV_ASSERT(count != nullptr);
    *count = syscatContext(sysCtx)->numItems;
    return sOKAY;
}

KIV_RETCODE sysdbinfoReadColumnIntoValue(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    KIV_TRY(checkRead(ctx, colId, SYSOPTION_DBID, SYSOPTION_IDINDEX_CACHE_SIZE, value));
    const OPEN_DB &odb = ctx->hdbc->dbs[ctx->currentIndex];
    // Number and name come from the slot itself, so they are answered before the handle is tested
    // and a closed slot still shows them.
    if (colId == SYSOPTION_DBID) {
        kiv_valueSetInt32(value, odb.dbno);
        return sOKAY;
    }
    if (colId == SYSOPTION_DBNAME) return setStringOrNull(ctx, value, odb.name);
    if (odb.hDb == nullptr) {
        // A closed slot has no options.
        setNull(value, colId == SYSOPTION_STORAGE_MEDIA || colId == SYSOPTION_ITEM_FORMAT ? KIV_CHAR : KIV_UINT32);
        return sOKAY;
    }
    // Unsigned 32-bit options, by column.
    static const struct {
        // Columns listed here are all read by the one loop at the end; another unsigned 32-bit
        // option needs only a new entry.
        SYSCAT_COLUMNS col;
        const char *key;
    } kU32[] = {
        {SYSOPTION_PACK_WRITE_CHUNK_SIZE, "pack_write_chunk_size"},
        {SYSOPTION_PACK_FILE_SIZE, "pack_file_size"},
        {SYSOPTION_VACUUM_PERCENTAGE, "vacuum_percentage"},
        {SYSOPTION_VACUUM_READ_CHUNK_SIZE, "vacuum_read_chunk_size"},
        {SYSOPTION_VACUUM_WRITE_CHUNK_SIZE, "vacuum_write_chunk_size"},
        {SYSOPTION_IDINDEX_FLUSH_THRESHOLD_ON_CLOSE, "idindex_flush_threshold_on_close"},
        {SYSOPTION_IDINDEX_FLUSH_THRESHOLD, "idindex_flush_threshold"},
        {SYSOPTION_IDINDEX_CACHE_SIZE, "idindex_cache_size"},
    };
    int64_t n = 0;
    switch (static_cast<SYSCAT_COLUMNS>(colId)) {
        case SYSOPTION_TIMEOUT_VALUE:
            // The one option that may be negative. The limit applies to the magnitude, so the
            // range is -2147483647 to 2147483647.
            KIV_TRY(optionNumber(odb.hDb, "timeout", 24, INT32_MAX, true, &n));
            kiv_valueSetInt32(value, static_cast<int32_t>(n));
            return sOKAY;
        case SYSOPTION_CACHE_SIZE:
            KIV_TRY(optionNumber(odb.hDb, "cache_size", 24, INT32_MAX, false, &n));
            kiv_valueSetInt32(value, static_cast<int32_t>(n));
            return sOKAY;
        case SYSOPTION_DB_SIZE:
            // The limit is INT64_MAX although the column is unsigned, because optionNumber hands
            // its result back as int64_t.
            KIV_TRY(optionNumber(odb.hDb, "db_size", 24, INT64_MAX, false, &n));
            kiv_valueSetUInt64(value, static_cast<uint64_t>(n));
            return sOKAY;
        case SYSOPTION_STORAGE_MEDIA:
        case SYSOPTION_ITEM_FORMAT: {
            char buf[24] = {};
            const bool media = colId == SYSOPTION_STORAGE_MEDIA;
            // The sizes are the column widths with the terminator: up to 19 characters for the
            // storage and 9 for the item format. A longer text is cut, not refused.
            KIV_TRY(optionText(odb.hDb, media ? "storage" : "item_format", buf, media ? 20 : 10));
            return addStringToKivValue(ctx, value, buf);
        }
        default:
            break;
    }
    for (const auto &o : kU32) {
        if (o.col != static_cast<SYSCAT_COLUMNS>(colId)) continue;
        KIV_TRY(optionNumber(odb.hDb, o.key, 24, UINT32_MAX, false, &n));
        kiv_valueSetUInt32(value, static_cast<uint32_t>(n));
        return sOKAY;
    }
    // Reached by a column number inside the table's range that neither the switch nor kU32
    // handles.
    return eINVCOLID;
}

void sysdbinfoFree(VTSYS_CTX sysCtx, VTREG_CTX) { fixedFree(sysCtx); }

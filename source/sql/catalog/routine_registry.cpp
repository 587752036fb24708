// routine_registry.cpp - the routine table of a connection: finding,
// registering and installing routines from their packets, holding
// definitions by reference, and the checker of both tables (see
// routine_registry.h). Triggers are installed here too (installTrigger);
// their loading, refresh and drop hooks are in trigger_registry.cpp, loading
// routines on use in routine_load.cpp.
#include <cstring>
#include <strings.h>

#include "base/schema/schema.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"
#include "sql/packet/stmt_packet.h"

namespace routine_registry {
namespace {

constexpr size_t kHead = offsetof(CRPROC_STMT, data);

FIRE_TRIGGER_FCN fireHook = nullptr;

KIV_RETCODE raise(KIV_SQL hdbc, KIV_RETCODE code, const char *info) {
    return kivErrorEx(hdbc->hErr, code, info, nullptr, 0, 0, __FILE__, __LINE__); // unwinds inside a frame
}

bool sameName(const char *a, const char *b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

// The database rule of a look-up: none asked, none named, or the same.
bool sameDb(const char *asked, const char *named) {
    return asked == nullptr || *asked == '\0' || named == nullptr || strcasecmp(asked, named) == 0;
}

bool matches(const PROC_ENTRY &pe, const char *dbname, const char *name) {
    return !pe.disabled && pe.pDefn != nullptr && sameName(pe.pDefn->name, name) && sameDb(dbname, pe.pDefn->dbname);
}

// A new slot at the end of a table of *count slots, grown by
// ZSQL_PROC_GROWTH when full. nullptr when memory runs out (the table is
// as it was).
PROC_ENTRY *appendSlot(KIV_SQL hdbc, PROC_ENTRY **table, uint16_t *count) {
    const uint16_t n = *count;
    if (n == UINT16_MAX) return nullptr;
    if (n % ZSQL_PROC_GROWTH == 0) {
        auto *grown = kiv::tagNewArray<PROC_ENTRY>(hdbc->contag, size_t{n} + ZSQL_PROC_GROWTH);
        if (grown == nullptr) return nullptr;
        if (n != 0) std::memcpy(grown, *table, sizeof(PROC_ENTRY) * n);
        if (*table != nullptr) PSP_FREE_MEM(*table, hdbc->contag);
        *table = grown;
    }
    PROC_ENTRY *pe = &(*table)[n];
    *pe = PROC_ENTRY{};
    pe->pno = n;
    *count = static_cast<uint16_t>(n + 1);
    return pe;
}

// Frees a placeholder (a registered name not loaded yet).
void freePlaceholder(KIV_SQL hdbc, PROC_DEFN *d) {
    KIV_ASSERT(d->ssptag == nullptr && d->refs == 0);
    if (d->name != nullptr) PSP_FREE_MEM(d->name, hdbc->contag);
    if (d->dbname != nullptr) PSP_FREE_MEM(d->dbname, hdbc->contag);
    PSP_FREE_MEM(d, hdbc->contag);
}

// A slot lets go of its definition and the things tied to it.
void clearSlotDefinition(KIV_SQL hdbc, PROC_ENTRY *pe) {
    PROC_DEFN *d = pe->pDefn;
    if (pe->stmtpkts != nullptr && (d == nullptr || pe->stmtpkts != d->stmtpkts))
        PSP_FREE_MEM(pe->stmtpkts, hdbc->contag);
    pe->stmtpkts = nullptr;
    // Global references index the former definition's globals.
    if (pe->p.globalrefs != nullptr) PSP_FREE_MEM(pe->p.globalrefs, hdbc->contag);
    pe->p.globalrefs = nullptr;
    pe->pDefn = nullptr;
    if (d != nullptr) catDropProcDefn(hdbc, d);
}

char *copyString(PSP_MEMTAG tag, const char *s) { return s != nullptr ? kiv::tagStrdup(tag, s) : nullptr; }

// Consecutive terminated strings from p: count copies.
bool copyStrings(PSP_MEMTAG tag, const char *p, uint32_t count, char ***out) {
    *out = nullptr;
    if (count == 0) return true;
    char **names = kiv::tagNewArray<char *>(tag, count);
    if (names == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) {
        names[i] = kiv::tagStrdup(tag, p);
        if (names[i] == nullptr) return false;
        p += std::strlen(p) + 1;
    }
    *out = names;
    return true;
}

template <class T>
T *copyArray(PSP_MEMTAG tag, const uint8_t *from, size_t n) {
    if (n == 0) return nullptr;
    T *out = kiv::tagNewArray<T>(tag, n, PSP_MEM_PLAIN);
    if (out != nullptr) std::memcpy(out, from, sizeof(T) * n);
    return out;
}

// The checks of a packet handed to installation: the whole of it passes
// pktValidate and it is a routine packet of this format.
bool packetUsable(const CRPROC_STMT *pkt) {
    if (pkt == nullptr || pkt->pktsz < kHead) return false;
    if (std::memcmp(pkt->ver, ZSQL_PROC_VERSION, sizeof pkt->ver) != 0) return false;
    if (pkt->stype != sqlCRPROC && pkt->stype != sqlCRTRIG) return false;
    if (pktValidate(pkt, pkt->pktsz) != sOKAY) return false;
    // Column references name arguments of the trigger.
    const auto *data = pkt->data;
    for (uint32_t i = 0; i < uint32_t{pkt->nooldcols} + pkt->nonewcols; ++i) {
        uint16_t varno = 0;
        const uint32_t at = i < pkt->nooldcols ? pkt->orefspos + 2 * i : pkt->nrefspos + 2 * (i - pkt->nooldcols);
        std::memcpy(&varno, data + at, sizeof varno);
        if (varno >= pkt->noargs) return false;
    }
    return true;
}

// The definition of pkt in a new tag (*tag). eNOMEMORY frees the tag.
[[nodiscard]] KIV_RETCODE buildDefinition(KIV_SQL hdbc, const CRPROC_STMT *pkt, PROC_DEFN **out) {
    PSP_MEMTAG tag = nullptr;
    KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__));
    auto *d = kiv::tagNew<PROC_DEFN>(tag);
    auto fail = [&] {
        PSP_FREE_TAG(tag);
        return eNOMEMORY;
    };
    if (d == nullptr) return fail();
    const uint8_t *data = pkt->data;
    const auto *text = reinterpret_cast<const char *>(data);
    std::memcpy(d->ver, pkt->ver, sizeof d->ver);
    d->ssptag = tag;
    d->name = copyString(tag, text);
    d->ptype = pkt->ptype;
    d->rtype = pkt->rtype;
    d->psm_time = pkt->psm_time;
    d->rprec = pkt->rprec;
    d->determ = pkt->determ;
    d->result_sets = pkt->result_sets;
    d->noargs = pkt->noargs;
    d->maxvars = pkt->maxvars;
    d->maxcurs = pkt->maxcurs;
    d->maxhdlrs = pkt->maxhdlrs;
    d->maxnest = pkt->maxnest;
    d->noglobals = pkt->noglobals;
    d->nostmts = static_cast<uint16_t>(pkt->nostmts);
    d->noRLocks = pkt->noRLocks;
    d->noWLocks = pkt->noWLocks;
    d->stmtszlen = pkt->stmtszlen;
    d->stmtslen = pkt->stmtslen;
    d->start_line = pkt->start_line;
    if (d->name == nullptr) return fail();
    // dbnmpos 0 is the routine's own name: a packet always names its
    // database (pktValidate placed the string).
    d->dbname = copyString(tag, text + pkt->dbnmpos);
    if (d->dbname == nullptr) return fail();
    if (pkt->tabnmpos != 0 && (d->tabname = copyString(tag, text + pkt->tabnmpos)) == nullptr) return fail();
    if (pkt->filenmpos != 0 && (d->filename = copyString(tag, text + pkt->filenmpos)) == nullptr) return fail();
    // A trigger's varspos holds its update columns; a routine's, its globals.
    if (pkt->noucols == 0 && !copyStrings(tag, text + pkt->varspos, pkt->noglobals, &d->globals)) return fail();
    if (pkt->noargs != 0) {
        d->args = copyArray<VAR_DESCR>(tag, data + pkt->argspos, pkt->noargs);
        char **names = nullptr;
        if (d->args == nullptr || !copyStrings(tag, text + pkt->argnmspos, pkt->noargs, &names)) return fail();
        for (uint16_t i = 0; i < pkt->noargs; ++i) d->args[i].name = names[i];
        PSP_FREE_MEM(names, tag);
    }
    // Lock lists: table indexes of the packet's database, as table ids.
    const uint32_t locks = pkt->noRLocks + pkt->noWLocks;
    if (locks != 0) {
        auto *ids = kiv::tagNewArray<KIV_TABLE_ID>(tag, locks, PSP_MEM_PLAIN);
        if (ids == nullptr) return fail();
        for (uint32_t i = 0; i < locks; ++i) {
            uint16_t ndx = 0;
            std::memcpy(&ndx, data + pkt->lktabspos + 2 * i, sizeof ndx);
            ids[i] = 0x10000u | (ndx & ~0x18000u);
        }
        d->rlocktabs = pkt->noRLocks != 0 ? ids : nullptr;
        d->wlocktabs = pkt->noWLocks != 0 ? ids + pkt->noRLocks : nullptr;
    }
    if (pkt->nostmts != 0) {
        d->stmts = copyArray<STMT_DESCR>(tag, data + pkt->stmtspos, pkt->nostmts);
        if (d->stmts == nullptr) return fail();
        for (uint32_t i = 0; i < pkt->nostmts; ++i) d->stmts[i].sxp = nullptr;
    }
    // The statement packets the validator checked: stmtslen bytes (each
    // packet padded to 8), 8-aligned for the executors.
    if (pkt->stmtslen != 0) {
        auto *words = kiv::tagNewArray<uint64_t>(tag, (size_t{pkt->stmtslen} + 7) / 8, PSP_MEM_PLAIN);
        if (words == nullptr) return fail();
        d->stmtpkts = reinterpret_cast<uint8_t *>(words);
        std::memcpy(d->stmtpkts, data + pkt->stmtpktspos, pkt->stmtslen);
    }
    const char *dir = hdbc->db_settings.procs_dir;
    if (dir != nullptr && *dir != '\0') {
        auto *words = kiv::tagNewArray<uint64_t>(tag, (size_t{pkt->pktsz} + 7) / 8, PSP_MEM_PLAIN);
        if (words == nullptr) return fail();
        d->pCRProc = reinterpret_cast<CRPROC_STMT *>(words);
        std::memcpy(d->pCRProc, pkt, pkt->pktsz);
        d->pCRProc->tag = tag;
    }
    *out = d;
    return sOKAY;
}

// The open-db entry named by name (a packet's database), or nullptr.
OPEN_DB *openEntry(KIV_SQL hdbc, const char *name) {
    for (uint16_t i = 1; i < hdbc->nodbs; ++i) {
        OPEN_DB *odp = &hdbc->dbs[i];
        if (odp->hDb != nullptr && odp->name != nullptr && strcasecmp(odp->name, name) == 0) return odp;
    }
    return nullptr;
}

ZSQL_TBL_INFO *tableInfo(OPEN_DB *odp, const char *tabname) {
    for (uint16_t i = 0; i < odp->tiCount; ++i)
        if (sameName(odp->tblInfo[i].name, tabname)) return &odp->tblInfo[i];
    return nullptr;
}

struct TrigEvent {
    KIV_TRIG_TIMING timing;
    KIV_TRIG_EVENT event;
};
constexpr TrigEvent kTrigEvents[] = {
    {KIV_TRIG_WHENEVER, KIV_TRIG_INSERT}, // TRIG_NONE: refused before use
    {KIV_TRIG_BEFORE, KIV_TRIG_INSERT},   {KIV_TRIG_BEFORE, KIV_TRIG_UPDATE}, {KIV_TRIG_BEFORE, KIV_TRIG_DELETE},
    {KIV_TRIG_AFTER, KIV_TRIG_INSERT},    {KIV_TRIG_AFTER, KIV_TRIG_UPDATE},  {KIV_TRIG_AFTER, KIV_TRIG_DELETE},
};

// Builds the schema record of trigger slot pe (a row trigger's in the
// schema's tag, so that it lives exactly as long as the schema that links
// it; a statement trigger's with its definition) and links it.
[[nodiscard]] KIV_RETCODE linkTrigger(KIV_SQL hdbc, PROC_ENTRY *pe, const CRPROC_STMT *pkt, OPEN_DB *odp) {
    PROC_DEFN *d = pe->pDefn;
    const bool stmtTrig = pkt->foreachstmt != 0;
    SCH_INFO sch = odp->hDb->sch;
    SCH_TBL_INFO_C tbl = sch_find_table_by_name(sch, d->tabname, nullptr);
    if (tbl == nullptr) return raise(hdbc, eTABNOTFOUND, d->tabname);
    auto *ti = kiv::tagNew<TRIG_INFO>(d->ssptag);
    if (ti == nullptr) return raise(hdbc, eNOMEMORY, nullptr);
    ti->tabname = d->tabname;
    ti->is_stmt_trig = stmtTrig ? 1 : 0;
    ti->tag = stmtTrig ? d->ssptag : sch_tag(sch);
    ti->next = -1;
    pe->p.trig = ti;
    if (pkt->ttype <= TRIG_NONE || pkt->ttype > TRIG_AFTER_DELETE) return raise(hdbc, eSQL_INVPROC, d->name);
    SCH_TRIG_INFO st = nullptr;
    KIV_RETCODE rc = sch_trig_allocate(d->name, pe->pno, d->psm_time, &st, ti->tag);
    if (rc != sOKAY) return raise(hdbc, rc, "*** from sch_trig_allocate call");
    ti->info = st;
    // A row trigger's record lives in the schema's tag: until it is linked,
    // a failure (returned or raised) gives it back, so a refused install
    // leaves the schema as it was.
    struct Unlinked {
        SCH_TRIG_INFO st;
        PSP_MEMTAG tag;
        TRIG_INFO *ti;
        ~Unlinked() {
            if (st == nullptr) return;
            if (st->name != nullptr) PSP_FREE_MEM(st->name, tag);
            if (st->updcols != nullptr) PSP_FREE_MEM(st->updcols, tag);
            if (st->colrefs != nullptr) PSP_FREE_MEM(st->colrefs, tag);
            PSP_FREE_MEM(st, tag);
            ti->info = nullptr;
        }
    } unlinked{stmtTrig ? nullptr : st, ti->tag, ti};
    sch_trig_set_timing(st, kTrigEvents[pkt->ttype].timing);
    sch_trig_set_event(st, kTrigEvents[pkt->ttype].event);
    const char *text = reinterpret_cast<const char *>(pkt->data);
    if (pkt->noucols != 0) {
        rc = sch_trig_alloc_updcols(st, pkt->noucols, ti->tag);
        if (rc != sOKAY) return raise(hdbc, rc, "*** from sch_trig_alloc_num_updcols call");
        const char *col = text + pkt->varspos;
        for (uint16_t i = 0; i < pkt->noucols; ++i, col += std::strlen(col) + 1) {
            SCH_COL_INFO_C c = sch_find_col_by_name(tbl, col);
            if (c == nullptr) return raise(hdbc, eCOLNOTFOUND, col);
            KIV_TRY(sch_trig_set_updcol(st, i, sch_col_ndx(c)));
        }
    }
    const uint16_t refs = static_cast<uint16_t>(pkt->nooldcols + pkt->nonewcols);
    if (refs != 0) {
        // The column references are allocated the same way as the update
        // columns, and their failure reads the same.
        rc = sch_trig_alloc_colrefs(st, refs, ti->tag);
        if (rc != sOKAY) return raise(hdbc, rc, "*** from sch_trig_alloc_num_updcols call");
        for (uint16_t i = 0; i < refs; ++i) {
            const bool old = i < pkt->nooldcols;
            uint16_t varno = 0;
            std::memcpy(&varno, pkt->data + (old ? pkt->orefspos + 2u * i : pkt->nrefspos + 2u * (i - pkt->nooldcols)),
                        sizeof varno);
            KIV_ASSERT(varno < d->noargs); // packetUsable
            SCH_COL_INFO_C c = sch_find_col_by_name(tbl, d->args[varno].name);
            if (c == nullptr) return raise(hdbc, eCOLNOTFOUND, d->args[varno].name);
            auto tc = const_cast<SCH_TRIG_COL_INFO>(sch_trig_colref(st, i));
            sch_trigcol_set_ndx(tc, i);
            sch_trigcol_set_varno(tc, varno);
            sch_trigcol_set_ref(tc, old ? KIV_TRIG_OLD : KIV_TRIG_NEW);
            sch_trigcol_set_colid(tc, sch_col_ndx(c));
        }
    }
    if (!stmtTrig) {
        // The schema is the handle's own; the registry is the one writer of
        // its trigger lists.
        // A reload kept this schema (DDL run by this connection): the
        // record an earlier install of the trigger linked is still in the
        // table's list, and would fire a second time.
        (void)sch_trig_drop(const_cast<SCH_TBL_INFO>(tbl), d->name); // eNOTFOUND: none linked
        rc = sch_trig_create(const_cast<SCH_TBL_INFO>(tbl), st);
        if (rc != sOKAY) return raise(hdbc, rc, "*** from sch_trig_create call");
        unlinked.st = nullptr; // the schema's now
        KIV_DB db = odp->hDb;
        // Triggers the application turned off stay off.
        if (db->trigFcn == nullptr && db->trigStatus != KIV_TRIGGERS_OFF) {
            db->trigStatus = KIV_TRIGGERS_ON;
            db->trigFcn = fireHook; // none until the firing function is installed
            db->trigSQL = hdbc;
            db->trigDrop = [](void *sql, KIV_DB_C h, SCH_TBL_INFO_C t) {
                return catTriggersDrop(static_cast<KIV_SQL>(sql), h, t);
            };
            db->trigRefresh = [](void *sql, KIV_DB h) { return catTriggersRefresh(static_cast<KIV_SQL>(sql), h); };
        }
        return sOKAY;
    }
    // A statement trigger goes after every one of its table compiled at the
    // same time or earlier.
    ZSQL_TBL_INFO *info = tableInfo(odp, d->tabname);
    if (info == nullptr) return raise(hdbc, eTABNOTFOUND, d->tabname);
    int16_t *link = &info->stmttrigs;
    while (*link >= 0 && *link < static_cast<int16_t>(hdbc->maxtrigs)) {
        PROC_ENTRY &other = hdbc->trigtable[*link];
        if (other.pDefn == nullptr || other.p.trig == nullptr || other.pDefn->psm_time > d->psm_time) break;
        link = &other.p.trig->next;
    }
    ti->next = *link;
    *link = static_cast<int16_t>(pe->pno);
    return sOKAY;
}

// Installs a trigger definition d (its tag taken over) built from pkt.
[[nodiscard]] KIV_RETCODE installTrigger(KIV_SQL hdbc, const CRPROC_STMT *pkt, PROC_DEFN *d, PROC_ENTRY **out) {
    OPEN_DB *odp = openEntry(hdbc, d->dbname);
    if (odp == nullptr || d->tabname == nullptr) {
        PSP_FREE_TAG(d->ssptag);
        return raise(hdbc, eDBNOTOPEN, d->dbname);
    }
    if (PROC_ENTRY *old = catFindTrig(hdbc, d->dbname, d->name); old != nullptr) {
        if (old->pDefn->dbname != nullptr) {
            PSP_FREE_TAG(d->ssptag); // installed already
            *out = old;
            return sOKAY;
        }
        catDisableTrigger(hdbc, old); // its database was closed
    }
    // Entries left by a closed database match no database: disable those
    // of this name so the new one is the only one.
    for (uint16_t i = 0; i < hdbc->maxtrigs; ++i) {
        PROC_ENTRY &e = hdbc->trigtable[i];
        if (!e.disabled && e.pDefn != nullptr && e.pDefn->dbname == nullptr && sameName(e.pDefn->name, d->name))
            catDisableTrigger(hdbc, &e);
    }
    PROC_ENTRY *pe = nullptr;
    if (hdbc->notrigs < hdbc->maxtrigs) {
        for (uint16_t i = 0; i < hdbc->maxtrigs && pe == nullptr; ++i)
            if (hdbc->trigtable[i].pDefn == nullptr) pe = &hdbc->trigtable[i];
        KIV_ASSERT(pe != nullptr);
        *pe = PROC_ENTRY{pe->pno, KIV_FALSE, nullptr, nullptr, {}, KIV_FALSE};
    } else {
        pe = appendSlot(hdbc, &hdbc->trigtable, &hdbc->maxtrigs);
    }
    if (pe == nullptr) {
        PSP_FREE_TAG(d->ssptag);
        return raise(hdbc, eNOMEMORY, nullptr);
    }
    pe->disabled = KIV_FALSE;
    pe->pDefn = d;
    pe->stmtpkts = d->stmtpkts;
    hdbc->notrigs++;
    // A failure of the link, returned or raised, empties the slot again
    // (unlinking what was linked).
    struct SlotBack {
        KIV_SQL hdbc;
        uint16_t pno;
        bool keep = false;
        ~SlotBack() {
            if (!keep) catRemoveTrigFromTable(hdbc, pno);
        }
    } back{hdbc, pe->pno};
    KIV_TRY(linkTrigger(hdbc, pe, pkt, odp));
    back.keep = true;
    KIV_CHECK(catCheckRegistry(hdbc));
    *out = pe;
    return sOKAY;
}

} // namespace

// Installs pkt, returning the code (raised first) instead of NULL.
KIV_RETCODE installProc(KIV_SQL hdbc, const CRPROC_STMT *pkt, PROC_ENTRY **out) {
    KIV_ASSERT(hdbc != nullptr && out != nullptr);
    *out = nullptr;
    if (!packetUsable(pkt)) return raise(hdbc, eSQL_INVPROC, nullptr);
    PROC_DEFN *d = nullptr;
    if (buildDefinition(hdbc, pkt, &d) != sOKAY) return raise(hdbc, eNOMEMORY, nullptr);
    if (pkt->stype == sqlCRTRIG) return installTrigger(hdbc, pkt, d, out);
    // The definition's tag goes when the registration fails, whether its
    // raise returns or unwinds.
    struct TagBack {
        PSP_MEMTAG tag;
        ~TagBack() {
            if (tag != nullptr) PSP_FREE_TAG(tag);
        }
    } back{d->ssptag};
    *out = catRegisterProc(hdbc, nullptr, d, nullptr);
    if (*out == nullptr) return eNOMEMORY; // raised by the registration
    back.tag = nullptr;
    return sOKAY;
}

void setFireHook(FIRE_TRIGGER_FCN fcn) { fireHook = fcn; }

} // namespace routine_registry

PROC_ENTRY *findProc(KIV_SQL hdbc, const char *dbname, const char *name) {
    KIV_ASSERT(hdbc != nullptr);
    if (name == nullptr || hdbc->noprocs == 0) return nullptr;
    const uint16_t hint = hdbc->lastproc < hdbc->noprocs ? hdbc->lastproc : 0;
    if (routine_registry::matches(hdbc->proctable[hint], dbname, name)) return &hdbc->proctable[hint];
    for (uint16_t i = hint == 0 ? 1 : 0; i < hdbc->noprocs; ++i) {
        if (routine_registry::matches(hdbc->proctable[i], dbname, name)) {
            hdbc->lastproc = i;
            return &hdbc->proctable[i];
        }
    }
    return nullptr;
}

PROC_ENTRY *catFindTrig(KIV_SQL hdbc, const char *dbname, const char *trigname) {
    KIV_ASSERT(hdbc != nullptr);
    if (trigname == nullptr) return nullptr;
    for (uint16_t i = 0; i < hdbc->maxtrigs; ++i)
        if (routine_registry::matches(hdbc->trigtable[i], dbname, trigname)) return &hdbc->trigtable[i];
    return nullptr;
}

PROC_ENTRY *catRegisterProc(KIV_SQL hdbc, const char *name, PROC_DEFN *defn, const char *dbname) {
    using namespace routine_registry;
    KIV_ASSERT(hdbc != nullptr);
    if (name == nullptr && defn != nullptr) name = defn->name;
    if (name == nullptr) {
        (void)raise(hdbc, eINVNULLARG, "catRegisterProc");
        return nullptr;
    }
    if (defn != nullptr && std::memcmp(defn->ver, ZSQL_PROC_VERSION, sizeof defn->ver) != 0) {
        (void)raise(hdbc, eSQL_INVPROC, name);
        return nullptr;
    }
    // The placeholder is made before a slot is taken, so that running out
    // of memory leaves the table as it was.
    PROC_DEFN *ph = nullptr;
    if (defn == nullptr) {
        ph = kiv::tagNew<PROC_DEFN>(hdbc->contag);
        if (ph != nullptr) {
            std::memcpy(ph->ver, ZSQL_PROC_VERSION, sizeof ph->ver);
            ph->ptype = ptNOTLOADED;
            ph->name = kiv::tagStrdup(hdbc->contag, name);
            ph->dbname = copyString(hdbc->contag, dbname);
        }
        if (ph == nullptr || ph->name == nullptr || (dbname != nullptr && ph->dbname == nullptr)) {
            if (ph != nullptr) freePlaceholder(hdbc, ph);
            (void)raise(hdbc, eNOMEMORY, name);
            return nullptr;
        }
    }
    PROC_ENTRY *pe = findProc(hdbc, dbname, name);
    if (pe == nullptr && hdbc->nodrprocs > 0) {
        for (uint16_t i = 0; i < hdbc->noprocs && pe == nullptr; ++i)
            if (hdbc->proctable[i].disabled && hdbc->proctable[i].pDefn == nullptr) pe = &hdbc->proctable[i];
        KIV_ASSERT(pe != nullptr);
        if (pe != nullptr) {
            hdbc->nodrprocs--;
            *pe = PROC_ENTRY{pe->pno, KIV_FALSE, nullptr, nullptr, {}, KIV_FALSE};
        }
    }
    if (pe == nullptr) pe = appendSlot(hdbc, &hdbc->proctable, &hdbc->noprocs);
    if (pe == nullptr) {
        if (ph != nullptr) freePlaceholder(hdbc, ph);
        (void)raise(hdbc, eNOMEMORY, name);
        return nullptr;
    }
    if (pe->pDefn != defn) clearSlotDefinition(hdbc, pe);
    pe->disabled = KIV_FALSE;
    pe->registered = KIV_FALSE; // catRegisterDefinition marks its own
    if (defn == nullptr) {
        pe->pDefn = ph;
        pe->stmtpkts = nullptr;
    } else {
        pe->pDefn = defn;
        pe->stmtpkts = defn->stmtpkts;
    }
    KIV_CHECK(catCheckRegistry(hdbc));
    return pe;
}

PROC_ENTRY *catInstallProc(KIV_SQL hdbc, const CRPROC_STMT *pkt) {
    PROC_ENTRY *pe = nullptr;
    return routine_registry::installProc(hdbc, pkt, &pe) == sOKAY ? pe : nullptr;
}

void catSetTriggerFireHook(FIRE_TRIGGER_FCN fcn) { routine_registry::setFireHook(fcn); }

void catInstallTriggerHooks(KIV_SQL hdbc, KIV_DB db) {
    KIV_ASSERT(hdbc != nullptr && db != nullptr);
    db->trigStatus = KIV_TRIGGERS_ON;
    db->trigSQL = hdbc;
    db->trigOnFcn = [](KIV_DB h, SCH_TBL_INFO_C t) { return catTriggersOn(static_cast<KIV_SQL>(h->trigSQL), h, t); };
    db->trigFcn = routine_registry::fireHook;
    db->trigDrop = [](void *sql, KIV_DB_C h, SCH_TBL_INFO_C t) {
        return catTriggersDrop(static_cast<KIV_SQL>(sql), h, t);
    };
    db->trigRefresh = [](void *sql, KIV_DB h) { return catTriggersRefresh(static_cast<KIV_SQL>(sql), h); };
}

PROC_DEFN *catHoldProc(PROC_DEFN *d) {
    KIV_ASSERT(d != nullptr && d->ssptag != nullptr && !d->detached);
    d->refs++;
    return d;
}

void catReleaseProc(KIV_SQL hdbc, PROC_DEFN *d) {
    KIV_ASSERT(hdbc != nullptr && d != nullptr && d->refs > 0);
    if (--d->refs == 0 && d->detached) PSP_FREE_TAG(d->ssptag);
}

void catDropProcDefn(KIV_SQL hdbc, PROC_DEFN *d) {
    KIV_ASSERT(hdbc != nullptr && d != nullptr && !d->detached);
    if (d->ssptag == nullptr) {
        routine_registry::freePlaceholder(hdbc, d);
    } else if (d->refs > 0) {
        d->detached = true; // the last holder frees it
    } else {
        PSP_FREE_TAG(d->ssptag); // the definition lives in it
    }
}

void catCheckRegistry(KIV_SQL hdbc) {
    KIV_ASSERT(hdbc != nullptr);
    KIV_ASSERT(hdbc->noprocs == 0 || hdbc->proctable != nullptr);
    uint16_t free = 0;
    for (uint16_t i = 0; i < hdbc->noprocs; ++i) {
        const PROC_ENTRY &pe = hdbc->proctable[i];
        KIV_ASSERT(pe.pno == i);
        if (pe.pDefn == nullptr) {
            KIV_ASSERT(pe.disabled && pe.stmtpkts == nullptr);
            ++free;
            continue;
        }
        KIV_ASSERT(!pe.pDefn->detached);
        // A placeholder (no tag of its own) is never loaded nor held.
        KIV_ASSERT(pe.pDefn->ssptag != nullptr ||
                   ((pe.pDefn->ptype == ptNOTLOADED || pe.pDefn->ptype == ptLOADING) && pe.pDefn->refs == 0));
    }
    KIV_ASSERT(free == hdbc->nodrprocs);
    KIV_ASSERT(hdbc->lastproc < hdbc->noprocs || hdbc->noprocs == 0);
    uint16_t used = 0;
    for (uint16_t i = 0; i < hdbc->maxtrigs; ++i) {
        const PROC_ENTRY &pe = hdbc->trigtable[i];
        KIV_ASSERT(pe.pno == i);
        if (pe.pDefn == nullptr) continue;
        ++used;
        KIV_ASSERT(pe.pDefn->ssptag != nullptr && !pe.pDefn->detached);
    }
    KIV_ASSERT(used == hdbc->notrigs);
    (void)free;
    (void)used;
}

void catFreeRegistry(KIV_SQL hdbc) {
    KIV_ASSERT(hdbc != nullptr);
    for (uint16_t i = 0; i < hdbc->noprocs; ++i) catRemoveProcFromTable(hdbc, i);
    // The databases are closed by now: the schemas that linked row
    // triggers are gone, and so are the statement-trigger lists.
    for (uint16_t i = 0; i < hdbc->maxtrigs; ++i)
        if (hdbc->trigtable[i].pDefn != nullptr) catDisableTrigger(hdbc, &hdbc->trigtable[i]);
    if (hdbc->proctable != nullptr) PSP_FREE_MEM(hdbc->proctable, hdbc->contag);
    if (hdbc->trigtable != nullptr) PSP_FREE_MEM(hdbc->trigtable, hdbc->contag);
    hdbc->proctable = hdbc->trigtable = nullptr;
    hdbc->noprocs = hdbc->nodrprocs = hdbc->lastproc = 0;
    hdbc->maxtrigs = hdbc->notrigs = 0;
}

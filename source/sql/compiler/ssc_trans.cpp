// ssc_trans.cpp - the packets of the database, transaction and lock
// statements (sql_compiler.h): OPEN, USE, CLOSE, INITIALIZE, OPEN ... AS
// UNION OF, START TRANSACTION with its actions, COMMIT, PRECOMMIT,
// SAVEPOINT, RELEASE, ROLLBACK, LOCK TABLE, UNLOCK TABLE, UPDATE STATISTICS
// and SET DATABASE ... ENCRYPTION.
//
// Names of databases and tables are resolved here, against the databases
// the connection has open when the statement is prepared; the executors
// read the packets as they lie (trans/trans_exec.cpp).
#include <cstring>

#include "base/options/sql_options.h"
#include "base/schema/schema.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/util/sql_values.h"
#include "transport/uri/conn_uri.h"

namespace {

// The size of a record whose text of len bytes (and its terminator)
// starts at offset: a multiple of 8, never below the record's own size.
template <class R>
size_t sizeWithText(size_t offset, size_t len) {
    const size_t least = sscRound8(sizeof(R));
    const size_t need = sscRound8(offset + len + 1);
    return need > least ? need : least;
}

ZSQL_LIST *appendTo(PARSE_STATE *psp, ZSQL_LIST *list, const void *obj, uint32_t len) {
    ZSQL_LIST *node = listAddObj(list, obj, len, psp->parsetag);
    if (node == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, nullptr);
    return list != nullptr ? list : node;
}

template <class T>
const T &objOf(const ZSQL_LIST *node) {
    KIV_ASSERT(node != nullptr && node->obj != nullptr);
    return *static_cast<const T *>(node->obj);
}

// Transactions are not statements of a trigger's body.
void refuseInTrigger(PARSE_STATE *psp) {
    if ((psp->phase & ZSQL_PH_TRIGGER) != 0) sqlRaiseAt(psp, eSQL_NOTINTRIGGER, nullptr, nullptr);
}

// One action of START TRANSACTION.
struct StartAction {
    uint32_t mode; // ZSQL_START_*; 0 for an isolation level
    int32_t level; // ZSQL_TRANS_LEVEL, -1 for none
    ZSQL_LIST *tables;
};

// The transaction mode a default transaction type stands for; a nested
// type stands for none.
uint32_t modeOfDefault(KIV_TRANS_TYPE type) {
    switch (type) {
        case KIV_TRANS_ROOT_UPDATE:
            return ZSQL_START_UPDATE;
        case KIV_TRANS_ROOT_READ:
            return ZSQL_START_READ;
        case KIV_TRANS_ROOT_SNAPSHOT:
            return ZSQL_START_SNAPSHOT;
        default:
            return 0;
    }
}

// The open database that an unqualified table name of a statement
// refers to: the most recently opened one.
OPEN_DB *latestDatabase(PARSE_STATE *psp, const char *info) {
    OPEN_DB *odp = nullptr;
    const KIV_RETCODE rc = catGetLastOpenDbEntry(psp->hdbc, &odp);
    if (rc < 0) sqlRaiseAt(psp, rc, info, nullptr);
    return odp;
}

OPEN_DB *namedDatabase(PARSE_STATE *psp, const char *name, const char *info) {
    ZSQL_DBID dbno = 0;
    const KIV_RETCODE rc = catGetOpenDbNumber(psp->hdbc, name, &dbno);
    if (rc < 0) sqlRaiseAt(psp, rc, info, nullptr);
    OPEN_DB *odp = &psp->hdbc->dbs[dbno];
    if (odp->hDb == nullptr) sqlRaiseAt(psp, eDBNOTOPEN, info, nullptr);
    return odp;
}

// The table index of name in odp; eTABNOTFOUND with info.
KIV_TBL_INDEX tableIndex(PARSE_STATE *psp, const OPEN_DB *odp, const char *name, const char *info) {
    KIV_ASSERT(odp != nullptr && odp->hDb != nullptr);
    SCH_TBL_INFO_C tbl = odp->hDb->sch != nullptr ? sch_find_table_by_name(odp->hDb->sch, name, nullptr) : nullptr;
    if (tbl == nullptr) sqlRaiseAt(psp, eTABNOTFOUND, info, nullptr);
    return sch_tbl_index(tbl);
}

// The name of an open database as packets carry it.
const char *dbNameOf(const OPEN_DB *odp) { return odp->name != nullptr ? odp->name : ""; }

} // namespace

ZSQL_LIST *sscQualName(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *db, const YYSTYPE *table) {
    KIV_ASSERT(table != nullptr && table->tok.tid != nullptr);
    QUAL_ID q{table->tok.tid, db != nullptr ? db->tok.tid : nullptr};
    return appendTo(psp, list, &q, sizeof q);
}

ZSQL_LIST *sscStartAction(PARSE_STATE *psp, uint32_t mode, int32_t level, ZSQL_LIST *tables) {
    KIV_ASSERT(mode == 0 || mode == ZSQL_START_UPDATE || mode == ZSQL_START_READ || mode == ZSQL_START_SNAPSHOT);
    KIV_ASSERT((mode == 0) == (level >= 0));
    StartAction a{mode, level, tables};
    return appendTo(psp, nullptr, &a, sizeof a);
}

ZSQL_LIST *sscStartActions(PARSE_STATE *psp, ZSQL_LIST *list, ZSQL_LIST *action) {
    return appendTo(psp, list, &objOf<StartAction>(action), sizeof(StartAction));
}

void sscStart(PARSE_STATE *psp, const char *name, ZSQL_LIST *actions) {
    KIV_ASSERT(psp != nullptr);
    refuseInTrigger(psp);
    KIV_SQL hdbc = psp->hdbc;
    const uint32_t defaultMode = modeOfDefault(hdbc->opts.transDefault);

    // The actions that carry a mode, in order; a mode given twice is
    // refused. No action at all is one action of the default mode.
    const uint32_t nacts = actions != nullptr ? actions->first->total : 0;
    auto *acts = nacts > 0 ? kiv::tagNewArray<StartAction>(psp->parsetag, nacts) : nullptr;
    if (nacts > 0 && acts == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, nullptr);
    uint16_t noacts = 0;
    bool seen[5] = {};
    int32_t level = -1;
    for (const ZSQL_LIST *n = actions != nullptr ? actions->first : nullptr; n != nullptr; n = n->next) {
        const StartAction &a = objOf<StartAction>(n);
        if (a.mode == 0) {
            level = a.level;
            continue;
        }
        if (seen[a.mode]) sqlRaiseAt(psp, eSQL_TRMODE, nullptr, nullptr);
        seen[a.mode] = true;
        acts[noacts++] = a;
    }
    StartAction dflt{defaultMode, -1, nullptr};
    if (nacts == 0) {
        acts = &dflt;
        noacts = 1;
    }
    // The isolation levels without a locking discipline of their own are
    // refused here as SET refuses them, before anything is changed.
    if (level > transLevelReadCommitted) sqlRaiseAt(psp, eNOTIMPLEMENTED, nullptr, nullptr);

    uint32_t type = 0;
    for (uint16_t i = 0; i < noacts; ++i)
        if (acts[i].mode != 0 && (type == 0 || acts[i].mode < type)) type = acts[i].mode;
    if (type == 0) type = defaultMode;

    // The tables of every ON list, all in one database: the first table's
    // (its qualifier, or the latest opened database).
    const OPEN_DB *odp = nullptr;
    uint32_t notabs = 0;
    for (uint16_t i = 0; i < noacts; ++i) {
        for (const ZSQL_LIST *t = acts[i].tables != nullptr ? acts[i].tables->first : nullptr; t != nullptr;
             t = t->next) {
            const QUAL_ID &q = objOf<QUAL_ID>(t);
            const OPEN_DB *here = q.qual != nullptr ? namedDatabase(psp, q.qual, q.qual) : nullptr;
            if (odp == nullptr) odp = here != nullptr ? here : latestDatabase(psp, nullptr);
            if (here != nullptr && here != odp) sqlRaiseAt(psp, eSQL_MULTIDBTRANS, q.qual, nullptr);
            ++notabs;
        }
    }
    if (notabs > UINT16_MAX) sqlRaiseAt(psp, eRANGE, nullptr, nullptr);
    if (odp == nullptr) {
        OPEN_DB *last = nullptr;
        if (catGetLastOpenDbEntry(hdbc, &last) == sOKAY) odp = last;
    }
    const char *dbname = odp != nullptr ? dbNameOf(odp) : "";

    // Data: the name (when given), the database name, the modes, the
    // table counts and the table ids, each part at an offset rounded up
    // to 8.
    const size_t namelen = name != nullptr ? strlen(name) : 0;
    const uint32_t dbnmpos = name != nullptr ? sscRound8(namelen + 1) : 0;
    const uint32_t modepos = sscRound8(dbnmpos + strlen(dbname) + 1);
    const uint32_t notabspos = sscRound8(modepos + sizeof(uint32_t) * noacts);
    const uint32_t tabidspos = sscRound8(notabspos + sizeof(uint16_t) * noacts);
    const size_t end = tabidspos + sizeof(uint32_t) * notabs;
    auto *pkt = sscNewPacket<START_STMT>(psp, sscRound8(offsetof(START_STMT, data) + end));
    uint8_t *data = kiv::sql::packetData(pkt);
    if (name != nullptr) memcpy(data, name, namelen + 1);
    memcpy(data + dbnmpos, dbname, strlen(dbname) + 1);
    pkt->type = type;
    pkt->noacts = noacts;
    pkt->notabs = static_cast<uint16_t>(notabs);
    pkt->dbnmpos = dbnmpos;
    pkt->modepos = modepos;
    pkt->notabspos = notabspos;
    pkt->tabidspos = tabidspos;
    uint32_t at = 0;
    for (uint16_t i = 0; i < noacts; ++i) {
        const uint32_t mode = acts[i].mode;
        memcpy(data + modepos + sizeof(uint32_t) * i, &mode, sizeof mode);
        uint16_t count = 0;
        for (const ZSQL_LIST *t = acts[i].tables != nullptr ? acts[i].tables->first : nullptr; t != nullptr;
             t = t->next) {
            const QUAL_ID &q = objOf<QUAL_ID>(t);
            const uint32_t id = sch_make_table_id(tableIndex(psp, odp, q.id, nullptr));
            memcpy(data + tabidspos + sizeof(uint32_t) * at++, &id, sizeof id);
            ++count;
        }
        memcpy(data + notabspos + sizeof(uint16_t) * i, &count, sizeof count);
    }
    KIV_ASSERT(at == notabs);
    // Serializable or read committed, checked above.
    if (level >= 0) hdbc->opts.transIsoLevel = static_cast<ZSQL_TRANS_LEVEL>(level);
    sscInstallPacket(psp, pkt, sqlSTART, sql_diagSTART);
}

void sscTransact(uint32_t stype, const char *name, PARSE_STATE *psp) {
    KIV_ASSERT(stype >= sqlCOMMIT && stype <= sqlPRECOMMIT);
    refuseInTrigger(psp);
    // A FOR loop of a routine reads through a cursor that the end of the
    // transaction would close under it.
    if ((stype == sqlCOMMIT || stype == sqlROLLBACK) && psp->for_count > 0)
        sqlRaiseAt(psp, eSQL_NOTINFORLOOP, nullptr, nullptr);
    const char *id = name != nullptr ? name : "";
    const size_t len = strlen(id);
    auto *pkt = sscNewPacket<TRANS_STMT>(psp, sizeWithText<TRANS_STMT>(offsetof(TRANS_STMT, id), len));
    memcpy(pkt->id, id, len + 1);
    sscInstallPacket(psp, pkt, stype, sql_diagNULL);
}

// ---- LOCK and UNLOCK -----------------------------------------------------------

namespace {

struct LockItem {
    const char *table;
    uint32_t mode;
};

} // namespace

ZSQL_LIST *sscLockItem(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *table, uint32_t mode) {
    KIV_ASSERT(mode == lockDEFAULT || mode == lockREAD || mode == lockWRITE);
    LockItem item{table->tok.tid, mode};
    return appendTo(psp, list, &item, sizeof item);
}

void sscLockTable(PARSE_STATE *psp, const char *dbname, ZSQL_LIST *locks) {
    KIV_ASSERT(locks != nullptr);
    const OPEN_DB *odp =
        dbname != nullptr && dbname[0] != '\0' ? namedDatabase(psp, dbname, dbname) : latestDatabase(psp, nullptr);
    const uint32_t n = locks->first->total;
    if (n > INT16_MAX) sqlRaiseAt(psp, eRANGE, nullptr, nullptr);
    const char *name = dbNameOf(odp);
    const uint32_t tablockpos = sscRound8(strlen(name) + 1);
    auto *pkt = sscNewPacket<LOCK_STMT>(psp, sscRound8(offsetof(LOCK_STMT, data) + tablockpos + sizeof(TAB_LOCK) * n));
    uint8_t *data = kiv::sql::packetData(pkt);
    memcpy(data, name, strlen(name) + 1);
    pkt->nolocks = static_cast<int16_t>(n);
    pkt->tablockpos = tablockpos;
    uint32_t i = 0;
    for (const ZSQL_LIST *l = locks->first; l != nullptr; l = l->next, ++i) {
        const LockItem &item = objOf<LockItem>(l);
        TAB_LOCK tl{};
        tl.tblNdx = tableIndex(psp, odp, item.table, item.table);
        tl.type = static_cast<ZSQL_LOCK_TYPE>(item.mode);
        memcpy(data + tablockpos + sizeof(TAB_LOCK) * i, &tl, sizeof tl);
    }
    sscInstallPacket(psp, pkt, sqlLOCK, sql_diagLOCK);
}

void sscUnlockTable(ZSQL_LIST *qualified, PARSE_STATE *psp, const YYTOKPOS *pos) {
    constexpr const char *kInfo = "UNLOCK TABLE";
    uint16_t tblNdx = ZSQL_UNLOCK_ALL;
    const char *dbname = "";
    if (qualified != nullptr) {
        const QUAL_ID &q = objOf<QUAL_ID>(qualified->first);
        const OPEN_DB *odp = nullptr;
        if (q.qual != nullptr) {
            odp = namedDatabase(psp, q.qual, kInfo);
        } else {
            OPEN_DB *last = nullptr;
            if (catGetLastOpenDbEntry(psp->hdbc, &last) < 0) sqlRaiseAt(psp, eDBNOTOPEN, kInfo, pos);
            odp = last;
        }
        tblNdx = tableIndex(psp, odp, q.id, kInfo);
        dbname = dbNameOf(odp);
    }
    const size_t len = strlen(dbname);
    auto *pkt = sscNewPacket<UNLOCK_STMT>(psp, sizeWithText<UNLOCK_STMT>(offsetof(UNLOCK_STMT, dbname), len));
    pkt->tblNdx = tblNdx;
    memcpy(pkt->dbname, dbname, len + 1);
    sscInstallPacket(psp, pkt, sqlUNLOCK, sql_diagUNLOCK);
}

// ---- databases ------------------------------------------------------------------

void sscDatabase(PARSE_STATE *psp, uint32_t stype, const char *dbname, int32_t mode) {
    KIV_ASSERT((stype == sqlOPEN || stype == sqlCLOSE) && dbname != nullptr);
    const size_t len = strlen(dbname);
    auto *pkt = sscNewPacket<DB_STMT>(psp, sizeWithText<DB_STMT>(offsetof(DB_STMT, name), len));
    pkt->mode = stype == sqlOPEN ? (mode >= 0 ? mode : static_cast<int32_t>(psp->hdbc->opts.defaultOpenMode)) : 0;
    memcpy(pkt->name, dbname, len + 1);
    sscInstallPacket(psp, pkt, stype, stype == sqlOPEN ? sql_diagOPENDB : sql_diagNA);
}

ZSQL_LIST *sscTextList(PARSE_STATE *psp, ZSQL_LIST *list, const char *text) { return appendTo(psp, list, text, 0); }

void sscOpenUnion(PARSE_STATE *psp, const char *dbname, ZSQL_LIST *specs) {
    KIV_ASSERT(dbname != nullptr && specs != nullptr);
    // The members joined by "|": "@host" specs follow the name, any other
    // spec is a location the name is put under.
    const size_t namelen = strlen(dbname);
    size_t speclen = 0;
    for (const ZSQL_LIST *s = specs->first; s != nullptr; s = s->next) {
        const char *spec = static_cast<const char *>(s->obj);
        const KIV_RETCODE rc = tl_parseConnectionUri(spec, nullptr, nullptr);
        if (rc < 0) sqlRaiseAt(psp, rc == eNOMEMORY ? eNOMEMORY : eINVTFSSPEC, spec, nullptr);
        speclen += strlen(spec) + namelen + 2; // a "/" or "|" at most, each
    }
    const uint32_t specpos = sscRound8(namelen + 1);
    auto *pkt = sscNewPacket<DBUNION_STMT>(psp, sscRound8(offsetof(DBUNION_STMT, data) + specpos + speclen + 1));
    uint8_t *data = kiv::sql::packetData(pkt);
    memcpy(data, dbname, namelen + 1);
    pkt->specpos = specpos;
    char *out = reinterpret_cast<char *>(data + specpos);
    for (const ZSQL_LIST *s = specs->first; s != nullptr; s = s->next) {
        const char *spec = static_cast<const char *>(s->obj);
        const size_t n = strlen(spec);
        if (s != specs->first) *out++ = '|';
        if (spec[0] == '@') {
            memcpy(out, dbname, namelen);
            out += namelen;
            memcpy(out, spec, n);
            out += n;
        } else {
            memcpy(out, spec, n);
            out += n;
            if (n == 0 || spec[n - 1] != '/') *out++ = '/';
            memcpy(out, dbname, namelen);
            out += namelen;
        }
    }
    *out = '\0';
    KIV_ASSERT(reinterpret_cast<uint8_t *>(out) < reinterpret_cast<uint8_t *>(pkt) + pkt->pktsz);
    sscInstallPacket(psp, pkt, sqlDBUNION, sql_diagOPENUNION);
}

void sscInitDatabase(PARSE_STATE *psp, const char *dbname) {
    const size_t len = strlen(dbname);
    auto *pkt = sscNewPacket<INITDB_STMT>(psp, sizeWithText<INITDB_STMT>(offsetof(INITDB_STMT, name), len));
    memcpy(pkt->name, dbname, len + 1);
    sscInstallPacket(psp, pkt, sqlINITDB, sql_diagINITDB);
}

void sscUpdateStats(PARSE_STATE *psp, const char *dbname) {
    const KIV_RETCODE rc = catGetOpenDbNumber(psp->hdbc, dbname, nullptr);
    if (rc < 0) sqlRaiseAt(psp, rc, dbname, nullptr);
    const size_t len = strlen(dbname);
    auto *pkt = sscNewPacket<UPD_STATS_STMT>(psp, sizeWithText<UPD_STATS_STMT>(offsetof(UPD_STATS_STMT, name), len));
    memcpy(pkt->name, dbname, len + 1);
    sscInstallPacket(psp, pkt, sqlUPDSTATS, sql_diagUPDSTATS);
}

void sscSetDbEncryption(PARSE_STATE *psp, const char *dbname, int16_t on, int16_t full) {
    const size_t len = strlen(dbname);
    auto *pkt = sscNewPacket<SETENC_STMT>(psp, sizeWithText<SETENC_STMT>(offsetof(SETENC_STMT, dbname), len));
    pkt->sOn = on != 0 ? 1 : 0;
    pkt->sFullReencrypt = full != 0 ? 1 : 0;
    memcpy(pkt->dbname, dbname, len + 1);
    sscInstallPacket(psp, pkt, sqlSETDBENC, sql_diagSETDBENC);
}

/*
 * exec_internal.h - what the executor's files share and nobody else
 * needs: the one raise of the executor and the start of a packet's data
 * area. Not a contract: only exec/ includes it.
 *
 * C++ only.
 */
#ifndef KIV_ZSQL_EXEC_EXEC_INTERNAL_H
#define KIV_ZSQL_EXEC_EXEC_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "kivcursorlinks.h"
#include "psp/psp_format.h"
#include "sql/zsql_exec.h"
#include "sql/zsql_packets.h"
#include "sql/zsql_routine.h"
#include "sql/zsqlsys.h"

namespace kiv::exec {

/* Raises rc with info on the statement (errStmtExec); never returns: the
 * executors run inside the statement's call frame, and a raise outside
 * one is a misuse that aborts. */
[[noreturn]] void raise(KIV_STMT hstmt, KIV_RETCODE rc, const char *info);
/* The same with a printf-style info text (formatted by the system's
 * printf engine; cut at 255 bytes). */
[[noreturn]] void raiseFmt(KIV_STMT hstmt, KIV_RETCODE rc, const char *fmt, ...) PSP_PRINTF_LIKE(3, 4);

using kiv::sql::packetData;

/* A large object as a row's column gives it: no bytes of its own (they
 * are read through a cursor on the row), status vsNOVAL, the row's id in
 * vt.ridv. INSERT ... SELECT copies its bytes into the new row; where the
 * executors cannot tell the object's column (an UPDATE's value) they
 * refuse it rather than store nothing. */
inline bool storedLobValue(const KIV_VALUE &v) {
    return v.status == vsNOVAL && (static_cast<uint32_t>(v.type) & 0x1000u) != 0;
}

/* A character large object's type (its text is UTF-8 whatever the kind). */
inline bool charLobType(KIV_TYPE t) { return t == KIV_CLOB || t == KIV_WCLOB || t == KIV_WCLOB_UTF8; }

/* Reads the stored large objects of a query state's result rows from the
 * rows of their tables, through one cursor kept while the objects come
 * from the same table (freed with the reader). The core's failures come
 * back as its codes; the caller reports them. */
class StoredLobReader {
  public:
    StoredLobReader(KIV_STMT hstmt, const STMT_EXEC *q) : hstmt_(hstmt), q_(q) {}
    ~StoredLobReader();
    StoredLobReader(const StoredLobReader &) = delete;
    StoredLobReader &operator=(const StoredLobReader &) = delete;
    /* Stands on the object v (storedLobValue) of result column j: sOKAY
     * and its size (bytes of a blob, characters of a character object),
     * sNULLVAL for a NULL object, eNOTIMPLEMENTED when no large-object
     * column of a table of the query holds it, eNOCURRENTROW when its row
     * is gone. */
    KIV_NODISCARD KIV_RETCODE open(uint16_t j, const KIV_VALUE &v, BLOBSIZE_T *size);
    /* Reads the object open stands on from at (bytes or characters, as
     * the size) into buf of room bytes, whole characters only: *bytes
     * read and *units (bytes or characters) they hold. eDBCORRUPTED when a
     * read before the end gives nothing. */
    KIV_NODISCARD KIV_RETCODE read(BLOBSIZE_T at, char *buf, size_t room, size_t *bytes, size_t *units);
    /* The type of the column open found (KIV_BLOB or a character one). */
    KIV_TYPE type() const { return type_; }

  private:
    KIV_STMT hstmt_;
    const STMT_EXEC *q_;
    KIV_CURSOR cursor_ = nullptr;
    ZSQL_DBID dbno_ = 0;
    uint16_t tblNdx_ = 0;
    KIV_TYPE type_ = KIV_NOVAL;
    KIV_COLUMN_ID column_ = 0;
};

/* The data area of the packet a state runs: SELECT_STMT's for queries
 * (sqlSELECT, sqlEXPORT and subqueries), MOD_STMT's for the others. */
inline bool isQueryType(STMT_TYPE stype) { return stype == sqlSELECT || stype == sqlEXPORT; }
inline uint8_t *stateData(const STMT_EXEC *sxp) {
    return isQueryType(sxp->stype) ? packetData(static_cast<SELECT_STMT *>(sxp->ssp))
                                   : packetData(static_cast<MOD_STMT *>(sxp->ssp));
}

/* A routine's expression record (SET, IF, RETURN, CALL) run as a state of
 * its own: its subqueries' count sits where CALL_STMT keeps it. */
inline bool isRoutineExprType(STMT_TYPE stype) {
    return stype == sqlASSIGN || stype == sqlIF || stype == sqlRETURN || stype == sqlCALL;
}
/* The number of subquery states (subqs) of a state, whatever its record. */
inline uint16_t subqueryCount(const STMT_EXEC *sxp) {
    if (sxp->ssp == nullptr) return 0;
    if (isRoutineExprType(sxp->stype)) return static_cast<const CALL_STMT *>(sxp->ssp)->nosubqs;
    return static_cast<const SELECT_STMT *>(sxp->ssp)->nosubqs;
}

/* Undoes what a modification statement changed when it fails on its way
 * (a raise or an allocation failure unwinding through it) with
 * cxpRollbackModStmt. Armed once the statement's part of the transaction
 * has begun, disarmed at its end and while the statement waits for data
 * at execution. */
class ModRollback {
  public:
    explicit ModRollback(KIV_STMT hstmt) : hstmt_(hstmt) {}
    ~ModRollback();
    ModRollback(const ModRollback &) = delete;
    ModRollback &operator=(const ModRollback &) = delete;
    void arm();
    void disarm();

  private:
    KIV_STMT hstmt_;
    bool armed_ = false;
};

} // namespace kiv::exec

#endif /* KIV_ZSQL_EXEC_EXEC_INTERNAL_H */

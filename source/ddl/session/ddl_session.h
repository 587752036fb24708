/*
 * ddl_session.h - the DDL session: the state that lives across the
 * statements of one DDL compilation or of one live DDL transaction on an
 * open database.
 *
 * ddlBegin (entry/ddl_begin.h) opens a session on the caller's error handle (and lexer, catalog
 * tag and log stream, each optional but the handle); ddlExecDirectEx runs one
 * statement text in it: the DDL lexer (ddl_lexer.h) feeds the DDL grammar,
 * whose actions change the session's schema; ddlEndEx closes it: every
 * reference still waiting for its table is reported at the place it was
 * written, the tables touched are finalized and the schema is handed out.
 *
 * Errors. Everything that fails inside a statement is raised through
 * kivErrorEx on the session's error handle and ends the statement at its
 * catch frame, which ddlExecDirectEx pushes (an RAII frame: the raise
 * throws kiv::Unwind, destructors run); the statement returns the code the
 * handlers left, sIGNORE counting as 0. What the schema received before the
 * raise stays. Running out of memory in the statement's parse tag unwinds to
 * the statement too and is raised as eNOMEMORY. Outside a statement (while a
 * session ends) a raise is recorded and reported through the handle's
 * handlers like any other, but comes back as a code instead of unwinding,
 * whatever frames the caller has pushed.
 *
 * What the grammar's actions use (besides the DDL_INFO fields):
 *   DDL_RAISE(ddl, code, info, pos)   raise at a token's position (pos may
 *                                     be NULL: no position); never returns
 *                                     inside a statement
 *   ddlGetMem, ddlStrdup              memory of a tag of the session
 *                                     (parse tag for one statement, session
 *                                     tag across statements, the caller's
 *                                     catalog tag); failure raises eNOMEMORY
 *   AddToList                         grammar lists (parse tag)
 *   ddlAddTable, ddlAddTableRef       the tables touched and their references
 *   AddForwardRef, ddlFindForwardRef,
 *   ddlRemoveForwardRef               references waiting for their table
 *   ddlFinalizeTable                  complete one table (also at the end)
 *   ddlUnicode                        the unicode flag in force
 *   DDL_CALL_DYNAMIC, DDL_CALL_VALIDATE
 *                                     call a callback slot of live DDL,
 *                                     raising its failure at a position
 *
 * A session belongs to one thread at a time and takes no locks.
 */
#ifndef KIV_DDL_SESSION_H
#define KIV_DDL_SESSION_H

#include "ddl/ddl_raise.h"
#include "ddl/ddl_structs.h"
#include "ddl/ddl_yystype.h"
#include "base/errors/errorapi.h"
#include "kivtypes.h"
#include "base/parse/yyparse.h"
#include "psp/kiv_assert.h"

KIV_EXTERN_C_BEGIN

/* Runs one statement text, its lines counted from lineno (0: not counted).
 * 0, or the code the statement's error left (a NULL text: eINVFCNARG, with
 * nothing changed). The text is logged as "%s;\n" first when the session
 * has a log stream. eINVFCNARG without a session. */
KIV_NODISCARD KIV_RETCODE ddlExecDirectEx(KIV_DDL ddl, const char *ddlstr, uint32_t lineno);

/* Ends the work of the session. Every reference still waiting for its table
 * is raised as eDDL_NOREFDTABLE with the table's name at the reference's
 * own position and counted as an error; with errors counted the caller's
 * catalog tag is emptied, the last of those errors (eDDL_ERRORS when there
 * was none of them) is raised again and returned, and the schema is not
 * handed out. Otherwise every table touched is finalized, the schema's
 * reference count redone, and the schema stored in *pCat (pCat may be NULL).
 * No schema: eBADCAT.
 * keep 0: the session is gone afterwards, whatever the result; a schema the
 * session made and did not hand out is destroyed with it. keep not 0: the
 * session stays usable on the same schema (it keeps owning a schema it
 * made); on success the current table and column, the waiting references
 * and the action list are cleared. eINVFCNARG without a session. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE ddlEndEx(KIV_DDL ddl, KIV_BOOL_T keep, SCH_INFO *pCat);

/* The grammar's syntax-error callback: raises eDDL_SYNTAX with the lexer's
 * current token text. */
void ddlSyntaxError(B_PYYCONTEXT yyctx);

/* The cleanup callback a statement installs on the error handle (data: the
 * session), run for an error raised while no catch frame is pushed: counts
 * an error, sets the statement kind back to ddlBENIGN, empties the parse tag
 * and removes itself. */
void ddlCleanup(void *hDdl);

/* Completes one touched table: finalizes the references made for it (and
 * takes them off its list), its columns, its references' names and the
 * table, with the unicode flag in force. A failure is raised (without a
 * position) and returned; an entry without a table is left alone. */
KIV_NODISCARD KIV_RETCODE ddlFinalizeTable(KIV_DDL ddl, DDL_TABLE *table);

/* Appends obj to *pList (the entry in the parse tag). */
void AddToList(KIV_DDL pDdl, DDL_LIST *pList, void *obj);

/* Remembers the reference ref to the table pktab, not declared yet, with
 * the names of the referenced columns (nopkcols of them in pkcols, which may
 * be NULL for none) and the place the reference was written (pos may be
 * NULL). The record and copies of the names go to the session tag; it goes
 * to the head of the waiting list. */
void AddForwardRef(KIV_DDL ddl, const char *pktab, uint16_t nopkcols, const DDL_LIST *pkcols, DDL_REF *ref,
                   const YYTOKPOS *pos);

/* The first waiting reference (newest first) to the table named name
 * (compared without case), or NULL. */
FORWARD_REF *ddlFindForwardRef(KIV_DDL_C ddl, const char *name);
/* Takes a completed reference off the waiting list. */
void ddlRemoveForwardRef(KIV_DDL ddl, FORWARD_REF *fref);

/* Appends an entry for the table (newTable: created by this statement) to
 * the tables touched and makes it the current table; returns it. */
DDL_TABLE *ddlAddTable(KIV_DDL ddl, SCH_TBL_INFO ti, KIV_BOOL_T newTable);
/* Appends a reference made for the table's entry (its list is made when
 * missing). */
void ddlAddTableRef(KIV_DDL ddl, DDL_TABLE *table, DDL_REF *ref);

/* Zeroed memory from tag (a tag of the session or its catalog tag). */
void *ddlGetMem(KIV_DDL ddl, PSP_MEMTAG tag, size_t size);
/* A copy of text in tag; NULL for NULL. */
char *ddlStrdup(KIV_DDL ddl, PSP_MEMTAG tag, const char *text);

/* The unicode flag in force: the open database's in live DDL, else the
 * session's option. */
KIV_BOOL_T ddlUnicode(KIV_DDL_C ddl);

/* The session's invariants, asserted (assertion builds run it after each
 * statement and at the end): every touched table's entry and its
 * references, the current table and column, the waiting references and the
 * schema's records, each linked back to its owner at its own index, counts
 * within capacities. Tolerates what a failed statement may leave (a slot
 * made but not counted, an entry whose table was never made). */
void ddlCheckSession(KIV_DDL_C ddl);
/* A grammar list's count, head and tail agree with its entries. */
void ddlCheckList(const DDL_LIST *list);

KIV_EXTERN_C_END

#ifdef __cplusplus

namespace kiv::ddl {

/* Calls a slot of a callback table of the session when the table is there
 * and the slot is filled, with the session's database first; a non-zero
 * result is raised with info at pos. Returns whether the slot was called. */
template <class Table, class Fcn, class... Args>
bool callSlot(KIV_DDL ddl, const Table *table, Fcn Table::*slot, const char *info, const YYTOKPOS *pos,
              const char *file, int32_t line, Args... args) {
    if (table == nullptr) return false;
    const Fcn fcn = table->*slot;
    if (fcn == nullptr) return false;
    // A callback tells the core of a change to the session's schema.
    KIV_ASSERT_MSG(ddl->sch != nullptr, "live-DDL callback %s called without a schema", info);
    const KIV_RETCODE rc = fcn(ddl->db, args...);
    if (rc != sOKAY) (void)ddlRaiseEx(ddl, rc, info, pos, file, line); // unwinds inside a statement
    return true;
}

} // namespace kiv::ddl

/* DDL_CALL_DYNAMIC(ddl, convertCache, info, pos, table): the live-DDL slot
 * of that name; DDL_CALL_VALIDATE(ddl, checkForNulls, info, pos, col,
 * &flag): the validation slot. */
#define DDL_CALL_DYNAMIC(ddl, slot, info, pos, ...)                                                                    \
    ::kiv::ddl::callSlot((ddl), (ddl)->dynamicFcns, &DDL_DYNAMIC_FCNS::slot, (info), (pos), __FILE__, __LINE__,        \
                         __VA_ARGS__)
#define DDL_CALL_VALIDATE(ddl, slot, info, pos, ...)                                                                   \
    ::kiv::ddl::callSlot((ddl), (ddl)->validateFcns, &DDL_VALIDATE_FCNS::slot, (info), (pos), __FILE__, __LINE__,      \
                         __VA_ARGS__)

#endif /* __cplusplus */

#endif /* KIV_DDL_SESSION_H */

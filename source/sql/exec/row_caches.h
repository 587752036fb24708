/*
 * row_caches.h - what the users of the executor's row caches share with
 * them (exec/ only, not a contract): the in-memory entries of the caches
 * that sql/zsql_exec.h does not hold, the one way a group of the hashed
 * grouping and an entry of the correlated subquery cache are allocated,
 * the insertion into a DISTINCT set, and the room of a slot value.
 *
 * The caches are node-cached B-trees (base/paging/cbtree.h) whose nodes
 * leave memory as fixed-size slots. Every value goes to a slot in one form
 * (a "slot value"):
 *
 *   uint32 type at 0, uint16 status at 4, uint16 flags at 6 (1: a payload
 *   follows), uint64 len at 8, then at 16 either the payload (text with
 *   its terminator, bytes, the 37-byte decimal, the 16-byte UUID, the
 *   12-byte timestamp with zone) or the 8-byte value word (a large
 *   object's row id among them: the executor reads its data apart).
 *
 * A value of p payload bytes takes 16 + R(p) bytes (R rounds up to a
 * multiple of 8), at least 24. A value always comes back from its slot
 * with the type, status and length it had, NULL included. A value that
 * would not fit its slot is refused with eSQL_SYSTEM before anything is
 * written; arrays are refused the same way.
 *
 * Ownership: a cache's entry and the payloads of its values live in one
 * tag, and writing the entry to its slot (or discarding it when the cache
 * is cleared or destroyed) frees them there:
 *   "distinct"  DISTKEY and payload in the set's disttag;
 *   "groupby"   GROUPBY_REC (from cxpNewGroupRec) and payloads in exectag;
 *   "subq_nc"   KIV_VALUE and payload in the subquery's mtag;
 *   "subq_c"    SQ_C_DATA (from cxpNewCorrelatedEntry) and payloads in
 *               exectag.
 * So a cache is cleared or destroyed before the tag of its entries is
 * freed, never after.
 *
 * C++ only.
 */
#ifndef KIV_ZSQL_EXEC_ROW_CACHES_H
#define KIV_ZSQL_EXEC_ROW_CACHES_H

#include <stddef.h>
#include <stdint.h>

#include "kivvaluetypes.h"
#include "sql/zsql_exec.h"

KIV_EXTERN_C_BEGIN

/* An entry of a correlated subquery's result cache: the outer reference
 * values it was computed for (noouterrefs values) and the result. */
typedef struct SQ_C_DATA_S {
    KIV_VALUE *pOVals;
    KIV_VALUE result;
} SQ_C_DATA;

/* A zeroed group of gbd in the statement's exectag: the record with its
 * nocols group values, nocalcs running-value pointers and, per built-in
 * aggregate, its novals running values, in one block. Groups given to the
 * "groupby" cache come from here, their payloads copied into exectag.
 * Raises eNOMEMORY; eNOTIMPLEMENTED for a user-defined aggregate. */
GROUPBY_REC *cxpNewGroupRec(GB_DESCR *gbd);

/* Raises eSQL_SYSTEM when a group of gbd would not fit its slot: "group
 * by column type mismatch" for a group value of a type its column's type
 * does not go with (valTypeCheck), "group by column size mismatch" for one
 * longer than its column, or a running value longer than its descriptor.
 * Run before a group is added: the cache's writer checks the same, but a
 * raise from inside the cache leaves it unusable. */
void cxpCheckGroup(GB_DESCR *gbd, const GROUPBY_REC *rec);

/* The groups' hash of gbd (see group_by.cpp): emptied and usable again
 * (the cache was cleared or made anew), or given up because a group left
 * memory (the cache's zapper took it). */
void cxpResetGroupHash(GB_DESCR *gbd);
void cxpGroupLeftMemory(GB_DESCR *gbd);

/* A zeroed "subq_c" entry of the subquery state sxp in exectag, with room
 * for its noouterrefs outer values. Raises eNOMEMORY. */
SQ_C_DATA *cxpNewCorrelatedEntry(STMT_EXEC *sxp);

/* Adds {sxp->gid, a deep copy of arg in disttag} to the DISTINCT set of
 * calc: true when the value is new to the set for that group, false for a
 * duplicate (the copy is freed again). Every other failure is raised:
 * eSQL_SYSTEM for a value that does not fit the set's slots, the set's
 * own code (eNOMEMORY, eFILEIO ...) for a failed insertion. */
bool cxpDistinctAdd(STMT_EXEC *sxp, CALC_EXEC *calc, const KIV_VALUE *arg);

/* Whether a subquery's result cache is the value set ("subq_nc"), whose
 * values live in the subquery's mtag. */
bool cxpIsValueSet(B_CBT cache);

KIV_EXTERN_C_END

namespace kiv::exec {

/* n rounded up to a multiple of 8. */
constexpr size_t roundUp8(size_t n) { return (n + 7) & ~size_t{7}; }

/* Bytes before a slot value's payload. */
inline constexpr size_t kSlotValueHead = 16;

/* The room of a slot for values whose payload is at most maxlen bytes,
 * one spare byte for a text's terminator. */
constexpr size_t slotValueRoom(uint64_t maxlen) {
    return kSlotValueHead + roundUp8(maxlen + 1 > 8 ? static_cast<size_t>(maxlen) + 1 : 8);
}

/* Whether v keeps data apart from its value word (text, bytes, decimal,
 * UUID, zoned timestamp; never a large object, which is its row id), and
 * how many bytes through n. */
bool separateData(const KIV_VALUE *v, size_t *n);

/* The bytes v takes as a slot value; 0 for a value no slot holds (an
 * array). */
size_t slotValueSize(const KIV_VALUE *v);

} // namespace kiv::exec

#endif /* KIV_ZSQL_EXEC_ROW_CACHES_H */

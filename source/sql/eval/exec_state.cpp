// exec_state.cpp - the execution state of a query or modification packet
// as the evaluator needs it (initStmtExecPacket), for the executors'
// early callers and the tests: everything laid out by the compiler is
// pointed at in the packet, what changes per execution is allocated in the
// statement's execution tag.
#include <algorithm>
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/eval/eval_ops.h"
#include "sql/eval/evaluator.h"
#include "sql/packet/stmt_packet.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

namespace {

using kiv::eval::raise;

template <class T>
T *zeroed(KIV_STMT hstmt, size_t n) {
    T *p = kiv::tagNewArray<T>(hstmt->exectag, std::max<size_t>(n, 1));
    if (p == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    return p;
}

using kiv::sql::packetData;

// The parts the query and modification records share, with the data area.
template <class R>
void bindParts(STMT_EXEC *sxp, R *r, KIV_STMT hstmt) {
    uint8_t *data = packetData(r);
    sxp->xstack = zeroed<KIV_VALUE>(hstmt, r->xstacksz);
    sxp->rcols = reinterpret_cast<RCOL_DATA *>(data);
    sxp->tcols = reinterpret_cast<TCOL_REF *>(data + r->tcolpos);
    for (uint16_t i = 0; i < r->notcols; i++) sxp->tcols[i].pVal = nullptr;
    sxp->tabdata = reinterpret_cast<TABLE_ACCESS *>(data + r->tabpos);
    sxp->arrays = reinterpret_cast<ARRAY_DATA *>(data + r->arraypos);
    sxp->pcode = data + r->pcodepos;
    sxp->row = zeroed<KIV_VALUE>(hstmt, r->norcols);
    // The plan steps are the state's own: the executor moves through them.
    const size_t nosteps = r->notabs > 0 ? r->notabs : 1;
    sxp->xplan = zeroed<XP_STEP>(hstmt, nosteps);
    std::memcpy(sxp->xplan, data + r->xplanpos, sizeof(XP_STEP) * nosteps);
    sxp->curr_tcol = -1;
}

} // namespace

extern "C" STMT_EXEC *initStmtExecPacket(KIV_STMT hstmt, STMT_TYPE stype, void *packet) {
    KIV_ASSERT(hstmt != nullptr && packet != nullptr);
    const STMT_TYPE_INFO *info = stmtTypeInfo(stype);
    const PKT_RECORD record = info != nullptr ? info->record : pktNONE;
    if (record != pktSELECT && record != pktMOD) raise(hstmt, eNOTIMPLEMENTED, "execution state of this statement");
    auto *sxp = zeroed<STMT_EXEC>(hstmt, 1);
    sxp->hstmt = hstmt;
    sxp->stype = stype;
    sxp->ssp = packet;
    if (record == pktSELECT) {
        auto *q = static_cast<SELECT_STMT *>(packet);
        bindParts(sxp, q, hstmt);
        if (q->nogroupcols > 0) sxp->groupcols = reinterpret_cast<int16_t *>(packetData(q) + q->groupcolspos);
        if (q->nocalcs > 0) sxp->calcvals = zeroed<void *>(hstmt, q->nocalcs);
    } else {
        bindParts(sxp, static_cast<MOD_STMT *>(packet), hstmt);
    }
    return sxp;
}

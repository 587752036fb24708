/*
 * stmt_params.cpp - the parameter calls of a statement: binding the
 * application's variables to markers (read at every execute), assigning a
 * value once (converted and copied at once), and describing the markers.
 *
 * These calls have no call frame of the statement calls: refusals are
 * recorded on the connection's error handle and returned. The work that
 * can raise (a named marker's lookup, the conversion of an assigned value)
 * runs inside a catch frame of the call's own, so a failure comes back as
 * the call's code; no allocation of theirs unwinds (the tags carry no exit
 * between framed calls), a failed one reports eNOMEMORY.
 */
#include <strings.h>

#include <cstring>

#include "base/errors/errorapi.h"
#include "base/types/typeinfo.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/api/stmt_params.h"
#include "sql/diag/diagnostics.h"
#include "sql/registry/handle_registry.h"

namespace {

constexpr char kAssign[] = "in kiv_stmtAssignParam";

PAR_BINDING *bindings(KIV_STMT hstmt) { return static_cast<PAR_BINDING *>(hstmt->params); }

// Marker parno (from 1), or NULL when the statement has none of that number.
PAR_BINDING *markerAt(KIV_STMT hstmt, uint16_t parno) {
    if (parno < 1 || parno > hstmt->nopars || hstmt->params == nullptr) return nullptr;
    return &bindings(hstmt)[parno - 1];
}

[[nodiscard]] KIV_RETCODE refuse(KIV_STMT hstmt, KIV_RETCODE code, const char *details) {
    return errSqlRefuse(hstmt->hErr, code, details);
}

bool insideUdf(KIV_STMT hstmt, KIV_SQL hdbc) { return hstmt->udfNest > 0 || hdbc->udfNest > 0; }

// Binding and assignment take a compiled statement that is not being
// fetched.
bool mayBind(KIV_STMT hstmt) { return hstmt->state == SS_PREPARED || hstmt->state == SS_EXECUTED; }

bool compiled(KIV_STMT hstmt) { return hstmt->state > SS_COMPILING; }

// Runs body inside a catch frame of the call's own on the statement's
// error handle: what body raises comes back as its code. No framed call is
// in progress (the calls refuse inside a user-defined function), so no
// tag carries an exit that would unwind past this frame.
template <class Body>
KIV_RETCODE inOwnFrame(KIV_STMT hstmt, const char *name, Body &&body) {
    KIV_ASSERT(hstmt->hdbc->NoMemoryExit == nullptr);
    kiv::ErrorFrame frame(hstmt->hErr);
    return frame.run(name, body);
}

// A scratch tag for one assignment's conversion, freed with the guard.
class ScratchTag {
  public:
    ScratchTag() : tag_(PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR)) {}
    ~ScratchTag() {
        if (tag_ != nullptr) PSP_FREE_TAG(tag_);
    }
    ScratchTag(const ScratchTag &) = delete;
    ScratchTag &operator=(const ScratchTag &) = delete;
    PSP_MEMTAG get() const { return tag_; }

  private:
    PSP_MEMTAG tag_;
};

// Binds par to the application's variable (the checks after the marker
// was found). Refusals are recorded without a details text.
KIV_RETCODE bindMarker(KIV_STMT hstmt, PAR_BINDING *par, PAR_TYPE mode, KIV_TYPE type, void *value, size_t maxlen,
                       int64_t *vallen) {
    if (mode < parUNKNOWN || mode > parOUTPUT) return refuse(hstmt, eINVARG, nullptr);
    KIV_RETCODE rc = paramCheckType(hstmt, par, type, 0);
    if (rc < 0) return refuse(hstmt, rc, nullptr);
    // A variable smaller than one value of its type would be read past
    // its end at every execute.
    if (value != nullptr && maxlen != 0 && b_typeGetLength(type) > maxlen) return refuse(hstmt, eINVARG, nullptr);
    const int64_t indicator = vallen != nullptr ? *vallen : 0;
    if (indicator == KIV_PARAM_NULL) {
        // The variable stays bound: the indicator is read again at every
        // execute and may give it a length later.
        par->partype = mode;
        par->ptype = type;
        par->pval = value;
        par->maxlen = maxlen;
        par->plen = vallen;
        par->p_isnull = true;
        par->assigned = false;
        return sOKAY;
    }
    if (indicator == KIV_PARAM_DATA_AT_EXEC) {
        rc = paramCheckType(hstmt, par, type, indicator);
        if (rc < 0) return refuse(hstmt, rc, nullptr);
    }
    if (vallen == nullptr && value == nullptr && mode != parOUTPUT) return refuse(hstmt, eINVNULLARG, nullptr);
    par->partype = mode;
    par->ptype = type;
    par->pval = value;
    par->maxlen = maxlen;
    par->plen = vallen;
    par->p_isnull = value == nullptr;
    par->assigned = false;
    return sOKAY;
}

// The checks of a binding call before its marker is looked up.
KIV_RETCODE bindEntry(KIV_STMT hstmt) {
    KIV_SQL hdbc = nullptr;
    KIV_TRY(hstmt_call_entry(hstmt, &hdbc));
    if (insideUdf(hstmt, hdbc)) return refuse(hstmt, eSQL_NOTINUDF, nullptr);
    if (!mayBind(hstmt)) return refuse(hstmt, eSQL_INVSTATE, nullptr);
    return sOKAY;
}

KIV_RETCODE assignParam(KIV_STMT hstmt, const char *name, uint16_t parno, KIV_TYPE type, const void *value,
                        int64_t vallen) {
    KIV_SQL hdbc = nullptr;
    KIV_TRY(hstmt_call_entry(hstmt, &hdbc));
    if (insideUdf(hstmt, hdbc)) return refuse(hstmt, eSQL_NOTINUDF, kAssign);
    if (!mayBind(hstmt)) return refuse(hstmt, eSQL_INVSTATE, kAssign);
    ScratchTag scratch;
    if (scratch.get() == nullptr) return refuse(hstmt, eNOMEMORY, kAssign);
    return inOwnFrame(hstmt, "kiv_stmtAssignParam", [&]() -> KIV_RETCODE {
        PAR_BINDING *par = nullptr;
        if (name != nullptr && name[0] != '\0') {
            par = findNamedParam(hstmt, name);
        } else {
            par = markerAt(hstmt, parno);
            if (par == nullptr) return refuse(hstmt, eINVNULLARG, kAssign);
        }
        // NULL goes with every type.
        if (vallen != KIV_PARAM_NULL) {
            const KIV_RETCODE rc = paramCheckType(hstmt, par, type, vallen);
            if (rc < 0) return refuse(hstmt, rc, kAssign);
        }
        assignParamValue(hstmt, par, type, value, vallen, scratch.get()); // raises; the binding is then unchanged
        par->ptype = type;
        // The caller's memory is not kept: only a data-at-execution
        // parameter keeps its token for kiv_stmtParamData.
        par->pval = vallen == KIV_PARAM_DATA_AT_EXEC ? const_cast<void *>(value) : nullptr;
        par->plen = nullptr;
        par->p_isnull = vallen == KIV_PARAM_NULL;
        par->assigned = true;
        return sOKAY;
    });
}

} // namespace

PAR_BINDING *findNamedParam(KIV_STMT hstmt, const char *name) {
    KIV_ASSERT(hstmt != nullptr && name != nullptr);
    for (uint16_t i = 0; i < hstmt->nopars && hstmt->params != nullptr; ++i) {
        PAR_BINDING *par = &bindings(hstmt)[i];
        if (par->name != nullptr && strcasecmp(par->name, name) == 0) return par;
    }
    (void)errStmtExec(hstmt, eSQL_NAMEDPARAM, name); // unwinds to the call's frame
    KIV_ASSERT_MSG(false, "findNamedParam ran outside a frame");
    return nullptr;
}

void stmtClearParams(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr && hstmt->nopars <= hstmt->maxpars);
    for (uint16_t i = 0; i < hstmt->maxpars && hstmt->params != nullptr; ++i) {
        PAR_BINDING *par = &bindings(hstmt)[i];
        if (par->name != nullptr) PSP_FREE_MEM(par->name, hstmt->stmthndltag);
        if (par->buf != nullptr) PSP_FREE_MEM(par->buf, hstmt->stmthndltag);
        *par = PAR_BINDING{};
    }
    hstmt->curpar = nullptr;
    hstmt->parmdata = 0;
}

KIV_EXPORT KIV_RETCODE kiv_stmtBindParameter(KIV_STMT hstmt, uint16_t parno, PAR_TYPE mode, KIV_TYPE type, void *value,
                                             size_t maxlen, int64_t *vallen) {
    KIV_API_TRY
    KIV_TRY(bindEntry(hstmt));
    PAR_BINDING *par = markerAt(hstmt, parno);
    if (par == nullptr) return refuse(hstmt, eINVARG, nullptr);
    return bindMarker(hstmt, par, mode, type, value, maxlen, vallen);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtBindOutputParameter(KIV_STMT hStmt, uint16_t parno, KIV_TYPE partype, int64_t *vallen) {
    return kiv_stmtBindParameter(hStmt, parno, parOUTPUT, partype, nullptr, 0, vallen);
}

KIV_EXPORT KIV_RETCODE kiv_stmtBindNamedParameter(KIV_STMT hStmt, const char *name, PAR_TYPE mode, KIV_TYPE type,
                                                  void *value, size_t maxlen, int64_t *pLenValue) {
    KIV_API_TRY
    KIV_SQL hdbc = nullptr;
    KIV_TRY(hstmt_call_entry(hStmt, &hdbc));
    if (insideUdf(hStmt, hdbc)) return refuse(hStmt, eSQL_NOTINUDF, nullptr);
    if (name == nullptr) return refuse(hStmt, eINVNULLARG, nullptr);
    if (!mayBind(hStmt)) return refuse(hStmt, eSQL_INVSTATE, nullptr);
    return inOwnFrame(hStmt, "kiv_stmtBindNamedParameter", [&]() -> KIV_RETCODE {
        return bindMarker(hStmt, findNamedParam(hStmt, name), mode, type, value, maxlen, pLenValue);
    });
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignParam(KIV_STMT hStmt, const char *name, uint16_t parno, KIV_TYPE type,
                                           const void *value, int64_t vallen) {
    KIV_API_TRY
    return assignParam(hStmt, name, parno, type, value, vallen);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignInt8Param(KIV_STMT hStmt, const char *name, uint16_t parno, int8_t value) {
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_INT8, &value, 0);
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignInt16Param(KIV_STMT hStmt, const char *name, uint16_t parno, int16_t value) {
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_INT16, &value, 0);
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignInt32Param(KIV_STMT hStmt, const char *name, uint16_t parno, int32_t value) {
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_INT32, &value, 0);
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignInt64Param(KIV_STMT hStmt, const char *name, uint16_t parno, int64_t value) {
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_INT64, &value, 0);
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignFloatParam(KIV_STMT hStmt, const char *name, uint16_t parno, float value) {
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_FLOAT, &value, 0);
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignDoubleParam(KIV_STMT hStmt, const char *name, uint16_t parno, double value) {
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_DOUBLE, &value, 0);
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignDateParam(KIV_STMT hStmt, const char *name, uint16_t parno,
                                               KIV_PACKED_DATE_T value) {
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_DATE, &value, 0);
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignTimeParam(KIV_STMT hStmt, const char *name, uint16_t parno,
                                               KIV_PACKED_TIME_T value) {
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_TIME, &value, 0);
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignTimestampParam(KIV_STMT hStmt, const char *name, uint16_t parno,
                                                    KIV_PACKED_TIMESTAMP_T value) {
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_TIMESTAMP, &value, 0);
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignDecimalParam(KIV_STMT hStmt, const char *name, uint16_t parno,
                                                  const KIV_BCD_T *value) {
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_BCD, value, 0);
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignGuidParam(KIV_STMT hStmt, const char *name, uint16_t parno,
                                               const KIV_UUID_T *value) {
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_UUID, value, 0);
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignStringParam(KIV_STMT hStmt, const char *name, uint16_t parno, const char *value) {
    if (value == nullptr) return kiv_stmtAssignParam(hStmt, name, parno, KIV_CHAR, nullptr, KIV_PARAM_NULL);
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_CHAR, value, static_cast<int64_t>(strlen(value) + 1));
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignBinaryParam(KIV_STMT hStmt, const char *name, uint16_t parno, const void *value,
                                                 size_t bytesIn) {
    if (value == nullptr) return kiv_stmtAssignParam(hStmt, name, parno, KIV_BINARY, nullptr, KIV_PARAM_NULL);
    // A length that does not fit the indicator would read as one of its
    // negative meanings.
    if (bytesIn > static_cast<size_t>(INT64_MAX)) return kiv_stmtAssignParam(hStmt, name, parno, KIV_BINARY, value, -4);
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_BINARY, value, static_cast<int64_t>(bytesIn));
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignNullParam(KIV_STMT hStmt, const char *name, uint16_t parno) {
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_CHAR, nullptr, KIV_PARAM_NULL);
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignBlobParam(KIV_STMT hStmt, const char *name, uint16_t parno) {
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_BINARY, nullptr, KIV_PARAM_DATA_AT_EXEC);
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignClobParam(KIV_STMT hStmt, const char *name, uint16_t parno) {
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_CHAR, nullptr, KIV_PARAM_DATA_AT_EXEC);
}

KIV_EXPORT KIV_RETCODE kiv_stmtAssignWClobParam(KIV_STMT hStmt, const char *name, uint16_t parno) {
    return kiv_stmtAssignParam(hStmt, name, parno, KIV_WCHAR, nullptr, KIV_PARAM_DATA_AT_EXEC);
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetNumParams(KIV_STMT hStmt, uint16_t *nopars) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hStmt, nullptr));
    if (!compiled(hStmt)) return refuse(hStmt, eSQL_INVSTATE, "in kiv_stmtGetNumParams");
    if (nopars == nullptr) return refuse(hStmt, eINVNULLARG, "in kiv_stmtGetNumParams");
    *nopars = hStmt->nopars;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetParameterDescr(KIV_STMT hStmt, uint16_t parno, PAR_TYPE *pPartype, KIV_TYPE *type,
                                                 size_t *varlen, int16_t *nullable) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hStmt, nullptr));
    if (!compiled(hStmt)) return refuse(hStmt, eSQL_INVSTATE, "in kiv_stmtGetParameterDescr");
    const PAR_BINDING *par = markerAt(hStmt, parno);
    if (par == nullptr) return refuse(hStmt, eSQL_PARNUMBER, "in kiv_stmtGetParameterDescr");
    if (pPartype != nullptr) *pPartype = par->partype;
    if (type != nullptr) *type = par->xtype;
    if (varlen != nullptr) *varlen = par->varlen;
    if (nullable != nullptr) *nullable = par->nullable;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetParamName(KIV_STMT hstmt, uint16_t parno, char *name, size_t bytesIn,
                                            size_t *bytesOut) {
    KIV_API_TRY
    constexpr char kName[] = "in kiv_stmtGetParamName";
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    if (!compiled(hstmt)) return refuse(hstmt, eSQL_INVSTATE, kName);
    const PAR_BINDING *par = markerAt(hstmt, parno);
    if (par == nullptr) return refuse(hstmt, eSQL_PARNUMBER, kName);
    if ((name == nullptr && bytesOut == nullptr) || (name != nullptr && bytesIn == 0))
        return refuse(hstmt, eINVNULLARG, kName);
    const char *text = par->name != nullptr ? par->name : "";
    const size_t size = strlen(text) + 1;
    if (bytesOut != nullptr) *bytesOut = size;
    if (name == nullptr) return sOKAY;
    if (bytesIn >= size) {
        memcpy(name, text, size);
        return sOKAY;
    }
    memcpy(name, text, bytesIn - 1);
    name[bytesIn - 1] = '\0';
    return errSqlRefuse(hstmt->hErr, sTRUNCATE, kName); // a status: recorded and returned
    KIV_API_CATCH(eSYS_ERROR)
}

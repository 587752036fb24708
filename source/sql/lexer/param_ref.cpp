// param_ref.cpp - getParamRef: the numbering of a statement's parameter
// markers and the growth of its binding array (ssc_lex.h).
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "sql/lexer/ssc_lex.h"
#include "sql/sql_params.h"
#include "psp/tag_new.h"

namespace {

constexpr char kMsgNoMarkers[] = "parameter markers not allowed in CREATE PROCEDURE/FUNCTION";

[[noreturn]] void raiseAt(KIV_STMT hstmt, KIV_RETCODE code, const char *info, const YYTOKPOS *pos) {
    (void)kivErrorEx(hstmt->hErr, code, info, pos != nullptr ? pos->file : nullptr, pos != nullptr ? pos->line : 0,
                     pos != nullptr ? pos->column : 0, __FILE__, __LINE__); // unwinds to the prepare frame
    KIV_ASSERT_MSG(false, "getParamRef ran outside a framed call");
    std::abort();
}

// A binding array of maxpars + ZSQL_PARAMS_STEP entries holding the old
// ones; the old array is freed.
void growBindings(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt->nopars == hstmt->maxpars);
    const size_t newMax = static_cast<size_t>(hstmt->maxpars) + ZSQL_PARAMS_STEP;
    KIV_ASSERT(newMax <= UINT16_MAX);
    auto *grown = kiv::tagNewArray<PAR_BINDING>(hstmt->stmthndltag, newMax); // unwinds when it fails
    auto *old = static_cast<PAR_BINDING *>(hstmt->params);
    if (old != nullptr) {
        memcpy(grown, old, sizeof(PAR_BINDING) * hstmt->maxpars);
        PSP_FREE_MEM(old, hstmt->stmthndltag);
    }
    hstmt->params = grown;
    hstmt->maxpars = static_cast<uint16_t>(newMax);
}

} // namespace

int16_t getParamRef(const char *parname, const PARSE_STATE *psp, const YYTOKPOS *pos) {
    KIV_ASSERT(psp != nullptr && psp->hstmt != nullptr);
    KIV_STMT hstmt = psp->hstmt;
    if ((psp->phase & (ZSQL_PH_PROCEDURE | ZSQL_PH_FUNCTION)) != 0) raiseAt(hstmt, eSYNTAX, kMsgNoMarkers, pos);
    auto *params = static_cast<PAR_BINDING *>(hstmt->params);
    if (parname != nullptr) {
        for (uint16_t i = 0; i < hstmt->nopars; ++i)
            if (params[i].name != nullptr && strcasecmp(params[i].name, parname) == 0) return static_cast<int16_t>(i);
    }
    // Marker numbers are 16-bit: a text with more markers is refused.
    KIV_ASSERT(hstmt->nopars <= hstmt->maxpars);
    if (hstmt->nopars >= INT16_MAX) raiseAt(hstmt, eRANGE, parname, pos);
    const uint16_t n = hstmt->nopars;
    if (n == hstmt->maxpars) growBindings(hstmt);
    params = static_cast<PAR_BINDING *>(hstmt->params);
    // The copy is made before the count grows, so a failed copy leaves the
    // bindings as they were. A name left in the slot by an earlier text goes
    // for an unnamed marker too: a later named marker must not match it.
    char *copy = parname != nullptr ? kiv::tagStrdup(hstmt->stmthndltag, parname) : nullptr;
    if (params[n].name != nullptr) PSP_FREE_MEM(params[n].name, hstmt->stmthndltag);
    params[n].name = copy;
    hstmt->nopars = static_cast<uint16_t>(n + 1);
    return static_cast<int16_t>(n);
}

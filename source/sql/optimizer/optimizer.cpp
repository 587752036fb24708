// optimizer.cpp - the optimizer's raise helper and its record of a block.
#include <cstdlib>
#include <cstring>

#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/optimizer/optimizer.h"
#include "sql/zsqlsys.h"

void errSelectDataError(SELECT_DATA *sdp, KIV_RETCODE code, const char *info) {
    KIV_ASSERT(sdp != nullptr && sdp->psp != nullptr && sdp->psp->hstmt != nullptr);
    char file[sizeof sdp->file];
    std::memcpy(file, sdp->file, sizeof file);
    file[sizeof file - 1] = '\0';
    (void)kivErrorEx(sdp->psp->hstmt->hErr, code, info, file, sdp->line, sdp->column, __FILE__,
                     __LINE__); // unwinds to the prepare frame
    // The optimizer runs only inside a framed call; a raise that returned
    // would leave a plan half made.
    KIV_ASSERT_MSG(false, "the optimizer raised outside a framed call");
    std::abort();
}

OPTZR_DATA *newOptimizer(SELECT_DATA *sdp) {
    KIV_ASSERT(sdp != nullptr && sdp->psp != nullptr);
    if (sdp->optdp != nullptr) return optimizerOf(sdp);
    auto *optdp = kiv::tagNew<OPTZR_DATA>(sdp->psp->parsetag);
    if (optdp == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
    optdp->sdp = sdp;
    sdp->optdp = optdp;
    return optdp;
}

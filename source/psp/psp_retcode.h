/*
 * psp_retcode.h - the one early-return macro for result codes, shared by
 * every library of the engine (psp.h includes it).
 *
 * KIV_TRY(expr) evaluates a result-code expression once and returns its code
 * from the calling function unless it is sOKAY (0); statuses such as
 * sTRUNCATE return too. The code keeps the expression's type: a KIV_RETCODE,
 * or the plain integer a parser action returns (0: go on), so a function
 * passes up codes of its own type only. It runs no cleanup: a function that
 * must release something before returning keeps its explicit code. It is not
 * a C++ try block. C++ only.
 */
#ifndef KIV_PSP_RETCODE_H
#define KIV_PSP_RETCODE_H

#include "kivretcodetypes.h"

#define KIV_TRY(expr)                                                                                                  \
    do {                                                                                                               \
        const auto kiv_try_rc_ = (expr);                                                                               \
        if (kiv_try_rc_ != sOKAY) return kiv_try_rc_;                                                                  \
    } while (0)

#endif /* KIV_PSP_RETCODE_H */

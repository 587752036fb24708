/*
 * core_raise.h - the one way the core raises a code it did not raise itself
 * (a value floor's or a reader's failure, a refusal of its own): through
 * kivErrorEx on the error handle given, with the caller's function name or
 * other info as the text. The handle's handlers see the code once and may
 * replace it; under a catch frame the raise unwinds and does not return.
 *
 * sOKAY passes through unraised, so a call's result can be handed over as it
 * is: KIV_TRY(kiv::raised(hErr, call(...), "fn")). Any other code, statuses
 * included, is raised. The raise records the caller's file and line.
 *
 * C++ only.
 */
#ifndef KIV_CORE_RAISE_H
#define KIV_CORE_RAISE_H

#include "base/errors/errorapi.h"
#include "psp/tag_new.h"

namespace kiv {

/* rc as the handlers leave it once raised on hErr with info; sOKAY when rc
 * is sOKAY (nothing raised). */
[[nodiscard]] inline KIV_RETCODE raised(KIV_ERR hErr, KIV_RETCODE rc, const char *info,
                                        CallSite at = CallSite::here()) {
    return rc == sOKAY ? sOKAY : kivErrorEx(hErr, rc, info, nullptr, 0, 0, at.file, at.line);
}

} // namespace kiv

#endif /* KIV_CORE_RAISE_H */

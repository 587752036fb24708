// api_retcode.cpp - result codes by name (kivretcode.h), which take no
// guard, and the version text, bracketed by the handle-less guard pair.
#include "core/api/api_call.h"
#include "core/api/version_text.h"
#include "kiverrors.h"
#include "kivretcode.h"

extern "C" {

KIV_EXPORT KIV_RETCODE kiv_retcodeGetCode(const char *name) {
    KIV_RETCODE code = eSYS_BADERRCODE;
    if (name == nullptr || kivErrorCodeByName(name, &code) != sOKAY) return eSYS_BADERRCODE;
    return code;
}

KIV_EXPORT const char *kiv_retcodeGetName(KIV_RETCODE code) {
    const char *name = nullptr;
    return kivErrorCodeDef(code, nullptr, &name) == sOKAY ? name : nullptr;
}

KIV_EXPORT const char *kiv_retcodeGetDescription(KIV_RETCODE code) {
    const char *descr = nullptr;
    return kivErrorCodeDef(code, &descr, nullptr) == sOKAY ? descr : nullptr;
}

KIV_EXPORT KIV_RETCODE kiv_kivGetVersion(const char *format, char *buf, size_t bytesIn) {
    return kiv::kivCall(KIV_KIVGETVERSION,
                        [&] { return buf != nullptr ? kivGetVersion(format, buf, bytesIn) : eINVNULLARG; });
}

} // extern "C"

// module.cpp - optional shared-library modules loaded by name.
//
// A module "name" is the library "libname.so", found through the system's
// library search path and bound immediately, so a module with unresolved
// symbols is refused at load time rather than failing at its first call. A
// missing module is a status (sNOTFOUND), not an error: callers treat it as
// absent, and a database's open asks for its module every time, so a name
// not found is remembered (module_absent.cpp) until the search could find
// it. Contexts and their names live in the global tag.
#include <dlfcn.h>

#include "psp/files/file_internal.h"
#include "psp/tag_new.h"

namespace {

void freeCtx(PSP_MOD_CTX ctx) {
    psp_freeMem(ctx->OSData, PSP_TAG_GLOBAL, __FILE__, __LINE__);
    psp_freeMem(ctx->name, PSP_TAG_GLOBAL, __FILE__, __LINE__);
    psp_freeMem(ctx, PSP_TAG_GLOBAL, __FILE__, __LINE__);
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE psp_load(const char *modName, PSP_MOD_CTX *pModCtx) {
    if (modName == nullptr || pModCtx == nullptr) return eINVNULLARG;
    // Module names come from database and module names that users choose; a
    // '/' would turn the search-path lookup into a path relative to the
    // current directory and load whatever lies there.
    if (strchr(modName, '/') != nullptr) return sNOTFOUND;

    auto *ctx = static_cast<PSP_MOD_CTX>(
        psp_getMem(sizeof(PSP_MOD_CTX_S), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (ctx == nullptr) return eNOMEMORY;
    ctx->name = kiv::tagStrdup(PSP_TAG_GLOBAL, modName);
    kiv::TagString file(psp_makeStrVA(__FILE__, __LINE__, PSP_TAG_THREAD, "lib%s%s", modName, ".so"), PSP_TAG_THREAD);
    if (ctx->name == nullptr || file.get() == nullptr) {
        freeCtx(ctx);
        return eNOMEMORY;
    }
    kiv::psp::ModuleSearchState state;
    if (kiv::psp::moduleKnownAbsent(file.get(), &state)) {
        freeCtx(ctx);
        return sNOTFOUND;
    }
    void *lib = dlopen(file.get(), RTLD_NOW);
    if (lib == nullptr) {
        kiv::psp::moduleNoteAbsent(file.get(), state);
        freeCtx(ctx);
        return sNOTFOUND;
    }
    ctx->OSData = kiv::tagNew<DYNALIB>(PSP_TAG_GLOBAL);
    if (ctx->OSData == nullptr) {
        dlclose(lib);
        freeCtx(ctx);
        return eNOMEMORY;
    }
    ctx->OSData->hLib = lib;
    *pModCtx = ctx;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE psp_getFcnAddr(PSP_MOD_CTX modCtx, const char *fcnName, void **pFcnAddr) {
    if (pFcnAddr == nullptr) return sOKAY;
    *pFcnAddr = nullptr;
    if (modCtx == nullptr || modCtx->OSData == nullptr || modCtx->OSData->hLib == nullptr || fcnName == nullptr)
        return sOKAY;
    *pFcnAddr = dlsym(modCtx->OSData->hLib, fcnName);
    return sOKAY;
}

// Frees the context too: callers never use it after unloading.
KIV_EXPORT KIV_RETCODE psp_unload(PSP_MOD_CTX modCtx) {
    if (modCtx == nullptr || modCtx->OSData == nullptr || modCtx->OSData->hLib == nullptr) return eINVNULLARG;
    if (dlclose(modCtx->OSData->hLib) != 0) return eUNAVAIL;
    freeCtx(modCtx);
    return sOKAY;
}

} // extern "C"

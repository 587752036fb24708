// enc_api.cpp - the exported calls of the encryption library (kivenc.h) and
// the link between an object and a file server (enc_api.h).
//
// Every object an application makes holds a reference on platform support,
// dropped when it is freed: the object's tag must outlive a file server the
// application frees first, and an object may be made before any file
// server has started platform support.
#include "enc/api/enc_api.h"

#include <cstring>

#include "base/errors/legacy_errors.h"
#include "enc/object/enc_object.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_retcode.h"
#include "psp/tag_new.h"
#include "tx/guard/tfs_guard.h"
#include "tx/handle/tfs_handle.h"

namespace {

// The record of a file server that lists enc, found under the list's lock.
struct FindRecord {
    KIV_ENCRYPT enc;
    DB_ENC_OBJ_S *found;
};

KIV_RETCODE matchRecord(void *item, void *ctx) {
    auto *reg = static_cast<DB_ENC_OBJ_S *>(item);
    auto *f = static_cast<FindRecord *>(ctx);
    if (reg == nullptr || reg->enc != f->enc) return sOKAY;
    f->found = reg;
    return sNOTFOUND; // stops the walk
}

// Makes an object for an application: a platform reference held by it.
template <class Make>
KIV_RETCODE madeForApplication(KIV_ENCRYPT *out, Make make) {
    if (out == nullptr) return eINVNULLARG;
    KIV_TRY(psp_init());
    KIV_ENCRYPT enc = nullptr;
    const KIV_RETCODE rc = make(&enc);
    if (rc != sOKAY) {
        psp_term();
        return rc;
    }
    KIV_ASSERT(enc != nullptr);
    enc->holdsPlatform = KIV_TRUE;
    *out = enc;
    return sOKAY;
}

constexpr const char *kDefaultTypeText = "AES128";

} // namespace

KIV_RETCODE tfsAllocEnc(KIV_TFS tfs, const char *passcode, KIV_ENCRYPT *out) {
    if (out == nullptr) return eINVNULLARG;
    KIV_ENC_TYPE type = KIV_ENC_NONE;
    const char *secret = nullptr;
    if (passcode != nullptr) type = encryptCalculateType(passcode, &secret);
    KIV_ENCRYPT enc = nullptr;
    KIV_TRY(encryptCreate(type, secret, secret != nullptr ? std::strlen(secret) : 0, &enc));
    if (tfs == nullptr) {
        *out = enc;
        return sOKAY;
    }
    KIV_RETCODE rc = tfs->encList != nullptr ? sOKAY : eTFS_NOTINITIALIZED;
    if (rc == sOKAY) rc = tfsSetupEncryption(tfs, enc);
    DB_ENC_OBJ_S *reg = nullptr;
    if (rc == sOKAY) {
        reg = kiv::tagNew<DB_ENC_OBJ_S>(tfs->tag);
        if (reg == nullptr) rc = eNOMEMORY;
    }
    if (rc == sOKAY) {
        reg->enc = enc;
        reg->obj = tfs;
        reg->removeFcn = encRemoveFromTfs;
        // Listed on both sides or on neither.
        rc = encryptListUser(enc, reg);
        if (rc == sOKAY) {
            rc = b_llAddHead(tfs->encList, reg);
            if (rc != sOKAY) encryptRemoveObj(enc, reg);
        }
        if (rc != sOKAY) PSP_FREE_MEM(reg, tfs->tag);
    }
    if (rc != sOKAY) {
        encryptDelete(enc);
        return rc;
    }
    *out = enc;
    return sOKAY;
}

void encRemoveFromTfs(KIV_ENCRYPT enc, void *obj) {
    auto tfs = static_cast<KIV_TFS>(obj);
    if (tfs == nullptr || tfs->encList == nullptr) return;
    FindRecord f{enc, nullptr};
    (void)b_llIterate(tfs->encList, matchRecord, &f); // its code only says whether it stopped
    if (f.found == nullptr) return;
    void *removed = b_llRemove(tfs->encList, f.found);
    KIV_ASSERT(removed == f.found);
    (void)removed;
    PSP_FREE_MEM(f.found, tfs->tag);
}

KIV_EXPORT KIV_RETCODE kiv_allocEncrypt(const char *passcode, KIV_ENCRYPT *out) {
    return madeForApplication(out, [&](KIV_ENCRYPT *made) { return tfsAllocEnc(nullptr, passcode, made); });
}

KIV_EXPORT KIV_RETCODE kiv_tfsAllocEncrypt(KIV_TFS tfs, const char *passcode, KIV_ENCRYPT *out) {
    KIV_TRY(tfs_enter(tfs, KIV_TFSALLOCENCRYPT));
    return tfs_exit(tfs, madeForApplication(out, [&](KIV_ENCRYPT *made) { return tfsAllocEnc(tfs, passcode, made); }));
}

KIV_EXPORT KIV_RETCODE kiv_encryptFree(KIV_ENCRYPT enc) {
    if (enc == nullptr) return eINVNULLARG;
    encryptDelete(enc);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_encryptGetType(KIV_ENCRYPT enc, KIV_ENC_TYPE *type) {
    if (enc == nullptr || type == nullptr) return eINVNULLARG;
    *type = enc->head.type;
    return sOKAY;
}

KIV_EXPORT const char *kiv_encryptGetDefaultTypeText(void) { return kDefaultTypeText; }

KIV_EXPORT int32_t d_encCreate(const char *passcode, KIV_ENCRYPT *out) {
    return b_errorToLegacy(kiv_allocEncrypt(passcode, out));
}

KIV_EXPORT int32_t d_encCreateEx(KIV_ENC_TYPE type, const char *passcode, KIV_ENCRYPT *out) {
    if (out == nullptr || passcode == nullptr) return b_errorToLegacy(eINVNULLARG);
    const char *secret = nullptr;
    (void)encryptCalculateType(passcode, &secret); // the prefix is dropped, the given type kept
    return b_errorToLegacy(madeForApplication(
        out, [&](KIV_ENCRYPT *made) { return encryptCreate(type, secret, std::strlen(secret), made); }));
}

KIV_EXPORT int32_t d_encDelete(KIV_ENCRYPT enc) { return b_errorToLegacy(kiv_encryptFree(enc)); }

KIV_EXPORT int32_t d_encGetDefaultPasscode(const char **) { return b_errorToLegacy(eDEFUNCT); }
KIV_EXPORT int32_t d_encSetDefaultPasscode(const char *) { return b_errorToLegacy(eDEFUNCT); }
KIV_EXPORT int32_t d_encSetDefaultFcn(void *) { return b_errorToLegacy(eDEFUNCT); }
KIV_EXPORT int32_t d_encGetDefaultContext(KIV_ENCRYPT *) { return b_errorToLegacy(eDEFUNCT); }
KIV_EXPORT KIV_BOOL_T d_encHasCustomDefault(void) { return KIV_FALSE; }

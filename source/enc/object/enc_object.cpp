// enc_object.cpp - making and freeing encryption objects, and the lists of
// their users (enc_object.h).
#include "enc/object/enc_object.h"

#include <cstddef>
#include <cstring>

#include "enc/cipher/enc_cipher.h"
#include "enc/cipher/enc_sha.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_retcode.h"
#include "psp/tag_new.h"

// Builds an encryption object in one pass and tears it down in reverse. The create calls reduce a
// secret to a digest, check it against the type and hand it to one private maker, which opens a
// memory tag, places the object on it, fills slots and cipher context, and creates the list of
// users last. Since the object and what it owns share that tag, freeing the tag undoes a half-made
// object as well as a finished one. Deletion first calls back the listed users while the object is
// still intact, and only then ends the context and the tag.
static_assert(offsetof(KIV_ENCRYPT_S, head) == 0, "the lower libraries read the head through the object's address");

namespace {

struct Prefix {
    const char *text;
    size_t length;
    KIV_ENC_TYPE type;
};
// In the order they are tried.
constexpr Prefix kPrefixes[] = {
    {"XOR:", 4, KIV_ENC_XOR},
    {"AES128:", 7, KIV_ENC_AES128},
    {"AES192:", 7, KIV_ENC_AES192},
    {"AES256:", 7, KIV_ENC_AES256},
};

// Compares only p.length characters, so text after the prefix is ignored. Only the pass code's
// letters are raised to upper case, so the table entries must be written in upper case. A pass
// code shorter than the prefix stops at its terminator and does not match.
bool startsWithNoCase(const char *text, const Prefix &p) {
    for (size_t i = 0; i < p.length; ++i) {
        char c = text[i];
        if (c == '\0') return false;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != p.text[i]) return false;
    }
    return true;
}

// Answers 20 for every type but the two long AES ones, so KIV_ENC_DEFAULT gets the AES-128 size.
// It would also say 20 for KIV_ENC_NONE, which is why makeObject tests for that type first.
uint32_t digestSizeOf(KIV_ENC_TYPE type) {
    return type == KIV_ENC_AES192 || type == KIV_ENC_AES256 ? KIV_ENC_SHA256_SIZE : KIV_ENC_SHA1_SIZE;
}

// The slots every object has, of whatever type.
void setCommonSlots(KIV_ENCRYPT enc) {
    enc->head.creFcn = encryptCreate;
    enc->head.creDigFcn = encryptCreateDigest;
    enc->head.delFcn = encryptDelete;
    enc->head.addObjFcn = encryptAddObj;
    enc->head.removeObjFcn = encryptRemoveObj;
    enc->getTypeFromPasscodeFcn = encryptCalculateType;
}

// Digest, type, block size and context of an object with a cipher; the
// slots are those of the type. eNOMEMORY when the context cannot be made.
KIV_RETCODE fillCipher(KIV_ENCRYPT enc, KIV_ENC_TYPE type, const uint8_t *digest) {
    // The context is made before any field is written, so a failure leaves the object unchanged.
    // enc->tag must already be set, because the context is allocated under it.
    ENCCB *cb = encryptInit(type, digest, enc->tag);
    if (cb == nullptr) return eNOMEMORY;
    const bool aes = type != KIV_ENC_XOR;
    enc->head.data = cb;
    enc->head.type = type;
    enc->head.digestSize = digestSizeOf(type);
    // Copies as many bytes as the type demands, 20 or 32, without knowing how many the caller has;
    // makeObject has compared the sizes before this point.
    std::memcpy(enc->head.digest, digest, enc->head.digestSize);
    enc->blocksize = aes ? KIV_ENC_AES_BLOCK : 1;
    enc->head.encFcn = aes ? aes_encrypt : xor_encrypt;
    enc->head.decFcn = aes ? aes_decrypt : xor_decrypt;
    enc->head.setFcn = aes ? aes_set : xor_set;
    enc->head.chkFcn = aes ? aes_chk : xor_chk;
    enc->digestFcn = type == KIV_ENC_AES192 || type == KIV_ENC_AES256 ? encryptSha256 : encryptSha;
    return sOKAY;
}

KIV_RETCODE makeObject(KIV_ENC_TYPE type, const uint8_t *digest, uint32_t digestSize, KIV_ENCRYPT *out) {
    if (out == nullptr) return eINVNULLARG;
    *out = nullptr;
    // KIV_ENC_DEFAULT is the highest value accepted; it is a request only and is stored as AES-128
    // further down.
    if (type < KIV_ENC_NONE || type > KIV_ENC_DEFAULT) return eNOTIMPLEMENTED;
    if (type != KIV_ENC_NONE) {
        if (digest == nullptr) return eINVNULLARG;
        // A 20-byte digest offered for AES-192 fails here with eINVARG, since that type needs 32.
        if (digestSize != digestSizeOf(type)) return eINVARG;
    }
    PSP_MEMTAG tag = nullptr;
    KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__));
    KIV_RETCODE rc = sOKAY;
    KIV_ENCRYPT enc = kiv::tagNew<KIV_ENCRYPT_S>(tag);
    if (enc == nullptr) rc = eNOMEMORY;
    if (rc == sOKAY) {
        // The tag is stored first because fillCipher reads it from the object.
        enc->tag = tag;
        setCommonSlots(enc);
        if (type == KIV_ENC_AES128 || type == KIV_ENC_DEFAULT)
            rc = encryptCreateAes128(enc, digest);
        else if (type != KIV_ENC_NONE)
            rc = fillCipher(enc, type, digest);
    }
    if (rc == sOKAY) {
        // Type none keeps magic 0 and a NULL context, the pairing that the assertion below checks.
        if (type != KIV_ENC_NONE) enc->magic = KIV_ENC_MAGIC;
        rc = b_llCreate(KIV_FALSE, tag, &enc->objList);
    }
    if (rc != sOKAY) {
        PSP_FREE_TAG(tag); // the context and everything else with it
        return rc;
    }
    KIV_ASSERT(enc->head.type != KIV_ENC_DEFAULT && (enc->magic == KIV_ENC_MAGIC) == (enc->head.data != nullptr));
    *out = enc;
    return sOKAY;
}

} // namespace

// For "aes256:abc" the first three prefixes fail, the fourth matches and *secret points 7
// characters in, at "abc". "AES256" without its colon matches nothing, so the whole text becomes
// an AES-128 secret.
KIV_ENC_TYPE encryptCalculateType(const char *passcode, const char **secret) {
    KIV_ASSERT(passcode != nullptr);
    for (const Prefix &p : kPrefixes)
        if (startsWithNoCase(passcode, p)) {
            if (secret != nullptr) *secret = passcode + p.length;
            return p.type;
        }
    if (secret != nullptr) *secret = passcode;
    return KIV_ENC_AES128;
}

KIV_RETCODE encryptCreate(KIV_ENC_TYPE type, const void *key, size_t keyLength, KIV_ENCRYPT *out) {
    if (out == nullptr) return eINVNULLARG;
    *out = nullptr;
    // A NULL key is accepted with length 0; the digest is then that of no bytes.
    if (key == nullptr && keyLength != 0) return eINVNULLARG;
    // Sized for the longer digest; SHA-1 fills just the first 20 bytes, and the size passed on
    // says so.
    uint8_t digest[KIV_ENC_SHA256_SIZE];
    KIV_RETCODE rc = sOKAY;
    switch (type) {
        case KIV_ENC_NONE:
            return encryptCreateDigest(type, nullptr, 0, out);
        case KIV_ENC_XOR:
        case KIV_ENC_AES128:
        case KIV_ENC_DEFAULT:
            encryptSha(key, keyLength, digest);
            rc = encryptCreateDigest(type, digest, KIV_ENC_SHA1_SIZE, out);
            break;
        case KIV_ENC_AES192:
        case KIV_ENC_AES256:
            encryptSha256(key, keyLength, digest);
            rc = encryptCreateDigest(type, digest, KIV_ENC_SHA256_SIZE, out);
            break;
        default:
            return eNOTIMPLEMENTED;
    }
    std::memset(digest, 0, sizeof digest); // key material stays in the object only
    return rc;
}

KIV_RETCODE encryptCreateDigest(KIV_ENC_TYPE type, const uint8_t *digest, uint32_t digestSize, KIV_ENCRYPT *out) {
    return makeObject(type, digest, digestSize, out);
}

KIV_RETCODE encryptCreateAes128(KIV_ENCRYPT enc, const uint8_t *digest) {
    KIV_ASSERT(enc != nullptr && digest != nullptr);
    return fillCipher(enc, KIV_ENC_AES128, digest);
}

void encryptDelete(KIV_ENCRYPT enc) {
    if (enc == nullptr) return;
    if (enc->objList != nullptr) {
        // A removeFcn frees the record it is given: what the call needs is
        // read first, and the record is off the list before it goes.
        while (auto *reg = static_cast<DB_ENC_OBJ_S *>(b_llGetTail(enc->objList))) {
            void *removed = b_llRemove(enc->objList, reg);
            KIV_ASSERT(removed == reg);
            (void)removed;
            const ENC_REMOVE_FROM_OBJ fcn = reg->removeFcn;
            void *user = reg->obj;
            if (fcn != nullptr) fcn(enc, user);
        }
        b_llDestroy(enc->objList);
        enc->objList = nullptr;
    }
    encryptTermContext(static_cast<ENCCB *>(enc->head.data));
    // The object lies on the tag it names, so both values are copied out before the tag is freed.
    // The platform reference goes last because freeing the tag still needs the platform.
    const bool holdsPlatform = enc->holdsPlatform != KIV_FALSE;
    const PSP_MEMTAG tag = enc->tag;
    std::memset(enc->head.digest, 0, sizeof enc->head.digest);
    enc->magic = 0;
    PSP_FREE_TAG(tag);
    if (holdsPlatform) psp_term();
}

// The list keeps the record's address, not a copy, so the record must stay where it is until it is
// taken off or called back. The cast only satisfies the list's parameter type.
KIV_RETCODE encryptListUser(KIV_ENCRYPT enc, const DB_ENC_OBJ_S *reg) {
    KIV_ASSERT(enc != nullptr && reg != nullptr && enc->objList != nullptr);
    return b_llAddTail(enc->objList, const_cast<DB_ENC_OBJ_S *>(reg));
}

void encryptAddObj(KIV_ENCRYPT enc, const DB_ENC_OBJ_S *reg) {
    // The slot cannot report a failure: a record that could not be listed is
    // simply not called back (its user still takes it off as usual).
    (void)encryptListUser(enc, reg);
}

void encryptRemoveObj(KIV_ENCRYPT enc, const DB_ENC_OBJ_S *reg) {
    KIV_ASSERT(enc != nullptr && reg != nullptr);
    // The list is found by address, so pass the same record that was added. The list pointer is
    // NULL once encryptDelete has destroyed it.
    if (enc->objList != nullptr) (void)b_llRemove(enc->objList, reg); // a record never listed is no error
}

uint32_t encryptUserCount(KIV_ENCRYPT_C enc) {
    return enc != nullptr && enc->objList != nullptr ? b_llGetNodeCount(enc->objList) : 0;
}

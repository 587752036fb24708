// test_cipher.h - the encryption object of the file-server and core tests (database
// objects and databases): XOR with one key byte; its check value is 16
// copies of the key byte's complement. A maker object (the server's own
// context) makes objects from a digest whose first byte is the key, and
// deletes them. Objects made from key bytes (newCipher, createFromKey) fill
// every slot: the key is the bytes folded by XOR (never 0 unless every byte
// is), the digest starts with the key, and freeing one calls the removeFcn of
// each registration still on it.
#pragma once

#include <cstring>

#include "base/stored/encrypt_head.h"

struct KIV_ENCRYPT_S {
    KIV_ENCRYPT_HEAD head;
    uint8_t key;
    // The registrations of holders (addObjFcn), in the order they came.
    static constexpr uint32_t kMaxRegs = 16;
    const DB_ENC_OBJ_S *regs[kMaxRegs];
    uint32_t numRegs;
};
static_assert(offsetof(KIV_ENCRYPT_S, head) == 0);

namespace testcipher {

// Bytes of the digest of an object made from key bytes (as SHA-1's).
inline constexpr uint32_t kDigestSize = 20;

inline void xorCipher(void *data, uint8_t *bytes, uint32_t len) {
    const uint8_t k = *static_cast<const uint8_t *>(data);
    for (uint32_t i = 0; i < len; ++i) bytes[i] ^= k;
}
inline int32_t checkValue(void *data, const uint8_t *check) {
    const uint8_t want = static_cast<uint8_t>(~*static_cast<const uint8_t *>(data));
    for (int i = 0; i < 16; ++i)
        if (check[i] != want) return 0;
    return 1;
}
inline int32_t setCheckValue(const void *data, void *check) {
    std::memset(check, static_cast<uint8_t>(~*static_cast<const uint8_t *>(data)), 16);
    return 0;
}

inline void addHolder(KIV_ENCRYPT enc, const DB_ENC_OBJ_S *reg) {
    if (enc->numRegs < KIV_ENCRYPT_S::kMaxRegs) enc->regs[enc->numRegs++] = reg;
}
inline void removeHolder(KIV_ENCRYPT enc, const DB_ENC_OBJ_S *reg) {
    for (uint32_t i = 0; i < enc->numRegs; ++i) {
        if (enc->regs[i] != reg) continue;
        std::memmove(&enc->regs[i], &enc->regs[i + 1], (enc->numRegs - i - 1) * sizeof enc->regs[0]);
        --enc->numRegs;
        return;
    }
}

// Frees an object: every holder still registered forgets it first. A
// removeFcn frees its registration, so each is read before the call.
inline void deleteObject(KIV_ENCRYPT enc) {
    while (enc->numRegs > 0) {
        const DB_ENC_OBJ_S *reg = enc->regs[--enc->numRegs];
        const ENC_REMOVE_FROM_OBJ fcn = reg->removeFcn;
        void *holder = reg->obj;
        if (fcn != nullptr) fcn(enc, holder);
    }
    delete enc;
}

KIV_RETCODE createFromKey(KIV_ENC_TYPE type, const void *key, size_t keyLength, KIV_ENCRYPT *out);
KIV_RETCODE createFromDigest(KIV_ENC_TYPE type, const uint8_t *digest, uint32_t digestSize, KIV_ENCRYPT *out);

// Fills every slot but delFcn (a stack object frees nothing).
inline void makeCipher(KIV_ENCRYPT_S &e, uint8_t key) {
    e.key = key;
    e.head.data = &e.key;
    e.head.decFcn = xorCipher;
    e.head.encFcn = xorCipher;
    e.head.chkFcn = checkValue;
    e.head.setFcn = setCheckValue;
    e.head.creFcn = createFromKey;
    e.head.creDigFcn = createFromDigest;
    e.head.addObjFcn = addHolder;
    e.head.removeObjFcn = removeHolder;
}

// A heap object of type keyed by key; freed through its delFcn.
inline KIV_ENCRYPT newCipher(KIV_ENC_TYPE type, uint8_t key) {
    auto *o = new KIV_ENCRYPT_S{};
    makeCipher(*o, key);
    o->head.delFcn = deleteObject;
    o->head.type = type;
    o->head.digestSize = kDigestSize;
    o->head.digest[0] = key;
    for (uint32_t i = 1; i < kDigestSize; ++i) o->head.digest[i] = static_cast<uint8_t>(key * 7 + i);
    return o;
}

// The key of an object made from bytes: their XOR, or (when that is 0 but
// some byte is not) their OR.
inline uint8_t foldKey(const void *key, size_t keyLength) {
    const auto *b = static_cast<const uint8_t *>(key);
    uint8_t x = 0, o = 0;
    for (size_t i = 0; i < keyLength; ++i) {
        x = static_cast<uint8_t>(x ^ b[i]);
        o = static_cast<uint8_t>(o | b[i]);
    }
    return x != 0 ? x : o;
}

inline KIV_RETCODE createFromKey(KIV_ENC_TYPE type, const void *key, size_t keyLength, KIV_ENCRYPT *out) {
    if (type <= KIV_ENC_NONE || type > KIV_ENC_DEFAULT) return eNOTIMPLEMENTED;
    if (key == nullptr && keyLength != 0) return eINVNULLARG;
    *out = newCipher(type, foldKey(key, keyLength));
    return sOKAY;
}

// An object made from a digest, which it keeps; the key is its first byte.
inline KIV_RETCODE createFromDigest(KIV_ENC_TYPE type, const uint8_t *digest, uint32_t digestSize, KIV_ENCRYPT *out) {
    if (digestSize == 0 || digestSize > sizeof KIV_ENCRYPT_HEAD::digest || digest == nullptr) return eINVARG;
    auto *o = new KIV_ENCRYPT_S{};
    makeCipher(*o, digest[0]);
    o->head.delFcn = deleteObject;
    o->head.type = type;
    o->head.digestSize = digestSize;
    std::memcpy(o->head.digest, digest, digestSize);
    *out = o;
    return sOKAY;
}

// A database's object as the core uses it, on the stack: it enciphers,
// writes its check value and makes drawer key objects.
inline void makeDatabaseObject(KIV_ENCRYPT_S &e, uint8_t key, KIV_ENC_TYPE type = KIV_ENC_DEFAULT) {
    makeCipher(e, key);
    e.head.type = type;
}

// The server's own context: it makes and deletes the databases' objects.
inline void makeMaker(KIV_ENCRYPT_S &e) {
    makeCipher(e, 0);
    e.head.delFcn = deleteObject;
    e.head.type = KIV_ENC_DEFAULT;
}

} // namespace testcipher

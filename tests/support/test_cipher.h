// test_cipher.h - the encryption object of the file-server and core tests (database
// objects and databases): XOR with one key byte; its check value is 16
// copies of the key byte's complement. A maker object (the server's own
// context) makes objects from a digest whose first byte is the key, and
// deletes them. Every object makes drawer key objects from 16 key bytes
// (keyed by the first byte; 0, which would not encipher, stands for 0xA5)
// and writes its check value.
#pragma once

#include <cstring>
#include <new>

#include "stored/encrypt_head.h"

struct KIV_ENCRYPT_S {
    KIV_ENCRYPT_HEAD head;
    uint8_t key;
};
static_assert(offsetof(KIV_ENCRYPT_S, head) == 0);

namespace testcipher {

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
    return 1;
}

inline void deleteObject(KIV_ENCRYPT enc) { delete enc; }

inline KIV_RETCODE createFromKey(KIV_ENC_TYPE type, const void *key, size_t keyLength, KIV_ENCRYPT *out);

inline void makeCipher(KIV_ENCRYPT_S &e, uint8_t key) {
    e.key = key;
    e.head.data = &e.key;
    e.head.decFcn = xorCipher;
    e.head.chkFcn = checkValue;
}

// A database's object as the core uses it: it also enciphers, writes its
// check value and makes drawer key objects.
inline void makeDatabaseObject(KIV_ENCRYPT_S &e, uint8_t key, KIV_ENC_TYPE type = KIV_ENC_DEFAULT) {
    makeCipher(e, key);
    e.head.encFcn = xorCipher;
    e.head.setFcn = setCheckValue;
    e.head.creFcn = createFromKey;
    e.head.type = type;
}

// A drawer's key object, made from its 16 key bytes; deleted by its delFcn.
inline KIV_RETCODE createFromKey(KIV_ENC_TYPE type, const void *key, size_t keyLength, KIV_ENCRYPT *out) {
    if (key == nullptr || keyLength != 16 || out == nullptr) return eINVARG;
    auto *o = new (std::nothrow) KIV_ENCRYPT_S{};
    if (o == nullptr) return eNOMEMORY;
    const uint8_t first = *static_cast<const uint8_t *>(key);
    makeDatabaseObject(*o, first != 0 ? first : 0xA5, type);
    o->head.delFcn = deleteObject;
    *out = o;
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

// The server's own context: it makes and deletes the databases' objects.
inline void makeMaker(KIV_ENCRYPT_S &e) {
    makeCipher(e, 0);
    e.head.creDigFcn = createFromDigest;
    e.head.delFcn = deleteObject;
    e.head.type = KIV_ENC_DEFAULT;
}

} // namespace testcipher

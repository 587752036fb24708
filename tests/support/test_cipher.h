// test_cipher.h - the encryption object of the file-server and core tests (database
// objects and databases): XOR with one key byte; its check value is 16
// copies of the key byte's complement. A maker object (the server's own
// context) makes objects from a digest whose first byte is the key, and
// deletes them.
#pragma once

#include <cstring>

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
inline void makeCipher(KIV_ENCRYPT_S &e, uint8_t key) {
    e.key = key;
    e.head.data = &e.key;
    e.head.decFcn = xorCipher;
    e.head.chkFcn = checkValue;
}

inline void deleteObject(KIV_ENCRYPT enc) { delete enc; }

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

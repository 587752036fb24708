// enc_cipher.cpp - cipher contexts from digests, the in-place transforms and
// the key-check values (enc_cipher.h says what each computes and why the
// scheme is weak).
#include "enc/cipher/enc_cipher.h"

#include <cstring>

#include "enc/cipher/enc_aes.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

// Byte i of n XORed with key[(n - i) mod 8].
void xorTail(const uint8_t *key, uint8_t *bytes, uint32_t n) {
    // The key runs backwards from a start set by n: with n = 3 the bytes meet key[3], key[2],
    // key[1]; with n = 16 byte 0 meets key[0] and byte 1 key[7]. A second pass with the same n
    // restores the data.
    for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] ^ key[(n - i) % KIV_ENC_XOR_KEY_SIZE]);
}

// The XOR key of each type from its digest (the positions, in order).
constexpr uint8_t kXorKeyAes128[KIV_ENC_XOR_KEY_SIZE] = {16, 17, 18, 19, 0, 4, 8, 12};
// Position 4j mod 23: the last two are 24 - 23 = 1 and 28 - 23 = 5.
constexpr uint8_t kXorKeyAes192[KIV_ENC_XOR_KEY_SIZE] = {0, 4, 8, 12, 16, 20, 1, 5};
constexpr uint8_t kXorKeyAes256[KIV_ENC_XOR_KEY_SIZE] = {0, 4, 8, 12, 16, 20, 24, 28};
constexpr uint8_t kXorKeyXor[KIV_ENC_XOR_KEY_SIZE] = {0, 1, 2, 3, 4, 5, 6, 7};

const ENCCB *contextOf(const void *data) {
    const auto *cb = static_cast<const ENCCB *>(data);
    KIV_ASSERT(cb != nullptr);
    return cb;
}

// The key-check value of an XOR context.
void xorMagic(const ENCCB *cb, uint8_t *check) {
    // With n = 16, bytes 0 and 4 come out zero whatever the key, each being XORed with itself: (16
    // - 4) mod 8 = 4.
    std::memcpy(check, cb->key, KIV_ENC_XOR_KEY_SIZE);
    std::memset(check + KIV_ENC_XOR_KEY_SIZE, 0, KIV_ENC_CHECK_SIZE - KIV_ENC_XOR_KEY_SIZE);
    xorTail(cb->key, check, KIV_ENC_CHECK_SIZE);
}

// Equal in every byte, looking at each whatever the first difference.
bool sameCheck(const uint8_t *a, const uint8_t *b) {
    uint8_t diff = 0;
    for (uint32_t i = 0; i < KIV_ENC_CHECK_SIZE; ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

} // namespace

RIJNDAELCB *encAlloc(PSP_MEMTAG tag) {
    RIJNDAELCB *cb = kiv::tagNew<RIJNDAELCB>(tag);
    if (cb != nullptr) cb->free_fcn = encFree;
    return cb;
}

void encFree(RIJNDAELCB *cb, PSP_MEMTAG tag) {
    if (cb == nullptr) return;
    // Round keys are the key: none stays behind in freed memory.
    volatile uint8_t *p = reinterpret_cast<volatile uint8_t *>(cb);
    // The writes are volatile because a compiler may drop plain stores to memory about to be
    // freed.
    for (size_t i = 0; i < sizeof *cb; ++i) p[i] = 0;
    PSP_FREE_MEM(cb, tag);
}

ENCCB *encryptInit(KIV_ENC_TYPE type, const uint8_t *digest, PSP_MEMTAG tag) {
    const uint8_t *positions = nullptr;
    int32_t keyBits = 0;
    switch (type) {
        case KIV_ENC_XOR:
            positions = kXorKeyXor;
            break;
        case KIV_ENC_AES128:
        case KIV_ENC_DEFAULT:
            positions = kXorKeyAes128;
            keyBits = 128;
            break;
        case KIV_ENC_AES192:
            positions = kXorKeyAes192;
            keyBits = 192;
            break;
        case KIV_ENC_AES256:
            positions = kXorKeyAes256;
            keyBits = 256;
            break;
        default:
            return nullptr; // none, or no type at all
    }
    // Checked only after the switch, so a type that yields no context may come with a null digest.
    KIV_ASSERT(digest != nullptr);
    ENCCB *cb = kiv::tagNew<ENCCB>(tag);
    if (cb == nullptr) return nullptr;
    cb->tag = tag;
    cb->blocksize = keyBits != 0 ? KIV_ENC_AES_BLOCK : 1;
    // Positions end at 19 for XOR and AES-128, so 20 digest bytes are enough; they reach 20 for
    // AES-192 and 28 for AES-256, which need the longer digest.
    for (uint32_t j = 0; j < KIV_ENC_XOR_KEY_SIZE; ++j) cb->key[j] = digest[positions[j]];
    if (keyBits != 0) {
        cb->aes = encAlloc(tag);
        // Key expansion writes into the record, so the null test must come first. On failure both
        // allocations are undone.
        if (cb->aes == nullptr || encryptSetKeyRijndael(cb->aes, digest, keyBits) != 0) {
            if (cb->aes != nullptr) cb->aes->free_fcn(cb->aes, tag);
            PSP_FREE_MEM(cb, tag);
            return nullptr;
        }
    }
    return cb;
}

ENCCB *encryptInitAes128(const uint8_t *digest, PSP_MEMTAG tag) { return encryptInit(KIV_ENC_AES128, digest, tag); }

void encryptTermContext(ENCCB *cb) {
    if (cb == nullptr) return;
    const PSP_MEMTAG tag = cb->tag;
    if (cb->aes != nullptr) cb->aes->free_fcn(cb->aes, tag);
    std::memset(cb->key, 0, sizeof cb->key);
    PSP_FREE_MEM(cb, tag);
}

void aes_encrypt(void *data, uint8_t *bytes, uint32_t len) {
    const ENCCB *cb = contextOf(data);
    KIV_ASSERT(cb->aes != nullptr && (bytes != nullptr || len == 0));
    uint32_t done = 0;
    // done never passes len, so the unsigned difference cannot wrap. For len = 40 two blocks are
    // enciphered and 8 bytes remain, byte 32 taking key[0] and byte 33 key[7]; below 16 bytes only
    // the XOR applies.
    for (; len - done >= KIV_ENC_AES_BLOCK; done += KIV_ENC_AES_BLOCK) aesEncryptBlock(cb->aes, bytes + done);
    xorTail(cb->key, bytes + done, len - done);
}

void aes_decrypt(void *data, uint8_t *bytes, uint32_t len) {
    const ENCCB *cb = contextOf(data);
    KIV_ASSERT(cb->aes != nullptr && (bytes != nullptr || len == 0));
    uint32_t done = 0;
    // The split into blocks and tail follows from len, so data must be deciphered in the lengths
    // it was enciphered in: 40 bytes taken as 20 and 20 would cut the second block in two.
    for (; len - done >= KIV_ENC_AES_BLOCK; done += KIV_ENC_AES_BLOCK) aesDecryptBlock(cb->aes, bytes + done);
    xorTail(cb->key, bytes + done, len - done);
}

void xor_encrypt(void *data, uint8_t *bytes, uint32_t len) {
    KIV_ASSERT(bytes != nullptr || len == 0);
    xorTail(contextOf(data)->key, bytes, len);
}

void xor_decrypt(void *data, uint8_t *bytes, uint32_t len) { xor_encrypt(data, bytes, len); }

void gen_aes_magic(const ENCCB *cb, uint8_t *check) {
    KIV_ASSERT(cb != nullptr && cb->aes != nullptr && check != nullptr);
    std::memcpy(check, cb->key, KIV_ENC_XOR_KEY_SIZE);
    // aes_chk passes an uninitialised buffer, so without this the value would differ from call to
    // call.
    std::memset(check + KIV_ENC_XOR_KEY_SIZE, 0, KIV_ENC_CHECK_SIZE - KIV_ENC_XOR_KEY_SIZE);
    aesEncryptBlock(cb->aes, check);
}

int32_t aes_set(const void *data, void *check) {
    gen_aes_magic(contextOf(data), static_cast<uint8_t *>(check));
    return 1;
}

int32_t xor_set(const void *data, void *check) {
    xorMagic(contextOf(data), static_cast<uint8_t *>(check));
    return 1;
}

int32_t aes_chk(void *data, const uint8_t *check) {
    uint8_t want[KIV_ENC_CHECK_SIZE];
    // The stored value is not deciphered; the expected one is built again from this context's
    // keys, as aes_set does, and compared.
    gen_aes_magic(contextOf(data), want);
    return sameCheck(want, check) ? 1 : 0;
}

int32_t xor_chk(void *data, const uint8_t *check) {
    uint8_t want[KIV_ENC_CHECK_SIZE];
    // Built by the same routine as in xor_set, since all 16 bytes must match.
    xorMagic(contextOf(data), want);
    return sameCheck(want, check) ? 1 : 0;
}

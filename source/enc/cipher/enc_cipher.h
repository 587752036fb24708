/*
 * enc_cipher.h - the cipher context of an encryption object: its keys from
 * the pass code's digest, the in-place transforms, and the key-check value.
 *
 * The design is weak and kept because it is the stored format: AES runs
 * block by block with no chaining and no initial vector (equal blocks give
 * equal ciphertext), the bytes after the last whole block are XORed with
 * eight key bytes, and the keys come from a single unsalted digest of the
 * secret. Data keeps its length, which need not be a multiple of 16.
 *
 * Keys from the digest d: AES-128 takes d[0..15] and the XOR key d[16..19],
 * d[0], d[4], d[8], d[12]; AES-192 d[0..23] and the XOR key d[4j mod 23] for
 * j = 0..7; AES-256 d[0..31] and d[0], d[4], ..., d[28]; XOR the key
 * d[0..7]. A buffer of n bytes under XOR has byte i XORed with
 * key[(n - i) mod 8]; under AES the r bytes of its tail likewise with r.
 *
 * The key-check value: the 8 XOR-key bytes and 8 zeros, enciphered as one
 * AES block (AES) or by the XOR rule over 16 bytes (XOR). A database keeps
 * it to tell a wrong pass code.
 *
 * The transforms allocate nothing and read the context only. Usable from C.
 */
#ifndef KIV_ENC_CIPHER_ENC_CIPHER_H
#define KIV_ENC_CIPHER_ENC_CIPHER_H

#include <stdint.h>

#include "enc/enc_structs.h"

KIV_EXTERN_C_BEGIN

/* A schedule record on tag (zeroed, free_fcn set); NULL when out of memory. */
RIJNDAELCB *encAlloc(PSP_MEMTAG tag);
/* Frees a schedule record made by encAlloc, wiping its keys first. */
void encFree(RIJNDAELCB *cb, PSP_MEMTAG tag);

/* The cipher context of a type from its digest (20 bytes for XOR, AES128
 * and DEFAULT, 32 for AES192 and AES256), allocated on tag. NULL for type
 * none, for a type above DEFAULT, and when out of memory (nothing is left
 * allocated then). */
ENCCB *encryptInit(KIV_ENC_TYPE type, const uint8_t *digest, PSP_MEMTAG tag);
/* The AES-128 context of a 20-byte digest. */
ENCCB *encryptInitAes128(const uint8_t *digest, PSP_MEMTAG tag);
/* Frees a context made by encryptInit. NULL is ignored. */
void encryptTermContext(ENCCB *cb);

/* In-place transforms of len bytes (the slots encFcn and decFcn); data is
 * the ENCCB. */
void aes_encrypt(void *data, uint8_t *bytes, uint32_t len);
void aes_decrypt(void *data, uint8_t *bytes, uint32_t len);
void xor_encrypt(void *data, uint8_t *bytes, uint32_t len);
void xor_decrypt(void *data, uint8_t *bytes, uint32_t len);

/* The key-check value of an AES context into check[16]. */
void gen_aes_magic(const ENCCB *cb, uint8_t *check);
/* Write the key-check value into check[16]; return 1 (the slot setFcn). */
int32_t aes_set(const void *data, void *check);
int32_t xor_set(const void *data, void *check);
/* 1 when check[16] holds the context's key-check value, else 0 (chkFcn). */
int32_t aes_chk(void *data, const uint8_t *check);
int32_t xor_chk(void *data, const uint8_t *check);

KIV_EXTERN_C_END

#endif /* KIV_ENC_CIPHER_ENC_CIPHER_H */

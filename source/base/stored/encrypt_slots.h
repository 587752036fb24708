/*
 * encrypt_slots.h - the part of a database's encryption object that item
 * framing uses: the cipher context and the decryption slot.
 *
 * The encryption objects themselves (algorithms, users, keys and their other
 * operations) are built elsewhere; item framing only deciphers a frame in
 * place through decFcn before it reads the header.
 */
#ifndef KIV_BASE_ENCRYPT_SLOTS_H
#define KIV_BASE_ENCRYPT_SLOTS_H

#include "kivtypes.h"

KIV_EXTERN_C_BEGIN

/* Deciphers `len` bytes at `bytes` in place with the cipher context `data`;
 * the length never changes and the call cannot fail. */
typedef void (*KIV_ENC_DECRYPT_FCN)(void *data, uint8_t *bytes, uint32_t len);

typedef struct KIV_ENCRYPT_S {
    void *data;                 /* cipher context */
    KIV_ENC_DECRYPT_FCN decFcn; /* decryption slot */
} KIV_ENCRYPT_S, *KIV_ENCRYPT;

KIV_EXTERN_C_END

#endif /* KIV_BASE_ENCRYPT_SLOTS_H */

/*
 * enc_sha.h - the digests of pass codes: SHA-1 and SHA-256.
 *
 * A secret's digest is the key material of an encryption object: SHA-1 for
 * XOR and AES-128, SHA-256 for AES-192 and AES-256, taken once over the
 * secret's bytes with no salt. The digests are written in their standard
 * byte order (big-endian words). Any length is accepted (the message length
 * is counted in 64 bits). Neither call allocates or fails.
 *
 * Usable from C.
 */
#ifndef KIV_ENC_CIPHER_ENC_SHA_H
#define KIV_ENC_CIPHER_ENC_SHA_H

#include <stddef.h>
#include <stdint.h>

#include "kivtypes.h"

KIV_EXTERN_C_BEGIN

/* SHA-1 of length bytes at data into digest[20]. data may be NULL when
 * length is 0. */
void encryptSha(const void *data, size_t length, uint8_t *digest);
/* SHA-256 of length bytes at data into digest[32]. */
void encryptSha256(const void *data, size_t length, uint8_t *digest);

KIV_EXTERN_C_END

#endif /* KIV_ENC_CIPHER_ENC_SHA_H */

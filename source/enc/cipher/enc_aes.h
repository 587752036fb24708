/*
 * enc_aes.h - the AES block cipher: key expansion for 128, 192 and 256-bit
 * keys, and one 16-byte block enciphered or deciphered in place.
 *
 * The schedules are those of the standard cipher (round constants 01, 02,
 * 04, ..., 1B, 36) and of its equivalent inverse cipher, whose middle round
 * keys have InvMixColumns applied so that decryption runs on the same kind of
 * table lookups as encryption. The rounds run on lookup tables computed when
 * the library is compiled from the field GF(2^8) itself. Nothing here
 * allocates; the block calls read the schedule record only.
 *
 * Usable from C.
 */
#ifndef KIV_ENC_CIPHER_ENC_AES_H
#define KIV_ENC_CIPHER_ENC_AES_H

#include <stdint.h>

#include "enc/enc_structs.h"

KIV_EXTERN_C_BEGIN

/* Fills both schedules of cb and its round count from a key of keyBits bits
 * (128, 192 or 256): 0; -1 for any other length (cb untouched). */
int32_t encryptSetKeyRijndael(RIJNDAELCB *cb, const uint8_t *key, int32_t keyBits);

/* One block of 16 bytes enciphered, or deciphered, in place. */
void aesEncryptBlock(const RIJNDAELCB *cb, uint8_t *block);
void aesDecryptBlock(const RIJNDAELCB *cb, uint8_t *block);

KIV_EXTERN_C_END

#endif /* KIV_ENC_CIPHER_ENC_AES_H */

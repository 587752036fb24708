/*
 * enc_object.h - encryption objects: making them from secrets and digests,
 * freeing them, the type a pass code names, and the records of their users.
 *
 * Each object lives on a memory tag of its own; a failure while making one
 * frees that tag, so nothing is left behind. An object of type none has the
 * slots that make and free objects and nothing else (no cipher, magic 0).
 * The make functions are also the object's creFcn and creDigFcn slots: the
 * engine calls them to make each drawer's key object from 16 random bytes
 * and each encrypted database's context on the file server from its
 * opener's digest.
 *
 * Users (database handles, connections, file servers) register a record
 * {object, user, removeFcn} with encryptAddObj; freeing the object calls each
 * record's removeFcn, newest first, so that no user keeps a pointer to a freed
 * object; a user that goes first takes its record off with encryptRemoveObj.
 * The records belong to the users; the object only lists them.
 *
 * Usable from C.
 */
#ifndef KIV_ENC_OBJECT_ENC_OBJECT_H
#define KIV_ENC_OBJECT_ENC_OBJECT_H

#include <stddef.h>
#include <stdint.h>

#include "enc/enc_structs.h"

KIV_EXTERN_C_BEGIN

/* The type named by the pass code's prefix ("XOR:", "AES128:", "AES192:",
 * "AES256:", tried in that order without regard to case), with *secret set
 * to the text after it; without one KIV_ENC_AES128 and the whole text. */
KIV_ENC_TYPE encryptCalculateType(const char *passcode, const char **secret);

/* An object of the type keyed by length bytes of key: type none takes no
 * key; XOR, AES128 and DEFAULT the SHA-1 of the bytes, AES192 and AES256
 * their SHA-256. eNOTIMPLEMENTED for any other type; eINVNULLARG for a NULL
 * out, or a NULL key with a length; eNOMEMORY. *out is NULL after a
 * failure. */
KIV_NODISCARD KIV_RETCODE encryptCreate(KIV_ENC_TYPE type, const void *key, size_t keyLength, KIV_ENCRYPT *out);

/* An object of the type from a digest of digestSize bytes (20 for XOR,
 * AES128 and DEFAULT, 32 for AES192 and AES256; none takes none).
 * eNOTIMPLEMENTED for a type above DEFAULT; eINVNULLARG for a NULL out, or a
 * NULL digest where one is needed; eINVARG for a digest of another size;
 * eNOMEMORY. *out is NULL after a failure. */
KIV_NODISCARD KIV_RETCODE encryptCreateDigest(KIV_ENC_TYPE type, const uint8_t *digest, uint32_t digestSize,
                                              KIV_ENCRYPT *out);

/* Fills a new object as AES-128 from a 20-byte digest: its digest, type,
 * block size, slots and cipher context. eNOMEMORY when the context cannot
 * be made (the object is then as it was). */
KIV_NODISCARD KIV_RETCODE encryptCreateAes128(KIV_ENCRYPT enc, const uint8_t *digest);

/* Frees the object (the delFcn slot): each user record still listed, from
 * the newest, is taken off and its removeFcn called; then the context and
 * the tag go, and the platform reference the object holds, if any. NULL is
 * ignored. */
void encryptDelete(KIV_ENCRYPT enc);

/* Lists a user's record on the object (appended), or takes it off. The add
 * slot cannot report a failure: a record it could not list (out of memory)
 * is not called back when the object is freed. */
void encryptAddObj(KIV_ENCRYPT enc, const DB_ENC_OBJ_S *reg);
/* The same add with its code: eNOMEMORY, the record not listed. */
KIV_NODISCARD KIV_RETCODE encryptListUser(KIV_ENCRYPT enc, const DB_ENC_OBJ_S *reg);
void encryptRemoveObj(KIV_ENCRYPT enc, const DB_ENC_OBJ_S *reg);

/* The records of users listed on the object. */
uint32_t encryptUserCount(KIV_ENCRYPT_C enc);

KIV_EXTERN_C_END

#endif /* KIV_ENC_OBJECT_ENC_OBJECT_H */

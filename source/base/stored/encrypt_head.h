/*
 * encrypt_head.h - the head of an encryption object: the part that the
 * lower libraries use, the cipher context, the decryption slot and the
 * delete slot.
 *
 * The encryption objects themselves (algorithms, users, keys and their other
 * operations) are made by the encryption library, which embeds
 * KIV_ENCRYPT_HEAD as the first member of its KIV_ENCRYPT_S, with a
 * static_assert that its offset is 0. Base code sees KIV_ENCRYPT only as a
 * pointer to that incomplete record and reads the two fields through a
 * pointer to the head: item framing deciphers a frame in place through
 * decFcn before it reads the header; the HTTP server's login list deletes
 * the objects it owns through delFcn; the file server checks a database's
 * stored check value against the pass code through chkFcn, makes the
 * context of a database from a client's pass-code digest through creDigFcn
 * and a drawer's own context from its 16-byte key through creFcn; the core
 * gives a new drawer a key of its own through creFcn, wraps it through
 * encFcn and stores the database object's check value, written by setFcn.
 *
 * Registrations. Whatever keeps a pointer to an object (a database handle,
 * a file-server handle) registers itself with the object through addObjFcn
 * with a DB_ENC_OBJ_S whose first word is the object; when the object is
 * freed it calls the removeFcn of every registration still on it, so that no
 * holder keeps a pointer to a freed object. removeObjFcn takes a
 * registration off again (its holder lets go first).
 *
 * Usable from C.
 */
#ifndef KIV_BASE_ENCRYPT_HEAD_H
#define KIV_BASE_ENCRYPT_HEAD_H

#include "kivtypes.h"
#include "txenums.h" /* KIV_ENCRYPT */

KIV_EXTERN_C_BEGIN

/* Deciphers (or, as encFcn, enciphers) `len` bytes at `bytes` in place with the cipher context `data`;
 * the length never changes and the call cannot fail. */
typedef void (*KIV_ENC_DECRYPT_FCN)(void *data, uint8_t *bytes, uint32_t len);

/* Frees the object (and first unlinks it from everything it was registered
 * with). */
typedef void (*KIV_ENC_DELETE_FCN)(KIV_ENCRYPT enc);

/* Non-zero when the 16-byte check value belongs to the key of the cipher
 * context `data`. */
typedef int32_t (*KIV_ENC_CHECK_FCN)(void *data, const uint8_t *check);

/* Writes the 16-byte check value of the key of the cipher context `data`
 * into check (the value chkFcn accepts). The result carries nothing the
 * core uses. */
typedef int32_t (*KIV_ENC_SET_FCN)(const void *data, void *check);

/* Makes a new object of the given type keyed by the bytes (hashed to a
 * digest). eNOTIMPLEMENTED for an unknown type, eNOMEMORY. */
typedef KIV_RETCODE (*KIV_ENC_CREATE_FCN)(KIV_ENC_TYPE type, const void *key, size_t keyLength, KIV_ENCRYPT *out);
/* Makes a new object of the given type directly from a pass code's digest
 * (type KIV_ENC_NONE gives an object that does not encrypt). */
typedef KIV_RETCODE (*KIV_ENC_CREATE_DIGEST_FCN)(KIV_ENC_TYPE type, const uint8_t *digest, uint32_t digestSize,
                                                 KIV_ENCRYPT *out);

/* Writes the 16-byte check value of the key of the cipher context `data`
 * into check. */
typedef int32_t (*KIV_ENC_SET_FCN)(const void *data, void *check);

/* Called by an object being freed, once for each registration on it: the
 * holder obj forgets its pointer to enc (and frees the registration). */
typedef void (*ENC_REMOVE_FROM_OBJ)(KIV_ENCRYPT enc, void *obj);

/* One registration of a holder with an object. The holder allocates and
 * frees it; the object keeps only a pointer to it until removeObjFcn or its
 * own end. */
typedef struct DB_ENC_OBJ_S {
    KIV_ENCRYPT enc;               /* the object; first */
    void *obj;                     /* the holder */
    ENC_REMOVE_FROM_OBJ removeFcn; /* how the holder forgets the object */
} DB_ENC_OBJ_S;

/* Put a registration on the object's list, or take it off. */
typedef void (*KIV_ENC_ADD_OBJ_FCN)(KIV_ENCRYPT enc, const DB_ENC_OBJ_S *reg);
typedef void (*KIV_ENC_REMOVE_OBJ_FCN)(KIV_ENCRYPT enc, const DB_ENC_OBJ_S *reg);

typedef struct KIV_ENCRYPT_HEAD_S {
    void *data;                          /* cipher context, NULL for an object without a cipher */
    KIV_ENC_DECRYPT_FCN decFcn;          /* decryption slot */
    KIV_ENC_DELETE_FCN delFcn;           /* delete slot */
    KIV_ENC_CHECK_FCN chkFcn;            /* check slot */
    KIV_ENC_CREATE_FCN creFcn;           /* make an object from key bytes */
    KIV_ENC_CREATE_DIGEST_FCN creDigFcn; /* make an object from a digest */
    KIV_ENC_DECRYPT_FCN encFcn;          /* encryption slot (same shape as decFcn) */
    KIV_ENC_SET_FCN setFcn;              /* write the key's check value */
    KIV_ENC_ADD_OBJ_FCN addObjFcn;       /* register a holder */
    KIV_ENC_REMOVE_OBJ_FCN removeObjFcn; /* unregister a holder */
    KIV_ENC_TYPE type;                   /* the object's kind */
    uint32_t digestSize;                 /* bytes of digest, compared by a reopen */
    uint8_t digest[32];                  /* the pass code's digest */
} KIV_ENCRYPT_HEAD;

KIV_EXTERN_C_END

#endif /* KIV_BASE_ENCRYPT_HEAD_H */

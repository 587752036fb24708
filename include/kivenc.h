/*
 * kivenc.h - encryption objects made from pass codes (the encryption
 * library, libkivenc).
 *
 * An application makes an object from a pass code and hands it to a
 * database handle (kiv_dbSetEncrypt, kiv_dbEncrypt), an SQL connection
 * (kiv_sqlSetEncrypt) or a file server (kiv_tfsAllocEncrypt makes it there).
 * The engine then enciphers and deciphers stored items through the object's
 * own operations; no other engine library links this one. A database made
 * under an object keeps a 16-byte check value of its key, so an open with a
 * wrong pass code is refused (eINVENCRYPT, -12053).
 *
 * A pass code is an optional algorithm prefix and the secret text after it:
 * "XOR:", "AES128:", "AES192:" or "AES256:", compared without regard to
 * case; without one the object is AES-128 and the whole text is the secret
 * ("AES2566:x", whose prefix is none of these, is the AES-128 secret
 * "AES2566:x"). A NULL pass code makes an object of type none, which
 * encrypts nothing.
 *
 * THIS IS WEAK PROTECTION, kept because it is the format databases are
 * stored in. The key is a single unsalted SHA-1 (XOR, AES-128) or SHA-256
 * (AES-192, AES-256) digest of the secret, so guessing pass codes is
 * cheap; AES enciphers every 16-byte block on its own (no chaining, no
 * initial vector: equal blocks show as equal ciphertext); the bytes after
 * the last whole block, and everything under XOR, are only XORed with eight
 * key bytes; nothing authenticates the data. It keeps stored bytes from
 * being read as plain text, and no more: do not rely on it against anyone
 * who holds the files.
 *
 * An object is used by one thread at a time for these calls (it has no
 * lock); the engine's calls through it may run on several threads at once.
 * An object and the handles that use it may be freed in either order: the
 * side freed first unlinks itself from the other.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVENC_H
#define KIVENC_H

#include <stdint.h>

#include "kivretcodetypes.h"
#include "kivtypes.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

/* A new object for the pass code, linked to no file server. eINVNULLARG
 * for a NULL out; eNOMEMORY; ePSP_FAILURE when platform support cannot
 * start. The object holds a reference on platform support until it is
 * freed. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_allocEncrypt(const char *passcode, KIV_ENCRYPT *out);

/* A new object for the pass code, handed to the file server (which makes
 * the contexts of its encrypted databases with the first object it gets)
 * and kept on its list of objects, newest first. eINVNULLARG for a NULL
 * handle or out; eINVTFSID for a handle that is no file server; the file
 * server's code when it refuses the object (nothing is kept then). Freeing
 * the file server first takes the object off its list; freeing the object
 * first takes it off the server's. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsAllocEncrypt(KIV_TFS tfs, const char *passcode, KIV_ENCRYPT *out);

/* Frees the object: every database handle, connection and file server that
 * still uses it forgets it first. eINVNULLARG for NULL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_encryptFree(KIV_ENCRYPT enc);

/* The object's type (KIV_ENC_NONE to KIV_ENC_AES256; a default request
 * made an AES-128 object, never KIV_ENC_DEFAULT). eINVNULLARG when either
 * argument is NULL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_encryptGetType(KIV_ENCRYPT enc, KIV_ENC_TYPE *type);

/* The name of the type a pass code without prefix gets: "AES128". */
KIV_EXPORT const char *kiv_encryptGetDefaultTypeText(void);

/* ---- the older entry points ------------------------------------------------
 *
 * Kept for older applications; their results are in the older numbering
 * (0 success, negative errors down to -9021). */

/* As kiv_allocEncrypt. */
KIV_EXPORT int32_t d_encCreate(const char *passcode, KIV_ENCRYPT *out);
/* An object of the given type (KIV_ENC_NONE to KIV_ENC_DEFAULT) from the
 * secret after any prefix of the pass code: the prefix does not choose the
 * type. A NULL pass code or out is refused. */
KIV_EXPORT int32_t d_encCreateEx(KIV_ENC_TYPE type, const char *passcode, KIV_ENCRYPT *out);
/* As kiv_encryptFree. */
KIV_EXPORT int32_t d_encDelete(KIV_ENCRYPT enc);
/* No longer supported: each does nothing and returns -55. */
KIV_EXPORT int32_t d_encGetDefaultPasscode(const char **passcode);
KIV_EXPORT int32_t d_encSetDefaultPasscode(const char *passcode);
KIV_EXPORT int32_t d_encSetDefaultFcn(void *fcn);
KIV_EXPORT int32_t d_encGetDefaultContext(KIV_ENCRYPT *out);
/* Always KIV_FALSE. */
KIV_EXPORT KIV_BOOL_T d_encHasCustomDefault(void);

KIV_EXTERN_C_END

#endif /* KIVENC_H */

/*
 * enc_structs.h - the records of the encryption library: the encryption
 * object (KIV_ENCRYPT_S), its cipher context (ENCCB) and the AES key
 * schedules (RIJNDAELCB).
 *
 * An object begins with KIV_ENCRYPT_HEAD (base/stored/encrypt_head.h), the
 * part the engine's lower libraries read through their own pointer: the
 * cipher context, the slots and the pass code's digest. What follows the head
 * belongs to this library alone.
 *
 * Invariants of a complete object: magic is KIV_ENC_MAGIC exactly when the
 * object has a cipher (any type but none); data is its ENCCB then, NULL for
 * type none; the type is never KIV_ENC_DEFAULT (a default request becomes
 * AES-128); digestSize is 20 (SHA-1) for XOR and AES-128, 32 (SHA-256) for
 * AES-192 and AES-256, 0 for none; everything the object owns (context,
 * schedules, its list of users) lives under its own tag, so freeing the tag
 * frees the object. The object has no lock: its users serialise their calls.
 * The ciphers read the context only, so one context may encipher on several
 * threads at once.
 *
 * Usable from C.
 */
#ifndef KIV_ENC_ENC_STRUCTS_H
#define KIV_ENC_ENC_STRUCTS_H

#include <stddef.h>
#include <stdint.h>

#include "base/containers/list.h"
#include "base/stored/encrypt_head.h"
#include "psptypes.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

/* The magic of an object with a cipher. */
#define KIV_ENC_MAGIC 0xA62FD900u

/* Bytes of the two digests, of the XOR key and of an AES block. */
#define KIV_ENC_SHA1_SIZE 20u
#define KIV_ENC_SHA256_SIZE 32u
#define KIV_ENC_XOR_KEY_SIZE 8u
#define KIV_ENC_AES_BLOCK 16u
/* Bytes of a key-check value. */
#define KIV_ENC_CHECK_SIZE 16u
/* Round keys of four words kept for the longest key (14 rounds, plus one). */
#define KIV_ENC_AES_MAX_ROUND_KEYS 15u

struct RIJNDAELCB_S;
/* Frees a schedule record under the tag it was allocated on. */
typedef void (*KIV_ENC_SCHEDULE_FREE_FCN)(struct RIJNDAELCB_S *cb, PSP_MEMTAG tag);

/* The AES key schedules of one key. */
typedef struct RIJNDAELCB_S {
    uint32_t rounds;                                /* 10, 12 or 14 */
    uint32_t rkenc[4 * KIV_ENC_AES_MAX_ROUND_KEYS]; /* encryption schedule, rounds + 1 round keys */
    uint32_t rkdec[4 * KIV_ENC_AES_MAX_ROUND_KEYS]; /* decryption schedule of the equivalent inverse cipher */
    KIV_ENC_SCHEDULE_FREE_FCN free_fcn;             /* encFree */
} RIJNDAELCB;

/* The cipher context of an object (its head's data). */
typedef struct ENCCB_S {
    PSP_MEMTAG tag;                    /* the tag it was allocated under (the object's) */
    RIJNDAELCB *aes;                   /* the key schedules; NULL for XOR */
    uint32_t blocksize;                /* 16 for AES, 1 for XOR */
    uint8_t key[KIV_ENC_XOR_KEY_SIZE]; /* the XOR key, used by every type (the tail of AES data) */
} ENCCB;

/* Digest of a buffer: SHA-1 (20 bytes) or SHA-256 (32 bytes). */
typedef void (*KIV_ENC_DIGEST_FCN)(const void *data, size_t length, uint8_t *digest);
/* The type a full pass code names; *secret gets the text after its prefix. */
typedef KIV_ENC_TYPE (*KIV_ENC_PASSCODE_TYPE_FCN)(const char *passcode, const char **secret);

/* The object behind KIV_ENCRYPT. */
struct KIV_ENCRYPT_S {
    KIV_ENCRYPT_HEAD head;                            /* first: what the lower libraries read */
    uint32_t magic;                                   /* KIV_ENC_MAGIC, or 0 for type none */
    PSP_MEMTAG tag;                                   /* the object's own tag */
    B_LL objList;                                     /* its users' records (DB_ENC_OBJ_S), oldest first */
    KIV_ENCRYPT next;                                 /* for users that chain objects; never set here */
    uint32_t blocksize;                               /* 16 for AES, 1 for XOR, 0 for none */
    KIV_ENC_DIGEST_FCN digestFcn;                     /* the digest of its type; NULL for none */
    KIV_ENC_PASSCODE_TYPE_FCN getTypeFromPasscodeFcn; /* encryptCalculateType */
    KIV_BOOL_T holdsPlatform;                         /* made through an exported call: holds a psp reference */
};

KIV_EXTERN_C_END

#endif /* KIV_ENC_ENC_STRUCTS_H */

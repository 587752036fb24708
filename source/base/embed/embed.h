/*
 * embed.h - files that a program carries inside itself.
 *
 * A generated embedder holds each file as LZW-compressed bytes (lzw.h) in
 * chunks of 4096 bytes (the last holds the rest), together with the content
 * hash of the file's text. b_embed_file writes such a file back to disk,
 * deletes it again, or verifies that the file on disk still has the stored
 * hash. The file's path is the name space (when given) followed directly by
 * the file name; a name space ending in a directory ("dir/") names a
 * directory that creating makes and deleting removes, unless extra file flags
 * are given (the caller then owns the place).
 *
 * The content hash is a 32-bit value: start with 1 and fold in every byte b
 * except carriage return as hash = ((b * 2) XOR hash) * 1220703125 mod 2^32,
 * so that a file differing only in line ends keeps its hash.
 */
#ifndef KIV_BASE_EMBED_H
#define KIV_BASE_EMBED_H

#include "kivtypes.h"
#include "psp/psp_file.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* Compressed bytes per chunk of an embedded file. */
#define EMBED_CHUNK_SIZE 4096u
/* Bytes gathered before each write while a file is written. */
#define EMBED_CACHE_SIZE 256u

/* The output state while a file is written. */
typedef struct EMBED_INFO {
    const char *filename;
    uint32_t xflags; /* extra file flags of platform support */
    PSP_FH fh;
    uint8_t cache[EMBED_CACHE_SIZE];
    uint32_t off; /* bytes in the cache */
} EMBED_INFO;

typedef enum B_EMBED_COMMAND_E { EMBED_CREATE = 0, EMBED_DELETE = 1, EMBED_VERIFY = 2 } B_EMBED_COMMAND;

/* The options of an embedder: the single key "tfs". */
typedef enum EMBED_OPTION_E { EMBED_TFS = 0 } EMBED_OPTION;

typedef struct EMBED_PARAMS {
    char *tfs; /* on the calling thread's tag; NULL when not given */
} EMBED_PARAMS;

/* Creates, deletes or verifies the file `nameSpace` + `filename`.
 *   EMBED_CREATE  decompresses `content` (chunk pointers, `size` compressed
 *                 bytes in all) into the file, created or truncated; with a
 *                 directory part in the name space and no xflags the
 *                 directory is created first. ePSP_FAILURE when the file
 *                 cannot be opened or written; the decompressor's code
 *                 (eDBCORRUPTED, eNOMEMORY) when the content is not a stream;
 *                 a file that was not written whole is removed.
 *   EMBED_DELETE  removes the file (and the directory part, with no xflags);
 *                 always 0.
 *   EMBED_VERIFY  0 when the file's content hash is `hash`,
 *                 eEMBED_CONTENT_MISMATCH when not, ePSP_FAILURE when the
 *                 file cannot be opened or read.
 * eEMBED_UNKNOWN_COMMAND for another command, eNOMEMORY when the path cannot
 * be built, eINVNULLARG without a file name (or without content to create
 * from). */
KIV_NODISCARD KIV_RETCODE b_embed_file(const char *filename, const uint8_t *const *content, uint32_t size,
                                       uint32_t hash, B_EMBED_COMMAND command, const char *nameSpace, uint32_t xflags);

/* Reads an embedder's option string (keys without regard to case): tfs
 * becomes a copy of the value of "tfs" on the calling thread's tag, or NULL
 * when the key is absent or empty. The parse's code (eINVKEYVALUE) and the
 * read's (eVALUEISLIST, eNOMEMORY) are returned. */
KIV_NODISCARD KIV_RETCODE b_embed_fileGetOpts(const char *options, EMBED_PARAMS *params);

KIV_EXTERN_C_END

#endif /* KIV_BASE_EMBED_H */

/*
 * psp_log.h - buffered text streams, the standard-output, standard-error and
 * log stacks, log contexts and the logging functions.
 *
 * A text stream (PSP_FILE_STREAM) sits on a platform file handle with a
 * 1,024-byte cache window. It reads UTF-8 and UTF-16 text marked by a
 * byte-order mark (either byte order) and hands both out as UTF-8; a stream
 * written in UTF-16 mode takes UTF-8 and writes UTF-16 units after the mark.
 * Streams are not locked: one stream belongs to one thread at a time unless
 * it is reached through a stack.
 *
 * Each stack is a pile of output files: opening a file pushes it, closing it
 * restores the previous target; a stack's mutex is held while a line is
 * written and flushed. There is one set of stacks per process and one per log
 * context (one per file server); a NULL context means the process-wide set.
 * Lines written to a log file begin with the local time "[%F %T]" and two
 * blanks; the console copy carries that stamp only when asked for.
 */
#ifndef KIV_PSP_LOG_H
#define KIV_PSP_LOG_H

#include <stdarg.h>
#include <stddef.h>

#include "psptypes.h"
#include "psp/psp_file.h"

KIV_EXTERN_C_BEGIN

/* Text encodings of a stream. */
typedef enum PSP_FILE_MODE_E {
    PSP_FILE_MODE_UNKNOWN = 0,
    PSP_FILE_MODE_UTF8 = 1,
    PSP_FILE_MODE_UTF16 = 2
} PSP_FILE_MODE;

/* Size of a stream's cache window. */
#define PSP_FILE_CACHE_SIZE 1024
/* Characters a stream can take back with psp_fungetc. */
#define PSP_FILE_PBSTACK_SIZE 20

/* The cache under a stream: one window of the file. */
typedef struct PSP_FILE_CACHE_CTX {
    PSP_FILE_OFFSET buff_off; /* file offset of the window */
    PSP_FILE_OFFSET off;      /* the stream's logical position */
    PSP_FILE_OFFSET size;     /* known file length; 0 means unknown */
    PSP_FH fh;
    uint32_t bytes;        /* valid bytes in the window */
    uint32_t modified;     /* the window holds bytes not yet written */
    KIV_BOOL_T is_console; /* transfers go through the console slots */
    char buff[PSP_FILE_CACHE_SIZE];
    /* Transfers are positional, at the window's own offset (a seekable
     * file); otherwise they are sequential at the descriptor's position
     * (standard streams, pipes, terminals). */
    uint8_t positional;
} PSP_FILE_CACHE_CTX;

/* A buffered text stream. */
typedef struct PSP_FILE_CTX {
    PSP_FILE_CACHE_CTX *fh;
    PSP_FILE_MODE fmode;
    uint8_t swap;                           /* 1: UTF-16 units are stored big-endian */
    uint32_t bom_off;                       /* length of the byte-order mark (0, 2 or 3) */
    int32_t pbstack[PSP_FILE_PBSTACK_SIZE]; /* pushed-back characters */
    uint32_t pboff;                         /* how many are pushed */
    char *buf;                              /* formatting buffer of psp_vfprintf */
    size_t bufsize;
    uint32_t val;      /* code point assembled from UTF-8 written to UTF-16 */
    uint8_t bytesleft; /* continuation bytes still expected */
    KIV_BOOL_T is_stdin;
    /* A UTF-16 unit read after a high surrogate that did not complete it;
     * it is the next unit of the text. -1 when there is none. */
    int32_t pending_unit;
} PSP_FILE_CTX;
typedef PSP_FILE_CTX *PSP_FILE_STREAM;

/* Work record of psp_fGetLine. */
typedef struct DYNAMIC_LINE {
    PSP_FILE_STREAM fh;
    char *line;
    size_t len;
} DYNAMIC_LINE;

/* One open target of a stack; levels naming the same file share it. */
typedef struct PSP_FILE_INFO {
    char *name;           /* NULL for a level that swallows its output */
    PSP_FILE_STREAM file; /* NULL when the level has no file */
    uint32_t count;       /* levels that refer to this target */
} PSP_FILE_INFO;

typedef struct PSP_FILE_ENTRY {
    PSP_FILE_INFO *info;
    struct PSP_FILE_ENTRY *next; /* the level below */
} PSP_FILE_ENTRY;

typedef struct PSP_FILE_STACK {
    PSP_SEM sem;          /* held while a line is written and flushed */
    PSP_MEMTAG tag;       /* stack allocator for the levels */
    PSP_FILE_ENTRY *root; /* the top level */
} PSP_FILE_STACK;

#define PSP_LOG_CTX_MAGIC 0x2784ADB1u

typedef struct _psplog_ctx {
    uint32_t magic;
    PSP_FILE_STACK psp_log_stack;
    PSP_FILE_STACK psp_stdout_stack;
    PSP_FILE_STACK psp_stderr_stack;
} PSP_LOG_CTX;

/* Work record of psp_log_chunk: text gathered for one log line. */
typedef struct LOG_CHUNK {
    char *buf;
    size_t len;
} LOG_CHUNK;
typedef LOG_CHUNK *PSP_LOG_CHUNK;

/* ---- streams ------------------------------------------------------------ */

/* Opens a stream; NULL on failure. `mode` holds one to three of the letters
 * r (read), w (write, create, truncate), a (write, create, append) and +
 * (read and write). A reading stream takes its encoding from the byte-order
 * mark (UTF-8 without one); a writing stream uses `fmode` (UTF-8 for 0) and
 * starts a new UTF-16 file with the mark FF FE. */
PSP_FILE_STREAM psp_fopenEx(const char *name, const char *mode, PSP_FILE_MODE fmode, uint32_t xflags);
KIV_EXPORT PSP_FILE_STREAM psp_fopen(const char *name, const char *mode, PSP_FILE_MODE fmode);
/* Opens "stdin" (read-only) or "stdout" / "stderr" (write-only). */
PSP_FILE_STREAM psp_fopenStdEx(const char *stdfile, uint32_t xflags);
KIV_EXPORT PSP_FILE_STREAM psp_fopenStd(const char *stdfile);
/* Writes out the cache, closes the handle and frees the stream; -1 when the
 * cache could not be written. */
KIV_EXPORT int32_t psp_fclose(PSP_FILE_STREAM stream);

/* The next byte (0 to 255) or -1 at the end. */
KIV_EXPORT int32_t psp_fgetc(PSP_FILE_STREAM stream);
/* Pushes `c` back and returns it; -1 when twenty are pushed already. */
int32_t psp_fungetc(int32_t c, PSP_FILE_STREAM stream);
/* Reads a line of at most n - 1 bytes (keeping the newline) and terminates
 * it; NULL when nothing was read or n is below 1. */
char *psp_fgets(char *str, int32_t n, PSP_FILE_STREAM stream);
/* Reads a whole line into *buf (size *len), allocating (*buf NULL, *len 0)
 * or growing it in `tag`; returns the line, or NULL at the end. */
char *psp_fGetLine(PSP_FILE_STREAM fh, char **buf, size_t *len, PSP_MEMTAG tag);

/* 1 when the byte was taken, 0 when refused or not written. A UTF-16 stream
 * takes UTF-8 bytes and writes each completed character. */
KIV_EXPORT int32_t psp_fputc(int32_t c, PSP_FILE_STREAM stream);
/* Bytes written, or -1. */
KIV_EXPORT int32_t psp_fputs(const char *str, PSP_FILE_STREAM stream);
/* Byte count, 0 for empty text, or -1. */
KIV_EXPORT int32_t psp_vfprintf(PSP_FILE_STREAM stream, const char *format, va_list args);
KIV_EXPORT int32_t psp_fprintf(PSP_FILE_STREAM stream, const char *format, ...);
/* Writes out the cache (always 0); psp_fsync also syncs the file when that
 * succeeded (always 0). */
KIV_EXPORT int32_t psp_fflush(PSP_FILE_STREAM stream);
int32_t psp_fsync(PSP_FILE_STREAM stream);

KIV_BOOL_T psp_fIsStdIn(PSP_FILE_STREAM stream);
/* The terminal slots of the handle under a stream: psp_fIsATTY returns
 * eNOTIMPLEMENTED when the handle has none; psp_fSetEcho always 0. */
KIV_NODISCARD KIV_RETCODE psp_fIsATTY(PSP_FILE_STREAM stream, KIV_BOOL_T *is_tty);
KIV_NODISCARD KIV_RETCODE psp_fSetEcho(PSP_FILE_STREAM stream, KIV_BOOL_T echo);

/* ---- stacks and contexts ------------------------------------------------ */

KIV_NODISCARD KIV_RETCODE psp_fileStackInit(PSP_FILE_STACK *stack, const char *initname);
KIV_NODISCARD KIV_RETCODE psp_fileStackOpen(PSP_FILE_STACK *stack, const char *name);
void psp_fileStackClose(PSP_FILE_STACK *stack);
void psp_fileStackTerm(PSP_FILE_STACK *stack);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_log_initCtx(PSP_LOG_CTX *ctx);
KIV_EXPORT void psp_log_termCtx(PSP_LOG_CTX *ctx);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_log_openEx(PSP_LOG_CTX *ctx, const char *name);
KIV_EXPORT void psp_log_closeEx(PSP_LOG_CTX *ctx);
KIV_NODISCARD KIV_RETCODE psp_log_createEx(PSP_LOG_CTX *ctx, const char *docroot, const char *name);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_stdout_openEx(PSP_LOG_CTX *ctx, const char *stdout_name);
KIV_EXPORT void psp_stdout_closeEx(PSP_LOG_CTX *ctx);

/* ---- standard output ---------------------------------------------------- */

int32_t psp_printf(const char *format, ...);
KIV_EXPORT int32_t psp_printfV(const char *format, va_list args);
KIV_EXPORT int32_t psp_printfErrV(const char *format, va_list args);
KIV_EXPORT void psp_flush(void);
KIV_EXPORT void psp_flushErr(void);

/* ---- logging: each returns the byte count of the console copy, 0 when none
 * was made, or -1 ---------------------------------------------------------- */

KIV_EXPORT int32_t psp_log(const char *format, ...);
int32_t psp_log_with_time(const char *format, ...);
KIV_EXPORT int32_t psp_logEx(PSP_LOG_CTX *ctx, const char *format, ...);
KIV_EXPORT int32_t psp_logEx_with_time(PSP_LOG_CTX *ctx, const char *format, ...);
KIV_EXPORT int32_t psp_log_err(const char *format, ...);
int32_t psp_log_errV_Ex(PSP_LOG_CTX *ctx, KIV_BOOL_T logTime, const char *format, va_list args);

PSP_LOG_CHUNK psp_log_chunk_init(void);
void psp_log_chunk(PSP_LOG_CHUNK chunk, const char *format, ...);
void psp_log_chunk_end(PSP_LOG_CHUNK chunk, const char *format, ...);

KIV_EXTERN_C_END

#endif /* KIV_PSP_LOG_H */

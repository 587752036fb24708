/*
 * psp_file.h - files, directories, paths, temporary files and module loading.
 *
 * Every file the engine touches is reached through a platform file handle
 * (PSP_FH): an open descriptor bound to a 21-slot table of file operations.
 * Ordinary files use normal_file_fcns, the three standard streams (named
 * "stdin", "stdout", "stderr") use stdio_file_fcns, and both are driven by the
 * same psp_file* calls. Read-only mode refuses to open ordinary files for
 * writing and refuses removal; diskless mode refuses ordinary files,
 * directories and listings altogether.
 *
 * The rest of the header holds the services around files: directories and
 * directory listings with name patterns (psp_match), path splitting and
 * completion, the temporary directory and temporary file names, and loading
 * of optional shared-library modules by name ("lib<name>.so").
 */
#ifndef KIV_PSP_FILE_H
#define KIV_PSP_FILE_H

#include <dirent.h>
#include <stddef.h>
#include <wchar.h>

#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* ---- file function tables ----------------------------------------------- */

/* An operating-system descriptor, stored pointer-sized. */
typedef intptr_t PSP_HANDLE;
/* A file offset or length. */
typedef uint64_t PSP_FILE_OFFSET;

/* Extra flag: psp_fileSync does nothing for this handle. */
#define PSP_XFLAG_NOSYNC 0x200

/* The standard streams and their descriptors. */
typedef enum PSP_STD_HANDLE_E { PSP_STD_HANDLE_IN = 0, PSP_STD_HANDLE_OUT = 1, PSP_STD_HANDLE_ERR = 2 } PSP_STD_HANDLE;

/* The operations behind a handle, in slot order. Each takes the stored
 * descriptor first and returns a KIV_RETCODE, except open (which makes the
 * descriptor) and unlock (no result). An empty slot means the operation does
 * not exist for that kind of file. */
typedef struct PSP_FILE_FCNS_S {
    // clang-format off
    KIV_RETCODE (*open)(void *ctx, const char *name, int32_t flags, uint16_t xflags, PSP_HANDLE *handle,
                        KIV_BOOL_T *is_console);
    // clang-format on
    KIV_RETCODE (*close)(PSP_HANDLE h);
    KIV_RETCODE (*seek)(PSP_HANDLE h, PSP_FILE_OFFSET offset, int32_t origin, PSP_FILE_OFFSET *newoffset);
    KIV_RETCODE (*read)(PSP_HANDLE h, void *buf, size_t size, size_t *nread);
    KIV_RETCODE (*write)(PSP_HANDLE h, const void *buf, size_t size);
    KIV_RETCODE (*console_read)(PSP_HANDLE h, void *buf, size_t size, size_t *nread);
    KIV_RETCODE (*console_write)(PSP_HANDLE h, const void *buf, size_t size);
    KIV_RETCODE (*seek_read)(PSP_HANDLE h, PSP_FILE_OFFSET offset, void *buf, size_t size, size_t *nread);
    KIV_RETCODE (*seek_write)(PSP_HANDLE h, PSP_FILE_OFFSET offset, const void *buf, size_t size);
    KIV_RETCODE (*page_out)(PSP_HANDLE h, PSP_FILE_OFFSET offset, PSP_FILE_OFFSET size);
    KIV_RETCODE (*punch_hole)(PSP_HANDLE h, PSP_FILE_OFFSET offset, PSP_FILE_OFFSET size);
    KIV_RETCODE (*length)(PSP_HANDLE h, PSP_FILE_OFFSET *length);
    KIV_RETCODE (*set_size)(PSP_HANDLE h, PSP_FILE_OFFSET size);
    KIV_RETCODE (*sync)(PSP_HANDLE h);
    KIV_RETCODE (*map)(PSP_HANDLE h, size_t size, void **mapping);
    KIV_RETCODE (*remap)(PSP_HANDLE h, size_t oldsize, void *oldmapping, size_t newsize, void **mapping);
    KIV_RETCODE (*unmap)(PSP_HANDLE h, size_t size, void *mapping);
    KIV_RETCODE (*is_tty)(PSP_HANDLE h, KIV_BOOL_T *is_tty);
    KIV_RETCODE (*set_echo)(PSP_HANDLE h, KIV_BOOL_T echo);
    KIV_RETCODE (*lock)(PSP_HANDLE h);
    void (*unlock)(PSP_HANDLE h);
} PSP_FILE_FCNS;

/* The record behind a PSP_FH. After a successful open `flags` holds the access
 * mode (O_RDONLY, O_WRONLY, O_RDWR) and the other open flags, without O_CREAT
 * and O_TRUNC. */
typedef struct PSPFTAB_S {
    char *name;
    PSP_HANDLE handle;
    void *ctx;
    int32_t flags;
    uint16_t xflags;
    const PSP_FILE_FCNS *fcns;
    PSP_SEM lock;    /* made by the first psp_fileLock */
    int32_t lockPid; /* the process that holds the file lock through the handle, 0: none */
} PSPFTAB;
typedef PSPFTAB *PSP_FH;

/* The named global "pspfile": the tag that handle records live in. */
typedef struct PSP_FILE_GLOBALS_S {
    PSP_MEMTAG fileTag;
} PSP_FILE_GLOBALS;

extern const PSP_FILE_FCNS normal_file_fcns;
extern const PSP_FILE_FCNS stdio_file_fcns;

/* Operations of the two tables. */
KIV_NODISCARD KIV_RETCODE psp_flOpen(void *ctx, const char *name, int32_t flags, uint16_t xflags, PSP_HANDLE *handle,
                                     KIV_BOOL_T *is_console);
KIV_NODISCARD KIV_RETCODE psp_flOpenStd(void *ctx, const char *name, int32_t flags, uint16_t xflags, PSP_HANDLE *handle,
                                        KIV_BOOL_T *is_console);
KIV_NODISCARD KIV_RETCODE psp_flClose(PSP_HANDLE h);
KIV_NODISCARD KIV_RETCODE psp_flSeek(PSP_HANDLE h, PSP_FILE_OFFSET offset, int32_t origin, PSP_FILE_OFFSET *newoffset);
KIV_NODISCARD KIV_RETCODE psp_flRead(PSP_HANDLE h, void *buf, size_t size, size_t *nread);
KIV_NODISCARD KIV_RETCODE psp_flWrite(PSP_HANDLE h, const void *buf, size_t size);
KIV_NODISCARD KIV_RETCODE psp_flConsoleRead(PSP_HANDLE h, void *buf, size_t size, size_t *nread);
KIV_NODISCARD KIV_RETCODE psp_flConsoleWrite(PSP_HANDLE h, const void *buf, size_t size);
KIV_NODISCARD KIV_RETCODE psp_flSeekRead(PSP_HANDLE h, PSP_FILE_OFFSET offset, void *buf, size_t size, size_t *nread);
KIV_NODISCARD KIV_RETCODE psp_flSeekWrite(PSP_HANDLE h, PSP_FILE_OFFSET offset, const void *buf, size_t size);
KIV_NODISCARD KIV_RETCODE psp_flPageOut(PSP_HANDLE h, PSP_FILE_OFFSET offset, PSP_FILE_OFFSET size);
KIV_NODISCARD KIV_RETCODE psp_flPunchHole(PSP_HANDLE h, PSP_FILE_OFFSET offset, PSP_FILE_OFFSET size);
KIV_NODISCARD KIV_RETCODE psp_flLength(PSP_HANDLE h, PSP_FILE_OFFSET *length);
KIV_NODISCARD KIV_RETCODE psp_flSetSize(PSP_HANDLE h, PSP_FILE_OFFSET size);
KIV_NODISCARD KIV_RETCODE psp_flSync(PSP_HANDLE h);
KIV_NODISCARD KIV_RETCODE psp_flMap(PSP_HANDLE h, size_t size, void **mapping);
KIV_NODISCARD KIV_RETCODE psp_flRemap(PSP_HANDLE h, size_t oldsize, void *oldmapping, size_t newsize, void **mapping);
KIV_NODISCARD KIV_RETCODE psp_flUnmap(PSP_HANDLE h, size_t size, void *mapping);
KIV_NODISCARD KIV_RETCODE psp_flIsATTY(PSP_HANDLE h, KIV_BOOL_T *is_tty);
KIV_NODISCARD KIV_RETCODE psp_flSetEcho(PSP_HANDLE h, KIV_BOOL_T echo);
KIV_NODISCARD KIV_RETCODE psp_flLock(PSP_HANDLE h);
void psp_flUnlock(PSP_HANDLE h);

/* ---- handles -------------------------------------------------------------- */

/* The record of the named global "pspfile" (created on first use), or NULL. */
PSP_FILE_GLOBALS *psp_fileGlobals(void);
/* Create and delete callbacks of that global: make and free the file tag. */
int32_t psp_fileInit(void *data);
void psp_fileTerm(void *data);

/* Open a file; NULL on failure, with errno telling why. flags are the POSIX
 * open flags (O_TRUNC implies O_CREAT); xflags the PSP_XFLAG_* bits. */
KIV_EXPORT PSP_FH psp_fileOpen(const char *name, int32_t flags, uint32_t xflags);
PSP_FH psp_fileOpenStd(const char *name, int32_t flags, uint32_t xflags, KIV_BOOL_T *is_console);
/* Closes and frees the handle; errno is left as it was. */
KIV_EXPORT void psp_fileClose(PSP_FH fh);

/* Transfers return the byte count (0 on error, for a size of 0, or when the
 * handle's access mode does not allow the transfer). Reads may be short;
 * writes return size or 0. */
KIV_EXPORT size_t psp_fileRead(PSP_FH fh, void *buf, size_t size);
KIV_EXPORT size_t psp_fileWrite(PSP_FH fh, const void *buf, size_t size);
KIV_EXPORT size_t psp_fileSeekRead(PSP_FH fh, PSP_FILE_OFFSET addr, void *buf, size_t size);
KIV_EXPORT size_t psp_fileSeekWrite(PSP_FH fh, PSP_FILE_OFFSET addr, const void *buf, size_t size);
size_t psp_fileConsoleRead(PSP_FH fh, void *buf, size_t size);
size_t psp_fileConsoleWrite(PSP_FH fh, const void *buf, size_t size);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_fileSeek(PSP_FH fh, PSP_FILE_OFFSET addr, int32_t origin,
                                                  PSP_FILE_OFFSET *newaddr);
KIV_EXPORT PSP_FILE_OFFSET psp_fileLength(PSP_FH fh);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_fileSetSize(PSP_FH fh, PSP_FILE_OFFSET size);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_fileSync(PSP_FH fh);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_filePageOut(PSP_FH fh, PSP_FILE_OFFSET addr, PSP_FILE_OFFSET size);
KIV_NODISCARD KIV_RETCODE psp_fileMap(PSP_FH fh, size_t size, void **mapping);
KIV_NODISCARD KIV_RETCODE psp_fileRemap(PSP_FH fh, size_t oldsize, void *oldmapping, size_t newsize, void **mapping);
KIV_NODISCARD KIV_RETCODE psp_fileUnmap(PSP_FH fh, size_t size, void *mapping);
/* Exclusive, non-blocking lock of the whole file against other holders.
 * The lock belongs to the open file, which a forked child shares with its
 * parent: the handle records the process that took it, and only that
 * process releases it. In a child holding an inherited copy, psp_fileLock
 * fails (the parent holds the lock) and psp_fileUnlock does nothing, so
 * the child's psp_fileClose drops its copy and leaves the parent's lock. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_fileLock(PSP_FH fh);
KIV_EXPORT void psp_fileUnlock(PSP_FH fh);

/* ---- whole files ---------------------------------------------------------- */

KIV_NODISCARD KIV_RETCODE psp_fileCopyEx(const char *src_name, uint32_t src_xflags, const char *dest_name,
                                         uint32_t dest_xflags);
KIV_NODISCARD KIV_RETCODE psp_fileCopy(const char *src_name, const char *dest_name);
KIV_NODISCARD KIV_RETCODE psp_fileCmp(const char *src_name, const char *dest_name);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_fileRemoveEx(const char *name, uint32_t xflags);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_fileRemove(const char *name);
/* Renames a file, replacing a file of the new name. ePSP_FAILURE (also read-only and diskless). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_fileRename(const char *from, const char *to);
KIV_EXPORT KIV_BOOL_T psp_fileValidateEx(const char *name, uint32_t xflags, KIV_BOOL_T *isdir);
KIV_EXPORT KIV_BOOL_T psp_fileValidate(const char *name);
KIV_NODISCARD KIV_RETCODE psp_fileModTimeStat(const char *fname, uint32_t xflags, int64_t *pModTime);

/* ---- directories and listings --------------------------------------------- */

/* One open listing. */
typedef struct FILE_DIR_ENTRY_S {
    DIR *entry;
    char *path;
    char *pattern;
    char *tmp; /* the name returned last, in the caller's thread tag */
} FILE_DIR_ENTRY;

typedef struct DIR_ENTRY_S {
    uint16_t inmemory; /* unused here */
    wchar_t *tmp;      /* unused here */
    FILE_DIR_ENTRY *data;
} DIR_ENTRY;
typedef DIR_ENTRY *PSP_DIR;

KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_dirCreate(const char *dir);
KIV_NODISCARD KIV_RETCODE psp_dirCreateAll(const char *directory);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_dirRemove(const char *dir);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_dirSync(const char *path);
KIV_BOOL_T psp_dirWritable(const char *dir);

/* A listing of the names of path matching pattern, or NULL (errno ENOMEM
 * when memory ran out, else opendir's reason). */
PSP_DIR psp_pathOpenEx(const char *path, uint32_t xflags, const char *pattern);
KIV_EXPORT PSP_DIR psp_pathOpen(const char *path, const char *pattern);
/* The next name of the listing, or NULL: with errno 0 at its end, else the
 * reason the listing stopped (ENOMEM, or readdir's error); a caller that
 * takes NULL for the end would miss the names after a failure. */
KIV_EXPORT const char *psp_pathNext(PSP_DIR dir, KIV_BOOL_T *isdir);
KIV_EXPORT void psp_pathClose(PSP_DIR dir);

/* Name patterns: '*' any run, '?' any one character, '#' one of 0-9 and
 * upper-case A-F; every other character matches itself ignoring case. */
KIV_BOOL_T psp_match(const char *str, const char *pattern);

/* ---- paths ---------------------------------------------------------------- */

char *psp_currdirEx(PSP_MEMTAG tag);
KIV_EXPORT char *psp_fullpathEx(const char *userpath, PSP_MEMTAG tag);
/* The canonical absolute path of an existing file or directory: symbolic
 * links, "." and ".." resolved, repeated and trailing '/' dropped, so that
 * every spelling of one path gives the same text. NULL when the path does not
 * resolve (errno tells why; ENOMEM when the copy cannot be had) and always in
 * diskless mode. */
KIV_EXPORT char *psp_realpathEx(const char *path, PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_pathSplitEx(const char *path, char **dir, char **file, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE psp_pathIsDir(const char *path);
const char *psp_pathStripDrive(const char *path);

/* ---- temporary files ------------------------------------------------------ */

KIV_EXPORT char *psp_tmpdir(PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_setTmpDir(const char *dir);
KIV_EXPORT char *psp_fileCreateTmpName(uint32_t *puFileNo, const char *pszBaseName, const char *pszExt, uint32_t xflags,
                                       PSP_MEMTAG tag);

/* ---- modules -------------------------------------------------------------- */

typedef struct DYNALIB_S {
    void *hLib;
} DYNALIB;

typedef struct PSP_MOD_CTX_S {
    char *name;
    DYNALIB *OSData;
} * PSP_MOD_CTX;

KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_load(const char *modName, PSP_MOD_CTX *pModCtx);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_getFcnAddr(PSP_MOD_CTX modCtx, const char *fcnName, void **pFcnAddr);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_unload(PSP_MOD_CTX modCtx);

KIV_EXTERN_C_END

#endif /* KIV_PSP_FILE_H */

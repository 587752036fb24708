/*
 * db_rec.h - the file server's record of one open database (DB_REC) as far
 * as the storage layers read it, and the table of files the database's ID
 * index has open (FILE_REC).
 *
 * The record is shared by every user of the database; the storage layers
 * take its directory, its open mode (an exclusive open needs no mutexes)
 * and its options (durability, cache size) from it. Its files are named
 * relative to the directory and kept in a list at the record's head; asking
 * for a name already open gives the same record back (names compared
 * without regard to case).
 *
 * Usable from C.
 */
#ifndef KIV_TFS_DB_REC_H
#define KIV_TFS_DB_REC_H

#include "db_tfs_config.h"
#include "kivretcodetypes.h"
#include "kivtypes.h"
#include "psp_file.h"
#include "psptypes.h"
#include "strbuilder.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

#define DB_REC_MAGIC 0x7E91A349u
#define FILE_REC_MAGIC 0xCF54A1AFu
/* Low bits of the open mode: KIV_OPEN_EXCLUSIVE opens the database
 * exclusively (no other user, so no mutexes). */
#define DB_OPEN_MODE_ACCESS_MASK 3u
#define DB_OPEN_MODE_EXCLUSIVE 1u

typedef struct DB_REC_S DB_REC;
typedef struct _file_rec FILE_REC;

/* One open file of a database, in the global memory tag. */
struct _file_rec {
    char *name;   /* as asked for */
    PSP_FH desc;
    uint32_t magic; /* FILE_REC_MAGIC */
    uint32_t count; /* uses counted by the ID index; starts at 0 */
    uint16_t xflags;
    DB_REC *db;
    FILE_REC *next;
    FILE_REC *prev;
};

struct DB_REC_S {
    char *name;        /* as opened, backslashes turned into slashes */
    char *path;        /* the database directory */
    KIV_OPEN_MODE mode; /* the first opener's open mode */
    FILE_REC *files;   /* head of the list of open files */
    uint32_t magic;    /* DB_REC_MAGIC once complete */
    KIV_DB_TFS_CONFIGURATION config;
    PSP_MEMTAG tag;    /* owns the record */
};

/* The open record of name in db's files, or a new one: the file db->path
 * "/" name opened with flags, linked at the head. eFILEINUSE when access is
 * denied, eFILEOPEN for another failure (errno tells why, ENOENT for a file
 * that does not exist), eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE getFileRec(const char *name, int32_t flags, DB_REC *db, FILE_REC **pf_rec);
/* Closes the file, unlinks the record from its database and frees it. NULL
 * is ignored. */
KIV_EXPORT void freeFileRec(FILE_REC *f_rec);
/* *pFullName (made on a tag of its own when NULL, else emptied) receives
 * path, a '/' unless path ends in one, and name; the name alone when path
 * is NULL or empty. eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE makeFullFilename(const char *name, const char *path, B_STR *pFullName);

/* True when the database is open exclusively. */
static inline KIV_BOOL_T db_rec_exclusive(const DB_REC *db) {
    return (((uint32_t)db->mode & DB_OPEN_MODE_ACCESS_MASK) == DB_OPEN_MODE_EXCLUSIVE) ? KIV_TRUE : KIV_FALSE;
}

KIV_EXTERN_C_END

#endif /* KIV_TFS_DB_REC_H */

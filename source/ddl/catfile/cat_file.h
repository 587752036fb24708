/*
 * cat_file.h - the catalog file of a database: its name ("<dbname>.cat")
 * and reading it into a schema model.
 *
 * The DDL actions read a database's catalog to tell whether the database
 * exists and to load the schema of a database a statement names; writing
 * the file is the caller's business (catGenerate, cat_generate.h).
 */
#ifndef KIV_CAT_FILE_H
#define KIV_CAT_FILE_H

#include "kivtypes.h"
#include "psptypes.h"
#include "base/schema/schema.h"

KIV_EXTERN_C_BEGIN

/* The catalog file name of dbname: dbname followed by ".cat" (a directory
 * part of dbname stays), a new string in mtag; NULL when it cannot be made. */
const char *catMakeFileName(const char *dbname, PSP_MEMTAG mtag);

/* Reads the catalog of the database catFile (a name, possibly with a
 * directory part, without the extension) into a new schema in *pSch, named
 * after the last component of catFile. unicode_enabled is handed to the
 * loader; cattag is not used. 0; eBADCAT when the file name cannot be made;
 * eNODB when the file cannot be opened; the loader's code when the file is
 * no valid catalog (nothing stored in *pSch then); the naming's code (the
 * schema stays in *pSch, the caller destroys it). eINVNULLARG without
 * catFile or pSch. */
KIV_NODISCARD KIV_RETCODE catOpenFile(const char *catFile, KIV_BOOL_T unicode_enabled, PSP_MEMTAG cattag,
                                      SCH_INFO *pSch);

KIV_EXTERN_C_END

#endif /* KIV_CAT_FILE_H */

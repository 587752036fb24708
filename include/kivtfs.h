/*
 * kivtfs.h - the calls of the core library on a file-server handle
 * (KIV_TFS): making database handles on it and freeing it.
 *
 * The file-server library makes the handle; its database handles, made
 * here, must all be freed before the handle is. Every call checks the
 * handle first: NULL gives eINVNULLARG, a pointer that is no file-server
 * handle eINVTFSID, and nothing else is looked at then. The codes come back
 * bare: file-server handles have no error callback.
 *
 * A file-server handle is used by one thread at a time for these calls.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVTFS_H
#define KIVTFS_H

#include "kivhandles.h"
#include "kivtypes.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

/* A new closed database handle on tfs, configured with the handle's
 * default options (kiv_tfsSetOptions). out NULL: eINVNULLARG; eNOMEMORY;
 * eINVOPTIONVALUE for a default the handle cannot take. On failure *out is
 * NULL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsAllocDatabase(KIV_TFS tfs, KIV_DB *out);

/* Frees the handle through its file server (which stops its listener and
 * logs out its users) and then drops the reference on platform support
 * that the handle's allocation took. The server's failure is returned and
 * platform support is left as it was; so it is for a NULL or wrong handle. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsFree(KIV_TFS tfs);

KIV_EXTERN_C_END

#endif /* KIVTFS_H */

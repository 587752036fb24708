/*
 * enc_api.h - objects made for applications: the platform reference each
 * one holds, and the link between an object and the file server it is made
 * on. The exported calls themselves are declared in kivenc.h.
 *
 * A file server keeps a record {object, server, encRemoveFromTfs} at the
 * head of its encList, and the object lists the same record: freeing the
 * object calls encRemoveFromTfs, which takes the record off the server's
 * list and frees it under the server's tag; freeing the server first takes
 * it off the object (its removeObjFcn) before freeing it.
 *
 * Usable from C.
 */
#ifndef KIV_ENC_API_ENC_API_H
#define KIV_ENC_API_ENC_API_H

#include "enc/enc_structs.h"
#include "kivenc.h"
#include "tfstypes.h"

KIV_EXTERN_C_BEGIN

/* An object for the pass code (NULL: type none), made on the file server
 * when tfs is not NULL (see above). eINVNULLARG for a NULL out; the make's
 * codes; the file server's code when it refuses the object (nothing kept).
 * The object holds no platform reference of its own. */
KIV_NODISCARD KIV_RETCODE tfsAllocEnc(KIV_TFS tfs, const char *passcode, KIV_ENCRYPT *out);

/* The removeFcn of a file server's record (obj is the server). */
void encRemoveFromTfs(KIV_ENCRYPT enc, void *obj);

KIV_EXTERN_C_END

#endif /* KIV_ENC_API_ENC_API_H */

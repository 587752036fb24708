// db_dir.cpp - removing a database's files: only the names the server
// itself makes, so a directory that also holds files of somebody else keeps
// them (and then stays).

#include <cerrno>

#include "tfs/embed/db_rec.h"
#include "base/containers/strbuilder.h"

extern "C" {

const char *const DB_PACK_FILE_PATTERN = "p########.pack";
const char *const DB_IDINDEX_FILE_PATTERN = "i########.idindex";
const char *const DB_SET_ASIDE_FILE_PATTERN = "p########.pack.torn";

KIV_RETCODE db_removeFilesMatching(const char *path, const char *pattern) {
    if (path == nullptr || pattern == nullptr) return eINVNULLARG;
    errno = 0;
    PSP_DIR dir = psp_pathOpen(path, pattern);
    if (dir == nullptr && errno == ENOMEM) return eNOMEMORY;
    // A directory that does not exist holds no files to remove.
    if (dir == nullptr) return psp_fileValidate(path) ? eFILEOPEN : sOKAY;
    KIV_RETCODE first = sOKAY;
    B_STR full = nullptr;
    KIV_BOOL_T isdir = KIV_FALSE;
    for (;;) {
        const char *name = psp_pathNext(dir, &isdir);
        if (name == nullptr) {
            if (errno != 0 && first == sOKAY) first = errno == ENOMEM ? eNOMEMORY : eFILEIO;
            break;
        }
        if (isdir) continue;
        KIV_RETCODE rc = makeFullFilename(name, path, &full);
        if (rc == sOKAY) rc = psp_fileRemove(b_strString(full));
        if (rc != sOKAY && first == sOKAY) first = rc;
    }
    b_strDestroy(full);
    psp_pathClose(dir);
    return first;
}

KIV_RETCODE db_removeDatabaseDirectory(const char *path) {
    KIV_RETCODE rc = db_removeFilesMatching(path, DB_PACK_FILE_PATTERN);
    const KIV_RETCODE rc2 = db_removeFilesMatching(path, DB_IDINDEX_FILE_PATTERN);
    const KIV_RETCODE rc3 = db_removeFilesMatching(path, DB_SET_ASIDE_FILE_PATTERN);
    if (rc == sOKAY) rc = rc2;
    if (rc == sOKAY) rc = rc3;
    if (rc != sOKAY) return rc;
    // Anything else in the directory keeps it: removing an empty one only.
    return psp_dirRemove(path) == sOKAY ? sOKAY : eFILEIO;
}

} // extern "C"

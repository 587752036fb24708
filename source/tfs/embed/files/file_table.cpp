/*
 * file_table.cpp - the files a database keeps open for its ID index: found
 * by name, opened relative to the database directory, closed and freed.
 *
 * Records and their names live in the global memory tag.
 */
#include <string.h>
#include <strings.h>

#include <cerrno>

#include "tfs/embed/db_rec.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

// Open failures that mean another holder keeps the file: access denied,
// and 32, which the format has always treated the same way.
constexpr int kInUseErrno = 32;

FILE_REC *findRec(const DB_REC *db, const char *name) {
    for (FILE_REC *f = db->files; f != nullptr; f = f->next)
        if (strcasecmp(f->name, name) == 0) return f;
    return nullptr;
}

} // namespace

extern "C" {

KIV_RETCODE makeFullFilename(const char *name, const char *path, B_STR *pFullName) {
    if (name == nullptr || pFullName == nullptr) return eINVNULLARG;
    if (*pFullName == nullptr)
        KIV_TRY(b_strCreate(pFullName, nullptr, nullptr));
    else
        b_strReset(*pFullName, nullptr);
    B_STR s = *pFullName;
    if (path != nullptr && path[0] != '\0') {
        KIV_TRY(b_strAppend(s, path));
        if (path[strlen(path) - 1] != '/') KIV_TRY(b_strAppend(s, "/"));
    }
    KIV_TRY(b_strAppend(s, name));
    return b_strString(s) != nullptr ? sOKAY : eNOMEMORY;
}

KIV_RETCODE getFileRec(const char *name, int32_t flags, DB_REC *db, FILE_REC **pf_rec) {
    if (name == nullptr || db == nullptr || pf_rec == nullptr) return eINVNULLARG;
    *pf_rec = nullptr;
    if (FILE_REC *f = findRec(db, name)) {
        *pf_rec = f;
        return sOKAY;
    }
    B_STR full = nullptr;
    KIV_RETCODE rc = makeFullFilename(name, db->path, &full);
    if (rc != sOKAY) {
        b_strDestroy(full);
        return rc;
    }
    errno = 0;
    PSP_FH fh = psp_fileOpen(b_strString(full), flags, 0);
    const int err = errno;
    b_strDestroy(full);
    if (fh == nullptr) {
        errno = err; // the caller may tell a missing file from others
        if (err == ENOMEM) return eNOMEMORY;
        return (err == EACCES || err == kInUseErrno) ? eFILEINUSE : eFILEOPEN;
    }
    auto *f = kiv::tagNew<FILE_REC>(PSP_TAG_GLOBAL);
    char *copy = kiv::tagStrdup(PSP_TAG_GLOBAL, name);
    if (f == nullptr || copy == nullptr) {
        psp_freeMem(copy, PSP_TAG_GLOBAL, __FILE__, __LINE__);
        psp_freeMem(f, PSP_TAG_GLOBAL, __FILE__, __LINE__);
        psp_fileClose(fh);
        return eNOMEMORY;
    }
    f->name = copy;
    f->desc = fh;
    f->magic = FILE_REC_MAGIC;
    f->db = db;
    f->next = db->files;
    if (db->files != nullptr) db->files->prev = f;
    db->files = f;
    *pf_rec = f;
    return sOKAY;
}

void freeFileRec(FILE_REC *f_rec) {
    if (f_rec == nullptr) return;
    KIV_ASSERT(f_rec->magic == FILE_REC_MAGIC);
    psp_fileClose(f_rec->desc);
    if (f_rec->prev != nullptr)
        f_rec->prev->next = f_rec->next;
    else if (f_rec->db != nullptr)
        f_rec->db->files = f_rec->next;
    if (f_rec->next != nullptr) f_rec->next->prev = f_rec->prev;
    f_rec->magic = 0;
    psp_freeMem(f_rec->name, PSP_TAG_GLOBAL, __FILE__, __LINE__);
    psp_freeMem(f_rec, PSP_TAG_GLOBAL, __FILE__, __LINE__);
}

} // extern "C"

// db_catalog_text.cpp - the catalog a closed handle creates its database
// with: JSON text kept by pointer, DDL compiled into JSON the handle owns,
// or either read from a file. Live DDL on an open handle is db_ddl.cpp.
//
// The text is only kept here; the open reads it (and refuses one that does
// not load) before any database is made with it. Every failure leaves the
// catalog the handle had.
#include <strings.h>

#include <cstring>
#include <fcntl.h>

#include "core/db/db.h"
#include "ddl/entry/ddl_entry.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "psp/psp.h"
#include "psp/psp_file.h"
#include "psp/psp_format.h"
#include "psp/psp_strutil.h"
#include "psp/psp_sysinfo.h"
#include "psp/tag_new.h"

namespace {

constexpr const char *kFromFileFn = "dbSetCatalogFromFile";
constexpr const char *kReadFn = "dbOpenCatalogFile";

// Forgets the catalog text, freeing it when the handle owns it.
void dropCatalog(KIV_DB db) {
    if (db->head.catalogAllocated && db->head.catalog != nullptr) PSP_FREE_MEM(db->head.catalog, db->head.mtag);
    db->head.catalog = nullptr;
    db->head.catalogAllocated = KIV_FALSE;
}

// A file name's last four characters, compared without regard to case.
bool endsWith(const char *name, size_t len, const char *ending) {
    KIV_ASSERT(std::strlen(ending) == 4 && len >= 4);
    return strcasecmp(name + len - 4, ending) == 0;
}

// Reads the whole file into a new text on the handle's tag.
KIV_RETCODE readCatalogFile(KIV_DB db, const char *fileName, char **text) {
    KIV_ERR hErr = db->head.hErr;
    PSP_FH fh = psp_fileOpen(fileName, O_RDONLY, 0);
    if (fh == nullptr) return kiv::raiseCannotOpen(hErr, kReadFn, fileName, psp_errno(), __FILE__, __LINE__);
    const PSP_FILE_OFFSET len = psp_fileLength(fh);
    // Catalog texts are handed around with 32-bit lengths.
    if (len == 0 || len + 1 >= 0xFFFFFFFFu) {
        psp_fileClose(fh);
        return KIV_RAISE(hErr, eBADCAT, kReadFn);
    }
    const auto size = static_cast<size_t>(len);
    char *buf = kiv::tagNewArray<char>(db->head.mtag, size + 1);
    if (buf == nullptr) {
        psp_fileClose(fh);
        return KIV_RAISE(hErr, eNOMEMORY, kReadFn);
    }
    size_t got = 0;
    while (got < size) {
        const size_t n = psp_fileRead(fh, buf + got, size - got);
        if (n == 0) break;
        got += n;
    }
    psp_fileClose(fh);
    if (got != size) {
        PSP_FREE_MEM(buf, db->head.mtag);
        return KIV_RAISE(hErr, eBADCAT, kReadFn);
    }
    *text = buf;
    return sOKAY;
}

} // namespace

KIV_RETCODE dbSetCatalog(KIV_DB db, const char *catalog) {
    KIV_ASSERT(db != nullptr && !db->open);
    if (catalog == nullptr) {
        dropCatalog(db);
        return sOKAY;
    }
    if (catalog[0] != '{') return dbSetCatalogSQL(db, KIV_FALSE, catalog);
    dropCatalog(db);
    // The caller's text, which must live until the open.
    db->head.catalog = const_cast<char *>(catalog);
    return sOKAY;
}

KIV_RETCODE dbSetCatalogSQL(KIV_DB db, KIV_BOOL_T fromFile, const char *text) {
    KIV_ASSERT(db != nullptr && text != nullptr);
    const char *locale = db->config.locale;
    char *options = locale != nullptr && *locale != '\0'
                        ? psp_makeStrVA(__FILE__, __LINE__, PSP_TAG_THREAD, "quiet=1;locale=\"%s\"", locale)
                        : kiv::tagStrdup(PSP_TAG_THREAD, "quiet=1");
    if (options == nullptr) return KIV_RAISE(db->head.hErr, eNOMEMORY, "dbSetCatalogSQL");
    // On success the compiler keeps the new text as the handle's own catalog
    // and frees the one the handle owned; a failure changes nothing.
    const KIV_RETCODE rc = dbCompileCatalog(db, fromFile, text, options, &ddlValidateFcns, db->head.hErr);
    PSP_FREE_MEM(options, PSP_TAG_THREAD);
    return rc;
}

KIV_RETCODE dbSetCatalogFromFile(KIV_DB db, const char *fileName) {
    KIV_ASSERT(db != nullptr && !db->open);
    if (fileName == nullptr) return KIV_RAISE(db->head.hErr, eINVNULLARG, kFromFileFn);
    const size_t len = std::strlen(fileName);
    // A name is at least one character and its ending.
    if (len < 6) return KIV_RAISE(db->head.hErr, eBADCAT, kFromFileFn);
    if (endsWith(fileName, len, ".sdl")) return dbSetCatalogSQL(db, KIV_TRUE, fileName);
    if (!endsWith(fileName, len, ".cat")) return KIV_RAISE(db->head.hErr, eBADCAT, kFromFileFn);
    char *text = nullptr;
    KIV_TRY(readCatalogFile(db, fileName, &text));
    dropCatalog(db);
    db->head.catalog = text;
    db->head.catalogAllocated = KIV_TRUE;
    return sOKAY;
}

// cat_file.cpp - naming a database's catalog file and reading it into a
// schema model through the catalog loader.
#include "ddl/catfile/cat_file.h"

#include <cstring>

#include "psp/psp.h"
#include "psp/psp_file.h"
#include "psp/psp_format.h"

extern "C" const char *catMakeFileName(const char *dbname, PSP_MEMTAG mtag) {
    if (dbname == nullptr) return nullptr;
    return psp_makeStrVA(__FILE__, __LINE__, mtag, "%s.cat", dbname);
}

extern "C" KIV_RETCODE catOpenFile(const char *catFile, KIV_BOOL_T unicode_enabled, PSP_MEMTAG cattag, SCH_INFO *pSch) {
    (void)cattag; // the schema has its own memory; the catalog tag is not needed
    if (catFile == nullptr || pSch == nullptr) return eINVNULLARG;

    const char *name = catMakeFileName(catFile, PSP_TAG_THREAD);
    if (name == nullptr) return eBADCAT;
    PSP_FH fh = psp_fileOpen(name, 0, 0);
    PSP_FREE_MEM(const_cast<char *>(name), PSP_TAG_THREAD);
    if (fh == nullptr) return eNODB;

    SCH_INFO sch = nullptr;
    const KIV_RETCODE rc = sch_read_database_schema(&sch, fh, nullptr, unicode_enabled);
    psp_fileClose(fh);
    if (rc != sOKAY) return rc;

    *pSch = sch;
    const char *slash = std::strrchr(catFile, '/');
    return sch_set_name(sch, slash != nullptr ? slash + 1 : catFile);
}

/*
 * idindex_files.cpp - the files of an ID index on disk: opening those that
 * exist, keeping them in order, giving them back and deleting them.
 *
 * Files come from the database's file table, which may hand the same record
 * to several users; the index counts its own uses in the record and frees
 * it at the last.
 */
#include <fcntl.h>

#include <cerrno>

#include "tfs/embed/idindex/idindex.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "tfs/embed/tfs_bytes.h"
#include "tfs/embed/tfs_file.h"

namespace {

// Gives one use of a record back.
void putRecord(FILE_REC *rec) {
    KIV_ASSERT(rec->count > 0);
    if (--rec->count == 0) freeFileRec(rec);
}

// The number of ID-index files in the directory.
KIV_RETCODE countFiles(const char *path, uint32_t *count) {
    *count = 0;
    errno = 0;
    PSP_DIR dir = psp_pathOpen(path, DB_IDINDEX_FILE_PATTERN);
    if (dir == nullptr) return errno == ENOMEM ? eNOMEMORY : sOKAY; // no directory: no files
    KIV_BOOL_T isdir = KIV_FALSE;
    KIV_RETCODE rc = sOKAY;
    for (;;) {
        const char *name = psp_pathNext(dir, &isdir);
        if (name == nullptr) {
            if (errno != 0) rc = errno == ENOMEM ? eNOMEMORY : eFILEIO;
            break;
        }
        if (!isdir) ++*count;
    }
    psp_pathClose(dir);
    return rc;
}

} // namespace

extern "C" {

KIV_RETCODE idindex_add_file_to_list(ID_INDEX *id_index, FILE_REC *rec) {
    if (id_index == nullptr || rec == nullptr) return eINVNULLARG;
    ID_INDEX_DISK &d = id_index->data.d;
    const size_t size = (size_t{d.num_files} + 1) * sizeof(FILE_REC *);
    void *files = d.files == nullptr
                      ? psp_getMem(size, id_index->tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__)
                      : psp_extendMem(d.files, size, id_index->tag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__);
    if (files == nullptr) return eNOMEMORY;
    d.files = static_cast<FILE_REC **>(files);
    d.files[d.num_files++] = rec;
    ++rec->count;
    return sOKAY;
}

void idindex_close_files(ID_INDEX *id_index) {
    if (id_index == nullptr) return;
    ID_INDEX_DISK &d = id_index->data.d;
    for (uint32_t i = 0; i < d.num_files; ++i) putRecord(d.files[i]);
    psp_freeMem(d.files, id_index->tag, __FILE__, __LINE__);
    d.files = nullptr;
    d.num_files = 0;
}

KIV_RETCODE idindex_open_disk(ID_INDEX *id_index) {
    if (id_index == nullptr || id_index->db == nullptr) return eINVNULLARG;
    ID_INDEX_DISK &d = id_index->data.d;
    KIV_ASSERT(d.num_files == 0);
    char name[32];
    for (uint32_t n = 0;; ++n) {
        (void)psp_snprintf(name, sizeof name, "i%08X.idindex", n); // always fits
        FILE_REC *rec = nullptr;
        KIV_RETCODE rc = getFileRec(name, O_RDWR, id_index->db, &rec);
        // The end of the list; a path too long for the file system names
        // no file either, so a database of such a name has none.
        if (rc == eFILEOPEN && (errno == ENOENT || errno == ENAMETOOLONG)) break;
        if (rc == sOKAY) {
            rc = idindex_add_file_to_list(id_index, rec);
            if (rc != sOKAY && rec->count == 0) freeFileRec(rec);
        }
        if (rc != sOKAY) {
            idindex_close_files(id_index);
            return rc;
        }
    }
    // A file after a missing one: the index lost pages in the middle and
    // counts as having no files, so that it is derived again.
    uint32_t present = 0;
    const KIV_RETCODE counted = countFiles(id_index->db->path, &present);
    if (counted != sOKAY || present > d.num_files) idindex_close_files(id_index);
    if (counted != sOKAY) return counted;
    d.num_pages = 0;
    if (d.num_files != 0) {
        uint64_t last = 0;
        const KIV_RETCODE rc = kiv::tfs::fileLength(d.files[d.num_files - 1]->desc, &last);
        if (rc != sOKAY) {
            idindex_close_files(id_index);
            return rc;
        }
        d.num_pages = uint64_t{IDINDEX_PAGES_PER_FILE} * (d.num_files - 1) + last / IDINDEX_PAGE_SIZE;
        // Fewer whole pages than the last flush wrote: files after the last
        // one found, or the end of the last one, are gone, and what is left
        // would read as an index without their drawers' pages.
        // Page 0 is the first directory page; a record that is none is not
        // trusted.
        uint8_t version[4] = {}, flushed[8] = {};
        PSP_FH fh = d.files[0]->desc;
        if (psp_fileSeekRead(fh, IDINDEX_DIR_VERSION_OFFSET, version, sizeof version) == sizeof version &&
            kiv::tfs::getBE32(version) == IDINDEX_DIR_VERSION &&
            psp_fileSeekRead(fh, IDINDEX_DIR_FLUSHED_PAGES_OFFSET, flushed, sizeof flushed) == sizeof flushed &&
            kiv::tfs::getBE64(flushed) > d.num_pages) {
            idindex_close_files(id_index);
            d.num_pages = 0;
        }
    }
    return sOKAY;
}

KIV_RETCODE idindex_delete_files(ID_INDEX *id_index) {
    if (id_index == nullptr || id_index->db == nullptr) return eINVNULLARG;
    idindex_close_files(id_index);
    return db_removeFilesMatching(id_index->db->path, DB_IDINDEX_FILE_PATTERN);
}

} // extern "C"

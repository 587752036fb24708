// file_table_wrap.h - a file function table that wraps normal_file_fcns, for
// tests that must see or break what a layer does to its files.
//
// While a WrappedFileTable lives, every ordinary file opened (and every
// directory synced through psp_dirSync) goes through it. It logs each
// positional write (file, offset, bytes), counts syncs of files and of
// directories by name (with the place of each file sync in the write log),
// can call a hook at each directory sync, and can make
// the k-th write from now short: half its bytes reach the file, then it
// fails with EIO, as a full disk or a failing device would; or the k-th
// sync of a file fail with EIO (nothing synced), as a failing device's
// would. Positional
// reads are counted by file name. Files opened
// before the table was installed keep the plain table; files opened through
// it may outlive the object (the table itself is static and then passes
// every call straight on). One at a time.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "psp/system/fault_inject.h"
#include "psp/files/ordinary_files.h"
#include "psp/psp.h"
#include "psp/psp_file.h"

namespace kivtest {

class WrappedFileTable {
  public:
    struct Write {
        std::string name; // last path component
        uint64_t offset;
        std::string bytes;
    };

    WrappedFileTable() {
        instance() = this;
        old_ = kiv::fault::setOrdinaryFileFcns(&table());
    }
    ~WrappedFileTable() {
        (void)kiv::fault::setOrdinaryFileFcns(old_);
        instance() = nullptr;
    }
    WrappedFileTable(const WrappedFileTable &) = delete;
    WrappedFileTable &operator=(const WrappedFileTable &) = delete;

    // The k-th write from now (1: the next one) is cut short; 0 disarms.
    void failWriteAt(uint64_t k) {
        failAt_ = k == 0 ? 0 : writes_ + k;
        failed_ = false;
    }
    bool writeFailed() const { return failed_; }
    // The k-th sync of a file from now (1: the next one) fails; 0 disarms.
    void failSyncAt(uint64_t k) {
        failSyncAt_ = k == 0 ? 0 : fileSyncs_.size() + k;
        syncFailed_ = false;
    }
    bool syncFailed() const { return syncFailed_; }
    uint64_t writes() const { return writes_; }
    // Positional reads of the file named (last path component) so far.
    uint64_t reads(const std::string &name) const {
        const auto it = reads_.find(name);
        return it == reads_.end() ? 0 : it->second;
    }
    void clearReads() { reads_.clear(); }
    const std::vector<Write> &writeLog() const { return log_; }
    // Names of the files and directories synced, in order.
    const std::vector<std::string> &fileSyncs() const { return fileSyncs_; }
    const std::vector<std::string> &dirSyncs() const { return dirSyncs_; }
    // For each file sync, how many writes the log held when it came: the
    // writes of that file before it are on the disk whatever happens next.
    const std::vector<size_t> &fileSyncPositions() const { return fileSyncAt_; }
    void clearLog() {
        failSyncAt_ = 0;
        log_.clear();
        fileSyncs_.clear();
        fileSyncAt_.clear();
        dirSyncs_.clear();
    }
    // Called with the directory's path before each directory sync.
    std::function<void(const std::string &)> onDirSync;

  private:
    struct Open {
        std::string path;
        bool isDir;
    };

    static WrappedFileTable *&instance() {
        static WrappedFileTable *t = nullptr;
        return t;
    }
    static const PSP_FILE_FCNS &table() {
        static const PSP_FILE_FCNS t = [] {
            PSP_FILE_FCNS w = normal_file_fcns;
            w.open = &openSlot;
            w.close = &closeSlot;
            w.seek_write = &seekWriteSlot;
            w.seek_read = &seekReadSlot;
            w.write = &writeSlot;
            w.sync = &syncSlot;
            return w;
        }();
        return t;
    }
    static std::string base(const std::string &path) {
        const size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    static KIV_RETCODE openSlot(void *ctx, const char *name, int32_t flags, uint16_t xflags, PSP_HANDLE *handle,
                                KIV_BOOL_T *is_console) {
        const KIV_RETCODE rc = psp_flOpen(ctx, name, flags, xflags, handle, is_console);
        if (rc == sOKAY && instance() != nullptr) {
            struct stat st {};
            const bool dir = ::fstat(static_cast<int>(*handle), &st) == 0 && S_ISDIR(st.st_mode);
            instance()->open_[*handle] = Open{name, dir};
        }
        return rc;
    }
    static KIV_RETCODE closeSlot(PSP_HANDLE h) {
        if (instance() != nullptr) instance()->open_.erase(h);
        return psp_flClose(h);
    }
    // Counts one write; true when it is the one to cut short.
    bool countWrite() {
        ++writes_;
        if (failAt_ == 0 || writes_ != failAt_) return false;
        failed_ = true;
        return true;
    }
    static KIV_RETCODE seekWriteSlot(PSP_HANDLE h, PSP_FILE_OFFSET offset, const void *buf, size_t size) {
        WrappedFileTable *t = instance();
        if (t == nullptr) return psp_flSeekWrite(h, offset, buf, size);
        const auto *p = static_cast<const char *>(buf);
        if (t->countWrite()) {
            if (size / 2 != 0) (void)psp_flSeekWrite(h, offset, buf, size / 2); // the short part lands
            t->log_.push_back(Write{base(t->open_[h].path), offset, std::string(p, size / 2)});
            errno = EIO;
            return eBADWRITE;
        }
        t->log_.push_back(Write{base(t->open_[h].path), offset, std::string(p, size)});
        return psp_flSeekWrite(h, offset, buf, size);
    }
    static KIV_RETCODE seekReadSlot(PSP_HANDLE h, PSP_FILE_OFFSET offset, void *buf, size_t size, size_t *nread) {
        WrappedFileTable *t = instance();
        if (t != nullptr) ++t->reads_[base(t->open_[h].path)];
        return psp_flSeekRead(h, offset, buf, size, nread);
    }
    static KIV_RETCODE writeSlot(PSP_HANDLE h, const void *buf, size_t size) {
        if (instance() != nullptr && instance()->countWrite()) {
            errno = EIO;
            return eBADWRITE;
        }
        return psp_flWrite(h, buf, size);
    }
    static KIV_RETCODE syncSlot(PSP_HANDLE h) {
        WrappedFileTable *t = instance();
        if (t == nullptr) return psp_flSync(h);
        const Open o = t->open_[h];
        if (o.isDir) {
            if (t->onDirSync) t->onDirSync(o.path);
            t->dirSyncs_.push_back(o.path);
        } else {
            t->fileSyncs_.push_back(base(o.path));
            t->fileSyncAt_.push_back(t->log_.size());
            if (t->failSyncAt_ != 0 && t->fileSyncs_.size() == t->failSyncAt_) {
                t->syncFailed_ = true;
                errno = EIO;
                return ePSP_FAILURE;
            }
        }
        return psp_flSync(h);
    }

    const PSP_FILE_FCNS *old_ = nullptr;
    std::map<PSP_HANDLE, Open> open_;
    uint64_t writes_ = 0;
    uint64_t failAt_ = 0;
    bool failed_ = false;
    uint64_t failSyncAt_ = 0; // counted in fileSyncs_: clearLog disarms
    bool syncFailed_ = false;
    std::vector<Write> log_;
    std::map<std::string, uint64_t> reads_;
    std::vector<std::string> fileSyncs_;
    std::vector<size_t> fileSyncAt_;
    std::vector<std::string> dirSyncs_;
};

} // namespace kivtest

// routine_cache.cpp - the compiled-routine cache files of a connection's
// procedures directory: their names, writing them whole, reading them back
// and the check that decides whether a file's packet may be used.
//
// A cache file is only ever a shortcut: whatever is wrong with one (cut
// short, a length that disagrees with its packet, a packet of another
// format, another routine's packet, damaged positions inside it), the
// reader says so and the routine is compiled again from its stored text.
// Writers never change a file in place: each writes a temporary file of its
// own in the same directory and renames it over the final name, which
// replaces the directory entry at once, so concurrent readers and writers
// of one routine see one whole file or the other.
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <strings.h>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_file.h"
#include "psp/psp_sysinfo.h"
#include "psp/tag_new.h"
#include "sql/catalog/sys_text.h"
#include "sql/packet/stmt_packet.h"

namespace {

constexpr char kSuffix[] = "_" ZSQL_SSP_WORDSIZE ".ssp";
constexpr size_t kLengthBytes = sizeof(uint32_t);
// Enough of a packet to hold its size.
constexpr size_t kSizeEnd = offsetof(CRPROC_STMT, pktsz) + sizeof(uint32_t);
constexpr size_t kHead = offsetof(CRPROC_STMT, data);

// Temporary files of this process are numbered by one counter, so that no
// two threads of it share one.
std::atomic<uint64_t> tmpCounter{0};

bool keptByte(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b == '-';
}

size_t encodedLength(const char *s) {
    size_t n = 0;
    for (; *s != '\0'; ++s) n += keptByte(static_cast<unsigned char>(*s)) ? size_t{1} : size_t{3};
    return n;
}

char *putEncoded(char *out, const char *s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (; *s != '\0'; ++s) {
        const auto b = static_cast<unsigned char>(*s);
        if (keptByte(b)) {
            KIV_ASSERT(b != '/' && b != '\\' && b != '.');
            *out++ = static_cast<char>(b);
        } else {
            *out++ = '%';
            *out++ = kHex[b >> 4];
            *out++ = kHex[b & 0xF];
        }
    }
    return out;
}

char *putText(char *out, const char *s, size_t n) {
    std::memcpy(out, s, n);
    return out + n;
}

// Closes the file with the guard.
class FileGuard {
  public:
    explicit FileGuard(PSP_FH fh) : fh_(fh) {}
    FileGuard(const FileGuard &) = delete;
    FileGuard &operator=(const FileGuard &) = delete;
    ~FileGuard() { close(); }
    PSP_FH get() const { return fh_; }
    void close() {
        if (fh_ != nullptr) psp_fileClose(fh_);
        fh_ = nullptr;
    }

  private:
    PSP_FH fh_;
};

// The packet checks of a cache file's L bytes at pkt.
[[nodiscard]] KIV_RETCODE checkPacket(const uint8_t *pkt, size_t len, const char *name, const char *tabname) {
    if (len < kSizeEnd) return eBADREAD;
    uint32_t pktsz = 0;
    std::memcpy(&pktsz, pkt + offsetof(CRPROC_STMT, pktsz), sizeof pktsz);
    if (pktsz != len) return eBADREAD;
    if (len < kHead) return eDBCORRUPTED;
    uint32_t stype = 0;
    char ver[sizeof(CRPROC_STMT::ver)];
    std::memcpy(&stype, pkt + offsetof(CRPROC_STMT, stype), sizeof stype);
    std::memcpy(ver, pkt + offsetof(CRPROC_STMT, ver), sizeof ver);
    // Another format's packet is not read any further.
    if (std::memcmp(ver, ZSQL_PROC_VERSION, sizeof ver) != 0) return eDBCORRUPTED;
    if (stype != sqlCRPROC && stype != sqlCRTRIG) return eDBCORRUPTED;
    if (pktValidate(pkt, len) != sOKAY) return eDBCORRUPTED;
    KIV_ASSERT(len % 8 == 0 && len >= kHead);
    if (name == nullptr) return sOKAY;
    // Different routines may share a file name (a '_' inside a database
    // name and a routine name can stand either side of the separator): the
    // packet must be the one asked for.
    const auto *data = reinterpret_cast<const char *>(pkt + kHead);
    if (strcasecmp(data, name) != 0) return eDBCORRUPTED;
    if (tabname == nullptr) return stype == sqlCRPROC ? sOKAY : eDBCORRUPTED;
    uint32_t tabnmpos = 0;
    std::memcpy(&tabnmpos, pkt + offsetof(CRPROC_STMT, tabnmpos), sizeof tabnmpos);
    if (stype != sqlCRTRIG || tabnmpos == 0) return eDBCORRUPTED;
    // pktValidate placed the table name inside the packet, terminated.
    return strcasecmp(data + tabnmpos, tabname) == 0 ? sOKAY : eDBCORRUPTED;
}

// The name of a temporary file beside path: its directory, then
// ".ssp-PID-N.tmp", which no cache file name can be (they never begin with
// '.'). eSTRTOOLONG when it does not fit out.
[[nodiscard]] KIV_RETCODE tempNameBeside(const char *path, char (&out)[PATH_MAX]) {
    const char *slash = std::strrchr(path, '/');
    const size_t dirLen = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
    char *end = out + sizeof out - 1;
    if (dirLen >= static_cast<size_t>(end - out)) return eSTRTOOLONG;
    char *p = putText(out, path, dirLen);
    auto put = [&](const char *s) {
        const size_t n = std::strlen(s);
        if (p == nullptr || n > static_cast<size_t>(end - p)) {
            p = nullptr;
            return;
        }
        p = putText(p, s, n);
    };
    auto putNumber = [&](uint64_t v) {
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits - 1, v);
        *r.ptr = '\0';
        put(digits);
    };
    put(".ssp-");
    putNumber(static_cast<uint64_t>(psp_get_pid()));
    put("-");
    putNumber(tmpCounter.fetch_add(1, std::memory_order_relaxed));
    put(".tmp");
    if (p == nullptr) return eSTRTOOLONG;
    KIV_ASSERT(p <= end);
    *p = '\0';
    return sOKAY;
}

} // namespace

char *catMakeSSPName(const char *dir, const char *dbname, const char *name, const char *tabname, PSP_MEMTAG tag) {
    if (dir == nullptr || dbname == nullptr || name == nullptr) return nullptr;
    // The file's own name: db_[table-]name_64.ssp.
    size_t file = encodedLength(dbname) + 1 + encodedLength(name) + sizeof kSuffix - 1;
    if (tabname != nullptr) file += encodedLength(tabname) + 1;
    if (file > NAME_MAX) return nullptr;
    const size_t dirLen = std::strlen(dir);
    char *out = kiv::tagNewArray<char>(tag, dirLen + 1 + file + 1, PSP_MEM_PLAIN);
    if (out == nullptr) return nullptr;
    KIV_ASSERT(dir[dirLen] == '\0');
    char *p = putText(out, dir, dirLen);
    *p++ = '/';
    p = putEncoded(p, dbname);
    *p++ = '_';
    if (tabname != nullptr) {
        p = putEncoded(p, tabname);
        *p++ = '-';
    }
    p = putEncoded(p, name);
    p = putText(p, kSuffix, sizeof kSuffix - 1);
    *p = '\0';
    KIV_ASSERT(static_cast<size_t>(p - out) == dirLen + 1 + file);
    return out;
}

KIV_RETCODE catWriteSSP(const char *path, const CRPROC_STMT *pkt) {
    if (path == nullptr || pkt == nullptr) return eINVNULLARG;
    const uint32_t len = pkt->pktsz;
    if (len < kHead) return eINVARG;
    char tmp[PATH_MAX];
    KIV_TRY(tempNameBeside(path, tmp));
    PSP_FH fh = psp_fileOpen(tmp, O_WRONLY | O_CREAT | O_EXCL, 0);
    if (fh == nullptr) return eFILEOPEN;
    bool written = false;
    {
        FileGuard g(fh);
        // The packet's tag field means nothing outside this process: it is
        // written as zeros.
        static constexpr uint8_t kZeros[sizeof(PSP_MEMTAG)] = {};
        const auto *bytes = reinterpret_cast<const uint8_t *>(pkt);
        constexpr size_t kTagAt = offsetof(CRPROC_STMT, tag);
        written = psp_fileWrite(fh, &len, sizeof len) == sizeof len && psp_fileWrite(fh, bytes, kTagAt) == kTagAt &&
                  psp_fileWrite(fh, kZeros, sizeof kZeros) == sizeof kZeros &&
                  psp_fileWrite(fh, bytes + kHead, len - kHead) == len - kHead;
    }
    KIV_RETCODE rc = written ? sOKAY : eBADWRITE;
    if (rc == sOKAY && psp_fileRename(tmp, path) != sOKAY) rc = eFILEIO;
    if (rc != sOKAY) (void)psp_fileRemove(tmp); // nothing of the failed write stays
    return rc;
}

KIV_RETCODE catCheckSSP(const void *bytes, size_t size, const char *name, const char *tabname) {
    if (bytes == nullptr || size < kLengthBytes) return eBADREAD;
    uint32_t len = 0;
    std::memcpy(&len, bytes, sizeof len);
    if (len > size - kLengthBytes) return eBADREAD;
    return checkPacket(static_cast<const uint8_t *>(bytes) + kLengthBytes, len, name, tabname);
}

KIV_RETCODE catReadSSP(const char *path, const char *name, const char *tabname, PSP_MEMTAG tag, CRPROC_STMT **pkt) {
    if (path == nullptr || pkt == nullptr) return eINVNULLARG;
    *pkt = nullptr;
    PSP_FH fh = psp_fileOpen(path, O_RDONLY, 0);
    if (fh == nullptr) return errno == ENOENT || errno == ENOTDIR ? sNOTFOUND : eFILEOPEN;
    FileGuard g(fh);
    const PSP_FILE_OFFSET size = psp_fileLength(fh);
    uint32_t len = 0;
    if (psp_fileRead(fh, &len, sizeof len) != sizeof len) return eBADREAD;
    // The length is checked against the file before any memory is taken
    // for it.
    if (size < kLengthBytes || len > size - kLengthBytes || len < kSizeEnd) return eBADREAD;
    // Whole 8-byte words: the packet is read in place, aligned.
    auto *words = kiv::tagNewArray<uint64_t>(tag, (size_t{len} + 7) / 8, PSP_MEM_PLAIN);
    if (words == nullptr) return eNOMEMORY;
    auto *buf = reinterpret_cast<uint8_t *>(words);
    size_t got = 0;
    while (got < len) {
        const size_t n = psp_fileRead(fh, buf + got, len - got);
        if (n == 0) break;
        got += n;
        KIV_ASSERT(got <= len);
    }
    g.close();
    KIV_RETCODE rc = got == len ? checkPacket(buf, len, name, tabname) : eBADREAD;
    if (rc != sOKAY) {
        PSP_FREE_MEM(words, tag);
        return rc;
    }
    auto *out = reinterpret_cast<CRPROC_STMT *>(buf);
    out->tag = tag;
    *pkt = out;
    return sOKAY;
}

void catCreateSSP(KIV_SQL hdbc, PROC_ENTRY *pe) {
    KIV_ASSERT(hdbc != nullptr);
    if (pe == nullptr || pe->pDefn == nullptr || pe->pDefn->pCRProc == nullptr) return;
    PROC_DEFN *d = pe->pDefn;
    CRPROC_STMT *pkt = d->pCRProc;
    const char *dir = hdbc->db_settings.procs_dir;
    if (dir != nullptr && *dir != '\0') {
        char *path = catMakeSSPName(dir, d->dbname, d->name, d->tabname, hdbc->temptag);
        // A routine that cannot be cached is compiled from its text when
        // next loaded: a failure here costs time, nothing else.
        if (path != nullptr) {
            (void)catWriteSSP(path, pkt);
            PSP_FREE_MEM(path, hdbc->temptag);
        }
    }
    PSP_FREE_MEM(pkt, pkt->tag);
    d->pCRProc = nullptr;
}

void catDropSSP(KIV_SQL hdbc, PROC_ENTRY *pe) {
    KIV_ASSERT(hdbc != nullptr);
    if (pe == nullptr || pe->pDefn == nullptr) return;
    const PROC_DEFN *d = pe->pDefn;
    const char *dir = hdbc->db_settings.procs_dir;
    if (dir == nullptr || *dir == '\0') return;
    char *path = catMakeSSPName(dir, d->dbname, d->name, d->tabname, hdbc->temptag);
    if (path == nullptr) return;
    (void)psp_fileRemove(path); // a missing file is already what is wanted
    PSP_FREE_MEM(path, hdbc->temptag);
}

// error_message.cpp - the message that the exit steps hand to the
// application's error callback, built from the handle's "error_format".
//
// The message grows in the handle's tag. Literal runs of the format are
// appended straight from the format with their length, so a run of any
// length is copied whole (no working buffer that a long run could
// overflow), and the block grows by doubling, so a long format costs time
// in proportion to its message.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/api/api_guard.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"

namespace {

constexpr const char *kDefaultFormat = "%T in %A (%E): %D%S%I";
constexpr size_t kFirstBlock = 64;

// db->errorMsg being built: its length and the size of its block.
class MessageText {
  public:
    explicit MessageText(KIV_DB db) : db_(db), len_(db->errorMsg != nullptr ? strlen(db->errorMsg) : 0), cap_(0) {
        if (db->errorMsg != nullptr) cap_ = len_ + 1; // at least; its real size is not known here
    }

    // Appends n bytes of s; eNOMEMORY leaves the message as it was.
    KIV_RETCODE append(const char *s, size_t n) {
        if (n == 0) return sOKAY;
        if (n > SIZE_MAX / 2 - len_) return eNOMEMORY;
        const size_t need = len_ + n + 1;
        char *text = const_cast<char *>(db_->errorMsg);
        if (need > cap_) {
            size_t size = cap_ < kFirstBlock ? kFirstBlock : cap_;
            while (size < need) size *= 2;
            void *grown = psp_extendMem(text, size, db_->head.mtag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__);
            if (grown == nullptr) return eNOMEMORY;
            text = static_cast<char *>(grown);
            db_->errorMsg = text;
            cap_ = size;
        }
        memcpy(text + len_, s, n);
        len_ += n;
        text[len_] = '\0';
        KIV_ASSERT(len_ < cap_ && strlen(db_->errorMsg) == len_);
        return sOKAY;
    }

    KIV_RETCODE append(const char *s) { return s != nullptr ? append(s, strlen(s)) : sOKAY; }

    // Cuts a trailing ": ".
    void dropTrailingSeparator() {
        if (len_ < 2) return;
        char *text = const_cast<char *>(db_->errorMsg);
        if (text[len_ - 2] != ':' || text[len_ - 1] != ' ') return;
        len_ -= 2;
        text[len_] = '\0';
    }

  private:
    KIV_DB db_;
    size_t len_;
    size_t cap_;
};

// What the status recorded on the error handle says about itself; a status
// the error table does not hold has none of it.
struct ErrorDetails {
    KIV_RETCODE status = sOKAY;
    const char *description = nullptr;
    const char *info = nullptr;
    const char *name = nullptr;
    const char *file = nullptr;
    int32_t line = 0;
};

ErrorDetails readDetails(KIV_ERR hErr) {
    ErrorDetails d;
    d.status = kivErrorStat(hErr);
    ErrorDetails found = d;
    if (kivErrorInfoEx(hErr, &found.description, &found.info, &found.name, nullptr, nullptr, &found.file,
                       &found.line) != eSYS_BADERRCODE)
        d = found;
    return d;
}

// The text of one directive; decimal numbers are formatted into buf.
const char *directiveText(char directive, const ErrorDetails &d, const char *fcnName, char *buf, size_t bufSize) {
    const bool error = d.status < 0;
    switch (directive) {
        case 'A':
            return fcnName;
        case 'C':
            return "0";
        case 'D':
            return d.description;
        case 'E':
            return d.name;
        case 'F':
            return d.file != nullptr && d.file[0] != '\0' ? d.file : "Unknown";
        case 'I':
            return d.info;
        case 'L':
            (void)psp_snprintf(buf, bufSize, "%d", d.line);
            return buf;
        case 'N':
            (void)psp_snprintf(buf, bufSize, "%d", d.status);
            return buf;
        case 'S':
            return ": ";
        case 'T':
            return error ? "Error" : "Warning";
        case 't':
            return error ? "error" : "warning";
        default:
            return nullptr;
    }
}

} // namespace

KIV_RETCODE appendStringToErrorMsg(KIV_DB db, const char *text) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    return MessageText(db).append(text);
}

KIV_RETCODE generateErrorMsg(KIV_DB db, const char *fcnName) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC && db->head.hErr != nullptr);
    if (db->errorMsg != nullptr) {
        psp_freeMem(const_cast<char *>(db->errorMsg), db->head.mtag, __FILE__, __LINE__);
        db->errorMsg = nullptr;
    }
    const char *format = db->config.error_format;
    if (format == nullptr || format[0] == '\0') format = kDefaultFormat;
    const ErrorDetails details = readDetails(db->head.hErr);

    MessageText msg(db);
    KIV_RETCODE rc = sOKAY;
    // A failed piece is left out and the rest still built: the callback
    // gets as much of the message as memory allows.
    auto keep = [&rc](KIV_RETCODE appended) {
        if (rc == sOKAY) rc = appended;
    };
    char number[16]; // "%d" of any int32_t
    for (const char *p = format; *p != '\0';) {
        if (*p != '%') {
            const char *run = p;
            while (*p != '\0' && *p != '%') ++p;
            keep(msg.append(run, static_cast<size_t>(p - run)));
            continue;
        }
        if (p[1] == '\0') break; // a lone "%" at the end ends the message
        keep(msg.append(directiveText(p[1], details, fcnName, number, sizeof number)));
        p += 2;
    }
    if (rc == sOKAY) msg.dropTrailingSeparator();
    return rc;
}

void dbCallUserErrorHandler(KIV_DB db, const char *fcnName) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    if (db->errorProc == nullptr) return;
    // The callback gets whatever could be built; a message that memory did
    // not allow at all is still a text.
    (void)generateErrorMsg(db, fcnName);
    db->errorProc(db, kivErrorStat(db->head.hErr), db->errorMsg != nullptr ? db->errorMsg : "", db->errorData);
}

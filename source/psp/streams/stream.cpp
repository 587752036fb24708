// stream.cpp - buffered text streams (PSP_FILE_STREAM) over platform file
// handles: the 1,024-byte cache window, reading UTF-8 and byte-order-marked
// UTF-16 text handed out as UTF-8, writing UTF-8 or UTF-16, pushback, lines
// and formatted output.
//
// The window holds one stretch of the file starting at `buff_off`; the
// stream's position `off` moves through it and the window is written out
// only when it moves, on flush, sync and close. Seekable files are read and
// written at the window's own offset, so reading and writing one stream mix
// safely; standard streams, pipes and terminals are transferred in sequence
// at the descriptor's position. Streams take no locks: the stacks of
// log.cpp serialise the streams they hold.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "psp/files/file_internal.h"
#include "psp/kiv_assert.h"
#include "psp/psp_utf8.h"
#include "psp/tag_new.h"

namespace {

constexpr uint32_t kWindow = PSP_FILE_CACHE_SIZE;
constexpr size_t kLineStep = 100;

bool handleReads(PSP_FH fh) { return (fh->flags & O_ACCMODE) != O_WRONLY; }
bool handleWrites(PSP_FH fh) { return (fh->flags & O_ACCMODE) != O_RDONLY; }

// The window: it starts at or before the position, and the position lies
// inside what it holds, which fits its buffer (buff_off <= off <= buff_off +
// bytes <= buff_off + kWindow).
void windowCheck(const PSP_FILE_CACHE_CTX *c) {
    KIV_ASSERT(c->bytes <= kWindow);
    KIV_ASSERT_MSG(c->buff_off <= c->off && c->off - c->buff_off <= c->bytes,
                   "position %lld outside the window of %u bytes at %lld", static_cast<long long>(c->off), c->bytes,
                   static_cast<long long>(c->buff_off));
}

// One read into `dst` of up to `room` bytes at file offset `where` (ignored
// by sequential transfers); 0 at the end or on error.
size_t transferIn(PSP_FILE_CACHE_CTX *c, PSP_FILE_OFFSET where, char *dst, size_t room) {
    if (c->is_console) return psp_fileConsoleRead(c->fh, dst, room);
    if (c->positional) return psp_fileSeekRead(c->fh, where, dst, room);
    return psp_fileRead(c->fh, dst, room);
}

bool transferOut(PSP_FILE_CACHE_CTX *c, const char *src, size_t n) {
    if (c->is_console) return psp_fileConsoleWrite(c->fh, src, n) == n;
    if (c->positional) return psp_fileSeekWrite(c->fh, c->buff_off, src, n) == n;
    return psp_fileWrite(c->fh, src, n) == n;
}

// Writes the window up to the position. A failed write leaves the window
// dirty, so a later flush tries again.
bool writeOut(PSP_FILE_CACHE_CTX *c) {
    KIV_CHECK(windowCheck(c));
    if (c->modified == 0) return true;
    const size_t n = static_cast<size_t>(c->off - c->buff_off);
    if (n > 0 && !transferOut(c, c->buff, n)) return false;
    c->modified = 0;
    c->buff_off = c->off;
    c->bytes = 0;
    KIV_CHECK(windowCheck(c));
    return true;
}

// Moves the window to the position and fills it from the file when there can
// be bytes there.
bool reposition(PSP_FILE_CACHE_CTX *c) {
    if (!writeOut(c)) return false;
    c->buff_off = c->off;
    c->bytes = 0;
    if (handleReads(c->fh) && (c->size == 0 || c->size > c->off))
        c->bytes = static_cast<uint32_t>(transferIn(c, c->off, c->buff, kWindow));
    KIV_CHECK(windowCheck(c));
    return true;
}

// Reads up to n bytes; fewer at the end of the file or on a read error.
size_t cacheRead(PSP_FILE_CACHE_CTX *c, void *dst, size_t n) {
    char *out = static_cast<char *>(dst);
    size_t got = 0;
    while (got < n) {
        if (c->off < c->buff_off || c->off >= c->buff_off + c->bytes) {
            if (!reposition(c) || c->bytes == 0) break;
        }
        const size_t at = static_cast<size_t>(c->off - c->buff_off);
        const size_t k = std::min(n - got, c->bytes - at);
        memcpy(out + got, c->buff + at, k);
        c->off += k;
        got += k;
    }
    KIV_CHECK(windowCheck(c));
    return got;
}

// Writes n (at most a window's worth of) bytes, all or none, so that a UTF-16
// unit or surrogate pair is never split by a failed write.
bool cacheWrite(PSP_FILE_CACHE_CTX *c, const void *src, size_t n) {
    // Bytes that could never be written out are refused now rather than
    // left in the window, where they would block every later transfer.
    KIV_ASSERT(n <= kWindow);
    if (!handleWrites(c->fh)) return false;
    if (c->off < c->buff_off || c->off + n > c->buff_off + kWindow) {
        if (!reposition(c)) return false;
    }
    const size_t at = static_cast<size_t>(c->off - c->buff_off);
    memcpy(c->buff + at, src, n);
    c->modified = 1;
    c->off += n;
    if (at + n > c->bytes) c->bytes = static_cast<uint32_t>(at + n);
    if (c->off > c->size) c->size = c->off;
    KIV_CHECK(windowCheck(c));
    return true;
}

// True when the n bytes at the start of the file could still grow into a
// byte-order mark.
bool markPrefix(const unsigned char *b, uint32_t n) {
    if (n == 1) return b[0] == 0xEF || b[0] == 0xFF || b[0] == 0xFE;
    if (n == 2) return b[0] == 0xEF && b[1] == 0xBB;
    return false;
}

// Sets the stream's encoding from the byte-order mark at the start of the
// file and places the position after it. A pipe may hand the mark over in
// pieces, so the window is topped up while it holds the start of a mark;
// nothing more is waited for once the bytes cannot be one.
void detectMark(PSP_FILE_CTX *s) {
    PSP_FILE_CACHE_CTX *c = s->fh;
    const auto *b = reinterpret_cast<const unsigned char *>(c->buff);
    if (!reposition(c)) return;
    while (markPrefix(b, c->bytes)) {
        const size_t k = transferIn(c, c->buff_off + c->bytes, c->buff + c->bytes, kWindow - c->bytes);
        if (k == 0) break;
        c->bytes += static_cast<uint32_t>(k);
    }
    s->fmode = PSP_FILE_MODE_UTF8;
    if (c->bytes >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        s->bom_off = 3;
    } else if (c->bytes >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        s->fmode = PSP_FILE_MODE_UTF16;
        s->bom_off = 2;
    } else if (c->bytes >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        s->fmode = PSP_FILE_MODE_UTF16;
        s->bom_off = 2;
        s->swap = 1;
    }
    c->off = s->bom_off;
}

void freeStream(PSP_FILE_CTX *s) {
    if (s == nullptr) return;
    psp_freeMem(s->buf, PSP_TAG_GLOBAL, __FILE__, __LINE__);
    psp_freeMem(s->fh, PSP_TAG_GLOBAL, __FILE__, __LINE__);
    psp_freeMem(s, PSP_TAG_GLOBAL, __FILE__, __LINE__);
}

// The stream record and its cache, zero-filled; NULL when memory fails.
PSP_FILE_CTX *newStream() {
    auto *s = kiv::tagNew<PSP_FILE_CTX>(PSP_TAG_GLOBAL);
    if (s == nullptr) return nullptr;
    s->fh = kiv::tagNew<PSP_FILE_CACHE_CTX>(PSP_TAG_GLOBAL);
    if (s->fh == nullptr) {
        freeStream(s);
        return nullptr;
    }
    s->pending_unit = -1;
    return s;
}

// Binds an open handle to the stream's cache. The standard streams and
// descriptors that cannot seek are transferred in sequence and their length
// stays unknown; the length of a seekable file is read now.
void bindHandle(PSP_FILE_CTX *s, PSP_FH fh, KIV_BOOL_T console) {
    PSP_FILE_CACHE_CTX *c = s->fh;
    c->fh = fh;
    c->is_console = console;
    const bool standard = fh->fcns == &stdio_file_fcns;
    c->positional = (!standard && !console && psp_fileSeek(fh, 0, SEEK_CUR, nullptr) == sOKAY) ? 1 : 0;
    c->size = c->positional ? psp_fileLength(fh) : 0;
    s->is_stdin = (standard && fh->handle == PSP_STD_HANDLE_IN) ? KIV_TRUE : KIV_FALSE;
}

// The next UTF-16 unit in the stream's byte order, or -1 when fewer than two
// bytes are left.
int32_t nextUnit(PSP_FILE_CTX *s) {
    if (s->pending_unit >= 0) {
        const int32_t u = s->pending_unit;
        s->pending_unit = -1;
        return u;
    }
    unsigned char b[2];
    if (cacheRead(s->fh, b, 2) != 2) return -1;
    return s->swap ? (b[0] << 8 | b[1]) : (b[1] << 8 | b[0]);
}

bool isHighSurrogate(int32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(int32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void putUnit(PSP_FILE_CTX *s, uint32_t unit, unsigned char *out) {
    KIV_ASSERT(unit <= 0xFFFF);
    const auto hi = static_cast<unsigned char>(unit >> 8), lo = static_cast<unsigned char>(unit);
    out[0] = s->swap ? hi : lo;
    out[1] = s->swap ? lo : hi;
}

// Writes a code point as one UTF-16 unit or a surrogate pair.
bool writeCodePoint(PSP_FILE_CTX *s, uint32_t cp) {
    KIV_ASSERT(s->fmode == PSP_FILE_MODE_UTF16 && cp <= 0x10FFFF);
    unsigned char out[4];
    if (cp <= 0xFFFF) {
        putUnit(s, cp, out);
        return cacheWrite(s->fh, out, 2);
    }
    cp -= 0x10000;
    putUnit(s, 0xD800 | (cp >> 10), out);
    putUnit(s, 0xDC00 | (cp & 0x3FF), out + 2);
    return cacheWrite(s->fh, out, 4);
}

// Reads bytes up to and including a newline, at most room - 1 of them, and
// terminates them; returns the count read.
size_t readLine(PSP_FILE_CTX *s, char *str, size_t room) {
    KIV_ASSERT(room >= 1); // room for the terminator at least
    size_t count = 0;
    while (count + 1 < room) {
        const int32_t c = psp_fgetc(s);
        if (c < 0) break;
        str[count++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    str[count] = '\0';
    return count;
}

} // namespace

extern "C" {

PSP_FILE_STREAM psp_fopenEx(const char *name, const char *mode, PSP_FILE_MODE fmode, uint32_t xflags) {
    if (name == nullptr || mode == nullptr || !psp_isInited()) return nullptr;
    bool write = false, append = false, plus = false;
    size_t letters = 0;
    for (const char *m = mode; *m != '\0'; ++m, ++letters) {
        switch (*m) {
            case 'r':
                break;
            case 'w':
                write = true;
                break;
            case 'a':
                append = true;
                break;
            case '+':
                plus = true;
                break;
            default:
                return nullptr;
        }
    }
    if (letters == 0 || letters > 3) return nullptr;
    const bool writing = write || append;
    int32_t flags = plus ? O_RDWR : (writing ? O_WRONLY : O_RDONLY);
    if (write) flags |= O_CREAT | O_TRUNC;
    if (append) flags |= O_CREAT | O_APPEND;

    PSP_FILE_CTX *s = newStream();
    if (s == nullptr) return nullptr;
    PSP_FH fh = psp_fileOpen(name, flags, xflags);
    if (fh == nullptr) {
        freeStream(s);
        return nullptr;
    }
    bindHandle(s, fh, KIV_FALSE);
    PSP_FILE_CACHE_CTX *c = s->fh;

    if (!writing) {
        detectMark(s);
        return s;
    }
    // Appending starts at the end of what is there.
    if (append && c->positional) c->buff_off = c->off = c->size;
    s->fmode = fmode == PSP_FILE_MODE_UTF16 ? PSP_FILE_MODE_UTF16 : PSP_FILE_MODE_UTF8;
    // The mark starts the text; a file that already holds text keeps its own.
    if (s->fmode == PSP_FILE_MODE_UTF16 && c->off == 0 && c->size == 0) {
        static const unsigned char mark[2] = {0xFF, 0xFE};
        cacheWrite(c, mark, 2);
        s->bom_off = 2;
    }
    return s;
}

KIV_EXPORT PSP_FILE_STREAM psp_fopen(const char *name, const char *mode, PSP_FILE_MODE fmode) {
    return psp_fopenEx(name, mode, fmode, 0);
}

PSP_FILE_STREAM psp_fopenStdEx(const char *stdfile, uint32_t xflags) {
    if (stdfile == nullptr || !psp_isInited()) return nullptr;
    const int32_t which = check_for_stdio(stdfile);
    const bool out = which == PSP_STD_HANDLE_OUT || which == PSP_STD_HANDLE_ERR;
    PSP_FILE_CTX *s = newStream();
    if (s == nullptr) return nullptr;
    KIV_BOOL_T console = KIV_FALSE;
    PSP_FH fh = psp_fileOpenStd(stdfile, out ? O_WRONLY : O_RDONLY, xflags, &console);
    if (fh == nullptr) {
        freeStream(s);
        return nullptr;
    }
    bindHandle(s, fh, console);
    s->fmode = console ? PSP_FILE_MODE_UTF16 : PSP_FILE_MODE_UTF8;
    return s;
}

KIV_EXPORT PSP_FILE_STREAM psp_fopenStd(const char *stdfile) { return psp_fopenStdEx(stdfile, 0); }

KIV_EXPORT int32_t psp_fclose(PSP_FILE_STREAM stream) {
    if (stream == nullptr) return -1;
    const bool written = writeOut(stream->fh);
    psp_fileClose(stream->fh->fh);
    freeStream(stream);
    return written ? 0 : -1;
}

KIV_EXPORT int32_t psp_fgetc(PSP_FILE_STREAM stream) {
    if (stream == nullptr) return -1;
    KIV_ASSERT(stream->pboff <= PSP_FILE_PBSTACK_SIZE);
    if (stream->pboff > 0) return stream->pbstack[--stream->pboff];
    if (stream->fmode != PSP_FILE_MODE_UTF16) {
        // A byte inside the window is taken at once: readers of text go a
        // byte at a time.
        PSP_FILE_CACHE_CTX *c = stream->fh;
        if (c->off >= c->buff_off && c->off < c->buff_off + c->bytes)
            return static_cast<unsigned char>(c->buff[c->off++ - c->buff_off]);
        unsigned char b;
        return cacheRead(c, &b, 1) == 1 ? b : -1;
    }
    const int32_t unit = nextUnit(stream);
    if (unit < 0) return -1;
    uint32_t cp = static_cast<uint32_t>(unit);
    if (isLowSurrogate(unit)) {
        cp = '.';
    } else if (isHighSurrogate(unit)) {
        const int32_t low = nextUnit(stream);
        if (low < 0) return -1;
        if (isLowSurrogate(low)) {
            cp = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
        } else {
            // A broken pair: mark it and keep the unit that followed, which
            // is text of its own.
            cp = '.';
            stream->pending_unit = low;
        }
    }
    char bytes[4];
    const uint32_t n = psp_utf8_codes(cp, bytes);
    // The pushback stack is empty here, so the tail always fits; it comes out
    // in order on the next calls.
    KIV_ASSERT(stream->pboff == 0 && n >= 1 && n <= 4 && n - 1 <= PSP_FILE_PBSTACK_SIZE);
    for (uint32_t i = n; i > 1; --i) stream->pbstack[stream->pboff++] = static_cast<unsigned char>(bytes[i - 1]);
    return static_cast<unsigned char>(bytes[0]);
}

int32_t psp_fungetc(int32_t c, PSP_FILE_STREAM stream) {
    if (stream == nullptr || c < 0 || stream->pboff >= PSP_FILE_PBSTACK_SIZE) return -1;
    stream->pbstack[stream->pboff++] = c;
    return c;
}

char *psp_fgets(char *str, int32_t n, PSP_FILE_STREAM stream) {
    if (str == nullptr || stream == nullptr || n < 1) return nullptr;
    return readLine(stream, str, static_cast<size_t>(n)) > 0 ? str : nullptr;
}

char *psp_fGetLine(PSP_FILE_STREAM fh, char **buf, size_t *len, PSP_MEMTAG tag) {
    if (fh == nullptr || buf == nullptr || len == nullptr) return nullptr;
    DYNAMIC_LINE dl{fh, *buf, *len};
    // A buffer too small to hold a byte and the terminator could never read.
    if (dl.line == nullptr || dl.len < 2) {
        auto *p =
            static_cast<char *>(psp_extendMem(dl.line, kLineStep, tag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__));
        if (p == nullptr) return nullptr;
        *buf = dl.line = p;
        *len = dl.len = kLineStep;
    }
    size_t used = readLine(dl.fh, dl.line, dl.len);
    if (used == 0) return nullptr;
    while (dl.line[used - 1] != '\n') {
        auto *p = static_cast<char *>(
            psp_extendMem(dl.line, dl.len + kLineStep, tag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__));
        // Without memory the line comes back in pieces, none lost.
        if (p == nullptr) break;
        *buf = dl.line = p;
        *len = dl.len = dl.len + kLineStep;
        KIV_ASSERT(used < dl.len); // the line and its terminator fit the old length
        const size_t more = readLine(dl.fh, dl.line + used, dl.len - used);
        if (more == 0) break;
        used += more;
    }
    return dl.line;
}

KIV_EXPORT int32_t psp_fputc(int32_t c, PSP_FILE_STREAM stream) {
    if (stream == nullptr) return 0;
    const auto b = static_cast<unsigned char>(c);
    if (stream->fmode != PSP_FILE_MODE_UTF16) return cacheWrite(stream->fh, &b, 1) ? 1 : 0;

    if (stream->bytesleft == 0) {
        if (b < 0x80) return writeCodePoint(stream, b) ? 1 : 0;
        if (b < 0xC2 || b > 0xF4) return 0;
        if (b < 0xE0) {
            stream->bytesleft = 1;
            stream->val = b & 0x1F;
        } else if (b < 0xF0) {
            stream->bytesleft = 2;
            stream->val = b & 0x0F;
        } else {
            stream->bytesleft = 3;
            stream->val = b & 0x07;
        }
        return 1;
    }
    if (b < 0x80 || b > 0xBF) {
        // The open sequence is broken; drop it so that the text after it
        // is taken again.
        stream->bytesleft = 0;
        return 0;
    }
    stream->val = (stream->val << 6) | (b & 0x3F);
    if (--stream->bytesleft > 0) return 1;
    if (stream->val > 0x10FFFF) return 0;
    return writeCodePoint(stream, stream->val) ? 1 : 0;
}

namespace {

// n bytes of text written: as they are, or character by character into a
// UTF-16 stream. False when a write or a character fails.
bool putText(PSP_FILE_STREAM stream, const char *text, size_t n) {
    if (stream->fmode != PSP_FILE_MODE_UTF16) {
        for (size_t at = 0; at < n;) {
            const size_t k = std::min<size_t>(n - at, kWindow);
            if (!cacheWrite(stream->fh, text + at, k)) return false;
            at += k;
        }
        return true;
    }
    for (size_t i = 0; i < n; ++i)
        if (psp_fputc(static_cast<unsigned char>(text[i]), stream) == 0) return false;
    return true;
}

} // namespace

KIV_EXPORT int32_t psp_fputs(const char *str, PSP_FILE_STREAM stream) {
    if (str == nullptr || stream == nullptr) return -1;
    const size_t n = strlen(str);
    if (!putText(stream, str, n)) return -1;
    return n < INT32_MAX ? static_cast<int32_t>(n) : INT32_MAX;
}

KIV_EXPORT int32_t psp_vfprintf(PSP_FILE_STREAM stream, const char *format, va_list args) {
    if (stream == nullptr || format == nullptr) return -1;
    va_list measure;
    va_copy(measure, args);
    const int32_t n = psp_vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 1) return n;
    const size_t need = static_cast<size_t>(n) + 1;
    if (stream->bufsize < need) {
        auto *p = static_cast<char *>(
            psp_extendMem(stream->buf, need, PSP_TAG_GLOBAL, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__));
        if (p == nullptr) return -1;
        stream->buf = p;
        stream->bufsize = need;
    }
    if (psp_vsnprintf(stream->buf, stream->bufsize, format, args) != n) return -1;
    if (!putText(stream, stream->buf, static_cast<size_t>(n))) return -1;
    return n;
}

KIV_EXPORT int32_t psp_fprintf(PSP_FILE_STREAM stream, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t n = psp_vfprintf(stream, format, args);
    va_end(args);
    return n;
}

KIV_EXPORT int32_t psp_fflush(PSP_FILE_STREAM stream) {
    if (stream != nullptr) writeOut(stream->fh);
    return 0;
}

int32_t psp_fsync(PSP_FILE_STREAM stream) {
    // Documented to answer 0 whatever the sync did.
    if (stream != nullptr && writeOut(stream->fh)) (void)psp_fileSync(stream->fh->fh);
    return 0;
}

KIV_BOOL_T psp_fIsStdIn(PSP_FILE_STREAM stream) { return stream != nullptr && stream->is_stdin ? KIV_TRUE : KIV_FALSE; }

KIV_RETCODE psp_fIsATTY(PSP_FILE_STREAM stream, KIV_BOOL_T *is_tty) {
    if (stream == nullptr || is_tty == nullptr) return eINVNULLARG;
    PSP_FH fh = stream->fh->fh;
    if (fh->fcns->is_tty == nullptr) return eNOTIMPLEMENTED;
    return fh->fcns->is_tty(fh->handle, is_tty);
}

KIV_RETCODE psp_fSetEcho(PSP_FILE_STREAM stream, KIV_BOOL_T echo) {
    if (stream == nullptr) return sOKAY;
    PSP_FH fh = stream->fh->fh;
    // Documented to answer 0: echo is a courtesy of terminals.
    if (fh->fcns->set_echo != nullptr) (void)fh->fcns->set_echo(fh->handle, echo);
    return sOKAY;
}

} // extern "C"

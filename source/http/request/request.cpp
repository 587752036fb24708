// request.cpp - serving one request on a worker's connection: the request
// line and its method, the header lines of GET, POST and HEAD, the status
// lines of the answers, the pseudo-method handlers and the URL callbacks;
// and telling from the bytes a new connection has sent whether its request
// has arrived as far as the worker will read it (requestArrived), which the
// intake asks before it gives the connection a worker.
//
// Lines are read a byte at a time from the connection's input stream into
// the request state's line buffer, which grows in steps of 25 bytes up to
// maxBufferSize (terminator included); a line that does not fit is no line.
// A POST body is read as exactly its Content-Length bytes into a buffer of
// its own, so callbacks get it byte for byte whatever its size or content.
// Header lines are limited in number and in total size (400 past either).
//
// The request state's deadline tells the server thread when to end a
// connection that keeps its worker: a request's time runs from the first
// byte of its request line until it is all here (request line and, for
// GET, POST and HEAD, headers and body); a handler then runs without
// deadline, but each of its reads may wait only the request time.
#include <string.h>
#include <strings.h>

#include <string_view>

#include "http/http_internal.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"

namespace {

using kiv::http::copyText;

constexpr uint32_t kLineStep = 25;

struct Method {
    const char *method;
    uint16_t length;
    uint8_t state;
};

// Searched in this order over each method's length, so "POSTER" is a POST.
constexpr Method httpMethods[] = {
    {"TFS", 3, HTTP_TYPE_TFS}, {"MIR", 3, HTTP_TYPE_MIR},   {"SQL", 3, HTTP_TYPE_SQL},
    {"GET", 3, HTTP_TYPE_GET}, {"POST", 4, HTTP_TYPE_POST}, {"HEAD", 4, HTTP_TYPE_HEAD},
};

struct ResponseCode {
    const char *code;
    const char *msg;
};

constexpr ResponseCode StatusCodes[] = {
    {"200", "OK"},
    {"400", "Bad Request"},
    {"404", "Not Found"},
    {"411", "Content-Length Required"},
    {"413", "Request Entity Too Large"},
    {"414", "Request-URI Too Long"},
    {"501", "Not Implemented"},
};
enum StatusIndex { kOk = 0, kBadRequest = 1, kNotFound = 2, kNoLength = 3, kTooLarge = 4, kNotImplemented = 6 };

bool isPseudo(uint8_t t) { return t == HTTP_TYPE_TFS || t == HTTP_TYPE_SQL || t == HTTP_TYPE_MIR; }

// The method a request line of len bytes names, HTTP_TYPE_NONE for none.
uint8_t methodOf(const char *line, size_t len) {
    for (const Method &m : httpMethods)
        if (len >= m.length && memcmp(line, m.method, m.length) == 0) return m.state;
    return HTTP_TYPE_NONE;
}

// Appends one byte to the line buffer, keeping room for the terminator;
// false when the buffer may not grow further or memory runs out.
bool appendByte(ZHS_CONN_CTX *c, char ch, uint32_t maxBuffer) {
    if (c->linepos + 2 > c->linesize) {
        if (c->linepos + 2 > maxBuffer) return false;
        uint32_t size = c->linesize + kLineStep;
        if (size > maxBuffer) size = maxBuffer;
        void *p = PSP_EXTEND_MEM(c->line, size, PSP_TAG_GLOBAL, PSP_MEM_PLAIN, 0, nullptr);
        if (p == nullptr) return false;
        c->line = static_cast<char *>(p);
        c->linesize = size;
    }
    c->line[c->linepos++] = ch;
    KIV_ASSERT(c->linepos < c->linesize); // room for the terminator stays
    return true;
}

// A line that does not fit in the line buffer (or memory for it).
constexpr KIV_RETCODE kLineTooLong = eHTTP_ENTTOOLARGE;

// One line into the line buffer: it ends after the first line feed (kept,
// with any carriage return before it), at a zero byte (dropped), or after
// maxContentLen bytes. kLineTooLong for a line that does not fit, or the
// read's failure when the connection ends first. The first byte of a
// request line starts the request's time: all of it must then arrive
// within the request time-out.
KIV_RETCODE getLine(ZHS_CONN_CTX *c, bool requestLine = false) {
    const ZHS_PARAMS *p = c->globalCtx->params;
    c->linepos = 0;
    for (uint32_t n = 0; n < p->maxContentLen; ++n) {
        char ch = 0;
        KIV_TRY(tl_getParamChar(c->conn, &ch));
        if (requestLine && n == 0) c->deadline.store(kiv::http::deadlineIn(p->requestTimeout));
        if (ch == '\0') break;
        if (!appendByte(c, ch, p->maxBufferSize)) return kLineTooLong;
        if (ch == '\n') break;
    }
    if (c->line == nullptr) {
        // Nothing was kept: the buffer is made for the terminator alone.
        if (!appendByte(c, '\0', p->maxBufferSize)) return kLineTooLong;
        c->linepos = 0;
    }
    KIV_ASSERT(c->linepos < c->linesize);
    c->line[c->linepos] = '\0';
    return sOKAY;
}

// "HTTP/1.1 <code> <message>\r\n", the header text, "\r\n", all sent out.
KIV_RETCODE writeHTTPResponseHeader(const char *header, int index, TX_CONN conn) {
    KIV_ASSERT(index >= 0 && static_cast<size_t>(index) < sizeof StatusCodes / sizeof StatusCodes[0]);
    const ResponseCode &r = StatusCodes[index];
    KIV_RETCODE rc = http_printf(conn, "HTTP/1.1 %s %s\r\n%s\r\n", r.code, r.msg, header != nullptr ? header : "");
    if (rc == sOKAY) rc = tl_send(conn);
    return rc;
}

// An error answer: only the status line; the connection ends with `code`
// whether or not the answer could be written.
KIV_RETCODE fail(ZHS_CONN_CTX *c, int index, KIV_RETCODE code) {
    (void)writeHTTPResponseHeader(nullptr, index, c->conn); // the connection ends with `code` either way
    return code;
}

// The header lines read so far and their bytes, against the limits.
struct HeaderCount {
    uint32_t lines = 0;
    uint64_t bytes = 0;
};

// Header lines are taken as len bytes, terminated or not: the same tests
// serve the worker's line buffer and the bytes a request has sent so far.
bool startsWithNoCase(const char *line, size_t len, const char *word) {
    const size_t n = strlen(word);
    return len >= n && strncasecmp(line, word, n) == 0;
}

// The decimal number after the colon, saturated at UINT32_MAX; 0 when there
// is none.
uint32_t numberAfterColon(const char *line, size_t len) {
    const char *end = line + len;
    const char *p = static_cast<const char *>(memchr(line, ':', len));
    if (p == nullptr) return 0;
    ++p;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    uint64_t v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(v);
}

bool isEndOfHeaders(const char *line, size_t len) {
    return (len == 2 && memcmp(line, "\r\n", 2) == 0) || (len == 1 && line[0] == '\n');
}

bool exceedsHeaderLimits(const ZHS_PARAMS *p, const HeaderCount &count) {
    return (p->maxHeaderLines != 0 && count.lines > p->maxHeaderLines) ||
           (p->maxHeaderSize != 0 && count.bytes > p->maxHeaderSize);
}

// Where the line that starts at `at` ends among the n bytes: one past its
// line feed or zero byte, or once it is `longest` bytes long (where getLine
// refuses or cuts it); 0 while it is still open.
size_t lineEndIn(const char *b, size_t n, size_t at, uint32_t longest) {
    for (size_t i = at; i < n; ++i)
        if (b[i] == '\n' || b[i] == '\0' || i + 1 - at >= longest) return i + 1;
    return 0;
}

bool containsIn(const char *line, size_t len, const char *word) {
    return std::string_view(line, len).find(word) != std::string_view::npos;
}

// A header line: sOKAY, the failure already answered (413 for a line that
// does not fit, 400 past the limits on the number of header lines and
// their total size), or the read's failure when the client went away in
// the middle of its headers, which leaves nobody to answer.
KIV_RETCODE getHeaderLine(ZHS_CONN_CTX *c, HeaderCount *count) {
    const ZHS_PARAMS *p = c->globalCtx->params;
    const KIV_RETCODE rc = getLine(c);
    if (rc == kLineTooLong) return fail(c, kTooLarge, eHTTP_ENTTOOLARGE);
    if (rc != sOKAY) return rc;
    count->lines += 1;
    count->bytes += c->linepos;
    if (exceedsHeaderLimits(p, *count)) return fail(c, kBadRequest, eHTTP_BADREQUEST);
    return sOKAY;
}

// The header lines of a POST up to the empty line; sOKAY or the failure
// already answered.
KIV_RETCODE readPostHeaders(ZHS_CONN_CTX *c) {
    const ZHS_PARAMS *p = c->globalCtx->params;
    c->conttype = HTTP_CONT_NONE;
    c->contlen = 0;
    bool haveLength = false;
    HeaderCount count;
    for (;;) {
        KIV_TRY(getHeaderLine(c, &count));
        const char *line = c->line;
        if (isEndOfHeaders(line, c->linepos)) break;
        if (startsWithNoCase(line, c->linepos, "content-length")) {
            // Two lengths that differ leave the body's end in doubt, and a
            // proxy in front may have taken the other one: refused.
            const uint32_t len = numberAfterColon(line, c->linepos);
            if (haveLength && len != c->contlen) return fail(c, kBadRequest, eHTTP_BADREQUEST);
            c->contlen = len;
            haveLength = true;
        } else if (startsWithNoCase(line, c->linepos, "content-type")) {
            if (strstr(line, "application/x-www-form-urlencoded") != nullptr)
                c->conttype = HTTP_CONT_URLENCODED;
            else if (strstr(line, "multipart/form-data") != nullptr)
                c->conttype = HTTP_CONT_MULTIPART;
            if (const char *b = strstr(line, "boundary="); b != nullptr) {
                b += strlen("boundary=");
                const size_t n = strcspn(b, ";\r\n");
                PSP_FREE_MEM(c->contboundary, PSP_TAG_GLOBAL);
                c->contboundary = copyText(b, n);
                if (c->contboundary == nullptr) return eNOMEMORY;
            }
        }
    }
    if (c->contlen == 0) return fail(c, kNoLength, eHTTP_NOLENGTH);
    if (c->contlen > p->maxContentLen) return fail(c, kTooLarge, eHTTP_ENTTOOLARGE);
    if (c->conttype == HTTP_CONT_MULTIPART && c->contboundary == nullptr) return fail(c, kBadRequest, eHTTP_BADREQUEST);
    return sOKAY;
}

KIV_RETCODE skipHeaders(ZHS_CONN_CTX *c) {
    c->conttype = HTTP_CONT_NONE;
    c->contlen = 0;
    HeaderCount count;
    for (;;) {
        KIV_TRY(getHeaderLine(c, &count));
        if (isEndOfHeaders(c->line, c->linepos)) return sOKAY;
    }
}

// GET, POST and HEAD: the URL callback, or 404.
KIV_RETCODE serveUrl(ZHS_CONN_CTX *c) {
    ZHS_GLOBAL_CTX *g = c->globalCtx;
    const char *args = nullptr;
    const char *rawargs = nullptr;
    if (char *q = strchr(c->pURL, '?'); q != nullptr) {
        *q = '\0';
        args = q + 1;
    }
    if (char *q = strchr(c->pRawURL, '?'); q != nullptr) {
        *q = '\0';
        rawargs = q + 1;
    }
    char *body = nullptr;
    if (c->contlen != 0) {
        body = kiv::tagNewArray<char>(PSP_TAG_GLOBAL, size_t{c->contlen} + 1, PSP_MEM_PLAIN);
        if (body == nullptr) return eNOMEMORY;
        if (const KIV_RETCODE rc = tl_getParamBytes(c->conn, body, c->contlen); rc != sOKAY) {
            PSP_FREE_MEM(body, PSP_TAG_GLOBAL);
            return rc;
        }
        body[c->contlen] = '\0';
    }
    c->deadline.store(0); // the request is all here
    TFS_XAPI_FCN_INT fcn = nullptr;
    bool found = false;
    const TFS_XAPI_PARAMS_INT &x = g->params->xapi_params;
    for (uint16_t i = 0; x.xapifcnmap != nullptr && i < x.fcnmapsize && !found; ++i) {
        if (x.xapifcnmap[i].name != nullptr && strcmp(x.xapifcnmap[i].name, c->pURL) == 0) {
            found = true;
            fcn = x.xapifcnmap[i].fcn;
        }
    }
    KIV_RETCODE rc;
    if (fcn == nullptr) {
        rc = writeHTTPResponseHeader(nullptr, kNotFound, c->conn);
    } else {
        rc = writeHTTPResponseHeader("Content-type: text/html\r\n", kOk, c->conn);
        if (rc == sOKAY) {
            try {
                rc = fcn(g, c->conn, args, rawargs, body);
            } catch (...) {
                rc = eSYS_ERROR; // a callback must not unwind into the worker
            }
            if (tl_send(c->conn) != sOKAY) rc = eTX_NETWRITE;
        }
    }
    PSP_FREE_MEM(body, PSP_TAG_GLOBAL);
    return rc;
}

KIV_RETCODE callHandler(ZHS_CONN_CTX *c) {
    const ZHS_GLOBAL_CTX *g = c->globalCtx;
    HTTP_HANDLER h = nullptr;
    KIV_RETCODE missing = sOKAY;
    switch (c->httptype) {
        case HTTP_TYPE_TFS:
            h = g->tfs_reqhandler;
            missing = eTFS_NOTFS;
            break;
        case HTTP_TYPE_SQL:
            h = g->sql_reqhandler;
            missing = eTFS_NOSQL;
            break;
        default:
            h = g->mir_reqhandler;
            missing = eTFS_NOMIR;
            break;
    }
    if (h == nullptr) return missing;
    // The handler reads its parameters itself and may then work for as long
    // as the call needs: from here each of its reads has the request time.
    c->deadline.store(0);
    c->readLimit.store(g->params->requestTimeout);
    KIV_RETCODE rc;
    try {
        rc = h(c);
    } catch (...) {
        rc = eSYS_ERROR; // a handler must not unwind into the worker
    }
    c->readLimit.store(0);
    return rc;
}

KIV_RETCODE serve(ZHS_CONN_CTX *c) {
    const ZHS_GLOBAL_CTX *g = c->globalCtx;
    // A kept connection's client may have sent heartbeat acknowledgements
    // since its last request: they stand ahead of this one.
    if (tl_beginMessage(c->conn) != sOKAY || getLine(c, true) != sOKAY) return fail(c, kBadRequest, eHTTP_BADREQUEST);
    const char *line = c->line;
    c->httptype = methodOf(line, c->linepos);
    if (c->httptype == HTTP_TYPE_NONE) return fail(c, kNotImplemented, eNOTIMPLEMENTED);
    const char *blank = strchr(line, ' ');
    if (blank == nullptr) return fail(c, kBadRequest, eHTTP_BADREQUEST);
    const char *url = blank + 1;
    const size_t len = strcspn(url, " \r\n");
    c->pRawURL = copyText(url, len);
    if (c->pRawURL == nullptr) return eNOMEMORY;
    char *decoded = copyText(url, len);
    if (decoded == nullptr) return eNOMEMORY;
    http_URLDecode(decoded, nullptr);
    if (strcmp(decoded, "/") == 0) {
        PSP_FREE_MEM(decoded, PSP_TAG_GLOBAL);
        decoded = copyText("/index.html", strlen("/index.html"));
        if (decoded == nullptr) return eNOMEMORY;
    }
    c->pURL = decoded;

    if (c->httptype == HTTP_TYPE_POST) {
        KIV_TRY(readPostHeaders(c));
    } else if (!isPseudo(c->httptype)) {
        KIV_TRY(skipHeaders(c));
    }
    if (g->params->verbose != 0) {
        if (c->httptype == HTTP_TYPE_SQL)
            kiv::http::logLineWithTime(g, "URL='%s'\n", c->pRawURL);
        else
            kiv::http::logLine(g, "URL='%s'\n", c->pRawURL);
    }
    if (isPseudo(c->httptype)) return callHandler(c);
    return serveUrl(c);
}

void freeRequest(ZHS_CONN_CTX *c) {
    PSP_FREE_MEM(c->contboundary, PSP_TAG_GLOBAL);
    PSP_FREE_MEM(c->pURL, PSP_TAG_GLOBAL);
    PSP_FREE_MEM(c->pRawURL, PSP_TAG_GLOBAL);
    PSP_FREE_MEM(c->line, PSP_TAG_GLOBAL);
    PSP_FREE_MEM(c->buf, PSP_TAG_GLOBAL);
    c->contboundary = c->pURL = c->pRawURL = c->line = nullptr;
    c->buf = nullptr;
    c->linepos = c->linesize = c->bufsize = 0;
}

} // namespace

namespace kiv::http {

bool requestArrived(const char *bytes, size_t n, const ZHS_PARAMS *p) {
    // A line this long is refused (the buffer keeps a byte for the
    // terminator) or cut (getLine stops after maxContentLen bytes): the
    // worker decides it without reading on.
    const uint32_t longest = p->maxBufferSize < p->maxContentLen ? p->maxBufferSize : p->maxContentLen;
    size_t at = 0;
    // The next line as getLine keeps it; false while it is still open.
    const char *line = nullptr;
    size_t len = 0;
    bool ended = false;
    const auto nextLine = [&] {
        const size_t end = lineEndIn(bytes, n, at, longest);
        if (end == 0) return false;
        line = bytes + at;
        len = end - at;
        at = end;
        ended = len < longest && (line[len - 1] == '\n' || line[len - 1] == '\0');
        if (line[len - 1] == '\0') --len;
        return true;
    };
    if (!nextLine()) return false;
    const uint8_t type = methodOf(line, len);
    // A request refused on its line is whole; so is a pseudo-method's,
    // whose handler reads its parameters itself.
    if (!ended || type == HTTP_TYPE_NONE || isPseudo(type)) return true;
    HeaderCount count;
    uint32_t contlen = 0;
    bool haveLength = false;
    bool multipart = false;
    bool boundary = false;
    for (;;) {
        if (!nextLine()) return false;
        if (!ended) return true;
        count.lines += 1;
        count.bytes += len;
        if (exceedsHeaderLimits(p, count)) return true;
        if (isEndOfHeaders(line, len)) break;
        if (type != HTTP_TYPE_POST) continue;
        if (startsWithNoCase(line, len, "content-length")) {
            const uint32_t v = numberAfterColon(line, len);
            if (haveLength && v != contlen) return true;
            contlen = v;
            haveLength = true;
        } else if (startsWithNoCase(line, len, "content-type")) {
            if (containsIn(line, len, "application/x-www-form-urlencoded"))
                multipart = false;
            else if (containsIn(line, len, "multipart/form-data"))
                multipart = true;
            boundary = boundary || containsIn(line, len, "boundary=");
        }
    }
    if (type != HTTP_TYPE_POST || contlen == 0 || contlen > p->maxContentLen || (multipart && !boundary)) return true;
    return n - at >= contlen;
}

KIV_RETCODE serveRequest(ZHS_CONN_CTX *c, bool *keep) {
    const KIV_RETCODE rc = serve(c);
    *keep = rc == sOKAY && isPseudo(c->httptype);
    freeRequest(c);
    return rc;
}

} // namespace kiv::http

extern "C" {

void *validateConnBuff(ZHS_CONN_CTX *connCtx, uint32_t size) {
    if (connCtx == nullptr) return nullptr;
    if (connCtx->buf != nullptr && connCtx->bufsize >= size) return connCtx->buf;
    void *p = PSP_EXTEND_MEM(connCtx->buf, size, PSP_TAG_GLOBAL, PSP_MEM_PLAIN, 0, nullptr);
    if (p == nullptr) return nullptr;
    connCtx->buf = p;
    connCtx->bufsize = size;
    return p;
}

KIV_RETCODE http_printf(TX_CONN_C_INT conn, const char *fmt, ...) {
    if (conn == nullptr || fmt == nullptr) return eINVNULLARG;
    va_list args;
    va_start(args, fmt);
    char *text = psp_makeStrV(__FILE__, __LINE__, PSP_TAG_THREAD, fmt, args);
    va_end(args);
    if (text == nullptr) return eNOMEMORY;
    // The callbacks get the connection read-only, yet answering on it is
    // their whole purpose: writing is the one change they may make.
    const KIV_RETCODE rc = tl_putParamString(const_cast<TX_CONN>(conn), text);
    PSP_FREE_MEM(text, PSP_TAG_THREAD);
    return rc;
}

} // extern "C"

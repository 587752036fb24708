/*
 * ief_context.cpp - the import/export context: a file opened for IMPORT
 * or EXPORT, its buffers and column descriptors in a tag of its own, the
 * byte order mark of an XML file and the validating pass that reads a
 * whole XML document before any row is inserted.
 */
#include <fcntl.h>

#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/tag_new.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/ief.h"

namespace {
namespace ief_context {

using kiv::exec::raise;

// Bytes read from an XML file at a time.
constexpr size_t kXmlPiece = 64 * 1024;

// Byte order marks, tried in this order (the UTF-32 marks before the
// UTF-16 ones they begin with).
struct BomEntry {
    unsigned char bom[4];
    uint32_t len;
    const char *encoding;
};
constexpr BomEntry kBoms[] = {
    {{0x00, 0x00, 0xFE, 0xFF}, 4, "UTF-32BE"}, {{0xEF, 0xBB, 0xBF, 0x00}, 3, "UTF-8"},
    {{0xFE, 0xFF, 0x00, 0x00}, 2, "UTF-16BE"}, {{0xFF, 0xFE, 0x00, 0x00}, 4, "UTF-32LE"},
    {{0xFF, 0xFE, 0x00, 0x00}, 2, "UTF-16LE"},
};

bool utf32(const char *encoding) { return encoding != nullptr && std::strncmp(encoding, "UTF-32", 6) == 0; }

// Raises the context's last error (or text) after the context is closed.
[[noreturn]] void fail(KIV_STMT hstmt, IEF_CTX *ctx, KIV_RETCODE rc, const char *text) {
    char copy[320];
    (void)psp_snprintf(copy, sizeof copy, "%s", text != nullptr ? text : "");
    iefTerm(hstmt, ctx, false);
    raise(hstmt, rc, copy);
}

// Reads the whole document once; a parse error (other than content after
// the root element) fails the statement before anything is inserted.
void validateXml(KIV_STMT hstmt, IEF_CTX *ctx) {
    const char *encoding = checkEncoding(ctx);
    if (utf32(encoding)) fail(hstmt, ctx, eSQL_IEF, "UTF-32 files cannot be imported");
    KIVXML_PARSER parser = kivxml_parserCreate(encoding);
    // The encodings of the marks are all readable: no parser is no memory.
    if (parser == nullptr) fail(hstmt, ctx, eNOMEMORY, "unable to create parser instance");
    int r = KIVXML_OK;
    for (;;) {
        const size_t got = psp_fileRead(ctx->fh, ctx->pszBuf, ctx->uLen);
        r = kivxml_parse(parser, ctx->pszBuf, got, got == 0 ? 1 : 0);
        if (r != KIVXML_OK || got == 0) break;
    }
    if (r == KIVXML_ERROR && kivxml_errorCode(parser) != KIVXML_ERROR_JUNK_AFTER_DOC_ELEMENT) {
        char text[300];
        const int code = kivxml_errorCode(parser);
        (void)psp_snprintf(text, sizeof text, "Parse error %d at line %u: %s", code,
                           static_cast<unsigned>(kivxml_currentLine(parser)), kivxml_errorString(code));
        kivxml_parserFree(parser);
        fail(hstmt, ctx, eSQL_IEF, text);
    }
    kivxml_parserFree(parser);
    // The importer's pass starts again just past the mark.
    PSP_FILE_OFFSET at = 0;
    if (psp_fileSeek(ctx->fh, ctx->bomLen, SEEK_SET, &at) != sOKAY)
        fail(hstmt, ctx, eSQL_IEF, "Unable to open input/output file");
    ctx->encoding = encoding;
}

} // namespace ief_context
} // namespace

KIV_RETCODE lastError(IEF_CTX *ctx, KIV_RETCODE rc, const char *text) {
    KIV_ASSERT(ctx != nullptr);
    if (ctx->pszLastError != nullptr) PSP_FREE_MEM(ctx->pszLastError, ctx->mTag);
    ctx->pszLastError = text != nullptr ? kiv::tagStrdup(ctx->mTag, text) : nullptr;
    return rc;
}

const char *checkEncoding(IEF_CTX *ctx) {
    KIV_ASSERT(ctx != nullptr && ctx->fh != nullptr);
    unsigned char head[4] = {};
    PSP_FILE_OFFSET at = 0;
    ctx->bomLen = 0;
    if (psp_fileSeek(ctx->fh, 0, SEEK_SET, &at) != sOKAY) return nullptr;
    const size_t got = psp_fileRead(ctx->fh, head, sizeof head);
    const char *found = nullptr;
    for (const auto &b : ief_context::kBoms) {
        if (got >= b.len && std::memcmp(head, b.bom, b.len) == 0) {
            found = b.encoding;
            ctx->bomLen = b.len;
            break;
        }
    }
    if (psp_fileSeek(ctx->fh, ctx->bomLen, SEEK_SET, &at) != sOKAY) return nullptr;
    return found;
}

IEF_CTX *iefInit(KIV_STMT hstmt, const FLT_INFO *info) {
    KIV_ASSERT(hstmt != nullptr && info != nullptr && info->fpath != nullptr);
    if (info->fltType != FLT_ASCII && info->fltType != FLT_XML)
        kiv::exec::raise(hstmt, eSQL_INVFILETYPE, "Invalid import/export file type");
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    if (tag == nullptr) kiv::exec::raise(hstmt, eNOMEMORY, nullptr);
    auto *ctx = kiv::tagNew<IEF_CTX>(tag);
    if (ctx == nullptr) {
        PSP_FREE_TAG(tag);
        kiv::exec::raise(hstmt, eNOMEMORY, nullptr);
    }
    ctx->mTag = tag;
    ctx->fltType = info->fltType;
    ctx->import = info->import;
    ctx->cComment = '#';
    ctx->cDelim = ',';
    ctx->pVals = info->pVals;
    ctx->usValCount = info->usValCount;
    hstmt->iefctxp = ctx;
    ctx->fpath = kiv::tagStrdup(tag, info->fpath);
    ctx->rdp = kiv::tagNewArray<RCOL_DESCR>(tag, info->usValCount > 0 ? info->usValCount : 1);
    if (ctx->fpath == nullptr || ctx->rdp == nullptr) ief_context::fail(hstmt, ctx, eNOMEMORY, nullptr);

    if (info->fltType == FLT_XML && info->import) {
        ctx->uLen = ief_context::kXmlPiece;
        ctx->pszBuf = kiv::tagNewArray<char>(tag, ctx->uLen, PSP_MEM_PLAIN);
        if (ctx->pszBuf == nullptr) ief_context::fail(hstmt, ctx, eNOMEMORY, nullptr);
        ctx->fh = psp_fileOpen(ctx->fpath, O_RDONLY, 0);
        if (ctx->fh == nullptr) ief_context::fail(hstmt, ctx, eSQL_IEF, "Unable to open input/output file");
        ief_context::validateXml(hstmt, ctx);
        return ctx;
    }
    ctx->pfs = psp_fopen(ctx->fpath, info->import ? "r" : "w", PSP_FILE_MODE_UTF8);
    if (ctx->pfs == nullptr) ief_context::fail(hstmt, ctx, eSQL_IEF, "Unable to open input/output file");
    return ctx;
}

void iefTerm(KIV_STMT hstmt, IEF_CTX *ctx, bool report) {
    KIV_ASSERT(hstmt != nullptr);
    if (ctx == nullptr) return;
    KIV_ASSERT(ctx->mTag != nullptr && (ctx->pfs == nullptr || ctx->fh == nullptr));
    bool failed = false;
    if (ctx->pfs != nullptr) failed = psp_fclose(ctx->pfs) != 0;
    if (ctx->fh != nullptr) psp_fileClose(ctx->fh);
    ctx->pfs = nullptr;
    ctx->fh = nullptr;
    if (hstmt->iefctxp == ctx) hstmt->iefctxp = nullptr;
    PSP_FREE_TAG(ctx->mTag);
    if (report && failed) kiv::exec::raise(hstmt, eSQL_IEF, "Unable to write to file");
}

namespace kiv::exec {

IefFile::~IefFile() {
    if (ctx_ != nullptr) iefTerm(hstmt_, ctx_, false);
}

void IefFile::close() {
    IEF_CTX *ctx = ctx_;
    ctx_ = nullptr;
    iefTerm(hstmt_, ctx, true);
}

} // namespace kiv::exec

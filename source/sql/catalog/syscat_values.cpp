// syscat_values.cpp - the setters with which the catalog tables fill the
// values the core hands their readers. Texts are copied into the cursor's
// tag, so they stay valid until the cursor is freed whatever the reader
// does with the value; numbers that the tables keep as -1 for "none" read
// as NULL. The value's own tag is left alone: it is the reader's.
#include "sql/catalog/syscat.h"
#include <cstring>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

// Status, type and an empty payload; the reader's tag stays.
void setBare(KIV_VALUE *value, VAL_STATUS status, KIV_TYPE type) {
    KIV_ASSERT(value != nullptr);
    value->status = status;
    value->type = type;
    value->elts = 0;
    value->len = 0;
    value->vt.u64v = 0;
}

} // namespace

KIV_RETCODE addStringToKivValue(SYSCAT_CTX *ctx, KIV_VALUE *value, const char *text) {
    KIV_ASSERT(ctx != nullptr && value != nullptr && text != nullptr);
    if (ctx->tag == nullptr)
        KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &ctx->tag, __FILE__, __LINE__));
    const char *copy = kiv::tagStrdup(ctx->tag, text);
    if (copy == nullptr) return eNOMEMORY;
    setBare(value, vsOKAY, KIV_CHAR);
    value->vt.cv = copy;
    value->len = strlen(copy) + 1;
    return sOKAY;
}

KIV_RETCODE setStringOrNull(SYSCAT_CTX *ctx, KIV_VALUE *value, const char *text) {
    if (text == nullptr || text[0] == '\0') {
        setBare(value, vsNULL, KIV_CHAR);
        return sOKAY;
    }
    return addStringToKivValue(ctx, value, text);
}

void setInt16OrNull(KIV_VALUE *value, int16_t n) {
    if (n == -1)
        setBare(value, vsNULL, KIV_INT16);
    else
        kiv_valueSetInt16(value, n);
}

void setInt32OrNull(KIV_VALUE *value, int32_t n) {
    if (n == -1)
        setBare(value, vsNULL, KIV_INT32);
    else
        kiv_valueSetInt32(value, n);
}

void setInt8OrNull(KIV_VALUE *value, int8_t n) {
    if (n == -1)
        setBare(value, vsNULL, KIV_INT8);
    else
        kiv_valueSetInt8(value, n);
}

SYSCAT_CTX *syscatContext(VTSYS_CTX sysCtx) {
    KIV_ASSERT(sysCtx != nullptr); // registered with the size of SYSCAT_CTX_S
    auto *ctx = static_cast<SYSCAT_CTX *>(sysCtx);
    KIV_ASSERT(ctx->currentIndex == SYSCAT_BEFORE_FIRST || ctx->currentIndex <= ctx->numItems);
    return ctx;
}

void syscatRowsInit(VTSYS_CTX sysCtx, VTREG_CTX regCtx, KIV_TABLE_ID tableId, uint32_t rows) {
    auto *ctx = static_cast<SYSCAT_CTX *>(sysCtx);
    KIV_ASSERT(ctx != nullptr && regCtx != nullptr);
    ctx->hdbc = static_cast<KIV_SQL>(regCtx);
    ctx->tableId = tableId;
    ctx->numItems = rows;
    ctx->currentIndex = SYSCAT_BEFORE_FIRST;
    ctx->filled = false;
}

KIV_RETCODE syscatRowsFirst(VTSYS_CTX sysCtx) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    ctx->filled = false;
    if (ctx->numItems == 0) return sENDOFCURSOR;
    ctx->currentIndex = 0;
    return sOKAY;
}

KIV_RETCODE syscatRowsNext(VTSYS_CTX sysCtx) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    ctx->filled = false;
    if (ctx->currentIndex != SYSCAT_BEFORE_FIRST && ctx->currentIndex >= ctx->numItems) return sENDOFCURSOR;
    ++ctx->currentIndex; // from before the first row to row 0
    return ctx->currentIndex < ctx->numItems ? sOKAY : sENDOFCURSOR;
}

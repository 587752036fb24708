/*
 * convert_array_text.cpp - b_convertArrayToString, which renders an array
 * value of booleans, integers or floating values as "ARRAY[e1,e2,...]" in a
 * string allocated from the caller's tag; the SQL engine prints arrays with
 * a chosen width and precision through it.
 *
 * The text is measured in a first run and written in a second into a block
 * of exactly its size, so no width, precision or element count can overrun
 * it. Finite floating values print in fixed notation from their exact
 * decimal expansion, whatever their magnitude.
 */
#include <cmath>
#include <cstring>

#include "base/types/convert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "base/util/utils.h"

namespace {

/* A text sink that counts every byte and stores those that fit. */
struct Sink {
    char *buf;
    size_t cap;
    size_t len;
};

KIV_RETCODE sinkPut(KIV_OUTPUT_CTX ctx, uint32_t unit) {
    auto *s = static_cast<Sink *>(ctx);
    if (s->buf != nullptr && s->len < s->cap) s->buf[s->len] = static_cast<char>(unit);
    s->len++;
    return sOKAY;
}

KIV_RETCODE put(Sink *s, const char *text) { return psp_outputString(sinkPut, s, text); }

KIV_RETCODE padTo(Sink *s, size_t textLen, uint16_t width) {
    for (size_t i = textLen; i < width; i++) KIV_TRY(sinkPut(s, ' '));
    return sOKAY;
}

/* One floating element: "%*.*f" of the value. Finite values go through the
 * exact fixed-notation formatter (the printf engine's %f stops at 2^64 and
 * 19 fraction digits); NaN and infinities through the engine itself. */
KIV_RETCODE putFloating(Sink *s, double v, uint16_t width, uint16_t precision) {
    if (!std::isfinite(v))
        return psp_fnprintf(sinkPut, s, "%*.*f", static_cast<int>(width), static_cast<int>(precision), v);
    Sink measure{nullptr, 0, 0};
    KIV_TRY(psp_formatFixedExact(sinkPut, &measure, v, precision));
    KIV_TRY(padTo(s, measure.len, width));
    return psp_formatFixedExact(sinkPut, s, v, precision);
}

template <typename T>
T load(const uint8_t *p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

/* Bytes of one element of an array held by a value; 0 for a type this
 * renderer does not print. */
size_t elementWidth(KIV_TYPE type) {
    switch (type) {
        case KIV_INT8:
        case KIV_UINT8:
            return 1;
        case KIV_INT16:
        case KIV_UINT16:
            return 2;
        case KIV_BOOL:
            return sizeof(KIV_BOOL_T);
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_FLOAT:
            return 4;
        case KIV_INT64:
        case KIV_UINT64:
        case KIV_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

KIV_RETCODE putElement(Sink *s, KIV_TYPE type, const uint8_t *e, uint16_t width, uint16_t precision) {
    switch (type) {
        case KIV_INT8:
            return psp_fnprintf(sinkPut, s, "%hd", static_cast<short>(load<int8_t>(e)));
        case KIV_UINT8:
            return psp_fnprintf(sinkPut, s, "%hu", static_cast<unsigned short>(load<uint8_t>(e)));
        case KIV_INT16:
            return psp_fnprintf(sinkPut, s, "%hd", load<int16_t>(e));
        case KIV_UINT16:
            return psp_fnprintf(sinkPut, s, "%hu", load<uint16_t>(e));
        case KIV_INT32:
            return psp_fnprintf(sinkPut, s, "%d", load<int32_t>(e));
        case KIV_UINT32:
            return psp_fnprintf(sinkPut, s, "%u", load<uint32_t>(e));
        case KIV_INT64:
            return psp_fnprintf(sinkPut, s, "%ld", load<int64_t>(e));
        case KIV_UINT64:
            return psp_fnprintf(sinkPut, s, "%lu", load<uint64_t>(e));
        case KIV_BOOL:
            return put(s, load<KIV_BOOL_T>(e) == 1 ? "true" : "false");
        case KIV_FLOAT:
            return putFloating(s, load<float>(e), width, precision);
        case KIV_DOUBLE:
            return putFloating(s, load<double>(e), width, precision);
        default:
            return eINVCONVERT;
    }
}

KIV_RETCODE render(Sink *s, const KIV_VALUE *pVal, size_t elemWidth, uint16_t width, uint16_t precision) {
    const auto *elems = static_cast<const uint8_t *>(pVal->vt.pv);
    KIV_TRY(put(s, "ARRAY["));
    for (uint32_t i = 0; i < pVal->elts; i++) {
        if (i != 0) KIV_TRY(sinkPut(s, ','));
        KIV_TRY(putElement(s, pVal->type, elems + i * elemWidth, width, precision));
    }
    return put(s, "]");
}

} // namespace

extern "C" KIV_RETCODE b_convertArrayToString(const KIV_VALUE *pVal, char **ppString, uint16_t width,
                                              uint16_t precision, PSP_MEMTAG mtag) {
    if (pVal == nullptr) return eINVNULLARG;
    if (ppString == nullptr || pVal->elts == 0) return eINVCONVERT;
    const size_t elemWidth = elementWidth(pVal->type);
    if (elemWidth == 0) return eINVCONVERT;
    if (pVal->vt.pv == nullptr) return eINVARG;

    Sink measure{nullptr, 0, 0};
    KIV_TRY(render(&measure, pVal, elemWidth, width, precision));
    void *block = nullptr;
    KIV_TRY(b_allocMemoryOrSetNull(measure.len + 1, &block, mtag));
    Sink text{static_cast<char *>(block), measure.len, 0};
    if (const KIV_RETCODE rc = render(&text, pVal, elemWidth, width, precision); rc != sOKAY) {
        PSP_FREE_MEM(block, mtag);
        return rc;
    }
    text.buf[text.len] = '\0';
    *ppString = text.buf;
    return sOKAY;
}

// encoder.cpp - the encoder object: typed values written as prefix varints,
// big-endian IEEE 754 bytes, length-prefixed strings and one-group arrays
// through the caller's output callbacks (forms described in codec.h).
//
// The encoder allocates nothing after it is created, so one object serves
// every record of a database or pack file; the caller resets the buffer
// between records.
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "psp/psp.h"

namespace {

// A value below 128 is its own one-byte encoding, and most fields of rows
// and nodes are that small: one call of the byte callback. A longer
// encoding goes to a sink that takes runs in one call, not one per byte.
struct VarintBytes {
    uint8_t bytes[PSP_VINT_MAX_SIZE];
    uint32_t len = 0;
};

KIV_RETCODE keepByte(KIV_OUTPUT_CTX ctx, uint32_t byte) {
    auto *v = static_cast<VarintBytes *>(ctx);
    if (v->len >= PSP_VINT_MAX_SIZE) return eSYS_ERROR; // no encoding is longer
    v->bytes[v->len++] = static_cast<uint8_t>(byte);
    return sOKAY;
}

KIV_RETCODE encodeVarint(B_ENCODER e, uint64_t val) {
    if (val < 0x80) return e->fcn(e->ctx, static_cast<uint32_t>(val));
    if (e->bulk_fcn == nullptr) return psp_vintEncodeUIntmax(val, e->fcn, e->ctx);
    VarintBytes v;
    KIV_TRY(psp_vintEncodeUIntmax(val, keepByte, &v));
    return e->bulk_fcn(e->ctx, v.bytes, v.len);
}

template <class T>
KIV_RETCODE encodeScalar(B_ENCODER e, T val) {
    if constexpr (std::is_floating_point_v<T>) {
        using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
        const Bits bits = std::bit_cast<Bits>(val);
        // Most significant byte first, whatever the host order.
        uint8_t bytes[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * (sizeof(T) - 1 - i)));
        return b_encoderEncodeBytes(e, bytes, sizeof bytes);
    } else if constexpr (std::is_signed_v<T>) {
        return encodeVarint(e, psp_vintConvertToUnsigned(val));
    } else {
        return encodeVarint(e, val);
    }
}

template <class T>
KIV_RETCODE encodeArray(B_ENCODER e, uint32_t size, const T *val) {
    // One group: count 1, then the elements' count and a gap of 0.
    KIV_TRY(psp_vintEncodeUIntmax(1, e->fcn, e->ctx));
    KIV_TRY(psp_vintEncodeUIntmax(size, e->fcn, e->ctx));
    KIV_TRY(psp_vintEncodeUIntmax(0, e->fcn, e->ctx));
    for (uint32_t i = 0; i < size; ++i) KIV_TRY(encodeScalar(e, val[i]));
    return sOKAY;
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE b_encoderCreate(KIV_OUTPUT_FCN fcn, KIV_BULK_OUTPUT_FCN bulk_fcn, KIV_OUTPUT_CTX ctx,
                                       PSP_MEMTAG tag, B_ENCODER *pencoder) {
    if (pencoder == nullptr || fcn == nullptr) return eINVNULLARG;
    void *mem = nullptr;
    KIV_TRY(psp_getMem_rc(sizeof(_B_ENCODER), tag, PSP_MEM_PLAIN, nullptr, &mem, __FILE__, __LINE__));
    auto *e = static_cast<_B_ENCODER *>(mem);
    e->fcn = fcn;
    e->bulk_fcn = bulk_fcn;
    e->ctx = ctx;
    e->tag = tag;
    *pencoder = e;
    return sOKAY;
}

KIV_EXPORT void b_encoderDestroy(B_ENCODER encoder) {
    if (encoder == nullptr) return;
    psp_freeMem(const_cast<_B_ENCODER *>(encoder), encoder->tag, __FILE__, __LINE__);
}

KIV_EXPORT void b_encoderReset(B_ENCODER encoder) { b_buffReset(static_cast<KIV_BUFFER *>(encoder->ctx)); }

KIV_OUTPUT_CTX b_encoderGetCtx(B_ENCODER encoder) { return encoder->ctx; }

KIV_RETCODE encoderEncodeUintmax(B_ENCODER encoder, uintmax_t val) { return encodeScalar(encoder, val); }
KIV_RETCODE encoderEncodeIntmax(B_ENCODER encoder, intmax_t val) { return encodeScalar(encoder, val); }

KIV_RETCODE b_encoderEncodeUint8(B_ENCODER encoder, uint8_t val) { return encodeScalar(encoder, val); }
KIV_RETCODE b_encoderEncodeUint16(B_ENCODER encoder, uint16_t val) { return encodeScalar(encoder, val); }
KIV_EXPORT KIV_RETCODE b_encoderEncodeUint32(B_ENCODER encoder, uint32_t val) { return encodeScalar(encoder, val); }
KIV_EXPORT KIV_RETCODE b_encoderEncodeUint64(B_ENCODER encoder, uint64_t val) { return encodeScalar(encoder, val); }
KIV_EXPORT KIV_RETCODE b_encoderEncodeSlot(B_ENCODER encoder, KIV_SLOT val) { return encodeScalar(encoder, val); }
KIV_RETCODE b_encoderEncodeInt8(B_ENCODER encoder, int8_t val) { return encodeScalar(encoder, val); }
KIV_RETCODE b_encoderEncodeInt16(B_ENCODER encoder, int16_t val) { return encodeScalar(encoder, val); }
KIV_RETCODE b_encoderEncodeInt32(B_ENCODER encoder, int32_t val) { return encodeScalar(encoder, val); }
KIV_RETCODE b_encoderEncodeInt64(B_ENCODER encoder, int64_t val) { return encodeScalar(encoder, val); }
KIV_RETCODE b_encoderEncodeFloat(B_ENCODER encoder, float val) { return encodeScalar(encoder, val); }
KIV_RETCODE b_encoderEncodeDouble(B_ENCODER encoder, double val) { return encodeScalar(encoder, val); }

KIV_RETCODE b_encoderEncodeString(B_ENCODER encoder, const char *str) {
    const size_t len = strlen(str);
    KIV_TRY(encodeVarint(encoder, len));
    // Rows carry their text columns this way: a sink that takes runs gets
    // the characters in one call rather than one call each.
    if (encoder->bulk_fcn != nullptr && len != 0) return encoder->bulk_fcn(encoder->ctx, str, len);
    return b_encoderEncodeBytes(encoder, str, len);
}

KIV_RETCODE b_encoderEncodeBytes(B_ENCODER encoder, const void *data, size_t size) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; ++i) KIV_TRY(encoder->fcn(encoder->ctx, bytes[i]));
    return sOKAY;
}

KIV_RETCODE b_encoderEncodeBytesBulk(B_ENCODER encoder, const void *data, size_t size) {
    if (encoder->bulk_fcn == nullptr) return eNOTIMPLEMENTED;
    return encoder->bulk_fcn(encoder->ctx, data, size);
}

#define KIV_ENCODE_ARRAY(Name, T)                                                                                      \
    KIV_RETCODE b_encoderEncode##Name##Array(B_ENCODER encoder, uint32_t size, const T *val) {                         \
        return encodeArray(encoder, size, val);                                                                        \
    }
KIV_ENCODE_ARRAY(Uint8, uint8_t)
KIV_ENCODE_ARRAY(Uint16, uint16_t)
KIV_ENCODE_ARRAY(Uint32, uint32_t)
KIV_ENCODE_ARRAY(Uint64, uint64_t)
KIV_ENCODE_ARRAY(Int8, int8_t)
KIV_ENCODE_ARRAY(Int16, int16_t)
KIV_ENCODE_ARRAY(Int32, int32_t)
KIV_ENCODE_ARRAY(Int64, int64_t)
KIV_ENCODE_ARRAY(Float, float)
KIV_ENCODE_ARRAY(Double, double)
#undef KIV_ENCODE_ARRAY

} // extern "C"

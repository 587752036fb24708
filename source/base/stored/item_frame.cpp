/*
 * item_frame.cpp - framing of stored items: header byte, optional LZMA
 * compression above the database's threshold, padding to 16 bytes, and the
 * reverse with in-place decryption.
 *
 * An allocation failure on a buffer whose tag has an unwind target passes to
 * that frame; the destination is put back on the way, exactly as a failure
 * that returns a code would leave it.
 */
#include "base/stored/item_frame.h"

#include "psp/psp.h"

namespace {

// An encryption object starts with the head that framing reads (encrypt_head.h).
const KIV_ENCRYPT_HEAD *encryptHead(KIV_ENCRYPT enc) { return reinterpret_cast<const KIV_ENCRYPT_HEAD *>(enc); }

bool legalHeader(uint32_t header) {
    switch (header) {
        case OBJ_COMPACT_NONE:
        case OBJ_COMPACT_LZMA:
        case OBJ_COMPACT_ZERO:
        case OBJ_EXPANDED_NONE:
        case OBJ_EXPANDED_LZMA:
        case OBJ_EXPANDED_ZERO:
            return true;
        default:
            return false;
    }
}

// The longest frame header: a variable-length integer.
constexpr size_t kMaxHeaderBytes = 10;

bool knownMethod(uint32_t method) {
    return method == KIV_COMPRESS_NONE || method == KIV_COMPRESS_LZMA || method == KIV_COMPRESS_ZERO;
}

KIV_RETCODE compressFrame(LZMA lzma, uint32_t method, uint32_t minSize, uint32_t format, const KIV_BUFFER *src,
                          KIV_BUFFER *dst) {
    if (src->len < minSize) method = KIV_COMPRESS_NONE;
    if (method == KIV_COMPRESS_NONE && src->len <= SIZE_MAX - dst->len - kMaxHeaderBytes - KIV_ITEM_FRAME_ALIGN) {
        // The whole frame's room at once: the header, the copy and the
        // padding would otherwise each grow the block (a commit frames every
        // item it writes into a buffer of its own).
        const size_t whole = dst->len + kMaxHeaderBytes + src->len + KIV_ITEM_FRAME_ALIGN - 1;
        KIV_TRY(b_buffIncreaseSize(dst, whole - whole % KIV_ITEM_FRAME_ALIGN));
    }
    KIV_TRY(psp_vintEncodeUIntmax(uintmax_t{method} | format, b_buffEmitByte, dst));
    if (!knownMethod(method)) return eSYS_ERROR;
    if (method == KIV_COMPRESS_NONE) {
        // Append, never share: dst already holds the header.
        KIV_TRY(b_buffCopy(dst, src));
    } else {
        if (lzma == nullptr) return eINVNULLARG;
        KIV_TRY(b_lzmaCompress(lzma, src, dst));
    }
    return b_buffPad(dst, KIV_ITEM_FRAME_ALIGN);
}

KIV_RETCODE convertFrame(KIV_BUFFER *dst, KIV_BUFFER *buffer, KIV_ENCRYPT enc_in, uint32_t *header, LZMA lzma) {
    buffer->pos = 0;
    b_buffReset(dst);
    const KIV_ENCRYPT_HEAD *enc = encryptHead(enc_in);
    if (enc != nullptr && enc->decFcn != nullptr) {
        if (buffer->len > UINT32_MAX) return eDBCORRUPTED;
        // A buffer over someone else's bytes gets a copy of its own first, so
        // that deciphering in place never changes the caller's bytes.
        if (buffer->size == 0) KIV_TRY(b_buffIncreaseSize(buffer, buffer->len));
        enc->decFcn(enc->data, buffer->data.u8, static_cast<uint32_t>(buffer->len));
    }
    KIV_RETCODE rc = psp_vintDecodeUInt32(b_buffInputByte, buffer, header);
    // A header cut short or out of range is damage, not a result.
    if (rc == eEOD || rc == eINVVARINT || rc == eRANGE) return eDBCORRUPTED;
    if (rc != sOKAY) return rc;
    // Any header other than the six legal values (unknown method or format
    // bits) makes the item unreadable.
    if (!legalHeader(*header)) return eSYS_ERROR;
    if ((*header & 0x0F) == KIV_COMPRESS_NONE) return b_buffCopy(dst, buffer);
    if (lzma == nullptr) return eINVNULLARG;
    rc = b_lzmaDecompress(lzma, buffer, dst);
    // An LZMA frame with nothing after its header is truncated.
    return rc == sNOTFOUND ? eDBCORRUPTED : rc;
}

// Puts the destination back on every way out of a call (a returned failure
// or an unwind passing through) unless the call succeeded.
class UndoUnlessKept {
  public:
    UndoUnlessKept(KIV_BUFFER *dst, bool reset) : dst_(dst), saved_(dst->len), reset_(reset) {}
    UndoUnlessKept(const UndoUnlessKept &) = delete;
    UndoUnlessKept &operator=(const UndoUnlessKept &) = delete;
    ~UndoUnlessKept() {
        if (kept_) return;
        if (reset_)
            b_buffReset(dst_);
        else
            dst_->len = saved_;
    }
    void keep() { kept_ = true; }

  private:
    KIV_BUFFER *dst_;
    size_t saved_;
    bool reset_;
    bool kept_ = false;
};

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE obj_compress(LZMA compressInfo, KIV_COMPRESS_METHOD method, uint32_t rowCompressMinSize,
                                    KIV_ITEM_FORMAT itemFormat, const KIV_BUFFER *src, KIV_BUFFER *dst) {
    if (src == nullptr || dst == nullptr) return eINVNULLARG;
    KIV_STD_TRY
    // No partial frame is left behind, not even the header.
    UndoUnlessKept undo(dst, false);
    const KIV_RETCODE rc = compressFrame(compressInfo, static_cast<uint32_t>(method), rowCompressMinSize,
                                         static_cast<uint32_t>(itemFormat), src, dst);
    if (rc == sOKAY) undo.keep();
    return rc;
    KIV_STD_CATCH(eNOMEMORY)
}

KIV_EXPORT KIV_RETCODE obj_convert_in(KIV_BUFFER *dst, KIV_BUFFER *buffer, KIV_ENCRYPT enc_in,
                                      KIV_ITEM_FORMAT *item_format, LZMA compress_info) {
    if (dst == nullptr || buffer == nullptr) return eINVNULLARG;
    KIV_STD_TRY
    if (buffer->len == 0) {
        b_buffReset(dst);
        return sOKAY;
    }
    UndoUnlessKept undo(dst, true);
    uint32_t header = 0;
    KIV_TRY(convertFrame(dst, buffer, enc_in, &header, compress_info));
    undo.keep();
    dst->pos = 0;
    if (item_format != nullptr) *item_format = static_cast<KIV_ITEM_FORMAT>(header & 0xF0);
    return sOKAY;
    KIV_STD_CATCH(eNOMEMORY)
}

} // extern "C"

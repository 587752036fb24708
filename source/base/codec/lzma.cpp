// lzma.cpp - the LZMA coder of stored items (see lzma.h): its calls, the
// callbacks the coders read and write through, and the reset between items.
// The encoder lives in lzma_encode.cpp, the decoder in lzma_decode.cpp.
//
// Errors inside the coders (a failing callback, buffer growth, match-list
// growth, corrupt input) unwind to the frame of lzma_compress or
// lzma_decompress, which turns them back into a result code. An unwind aimed
// at a frame further out (the output buffer's tag may have one) passes through
// to it, with the output put back as it was.

#include "base/codec/lzma_coder.h"

#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_varint.h"
#include "psp/unwind.h"

namespace kiv::lzma {

// ---- callbacks -----------------------------------------------------------

// Makes room for at least `need` bytes in the output, growing by multiples of
// kOutputStep (and at least by half, so long outputs grow in few steps), never
// past `cap` when one is given.
void lzma_grow_output(_LZMA *lzma, size_t need, size_t cap) {
    KIV_BUFFER *out = lzma->output;
    size_t want = out->size + out->size / 2;
    if (want < need) want = need;
    want = (want + kOutputStep - 1) / kOutputStep * kOutputStep;
    if (cap != 0 && want > cap) want = cap < need ? need : cap;
    if (KIV_RETCODE rc = b_buffIncreaseSize(out, want); rc != sOKAY) lzma_fail(lzma->error_buf, rc);
}

KIV_RETCODE lzma_compress_output_fcn(void *user_data, uint8_t byte) {
    auto *lzma = static_cast<_LZMA *>(user_data);
    KIV_BUFFER *out = lzma->output;
    if (lzma->output_pos >= out->size) lzma_grow_output(lzma, size_t{lzma->output_pos} + 1, 0);
    out->data.u8[lzma->output_pos++] = byte;
    return sOKAY;
}

// Reads the next input byte: sEOS at the end, sNOTFOUND for an empty buffer.
KIV_RETCODE lzmaInput(_LZMA *lzma, uint8_t *byte) {
    const KIV_BUFFER *in = lzma->input;
    if (in->len == 0) return sNOTFOUND;
    if (lzma->input_pos >= in->len) return sEOS;
    *byte = in->data.u8[lzma->input_pos++];
    return sOKAY;
}

KIV_RETCODE lzma_decompress_input_fcn(void *user_data, uint8_t *byte) {
    return lzmaInput(static_cast<_LZMA *>(user_data), byte);
}

// KIV_INPUT_FCN shape for the varint reader.
KIV_RETCODE lzmaVarintInput(KIV_INPUT_CTX ctx, uint32_t *byte) {
    uint8_t b = 0;
    KIV_RETCODE rc = lzmaInput(static_cast<_LZMA *>(ctx), &b);
    if (rc == sOKAY) *byte = b;
    return rc;
}

void lzmaReset(_LZMA *lzma) {
    lzma->state = 0;
    for (uint32_t &r : lzma->reps) r = 0;
    KIV_ASSERT(lzma->lit_len == kLitLen);
    for (uint32_t ctx = 0; ctx < kLitContexts; ++ctx)
        if ((lzma->lit_dirty >> ctx) & 1) fillProbs(lzma->probs.lit + 0x300u * ctx, 0x300u);
    lzma->lit_dirty = 0;
    lzma_init_other_probs(&lzma->probs);
}

} // namespace kiv::lzma

using namespace kiv::lzma;

extern "C" KIV_EXPORT KIV_RETCODE b_lzmaCreate(LZMA *plzma) {
    if (plzma == nullptr) return eINVNULLARG;
    PSP_MEMTAG tag = nullptr;
    if (psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) != sOKAY)
        return eNOMEMORY;
    auto get = [&](size_t size, void **mem) {
        return psp_getMem_rc(size, tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, mem, __FILE__, __LINE__);
    };
    void *ctx = nullptr, *lit = nullptr, *n1 = nullptr, *n2 = nullptr, *enc = nullptr, *dec = nullptr;
    KIV_RETCODE rc = get(sizeof(_LZMA), &ctx);
    if (rc == sOKAY) rc = get(kLitLen * sizeof(RANGE_PROB), &lit);
    if (rc == sOKAY) rc = get(sizeof(_LZMA_MATCHES), &n1);
    if (rc == sOKAY) rc = get(sizeof(_LZMA_MATCHES), &n2);
    if (rc == sOKAY) rc = get(sizeof(_RANGE_ENCODER), &enc);
    if (rc == sOKAY) rc = get(sizeof(_RANGE_DECODER), &dec);
    if (rc != sOKAY) {
        psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        return rc;
    }
    auto *lzma = static_cast<_LZMA *>(ctx);
    lzma->tag = tag;
    lzma->props = {3, 0, 2};
    lzma->pb_mask = 3;
    lzma->lp_mask = 0;
    lzma->lit_len = kLitLen;
    lzma->probs.lit = static_cast<RANGE_PROB *>(lit);
    auto *a = static_cast<_LZMA_MATCHES *>(n1);
    auto *b = static_cast<_LZMA_MATCHES *>(n2);
    a->next = b;
    lzma->avail = a;
    lzma_init_probs(&lzma->probs, lzma->lit_len);
    auto *re = static_cast<_RANGE_ENCODER *>(enc);
    re->output_fcn = lzma_compress_output_fcn;
    re->user_data = lzma;
    re->tag = tag;
    lzma->encoder = re;
    auto *rd = static_cast<_RANGE_DECODER *>(dec);
    rd->input_fcn = lzma_decompress_input_fcn;
    rd->user_data = lzma;
    rd->tag = tag;
    lzma->decoder = rd;
    *plzma = lzma;
    return sOKAY;
}

extern "C" KIV_EXPORT void b_lzmaDestroy(LZMA_C lzma) {
    if (lzma == nullptr) return;
    lzmaDict_destroy(lzma);
    psp_freeTagMem(lzma->tag, KIV_TRUE, __FILE__, __LINE__);
}

namespace {

// One call's hold on the caller's buffers: however the call ends, including
// an unwind aimed at a frame further out, the context lets go of them and the
// output keeps its old length unless the call succeeded.
class CallScope {
  public:
    CallScope(LZMA lzma, KIV_BUFFER *dst) : lzma_(lzma), dst_(dst), saved_(dst->len) {}
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;
    ~CallScope() {
        if (!kept_) dst_->len = saved_;
        lzma_->input = nullptr;
        lzma_->output = nullptr;
    }
    // The call succeeded: the output ends at len.
    void keep(size_t len) {
        dst_->len = len;
        kept_ = true;
    }

  private:
    LZMA lzma_;
    KIV_BUFFER *dst_;
    size_t saved_;
    bool kept_ = false;
};

} // namespace

extern "C" KIV_RETCODE b_lzmaCompress(LZMA lzma, const KIV_BUFFER *src, KIV_BUFFER *dst) {
    if (lzma == nullptr || src == nullptr || dst == nullptr) return eINVNULLARG;
    // Output positions are 32-bit.
    if (src->len > LZMA_MAX_ITEM_SIZE || dst->len > UINT32_MAX - 2 * size_t{LZMA_MAX_ITEM_SIZE}) return eRANGE;
    KIV_STD_TRY
    if (lzma->dict == nullptr && lzmaDict_create(lzma) != sOKAY) return eNOMEMORY;
    // The two match lists come off the free list once and stay with the context.
    if (lzma->curr_byte == nullptr) {
        lzma->curr_byte = lzma->avail;
        lzma->next_byte = lzma->avail->next;
        lzma->avail = nullptr;
        lzma->curr_byte->next = nullptr;
    }
    const uint32_t len = static_cast<uint32_t>(src->len);
    CallScope scope(lzma, dst);
    KIV_TRY(psp_vintEncodeUIntmax(src->len, b_buffEmitByte, dst));
    lzmaDict_begin(lzma->dict, len);
    lzmaReset(lzma);
    lzma->lit_dirty = kAllLitContexts; // the encoder does not track its literal contexts
    lzma->input = src;
    lzma->input_pos = 0;
    lzma->output = dst;
    lzma->output_pos = static_cast<uint32_t>(dst->len);
    const KIV_RETCODE rc = lzma_compress(lzma);
    if (rc == sOKAY) scope.keep(lzma->output_pos);
    return rc;
    KIV_STD_CATCH(eNOMEMORY)
}

extern "C" KIV_RETCODE b_lzmaDecompress(LZMA lzma, const KIV_BUFFER *src, KIV_BUFFER *dst) {
    if (lzma == nullptr || src == nullptr || dst == nullptr) return eINVNULLARG;
    KIV_STD_TRY
    CallScope scope(lzma, dst);
    lzma->input = src;
    lzma->input_pos = static_cast<uint32_t>(src->pos);
    size_t result_size = 0;
    KIV_RETCODE rc = psp_vintDecodeSize_t(lzmaVarintInput, lzma, &result_size);
    if (rc == sEOS || rc == eINVVARINT || rc == eRANGE) rc = eDBCORRUPTED;
    if (rc == sOKAY && result_size > LZMA_MAX_ITEM_SIZE) rc = eDBCORRUPTED;
    if (rc != sOKAY) return rc;
    lzma->result_size = result_size;
    lzma->output = dst;
    lzma->output_pos = 0;
    const size_t reserve = result_size < kDecompressReserve ? result_size : kDecompressReserve;
    rc = b_buffIncreaseSize(dst, reserve);
    if (rc == sOKAY) {
        lzmaReset(lzma);
        lzma->lit_dirty = kAllLitContexts; // until the decode loop ends normally
        rc = lzma_decompress(lzma);
    }
    if (rc == sOKAY) scope.keep(lzma->output_pos);
    return rc;
    KIV_STD_CATCH(eNOMEMORY)
}

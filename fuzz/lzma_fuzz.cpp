// lzma_fuzz.cpp - libFuzzer target for the LZMA decoder of stored items.
//
// Decodes arbitrary bytes as a compressed item: the decoder must either
// produce exactly the recorded number of bytes or fail with a code, never
// reading or writing outside its buffers. The same bytes, compressed and
// decompressed again, must come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/containers/buffer.h"
#include "base/codec/lzma.h"
#include "psp/psp.h"

namespace {

LZMA g_lzma = nullptr;
PSP_MEMTAG g_tag = nullptr;

void check(bool ok) {
    if (!ok) abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY);
    check(b_lzmaCreate(&g_lzma) == sOKAY);
    g_tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    KIV_BUFFER src;
    b_buffInit(&src, nullptr);
    b_buffSetStatic(&src, data, size);
    KIV_BUFFER out;
    b_buffInit(&out, g_tag);
    const KIV_RETCODE rc = b_lzmaDecompress(g_lzma, &src, &out);
    check(rc == sOKAY || rc == eDBCORRUPTED || rc == sNOTFOUND);
    if (rc != sOKAY) check(out.len == 0);
    b_buffTerm(&out);

    // Round trip of the raw bytes.
    KIV_BUFFER z;
    b_buffInit(&z, g_tag);
    check(b_lzmaCompress(g_lzma, &src, &z) == sOKAY);
    KIV_BUFFER back;
    b_buffInit(&back, g_tag);
    check(b_lzmaDecompress(g_lzma, &z, &back) == sOKAY);
    check(back.len == size && (size == 0 || std::memcmp(back.data.u8, data, size) == 0));
    b_buffTerm(&z);
    b_buffTerm(&back);
    return 0;
}

// lzw_fuzz.cpp - libFuzzer target for the LZW byte-stream decoder.
//
// Decodes arbitrary bytes as a stream, once as a whole block and once in
// chunks whose size the first byte chooses: both must give the same code
// (success or eDBCORRUPTED) and the same bytes, and a failure must leave no
// block behind. Then the same bytes, compressed and decompressed again, must
// come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/codec/lzw.h"
#include "psp/psp.h"

namespace {

PSP_MEMTAG g_tag = nullptr;

void check(bool ok) {
    if (!ok) abort();
}

KIV_RETCODE collect(void *userData, LZOPERATION op, uint8_t byte) {
    if (op == LZBYTE) static_cast<std::vector<uint8_t> *>(userData)->push_back(byte);
    return sOKAY;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY);
    g_tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    const auto n = static_cast<uint32_t>(size);

    void *out = nullptr;
    uint32_t outLen = 0;
    const KIV_RETCODE rc = b_lzDecompress(data, n, &out, &outLen, g_tag);
    check(rc == sOKAY || rc == eDBCORRUPTED);
    if (rc != sOKAY) check(out == nullptr && outLen == 0);

    std::vector<uint8_t> chunked;
    LZCTX ctx = nullptr;
    check(b_lzStart(&chunked, collect, &ctx) == sOKAY);
    const uint32_t step = size > 0 ? 1u + data[0] % 31u : 1u;
    KIV_RETCODE crc = sOKAY;
    for (uint32_t at = 0; at < n && crc == sOKAY; at += step)
        crc = b_lzDecompressChunk(ctx, data + at, n - at < step ? n - at : step);
    const KIV_RETCODE frc = b_lzFinish(ctx);
    if (crc == sOKAY) crc = frc;
    check(crc == rc);
    if (rc == sOKAY) check(chunked.size() == outLen && (outLen == 0 || std::memcmp(chunked.data(), out, outLen) == 0));
    psp_freeMem(out, g_tag, __FILE__, __LINE__);

    // Round trip of the raw bytes.
    void *z = nullptr;
    uint32_t zLen = 0;
    check(b_lzCompress(data, n, &z, &zLen, g_tag) == sOKAY);
    void *back = nullptr;
    uint32_t backLen = 0;
    check(b_lzDecompress(z, zLen, &back, &backLen, g_tag) == sOKAY);
    check(backLen == n && (n == 0 || std::memcmp(back, data, n) == 0));
    psp_freeMem(z, g_tag, __FILE__, __LINE__);
    psp_freeMem(back, g_tag, __FILE__, __LINE__);
    return 0;
}

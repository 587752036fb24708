// item_frame_fuzz.cpp - libFuzzer target for reading stored item frames.
//
// Reads arbitrary bytes as a frame, plain and through an XOR decryption
// slot: the reader must either return the item or fail with a code, never
// touching the caller's bytes or memory outside its buffers. An item read
// successfully is framed again and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/containers/buffer.h"
#include "base/stored/item_frame.h"
#include "base/codec/lzma.h"
#include "psp/psp.h"

// The encryption library's object as framing sees it: its head first.
struct KIV_ENCRYPT_S {
    KIV_ENCRYPT_HEAD head;
    uint32_t magic;
};
static_assert(offsetof(KIV_ENCRYPT_S, head) == 0);

namespace {

LZMA g_lzma = nullptr;
PSP_MEMTAG g_tag = nullptr;
uint8_t g_key[8] = {1, 2, 3, 4, 5, 6, 7, 8};

void check(bool ok) {
    if (!ok) abort();
}

void xorCipher(void *data, uint8_t *bytes, uint32_t len) {
    const auto *key = static_cast<const uint8_t *>(data);
    for (uint32_t i = 0; i < len; i++) bytes[i] ^= key[(len - i) & 7];
}

void readFrame(const uint8_t *data, size_t size, KIV_ENCRYPT enc) {
    const std::vector<uint8_t> before(data, data + size);
    KIV_BUFFER in;
    b_buffInit(&in, g_tag);
    b_buffSetStatic(&in, data, size);
    KIV_BUFFER out;
    b_buffInit(&out, g_tag);
    KIV_ITEM_FORMAT format = KIV_ITEM_FORMAT_COMPACT;
    const KIV_RETCODE rc = obj_convert_in(&out, &in, enc, &format, g_lzma);
    check(rc == sOKAY || rc == eDBCORRUPTED || rc == eSYS_ERROR);
    check(size == 0 || std::memcmp(before.data(), data, size) == 0);
    check(out.pos == 0);
    if (rc != sOKAY) check(out.len == 0);
    if (rc == sOKAY && size != 0) {
        check(format == KIV_ITEM_FORMAT_COMPACT || format == KIV_ITEM_FORMAT_EXPANDED);
        KIV_BUFFER again;
        b_buffInit(&again, g_tag);
        check(obj_compress(g_lzma, KIV_COMPRESS_LZMA, 0, format, &out, &again) == sOKAY);
        check(again.len % KIV_ITEM_FRAME_ALIGN == 0);
        KIV_BUFFER back;
        b_buffInit(&back, g_tag);
        KIV_ITEM_FORMAT f2 = KIV_ITEM_FORMAT_COMPACT;
        check(obj_convert_in(&back, &again, nullptr, &f2, g_lzma) == sOKAY);
        check(f2 == format && back.len == out.len);
        check(out.len == 0 || std::memcmp(back.data.u8, out.data.u8, out.len) == 0);
        b_buffTerm(&back);
        b_buffTerm(&again);
    }
    b_buffTerm(&out);
    b_buffTerm(&in);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY);
    check(b_lzmaCreate(&g_lzma) == sOKAY);
    g_tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    readFrame(data, size, nullptr);
    KIV_ENCRYPT_S enc{};
    enc.head.data = g_key;
    enc.head.decFcn = xorCipher;
    readFrame(data, size, &enc);
    return 0;
}

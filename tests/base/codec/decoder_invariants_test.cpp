// decoder_invariants_test.cpp - a decoder over a byte buffer relies on the
// buffer's read position being within its data (it computes the bytes left
// from it); a position past it is a bug in whoever moved it, and the read
// aborts naming it instead of going on.
#include <gtest/gtest.h>

#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "psp/kiv_assert.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {

TEST(DecoderInvariants, ReadPositionPastTheDataIsCaught) {
    if (!KIV_ASSERTIONS_ON) GTEST_SKIP() << "assertions are compiled away in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint8_t bytes[] = {3, 'a', 'b', 'c'};
    KIV_BUFFER buf;
    b_buffInit(&buf, PSP_TAG_THREAD);
    b_buffSetStatic(&buf, bytes, sizeof bytes);
    B_DECODER dec = nullptr;
    ASSERT_EQ(sOKAY, b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &buf, PSP_TAG_THREAD, &dec));
    char *str = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(sOKAY, b_decoderDecodeString(dec, &str, &len, PSP_TAG_THREAD));
    EXPECT_EQ(3u, len);
    psp_freeMem(str, PSP_TAG_THREAD, __FILE__, __LINE__);

    ASSERT_EQ(sOKAY, b_decoderSeek(dec, 0));
    EXPECT_DEATH(
        {
            buf.pos = 9;
            uint32_t v = 0;
            (void)b_decoderDecodeUint32(dec, &v);
        },
        "buffer read position 9 past its 4 bytes");
    b_decoderDestroy(dec);
    b_buffTerm(&buf);
}

} // namespace

// codec_fixture.h - a fixture for the tests of encoded forms: a memory tag and
// one byte buffer with an encoder writing into it and a decoder reading from
// it, both through the buffer's own callbacks (so the decoder knows how many
// bytes are left). Header-only: it needs the base library, which kivtest does
// not link.
#pragma once

#include <gtest/gtest.h>

#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace kivtest {

class CodecTest : public ::testing::Test {
  protected:
    void SetUp() override {
        b_buffInit(&buf, tag);
        ASSERT_EQ(sOKAY, b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &buf, tag, &enc));
        ASSERT_EQ(sOKAY, b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &buf, tag, &dec));
    }
    void TearDown() override {
        b_encoderDestroy(enc);
        b_decoderDestroy(dec);
        b_buffTerm(&buf);
    }

    // What the encoder wrote so far.
    Bytes written() const { return Bytes(buf.data.u8, buf.data.u8 + buf.len); }
    // Replaces the buffer's contents with bytes to decode, read from the start.
    void load(const Bytes &b) {
        b_buffReset(&buf);
        if (!b.empty()) {
            ASSERT_EQ(sOKAY, b_buffEmitBytesBulk(&buf, b.data(), b.size()));
        }
    }

    Tag tag;
    KIV_BUFFER buf{};
    B_ENCODER enc = nullptr;
    B_DECODER dec = nullptr;
};

} // namespace kivtest

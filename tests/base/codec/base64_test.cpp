// base64_test.cpp - the streaming Base64 codec: the documented vectors, strict
// padding rules, failing callbacks, the buffer and input-callback forms, and
// a cross-check of both directions against OpenSSL's EVP base64 routines.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/codec/base64.h"
#include "base/containers/buffer.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {
namespace base64_test {

// Output callback that collects every unit, terminator included, and can be
// told to fail at the n-th call.
struct Sink {
    std::string out;
    int failAt = -1;
    int calls = 0;
    KIV_RETCODE failCode = eNOMEMORY;
};

KIV_RETCODE sinkFcn(KIV_OUTPUT_CTX ctx, uint32_t unit) {
    auto *s = static_cast<Sink *>(ctx);
    if (s->calls++ == s->failAt) return s->failCode;
    s->out.push_back(static_cast<char>(unit));
    return sOKAY;
}

// Encodes with the streaming interface; the result includes the terminator.
KIV_RETCODE encode(const std::string &in, Sink *sink) {
    B_BASE64 b64;
    EXPECT_EQ(sOKAY, b_base64EncodeStart(&b64, sinkFcn, sink));
    for (char c : in)
        if (KIV_RETCODE rc = b_base64EncodeByte(&b64, static_cast<uint8_t>(c)); rc != sOKAY) return rc;
    return b_base64EncodeEnd(&b64);
}

KIV_RETCODE decode(const std::string &in, Sink *sink) {
    B_BASE64 b64;
    EXPECT_EQ(sOKAY, b_base64DecodeStart(&b64, sinkFcn, sink));
    for (char c : in)
        if (KIV_RETCODE rc = b_base64DecodeChar(&b64, c); rc != sOKAY) return rc;
    return b_base64DecodeEnd(&b64);
}

TEST(Base64, EncodesTheDocumentedVectors) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"A", "QQ=="},
        {"AB", "QUI="},
        {"ABC", "QUJD"},
        {"ABCD", "QUJDRA=="},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto &c : cases) {
        Sink sink;
        ASSERT_EQ(sOKAY, encode(c.in, &sink)) << c.out;
        EXPECT_EQ(c.out + std::string(1, '\0'), sink.out);
    }
}

TEST(Base64, DecodesValidTextAndRejectsMalformedText) {
    const struct {
        const char *in;
        KIV_RETCODE rc;
        std::string out; // bytes written before the result, for either outcome
    } cases[] = {
        {"", sOKAY, ""},
        {"QUJD", sOKAY, "ABC"},
        {"QUI=", sOKAY, "AB"},
        {"QQ==", sOKAY, "A"},
        {"QUJDRA==", sOKAY, "ABCD"},
        {"//79", sOKAY, "\xff\xfe\xfd"},
        {"QUI", eRANGE, "AB"}, // not a whole group
        {"QUJDR", eRANGE, "ABC"},
        {"Q===", eRANGE, ""},        // padding in the second place
        {"=AAA", eRANGE, ""},        // padding in the first place
        {"QUJD====", eRANGE, "ABC"}, // padding opening a group
        {"QU=A", eRANGE, "A"},       // data after padding
        {"QUI=QUJD", eRANGE, "AB"},
        {"QU*D", eRANGE, "A"}, // outside the alphabet
        {"QU D", eRANGE, "A"},
        {"QU-D", eRANGE, "A"},       // the URL-safe alphabet is not accepted
        {"QUJDRA=", eRANGE, "ABCD"}, // padding short of a whole group
    };
    for (const auto &c : cases) {
        Sink sink;
        EXPECT_EQ(c.rc, decode(c.in, &sink)) << c.in;
        EXPECT_EQ(c.out, sink.out) << c.in;
    }
}

// Bytes above 0x7F are chars below zero where char is signed: they must be
// looked up as bytes, not used as negative indexes.
TEST(Base64, BytesAboveAsciiAreOutsideTheAlphabet) {
    for (int b = 0x80; b <= 0xFF; ++b) {
        Sink sink;
        B_BASE64 b64;
        ASSERT_EQ(sOKAY, b_base64DecodeStart(&b64, sinkFcn, &sink));
        EXPECT_EQ(eRANGE, b_base64DecodeChar(&b64, static_cast<char>(b))) << b;
    }
    for (int b = 0; b < 256; ++b) {
        const bool in = std::strchr(base64_encode, b) != nullptr && b != 0;
        EXPECT_EQ(in, base64_decode[b] < 64) << b;
        if (in) {
            EXPECT_EQ(b, static_cast<unsigned char>(base64_encode[base64_decode[b]]));
        }
    }
}

TEST(Base64, AFailingOutputCallbackStopsTheRunWithItsCode) {
    // Encoding "ABCD" makes 8 characters and a terminator; fail each in turn.
    for (int at = 0; at < 9; ++at) {
        Sink sink;
        sink.failAt = at;
        EXPECT_EQ(eNOMEMORY, encode("ABCD", &sink)) << at;
        EXPECT_EQ(static_cast<size_t>(at), sink.out.size());
    }
    // Decoding "QUJDRA==" writes 4 bytes.
    for (int at = 0; at < 4; ++at) {
        Sink sink;
        sink.failAt = at;
        sink.failCode = eINVARG;
        EXPECT_EQ(eINVARG, decode("QUJDRA==", &sink)) << at;
        EXPECT_EQ(static_cast<size_t>(at), sink.out.size());
    }
}

TEST(Base64, EncodeToBufferAppendsTextAndTerminator) {
    kivtest::Tag tag;
    KIV_BUFFER buff;
    b_buffInit(&buff, tag);
    ASSERT_EQ(sOKAY, b_buffEmitString(&buff, "x:"));
    const uint8_t bytes[] = {'A', 'B', 'C', 'D'};
    ASSERT_EQ(sOKAY, b_base64EncodeToBuffer(bytes, sizeof bytes, &buff));
    EXPECT_EQ(std::string("x:QUJDRA==", 11), std::string(buff.data.str, buff.len));

    b_buffReset(&buff);
    ASSERT_EQ(sOKAY, b_base64EncodeToBuffer(nullptr, 0, &buff));
    EXPECT_EQ(std::string(1, '\0'), std::string(buff.data.str, buff.len));

    EXPECT_EQ(eINVNULLARG, b_base64EncodeToBuffer(bytes, sizeof bytes, nullptr));
    EXPECT_EQ(eINVNULLARG, b_base64EncodeToBuffer(nullptr, 3, &buff));
    b_buffTerm(&buff);
}

// Input callback over a vector of units, optionally ending with a code.
struct Source {
    std::vector<uint32_t> units;
    size_t at = 0;
    KIV_RETCODE endCode = eEOD;
};

KIV_RETCODE sourceFcn(KIV_INPUT_CTX ctx, uint32_t *unit) {
    auto *s = static_cast<Source *>(ctx);
    if (s->at == s->units.size()) return s->endCode;
    *unit = s->units[s->at++];
    return sOKAY;
}

Source sourceOf(const std::string &text) {
    Source s;
    for (char c : text) s.units.push_back(static_cast<unsigned char>(c));
    return s;
}

TEST(Base64, DecodeFcnStopsAtZeroOrEndOfData) {
    // A zero unit ends the text; what follows is not read.
    Source src = sourceOf(std::string("QUJD\0garbage", 12));
    Sink sink;
    EXPECT_EQ(sOKAY, b_base64DecodeFcn(sourceFcn, &src, sinkFcn, &sink));
    EXPECT_EQ("ABC", sink.out);
    EXPECT_EQ(5u, src.at);

    // eEOD ends it like a zero unit, and the group rule still applies.
    src = sourceOf("QUJDRA==");
    sink = Sink{};
    EXPECT_EQ(sOKAY, b_base64DecodeFcn(sourceFcn, &src, sinkFcn, &sink));
    EXPECT_EQ("ABCD", sink.out);
    src = sourceOf("QUJDRA");
    sink = Sink{};
    EXPECT_EQ(eRANGE, b_base64DecodeFcn(sourceFcn, &src, sinkFcn, &sink));

    // Any other input code is returned.
    src = sourceOf("QUJD");
    src.endCode = eINVARG;
    EXPECT_EQ(eINVARG, b_base64DecodeFcn(sourceFcn, &src, sinkFcn, &sink));

    // Malformed text and failing output end the run with their code.
    src = sourceOf("QU=A");
    sink = Sink{};
    EXPECT_EQ(eRANGE, b_base64DecodeFcn(sourceFcn, &src, sinkFcn, &sink));
    src = sourceOf("QUJD");
    sink = Sink{};
    sink.failAt = 1;
    EXPECT_EQ(eNOMEMORY, b_base64DecodeFcn(sourceFcn, &src, sinkFcn, &sink));
}

// A unit wider than a byte must not be cut down to one that happens to be in
// the alphabet (0x141 would become 'A').
TEST(Base64, DecodeFcnRejectsUnitsWiderThanAByte) {
    Source src;
    src.units = {'Q', 'U', 'J', 0x100 + 'D'};
    Sink sink;
    EXPECT_EQ(eRANGE, b_base64DecodeFcn(sourceFcn, &src, sinkFcn, &sink));
}

// Both directions against OpenSSL over every length up to 200 and random
// bytes, including the decode of OpenSSL's own text through a byte buffer.
TEST(Base64, AgreesWithOpenSsl) {
    std::mt19937 gen(20240611);
    for (size_t len = 0; len <= 200; ++len) {
        std::vector<uint8_t> bytes(len);
        for (auto &b : bytes) b = static_cast<uint8_t>(gen());
        std::string in(bytes.begin(), bytes.end());

        std::vector<unsigned char> ref(4 * ((len + 2) / 3) + 1);
        const int refLen = EVP_EncodeBlock(ref.data(), bytes.data(), static_cast<int>(len));
        const std::string refText(reinterpret_cast<char *>(ref.data()), static_cast<size_t>(refLen));

        Sink sink;
        ASSERT_EQ(sOKAY, encode(in, &sink));
        ASSERT_EQ(refText + std::string(1, '\0'), sink.out) << len;

        Source src = sourceOf(refText);
        Sink back;
        ASSERT_EQ(sOKAY, b_base64DecodeFcn(sourceFcn, &src, sinkFcn, &back)) << len;
        ASSERT_EQ(in, back.out) << len;

        // EVP_DecodeBlock keeps the zero bytes of the padding in its count.
        if (refLen > 0) {
            std::vector<unsigned char> dec(refText.size());
            int decLen = EVP_DecodeBlock(dec.data(), ref.data(), refLen);
            ASSERT_GE(decLen, 0);
            decLen -= static_cast<int>(refText.size() - refText.find_last_not_of('=') - 1);
            ASSERT_EQ(in, std::string(reinterpret_cast<char *>(dec.data()), static_cast<size_t>(decLen)));
        }
    }
}

} // namespace base64_test
} // namespace

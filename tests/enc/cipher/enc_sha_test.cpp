// enc_sha_test.cpp - SHA-1 and SHA-256: the standard digests, and OpenSSL
// as the oracle for messages of every length around the padding's block
// boundaries and for long ones.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "../enc_oracle.h"
#include "enc/cipher/enc_sha.h"

namespace {
namespace enc_sha_test {

using encoracle::Bytes;
using encoracle::fromHex;

Bytes sha1Of(const Bytes &m) {
    Bytes d(20);
    encryptSha(m.data(), m.size(), d.data());
    return d;
}
Bytes sha256Of(const Bytes &m) {
    Bytes d(32);
    encryptSha256(m.data(), m.size(), d.data());
    return d;
}
Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

TEST(EncSha, StandardMessagesGiveTheStandardDigests) {
    struct Case {
        std::string message;
        const char *sha1;
        const char *sha256;
    };
    const Case cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        // 56 bytes: the length no longer fits the first padded block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fromHex(c.sha1), sha1Of(bytesOf(c.message))) << '"' << c.message << '"';
        EXPECT_EQ(fromHex(c.sha256), sha256Of(bytesOf(c.message))) << '"' << c.message << '"';
    }
}

TEST(EncSha, EveryLengthAroundTheBlocksAgreesWithOpenSsl) {
    std::mt19937 rng(0x5A1u);
    for (size_t n = 0; n <= 200; ++n) {
        const Bytes m = encoracle::randomBytes(rng, n);
        ASSERT_EQ(encoracle::digest(EVP_sha1(), m.data(), n), sha1Of(m)) << n << " bytes";
        ASSERT_EQ(encoracle::digest(EVP_sha256(), m.data(), n), sha256Of(m)) << n << " bytes";
    }
    // Random lengths, some past 65,535 bytes.
    for (int round = 0; round < 20; ++round) {
        const size_t n = rng() % 150000;
        const Bytes m = encoracle::randomBytes(rng, n);
        ASSERT_EQ(encoracle::digest(EVP_sha1(), m.data(), n), sha1Of(m)) << n << " bytes";
        ASSERT_EQ(encoracle::digest(EVP_sha256(), m.data(), n), sha256Of(m)) << n << " bytes";
    }
}

} // namespace enc_sha_test
} // namespace

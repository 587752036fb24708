// enc_aes_test.cpp - the AES block cipher: the example vectors of the
// standard for every key length, OpenSSL as the oracle for random keys and
// blocks, and the key lengths the expansion refuses.
#include <gtest/gtest.h>

#include <random>

#include "../enc_oracle.h"
#include "enc/cipher/enc_aes.h"

namespace {
namespace enc_aes_test {

using encoracle::Bytes;
using encoracle::fromHex;

struct Vector {
    const char *key;
    const char *plain;
    const char *cipher;
};

// The standard's worked example and its three example vectors.
const Vector kVectors[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(EncAes, StandardVectorsEncipherAndDecipherBack) {
    for (const Vector &v : kVectors) {
        const Bytes key = fromHex(v.key);
        RIJNDAELCB cb{};
        ASSERT_EQ(0, encryptSetKeyRijndael(&cb, key.data(), static_cast<int32_t>(key.size() * 8))) << v.key;
        EXPECT_EQ(key.size() / 4 + 6, cb.rounds) << v.key;
        Bytes block = fromHex(v.plain);
        aesEncryptBlock(&cb, block.data());
        EXPECT_EQ(fromHex(v.cipher), block) << v.key;
        aesDecryptBlock(&cb, block.data());
        EXPECT_EQ(fromHex(v.plain), block) << v.key;
    }
}

TEST(EncAes, RandomKeysAndBlocksAgreeWithOpenSsl) {
    std::mt19937 rng(0xAE5u);
    for (size_t keyBytes : {16u, 24u, 32u})
        for (int round = 0; round < 200; ++round) {
            const Bytes key = encoracle::randomBytes(rng, keyBytes);
            const Bytes plain = encoracle::randomBytes(rng, 16);
            RIJNDAELCB cb{};
            ASSERT_EQ(0, encryptSetKeyRijndael(&cb, key.data(), static_cast<int32_t>(keyBytes * 8)));
            Bytes block = plain;
            aesEncryptBlock(&cb, block.data());
            ASSERT_EQ(encoracle::ecb(key, plain, true), block) << keyBytes << "-byte key " << round;
            // Deciphering a random block (not one this code enciphered)
            // checks the inverse schedule on its own.
            Bytes other = encoracle::randomBytes(rng, 16);
            const Bytes want = encoracle::ecb(key, other, false);
            aesDecryptBlock(&cb, other.data());
            ASSERT_EQ(want, other) << keyBytes << "-byte key " << round;
        }
}

TEST(EncAes, OtherKeyLengthsAreRefusedAndLeaveTheScheduleAlone) {
    const Bytes key(64, 0x11);
    for (int32_t bits : {0, 64, 127, 129, 160, 224, 320, 512}) {
        RIJNDAELCB cb{};
        cb.rounds = 77;
        EXPECT_EQ(-1, encryptSetKeyRijndael(&cb, key.data(), bits)) << bits;
        EXPECT_EQ(77u, cb.rounds) << bits;
        EXPECT_EQ(0u, cb.rkenc[0]) << bits;
    }
}

} // namespace enc_aes_test
} // namespace

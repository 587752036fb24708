// enc_cipher_test.cpp - cipher contexts made from digests: their in-place
// transforms against OpenSSL for every type and buffers of random length,
// the tail rule at 15, 16 and 17 bytes, XOR undoing itself, and the key-check
// values that tell one pass code from another.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "../enc_oracle.h"
#include "enc/cipher/enc_cipher.h"
#include "kivtest.h"

namespace {
namespace enc_cipher_test {

using encoracle::Bytes;

// Both type none, which gets no context, and the default type, which is AES-128 under another
// name, are left out. The last test covers them.
constexpr KIV_ENC_TYPE kCipherTypes[] = {KIV_ENC_XOR, KIV_ENC_AES128, KIV_ENC_AES192, KIV_ENC_AES256};

// Each test makes a context from a secret, runs it through the helpers below and ends it with
// encryptTermContext. The helpers pick the aes_ or xor_ function from the type argument alone, so
// it must be the type the context was made with.
class EncCipher : public kivtest::TagTest {
  protected:
    // The context of type from the digest of secret (as OpenSSL computes it).
    ENCCB *context(KIV_ENC_TYPE type, const std::string &secret) {
        const Bytes d = encoracle::digestOf(type, secret);
        // The digest goes in without a length, so it has to be made for the same type. A null
        // result is only recorded here, and callers assert on it before using the context.
        ENCCB *cb = encryptInit(type, d.data(), tag_);
        EXPECT_NE(nullptr, cb) << type;
        return cb;
    }
    static bool isAes(KIV_ENC_TYPE t) { return t != KIV_ENC_XOR; }
    // The buffer is taken by value because the transform works in place; the caller keeps its
    // plain bytes to compare with.
    static Bytes encipher(KIV_ENC_TYPE t, ENCCB *cb, Bytes b) {
        (isAes(t) ? aes_encrypt : xor_encrypt)(cb, b.data(), static_cast<uint32_t>(b.size()));
        return b;
    }
    static Bytes decipher(KIV_ENC_TYPE t, ENCCB *cb, Bytes b) {
        (isAes(t) ? aes_decrypt : xor_decrypt)(cb, b.data(), static_cast<uint32_t>(b.size()));
        return b;
    }
    static Bytes checkValue(KIV_ENC_TYPE t, ENCCB *cb) {
        // The filler makes bytes the set function leaves unwritten show up when the value is
        // compared with the oracle's.
        Bytes c(16, 0xEE);
        EXPECT_EQ(1, (isAes(t) ? aes_set : xor_set)(cb, c.data()));
        return c;
    }
    static int32_t accepts(KIV_ENC_TYPE t, ENCCB *cb, const Bytes &check) {
        return (isAes(t) ? aes_chk : xor_chk)(cb, check.data());
    }
};

TEST_F(EncCipher, BuffersOfRandomLengthAgreeWithOpenSslAndComeBack) {
    std::mt19937 rng(0xC1Fu);
    for (KIV_ENC_TYPE t : kCipherTypes)
        for (int round = 0; round < 60; ++round) {
            const std::string secret = "s" + std::to_string(rng());
            ENCCB *cb = context(t, secret);
            ASSERT_NE(nullptr, cb);
            // Lengths run from 0 to 299, so empty buffers, ones shorter than a block and ones with
            // a partial last block can all come up.
            const Bytes plain = encoracle::randomBytes(rng, rng() % 300);
            const Bytes sealed = encipher(t, cb, plain);
            // Checked before deciphering, since a round trip alone would also pass if both
            // directions shared the same mistake.
            ASSERT_EQ(encoracle::expectedCipher(t, encoracle::digestOf(t, secret), plain), sealed)
                << "type " << t << ", " << plain.size() << " bytes";
            ASSERT_EQ(plain, decipher(t, cb, sealed)) << "type " << t << ", " << plain.size() << " bytes";
            encryptTermContext(cb);
        }
}

TEST_F(EncCipher, AesTailBytesChangeOnlyByTheXorRule) {
    std::mt19937 rng(0x7A11u);
    for (KIV_ENC_TYPE t : {KIV_ENC_AES128, KIV_ENC_AES192, KIV_ENC_AES256}) {
        const Bytes d = encoracle::digestOf(t, "tail");
        const encoracle::Keys k = encoracle::keysOf(t, d);
        ENCCB *cb = context(t, "tail");
        ASSERT_NE(nullptr, cb);
        // 15 bytes: no block at all, byte i XORed with key[(15 - i) mod 8].
        const Bytes p15 = encoracle::randomBytes(rng, 15);
        const Bytes c15 = encipher(t, cb, p15);
        // The key is walked backwards and wraps: byte 0 takes key[7], byte 7 takes key[0], byte 8
        // takes key[7] again and byte 14 takes key[1].
        for (size_t i = 0; i < 15; ++i)
            EXPECT_EQ(p15[i] ^ k.xorKey[(15 - i) % 8], c15[i]) << "type " << t << " byte " << i;
        // 16 bytes: exactly one block.
        const Bytes p16 = encoracle::randomBytes(rng, 16);
        EXPECT_EQ(encoracle::ecb(k.aes, p16, true), encipher(t, cb, p16)) << "type " << t;
        // 17 bytes: the block, then the last byte XORed with key[1].
        Bytes p17 = p16;
        // The index counts from the end of the buffer: (17 - 16) mod 8 is 1.
        p17.push_back(0xA5);
        const Bytes c17 = encipher(t, cb, p17);
        EXPECT_EQ(encoracle::ecb(k.aes, p16, true), Bytes(c17.begin(), c17.begin() + 16)) << "type " << t;
        EXPECT_EQ(0xA5 ^ k.xorKey[1], c17[16]) << "type " << t;
        encryptTermContext(cb);
    }
}

TEST_F(EncCipher, XorTwiceGivesTheBytesBack) {
    std::mt19937 rng(0x0A0Au);
    ENCCB *cb = context(KIV_ENC_XOR, "twice");
    ASSERT_NE(nullptr, cb);
    for (size_t n : {1u, 7u, 8u, 9u, 16u, 100u, 4097u}) {
        const Bytes plain = encoracle::randomBytes(rng, n);
        const Bytes once = encipher(KIV_ENC_XOR, cb, plain);
        EXPECT_NE(plain, once) << n; // the key of this secret has no zero byte
        // Enciphers a second time instead of calling decipher, which shows that xor_encrypt is its
        // own inverse.
        EXPECT_EQ(plain, encipher(KIV_ENC_XOR, cb, once)) << n;
    }
    encryptTermContext(cb);
}

TEST_F(EncCipher, CheckValuesAreTheEncipheredXorKeyAndTellPassCodesApart) {
    for (KIV_ENC_TYPE t : kCipherTypes) {
        const encoracle::Keys k = encoracle::keysOf(t, encoracle::digestOf(t, "right"));
        // The block to encipher is the XOR key, filled up with zeros to 16 bytes.
        Bytes block = k.xorKey;
        block.resize(16, 0);
        const Bytes want = isAes(t) ? encoracle::ecb(k.aes, block, true) : encoracle::xorRule(k.xorKey, block);

        ENCCB *right = context(t, "right");
        // A second context from the same secret shows that the check value depends on the secret
        // and not on the context that made it.
        ENCCB *again = context(t, "right");
        ENCCB *wrong = context(t, "wrong");
        ASSERT_TRUE(right != nullptr && again != nullptr && wrong != nullptr);
        const Bytes check = checkValue(t, right);
        EXPECT_EQ(want, check) << "type " << t;
        EXPECT_EQ(check, checkValue(t, again)) << "type " << t;
        EXPECT_NE(check, checkValue(t, wrong)) << "type " << t;
        EXPECT_EQ(1, accepts(t, again, check)) << "type " << t;
        EXPECT_EQ(0, accepts(t, wrong, check)) << "type " << t;
        // One flipped bit must be enough. Byte 15 lies in the zero-filled half, so a comparison of
        // the key's bytes alone would miss it.
        for (size_t i : {0u, 7u, 15u}) {
            Bytes damaged = check;
            damaged[i] ^= 0x01;
            EXPECT_EQ(0, accepts(t, right, damaged)) << "type " << t << " byte " << i;
        }
        for (ENCCB *cb : {right, again, wrong}) encryptTermContext(cb);
    }
}

TEST_F(EncCipher, NoContextForTypeNoneOrUnknownTypes) {
    const Bytes d(32, 0x42);
    for (int t : {static_cast<int>(KIV_ENC_NONE), 6, 7})
        EXPECT_EQ(nullptr, encryptInit(static_cast<KIV_ENC_TYPE>(t), d.data(), tag_)) << t;
    // A refused type must leave no memory behind on the tag.
    EXPECT_EQ(0, kivtest::tagUsed(tag_));
    // The default type is AES-128.
    ENCCB *def = encryptInit(KIV_ENC_DEFAULT, d.data(), tag_);
    ENCCB *aes = encryptInitAes128(d.data(), tag_);
    ASSERT_TRUE(def != nullptr && aes != nullptr);
    // Both contexts come from the same digest, so equal check values mean the same key and cipher.
    EXPECT_EQ(checkValue(KIV_ENC_AES128, aes), checkValue(KIV_ENC_AES128, def));
    EXPECT_EQ(16u, def->blocksize);
    encryptTermContext(def);
    encryptTermContext(aes);
    EXPECT_EQ(0, kivtest::tagUsed(tag_));
}

} // namespace enc_cipher_test
} // namespace

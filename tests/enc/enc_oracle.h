// enc_oracle.h - OpenSSL as the oracle of the encryption library's tests:
// AES blocks in ECB mode and the SHA-1 and SHA-256 digests, and the keys
// an object of each type must hold, computed from OpenSSL's digest of its
// secret. Test-only: no deliverable links OpenSSL.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "txenums.h"

namespace encoracle {

using Bytes = std::vector<uint8_t>;

inline Bytes fromHex(const std::string &h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return b;
}

inline Bytes digest(const EVP_MD *md, const void *data, size_t n) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EXPECT_EQ(1, EVP_Digest(data, n, out.data(), &len, md, nullptr));
    out.resize(len);
    return out;
}
inline Bytes sha1(const std::string &s) { return digest(EVP_sha1(), s.data(), s.size()); }
inline Bytes sha256(const std::string &s) { return digest(EVP_sha256(), s.data(), s.size()); }

// Whole 16-byte blocks of data enciphered (or deciphered) one by one with an
// AES key of 16, 24 or 32 bytes.
inline Bytes ecb(const Bytes &key, Bytes data, bool encrypt) {
    const EVP_CIPHER *c = key.size() == 16   ? EVP_aes_128_ecb()
                          : key.size() == 24 ? EVP_aes_192_ecb()
                                             : EVP_aes_256_ecb();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(1, EVP_CipherInit_ex(ctx, c, nullptr, key.data(), nullptr, encrypt ? 1 : 0));
    EXPECT_EQ(1, EVP_CIPHER_CTX_set_padding(ctx, 0));
    Bytes out(data.size() + 16);
    int n = 0, m = 0;
    EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &m));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// What an object of a type holds, from the digest of its secret: the AES
// key (empty for XOR) and the eight XOR-key bytes.
struct Keys {
    Bytes aes;
    Bytes xorKey;
};
inline Keys keysOf(KIV_ENC_TYPE type, const Bytes &d) {
    Keys k;
    auto pick = [&](std::initializer_list<int> at) {
        for (int i : at) k.xorKey.push_back(d.at(static_cast<size_t>(i)));
    };
    switch (type) {
        case KIV_ENC_XOR:
            pick({0, 1, 2, 3, 4, 5, 6, 7});
            break;
        case KIV_ENC_AES128:
            k.aes.assign(d.begin(), d.begin() + 16);
            pick({16, 17, 18, 19, 0, 4, 8, 12});
            break;
        case KIV_ENC_AES192:
            k.aes.assign(d.begin(), d.begin() + 24);
            pick({0, 4, 8, 12, 16, 20, 1, 5});
            break;
        default:
            k.aes.assign(d.begin(), d.begin() + 32);
            pick({0, 4, 8, 12, 16, 20, 24, 28});
            break;
    }
    return k;
}
// The digest an object of the type takes of its secret.
inline Bytes digestOf(KIV_ENC_TYPE type, const std::string &secret) {
    return type == KIV_ENC_AES192 || type == KIV_ENC_AES256 ? sha256(secret) : sha1(secret);
}

// n bytes, byte i XORed with key[(n - i) mod 8].
inline Bytes xorRule(const Bytes &key, Bytes b) {
    const size_t n = b.size();
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(b[i] ^ key[(n - i) % 8]);
    return b;
}

// What the object's encFcn must make of data: whole blocks by OpenSSL, the
// tail (or, for XOR, everything) by the XOR rule.
inline Bytes expectedCipher(KIV_ENC_TYPE type, const Bytes &d, const Bytes &data) {
    const Keys k = keysOf(type, d);
    if (k.aes.empty()) return xorRule(k.xorKey, data);
    const size_t whole = data.size() / 16 * 16;
    Bytes out = ecb(k.aes, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(whole)), true);
    const Bytes tail = xorRule(k.xorKey, Bytes(data.begin() + static_cast<std::ptrdiff_t>(whole), data.end()));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

inline Bytes randomBytes(std::mt19937 &rng, size_t n) {
    Bytes b(n);
    for (uint8_t &c : b) c = static_cast<uint8_t>(rng());
    return b;
}

} // namespace encoracle

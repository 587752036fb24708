// cipher_bench.cpp - the encryption library's ciphers and digests beside
// OpenSSL: AES-128 and AES-256 enciphering and deciphering item-sized
// buffers through an encryption object's own slots (as the engine calls
// them when it writes and reads stored items), and SHA-1 and SHA-256 of
// pass codes (as an object is made from one).
//
// The AES buffers are multiples of 16 bytes, so both sides run the same
// whole blocks one by one (OpenSSL in ECB mode without padding, its context
// set up once outside the timing); OpenSSL uses the processor's AES
// instructions where it has them, this library lookup tables. Pass codes are
// 6 to 40 bytes, digested 10,000 a pass. Each benchmark runs kRounds rounds
// of one pass per side in alternating order; the counters are the medians
// of each side's time per item and of the per-round ratio kiv/openssl
// (above 1 this library is slower).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "enc/cipher/enc_sha.h"
#include "enc/object/enc_object.h"

namespace {

constexpr int kRounds = 21;
// Bytes of items enciphered in one pass.
constexpr size_t kPassBytes = size_t{1} << 20;

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (uint8_t &c : b) c = static_cast<uint8_t>(rng());
    return b;
}

// args: key bits, item bytes, 1 to encipher (0 to decipher).
void BM_Aes(benchmark::State &state) {
    const int keyBits = static_cast<int>(state.range(0));
    const size_t size = static_cast<size_t>(state.range(1));
    const bool encrypt = state.range(2) != 0;
    const KIV_ENC_TYPE type = keyBits == 128 ? KIV_ENC_AES128 : KIV_ENC_AES256;
    KIV_ENCRYPT enc = nullptr;
    benchCheck(encryptCreate(type, "bench pass code", 15, &enc), "encryptCreate");
    const KIV_ENCRYPT_HEAD &h = enc->head;
    // The object's AES key is the digest's first bytes.
    const std::vector<uint8_t> key(h.digest, h.digest + keyBits / 8);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const EVP_CIPHER *cipher = keyBits == 128 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
    benchCheck(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1 ? sOKAY : eSYS_ERROR,
               "EVP_CipherInit_ex");
    benchCheck(EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 ? sOKAY : eSYS_ERROR, "set_padding");

    const size_t items = std::max<size_t>(1, kPassBytes / size);
    std::vector<uint8_t> kivBuf = randomBytes(size, 7), sslIn = kivBuf, sslOut(size + 16);
    // Both sides must compute the same thing.
    {
        std::vector<uint8_t> a = kivBuf;
        (encrypt ? h.encFcn : h.decFcn)(h.data, a.data(), static_cast<uint32_t>(size));
        int n = 0;
        benchCheck(EVP_CipherUpdate(ctx, sslOut.data(), &n, sslIn.data(), static_cast<int>(size)) == 1 ? sOKAY
                                                                                                       : eSYS_ERROR,
                   "EVP_CipherUpdate");
        benchCheck(std::equal(a.begin(), a.end(), sslOut.begin()) ? sOKAY : eSYS_ERROR, "kiv and OpenSSL differ");
    }
    std::vector<kivbench::Pass> p;
    p.push_back({"kiv", nullptr, [&](int) {
                     for (size_t i = 0; i < items; ++i)
                         (encrypt ? h.encFcn : h.decFcn)(h.data, kivBuf.data(), static_cast<uint32_t>(size));
                     benchmark::DoNotOptimize(kivBuf.data());
                 }});
    p.push_back({"openssl", nullptr, [&](int) {
                     for (size_t i = 0; i < items; ++i) {
                         int n = 0;
                         if (EVP_CipherUpdate(ctx, sslOut.data(), &n, sslIn.data(), static_cast<int>(size)) != 1)
                             state.SkipWithError("EVP_CipherUpdate failed");
                     }
                     benchmark::DoNotOptimize(sslOut.data());
                 }});
    kivbench::warmUp(p);
    kivbench::rounds(state, p, static_cast<double>(items), kRounds, "us/item", 1e6);
    state.SetBytesProcessed(state.iterations() * kRounds * static_cast<int64_t>(items * size));
    EVP_CIPHER_CTX_free(ctx);
    encryptDelete(enc);
}

// args: 1 for SHA-1, 256 for SHA-256.
void BM_PassCodeDigest(benchmark::State &state) {
    const bool sha1 = state.range(0) == 1;
    std::mt19937 rng(11);
    std::vector<std::string> codes(10000);
    for (std::string &c : codes) {
        c.resize(6 + rng() % 35);
        for (char &ch : c) ch = static_cast<char>('!' + rng() % 90);
    }
    EVP_MD *md = EVP_MD_fetch(nullptr, sha1 ? "SHA1" : "SHA256", nullptr);
    EVP_MD_CTX *mctx = EVP_MD_CTX_new();
    benchCheck(md != nullptr && mctx != nullptr ? sOKAY : eSYS_ERROR, "EVP_MD_fetch");
    uint8_t kivOut[32], sslOut[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Both sides must compute the same thing.
    (sha1 ? encryptSha : encryptSha256)(codes[0].data(), codes[0].size(), kivOut);
    benchCheck(EVP_Digest(codes[0].data(), codes[0].size(), sslOut, &len, md, nullptr) == 1 &&
                       std::equal(kivOut, kivOut + len, sslOut)
                   ? sOKAY
                   : eSYS_ERROR,
               "kiv and OpenSSL differ");
    std::vector<kivbench::Pass> p;
    p.push_back({"kiv", nullptr, [&](int) {
                     for (const std::string &c : codes) (sha1 ? encryptSha : encryptSha256)(c.data(), c.size(), kivOut);
                     benchmark::DoNotOptimize(kivOut);
                 }});
    p.push_back({"openssl", nullptr, [&](int) {
                     for (const std::string &c : codes) {
                         if (EVP_DigestInit_ex(mctx, md, nullptr) != 1 ||
                             EVP_DigestUpdate(mctx, c.data(), c.size()) != 1 ||
                             EVP_DigestFinal_ex(mctx, sslOut, &len) != 1)
                             state.SkipWithError("EVP digest failed");
                     }
                     benchmark::DoNotOptimize(sslOut);
                 }});
    kivbench::warmUp(p);
    kivbench::rounds(state, p, static_cast<double>(codes.size()), kRounds, "ns/code", 1e9);
    EVP_MD_CTX_free(mctx);
    EVP_MD_free(md);
}

void aesArgs(benchmark::internal::Benchmark *b) {
    for (int64_t bits : {128, 256})
        for (int64_t size : {160, 1024, 4096, 65536})
            for (int64_t enc : {1, 0}) b->Args({bits, size, enc});
    b->ArgNames({"bits", "size", "encrypt"});
}

BENCHMARK(BM_Aes)->Apply(aesArgs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassCodeDigest)->Arg(1)->Arg(256)->ArgName("sha")->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

KIV_BENCH_MAIN()

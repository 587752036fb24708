// enc_api_test.cpp - the exported calls: the type and secret each pass code
// gives, type none, the refusals, the older entry points, and the links
// between an object and a file server, whichever of them is freed first.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../enc_oracle.h"
#include "base/errors/legacy_errors.h"
#include "enc/api/enc_api.h"
#include "enc/object/enc_object.h"
#include "fault_loop.h"
#include "kivenc.h"
#include "kivtest.h"
#include "kivtfs.h"
#include "tx/handle/tfs_handle.h"

namespace {
namespace enc_api_test {

using encoracle::Bytes;

Bytes digestHeld(KIV_ENCRYPT_C e) { return Bytes(e->head.digest, e->head.digest + e->head.digestSize); }
Bytes checkValueOf(KIV_ENCRYPT_C e) {
    Bytes c(16);
    EXPECT_EQ(1, e->head.setFcn(e->head.data, c.data()));
    return c;
}

TEST(EncApi, PassCodesNameTheirTypeAndDigestOnlyTheSecret) {
    struct Case {
        const char *passcode;
        KIV_ENC_TYPE type;
        const char *secret; // what the digest is taken of
    };
    const Case cases[] = {
        {"AES256:secret", KIV_ENC_AES256, "secret"},
        {"aes256:secret", KIV_ENC_AES256, "secret"},
        {"AES192:secret", KIV_ENC_AES192, "secret"},
        {"Aes128:secret", KIV_ENC_AES128, "secret"},
        {"xor:secret", KIV_ENC_XOR, "secret"},
        {"secret", KIV_ENC_AES128, "secret"},
        // Look like a prefix and are none: the whole text is the secret.
        {"AES2566:x", KIV_ENC_AES128, "AES2566:x"},
        {"AES256", KIV_ENC_AES128, "AES256"},
        {"XOR;x", KIV_ENC_AES128, "XOR;x"},
        // The prefix alone: an empty secret of that type.
        {"AES256:", KIV_ENC_AES256, ""},
        {"", KIV_ENC_AES128, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.passcode);
        KIV_ENCRYPT e = nullptr;
        ASSERT_EQ(sOKAY, kiv_allocEncrypt(c.passcode, &e));
        KIV_ENC_TYPE t = KIV_ENC_DEFAULT;
        EXPECT_EQ(sOKAY, kiv_encryptGetType(e, &t));
        EXPECT_EQ(c.type, t);
        EXPECT_EQ(KIV_ENC_MAGIC, e->magic);
        EXPECT_EQ(encoracle::digestOf(c.type, c.secret), digestHeld(e));
        EXPECT_EQ(sOKAY, kiv_encryptFree(e));
    }
}

TEST(EncApi, APrefixInLowerCaseMakesTheSameKeyAsInUpperCase) {
    KIV_ENCRYPT upper = nullptr, lower = nullptr, other = nullptr;
    ASSERT_EQ(sOKAY, kiv_allocEncrypt("AES256:secret", &upper));
    ASSERT_EQ(sOKAY, kiv_allocEncrypt("aes256:secret", &lower));
    ASSERT_EQ(sOKAY, kiv_allocEncrypt("AES256:other", &other));
    EXPECT_EQ(checkValueOf(upper), checkValueOf(lower));
    EXPECT_EQ(1, lower->head.chkFcn(lower->head.data, checkValueOf(upper).data()));
    EXPECT_EQ(0, other->head.chkFcn(other->head.data, checkValueOf(upper).data()));
    for (KIV_ENCRYPT e : {upper, lower, other}) EXPECT_EQ(sOKAY, kiv_encryptFree(e));
}

TEST(EncApi, ANullPassCodeMakesAnObjectOfTypeNone) {
    KIV_ENCRYPT e = nullptr;
    ASSERT_EQ(sOKAY, kiv_allocEncrypt(nullptr, &e));
    KIV_ENC_TYPE t = KIV_ENC_DEFAULT;
    EXPECT_EQ(sOKAY, kiv_encryptGetType(e, &t));
    EXPECT_EQ(KIV_ENC_NONE, t);
    EXPECT_EQ(0u, e->magic);
    EXPECT_EQ(nullptr, e->head.data);
    EXPECT_EQ(0u, e->head.digestSize);
    EXPECT_EQ(sOKAY, kiv_encryptFree(e));
}

TEST(EncApi, RefusalsAndConstants) {
    KIV_ENCRYPT e = nullptr;
    KIV_ENC_TYPE t = KIV_ENC_NONE;
    EXPECT_EQ(eINVNULLARG, kiv_allocEncrypt("x", nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_encryptFree(nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_encryptGetType(nullptr, &t));
    ASSERT_EQ(sOKAY, kiv_allocEncrypt("x", &e));
    EXPECT_EQ(eINVNULLARG, kiv_encryptGetType(e, nullptr));
    EXPECT_EQ(sOKAY, kiv_encryptFree(e));
    EXPECT_EQ(eINVNULLARG, kiv_tfsAllocEncrypt(nullptr, "x", &e));
    KIV_TFS_S notAServer{};
    EXPECT_EQ(eINVTFSID, kiv_tfsAllocEncrypt(&notAServer, "x", &e));
    EXPECT_STREQ("AES128", kiv_encryptGetDefaultTypeText());
}

TEST(EncApi, OlderEntryPoints) {
    KIV_ENCRYPT e = nullptr;
    ASSERT_EQ(0, d_encCreate("XOR:k", &e));
    KIV_ENC_TYPE t = KIV_ENC_NONE;
    EXPECT_EQ(sOKAY, kiv_encryptGetType(e, &t));
    EXPECT_EQ(KIV_ENC_XOR, t);
    EXPECT_EQ(0, d_encDelete(e));

    // The given type wins; the prefix is dropped from the secret.
    ASSERT_EQ(0, d_encCreateEx(KIV_ENC_AES256, "XOR:k", &e));
    EXPECT_EQ(sOKAY, kiv_encryptGetType(e, &t));
    EXPECT_EQ(KIV_ENC_AES256, t);
    EXPECT_EQ(encoracle::sha256("k"), digestHeld(e));
    EXPECT_EQ(0, d_encDelete(e));
    // A default request is never reported as such.
    ASSERT_EQ(0, d_encCreateEx(KIV_ENC_DEFAULT, "k", &e));
    EXPECT_EQ(sOKAY, kiv_encryptGetType(e, &t));
    EXPECT_EQ(KIV_ENC_AES128, t);
    EXPECT_EQ(encoracle::sha1("k"), digestHeld(e));
    EXPECT_EQ(0, d_encDelete(e));

    const int32_t nullArg = b_errorToLegacy(eINVNULLARG);
    EXPECT_LT(nullArg, 0);
    EXPECT_EQ(nullArg, d_encCreateEx(KIV_ENC_AES128, nullptr, &e));
    EXPECT_EQ(nullArg, d_encCreateEx(KIV_ENC_AES128, "k", nullptr));
    EXPECT_EQ(nullArg, d_encDelete(nullptr));
    EXPECT_EQ(b_errorToLegacy(eNOTIMPLEMENTED), d_encCreateEx(static_cast<KIV_ENC_TYPE>(6), "k", &e));

    const char *pc = nullptr;
    EXPECT_EQ(-55, d_encGetDefaultPasscode(&pc));
    EXPECT_EQ(-55, d_encSetDefaultPasscode("x"));
    EXPECT_EQ(-55, d_encSetDefaultFcn(nullptr));
    EXPECT_EQ(-55, d_encGetDefaultContext(&e));
    EXPECT_EQ(KIV_FALSE, d_encHasCustomDefault());
}

// A file server in a temporary document root, and an object made on it.
class EncOnServer : public kivtest::TempDirTest {
  protected:
    void SetUp() override {
        const std::string opts = "tfstype=embed;docroot='" + tmp_.path() + "'";
        ASSERT_EQ(sOKAY, kiv_kivAllocTFS(opts.c_str(), &tfs_));
    }
    void TearDown() override {
        if (tfs_ != nullptr) {
            EXPECT_EQ(sOKAY, kiv_tfsFree(tfs_));
        }
    }
    uint32_t serverRecords() const { return b_llGetNodeCount(tfs_->encList); }
    KIV_TFS tfs_ = nullptr;
};

TEST_F(EncOnServer, AnObjectMadeOnTheServerIsListedOnBothSides) {
    KIV_ENCRYPT a = nullptr, b = nullptr;
    EXPECT_EQ(eINVNULLARG, kiv_tfsAllocEncrypt(tfs_, "AES256:secret", nullptr));
    EXPECT_EQ(0u, serverRecords());
    ASSERT_EQ(sOKAY, kiv_tfsAllocEncrypt(tfs_, "AES256:secret", &a));
    ASSERT_EQ(sOKAY, kiv_tfsAllocEncrypt(tfs_, "XOR:second", &b));
    EXPECT_EQ(KIV_TRUE, tfs_->encInitialized);
    ASSERT_EQ(2u, serverRecords());
    // Newest first on the server's list.
    const auto *head = static_cast<const DB_ENC_OBJ_S *>(b_llGetHead(tfs_->encList));
    EXPECT_EQ(b, head->enc);
    EXPECT_EQ(static_cast<void *>(tfs_), head->obj);
    EXPECT_EQ(1u, encryptUserCount(a));
    EXPECT_EQ(1u, encryptUserCount(b));
    KIV_ENCRYPT got = nullptr;
    EXPECT_EQ(sOKAY, kiv_tfsGetEncrypt(tfs_, &got));
    EXPECT_TRUE(got == a || got == b);
    EXPECT_EQ(sOKAY, kiv_encryptFree(b));
    EXPECT_EQ(1u, serverRecords());
    EXPECT_EQ(sOKAY, kiv_encryptFree(a));
    EXPECT_EQ(0u, serverRecords());
}

// Freeing the server first takes the records off the objects; the objects
// then free with nothing to call back (a stale record would be read after
// the server's memory went, which AddressSanitizer reports).
TEST_F(EncOnServer, FreeingTheServerFirstLeavesTheObjectsWithoutRecords) {
    KIV_ENCRYPT a = nullptr, b = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocEncrypt(tfs_, "AES256:secret", &a));
    ASSERT_EQ(sOKAY, kiv_tfsAllocEncrypt(tfs_, nullptr, &b));
    ASSERT_EQ(sOKAY, kiv_tfsFree(tfs_));
    tfs_ = nullptr;
    EXPECT_EQ(0u, encryptUserCount(a));
    EXPECT_EQ(0u, encryptUserCount(b));
    // The objects still work: their memory outlives the server's.
    Bytes c(16);
    EXPECT_EQ(1, a->head.setFcn(a->head.data, c.data()));
    EXPECT_EQ(sOKAY, kiv_encryptFree(a));
    EXPECT_EQ(sOKAY, kiv_encryptFree(b));
}

// Making an object on a server under failing allocations: a code comes back,
// the server lists nothing new and no tag is left; the retry makes it.
TEST_F(EncOnServer, MakingAnObjectOnTheServerUnderFailingAllocations) {
    // The server has its context already, so each attempt makes the object
    // and its records alone.
    KIV_ENCRYPT first = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocEncrypt(tfs_, "first", &first));
    kivtest::FaultCase c;
    c.name = "kiv_tfsAllocEncrypt";
    c.make = [this](PSP_UNWIND_TARGET *) {
        auto made = std::make_shared<KIV_ENCRYPT>(nullptr);
        auto keep = std::shared_ptr<void>(nullptr, [made](void *) {
            if (*made != nullptr) {
                EXPECT_EQ(sOKAY, kiv_encryptFree(*made));
            }
        });
        return kivtest::FaultSubject{[this, made] {
                                         KIV_ENCRYPT e = nullptr;
                                         const KIV_RETCODE rc = kiv_tfsAllocEncrypt(tfs_, "AES256:fault", &e);
                                         if (rc == sOKAY) *made = e;
                                         return rc;
                                     },
                                     [this, made] {
                                         std::string d = std::to_string(serverRecords()) + " records";
                                         if (*made != nullptr)
                                             d += ", made with " + std::to_string(encryptUserCount(*made)) + " user";
                                         return d;
                                     },
                                     {tfs_->tag},
                                     keep};
    };
    kivtest::runFaultLoop(c);
    EXPECT_EQ(sOKAY, kiv_encryptFree(first));
    EXPECT_EQ(0u, serverRecords());
}

} // namespace enc_api_test
} // namespace

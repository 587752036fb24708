// The server's own encryption context: made by the first encryption object
// that reaches the server, kept when others come, used for the databases'
// contexts, and deleted at shut-down after them.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_cipher.h"
#include "tfs/embed/db_rec.h"
#include "tx/dispatch/tx_dispatch.h"
#include "server_fixture.h"
#include "tfs/embed/txt_ops.h"

namespace {

using kivtest::TfsServer;

// What the test objects saw, shared by their callbacks.
struct Seen {
    int made = 0;
    KIV_ENC_TYPE type = KIV_ENC_NONE;
    size_t keyLength = 0;
    KIV_RETCODE answer = sOKAY; // what the next creation answers
    std::vector<KIV_ENCRYPT> deleted;
};
Seen seen;
std::mutex seenMutex; // deletions come from the threads that close

void countedDelete(KIV_ENCRYPT enc) {
    {
        const std::lock_guard<std::mutex> lock(seenMutex);
        seen.deleted.push_back(enc);
    }
    delete enc;
}

// Databases' contexts from a digest, deleted through the server's context.
KIV_RETCODE fromDigest(KIV_ENC_TYPE type, const uint8_t *digest, uint32_t size, KIV_ENCRYPT *out) {
    KIV_TRY(testcipher::createFromDigest(type, digest, size, out));
    (*out)->head.delFcn = countedDelete;
    return sOKAY;
}

// The encryption object handed to the server: its creFcn makes the
// server's context from a pass phrase.
KIV_RETCODE makeServerContext(KIV_ENC_TYPE type, const void *, size_t keyLength, KIV_ENCRYPT *out) {
    if (seen.answer != sOKAY) return seen.answer;
    ++seen.made;
    seen.type = type;
    seen.keyLength = keyLength;
    auto *ctx = new KIV_ENCRYPT_S{};
    testcipher::makeMaker(*ctx);
    ctx->head.creDigFcn = fromDigest;
    ctx->head.delFcn = countedDelete;
    *out = ctx;
    return sOKAY;
}

class ServerEncryption : public TfsServer {
  protected:
    void SetUp() override {
        TfsServer::SetUp();
        seen = Seen{};
        object_.head.creFcn = makeServerContext;
        ASSERT_EQ(sOKAY, start());
    }
    KIV_ENCRYPT_C current() {
        KIV_ENCRYPT_C enc = nullptr;
        EXPECT_EQ(sOKAY, txt_encryptGet(handle(), &enc));
        return enc;
    }
    KIV_ENCRYPT_S object_{};
};

TEST_F(ServerEncryption, FirstObjectMakesTheContextAndLaterOnesKeepIt) {
    const TX_USER u = login("enc");
    EXPECT_EQ(nullptr, current());
    ASSERT_EQ(sOKAY, txt_encryptInitialize(u, &object_));
    EXPECT_EQ(1, seen.made);
    EXPECT_EQ(KIV_ENC_DEFAULT, seen.type);
    EXPECT_EQ(6u, seen.keyLength);
    const KIV_ENCRYPT_C first = current();
    ASSERT_NE(nullptr, first);
    // Through the operation table too.
    KIV_ENCRYPT_C viaTable = nullptr;
    EXPECT_EQ(sOKAY, tx_tfsEncryptionGet(handle(), &viaTable));
    EXPECT_EQ(first, viaTable);

    // A second object, and another login's: the first context stays.
    KIV_ENCRYPT_S other{};
    other.head.creFcn = makeServerContext;
    EXPECT_EQ(sOKAY, txt_encryptInitialize(u, &other));
    EXPECT_EQ(sOKAY, txt_encryptInitialize(login("enc2"), &other));
    EXPECT_EQ(sOKAY, txt_encryptInitialize(u, nullptr));
    EXPECT_EQ(1, seen.made);
    EXPECT_EQ(first, current());
    EXPECT_TRUE(seen.deleted.empty());
}

TEST_F(ServerEncryption, RefusalsLeaveNoContext) {
    const TX_USER u = login("enc");
    EXPECT_EQ(eINVNULLARG, txt_encryptInitialize(u, nullptr));
    KIV_ENCRYPT_S noMaker{};
    EXPECT_EQ(eINVARG, txt_encryptInitialize(u, &noMaker));
    seen.answer = eNOMEMORY;
    EXPECT_EQ(eNOMEMORY, txt_encryptInitialize(u, &object_));
    EXPECT_EQ(nullptr, current());
    // The next object gets through.
    seen.answer = sOKAY;
    EXPECT_EQ(sOKAY, txt_encryptInitialize(u, &object_));
    EXPECT_NE(nullptr, current());

    // Handles.
    EXPECT_EQ(eTFS_INVUSERID, txt_encryptInitialize(0, &object_));
    EXPECT_EQ(eTFS_INVUSERID, txt_encryptInitialize(reinterpret_cast<TX_USER>(&object_), &object_));
    KIV_ENCRYPT_C enc = nullptr;
    EXPECT_EQ(eTFS_INVHANDLE, txt_encryptGet(nullptr, &enc));
    EXPECT_EQ(sOKAY, txt_encryptGet(handle(), nullptr)); // nowhere to put it: nothing to do
    const PSP_SEM sem = server_->global_sem;
    server_->global_sem = PSP_SEM_INVALID;
    EXPECT_EQ(eTFS_NOTINITIALIZED, txt_encryptGet(handle(), &enc));
    EXPECT_EQ(eTFS_NOTINITIALIZED, txt_encryptInitialize(u, &object_));
    server_->global_sem = sem;
}

// The context makes an encrypted database's context; at shut-down, with
// the database still open, that one is deleted through it and the server's
// own goes last (the sanitizer sees a leak or a double free otherwise).
TEST_F(ServerEncryption, ShutdownDeletesTheContextAfterTheDatabases) {
    const TX_USER u = login("enc");
    ASSERT_EQ(sOKAY, txt_encryptInitialize(u, &object_));
    const KIV_ENCRYPT_C ctx = current();
    const uint8_t digest[20] = {0x5A, 1, 2, 3};
    TX_DB db = 0;
    ASSERT_EQ(sOKAY, txt_dbOpen(u, "secret", static_cast<KIV_OPEN_MODE>(KIV_OPEN_SHARED | DB_OPEN_MODE_CREATE),
                                "storage=inmemory_volatile", KIV_ENC_XOR, sizeof digest, digest, &db));
    EXPECT_TRUE(seen.deleted.empty());
    ASSERT_EQ(sOKAY, tfst_term(server_));
    server_ = nullptr;
    ASSERT_EQ(2u, seen.deleted.size());
    EXPECT_NE(ctx, seen.deleted[0]);
    EXPECT_EQ(ctx, seen.deleted[1]);
}

// Encrypted opens of other users race the making of the context: each is
// refused (eTFS_ENCNOTINIT) until it is made, then gets a database context
// made by it, which its close deletes.
TEST_F(ServerEncryption, ContextMadeWhileOthersOpenEncrypted) {
    constexpr int kOpeners = 3;
    std::atomic<int> encrypted{0};
    std::vector<std::thread> openers;
    for (int t = 0; t < kOpeners; ++t) {
        openers.emplace_back([&, t] {
            TX_USER u = 0;
            ASSERT_EQ(sOKAY, txt_login(handle(), nullptr, ("opener" + std::to_string(t)).c_str(), &u, nullptr));
            const std::string name = "secret" + std::to_string(t);
            const uint8_t digest[20] = {static_cast<uint8_t>(0x40 + t)};
            const auto mode = static_cast<KIV_OPEN_MODE>(KIV_OPEN_SHARED | DB_OPEN_MODE_CREATE);
            for (int opened = 0; opened < 20;) {
                TX_DB db = 0;
                const KIV_RETCODE rc = txt_dbOpen(u, name.c_str(), mode, "storage=inmemory_volatile", KIV_ENC_XOR,
                                                  sizeof digest, digest, &db);
                if (rc == eTFS_ENCNOTINIT) continue;
                ASSERT_EQ(sOKAY, rc);
                ++opened;
                ++encrypted;
                ASSERT_EQ(sOKAY, txt_dbClose(u, db, KIV_ENC_NONE, 0, nullptr));
            }
            EXPECT_EQ(sOKAY, txt_logout(u));
        });
    }
    psp_sleep(5);
    EXPECT_EQ(sOKAY, txt_encryptInitialize(login("enc"), &object_));
    for (std::thread &t : openers) t.join();
    EXPECT_EQ(kOpeners * 20, encrypted.load());
    const std::lock_guard<std::mutex> lock(seenMutex);
    EXPECT_EQ(static_cast<size_t>(kOpeners * 20), seen.deleted.size()) << "each database's context deleted";
}

} // namespace

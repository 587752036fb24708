// db_fixture.h - an embedded file server on a fresh document root for the
// database tests, with its own encryption context (the test cipher's
// maker), logins made on demand, and calls run in a thread of their own so
// that each user is a thread with its own login.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_cipher.h"
#include "../server/server_fixture.h"
#include "tfs/embed/db_rec.h"
#include "tfs/embed/txt_ops.h"
#include "tx/handle/tfs_registry.h"

namespace kivtest {

class DbServer : public TfsServer {
  protected:
    void SetUp() override {
        TfsServer::SetUp();
        ASSERT_EQ(sOKAY, start());
        testcipher::makeMaker(maker_);
        server_->encCtx = &maker_;
    }
    void TearDown() override {
        if (server_ != nullptr) {
            for (TX_USER u : users_) (void)txt_logout(u); // closes what a test left open
            EXPECT_EQ(nullptr, server_->dbs) << "a record outlived every login";
            server_->encCtx = nullptr;
        }
        TfsServer::TearDown();
    }

    // A new login, logged out at the end of the test.
    TX_USER user() {
        const TX_USER u = login(nullptr);
        users_.push_back(u);
        return u;
    }

    // Runs fn in a thread of its own (a user of the server) and waits.
    template <class F>
    static auto inThread(F fn) {
        decltype(fn()) result{};
        std::thread t([&] { result = fn(); });
        t.join();
        return result;
    }

    // Opens name for u (created when missing unless create is false); key
    // 0 means no pass code, else a digest whose first byte is the key.
    KIV_RETCODE open(TX_USER u, const char *name, TX_DB *db, const char *opts = "", uint8_t key = 0,
                     KIV_OPEN_MODE mode = KIV_OPEN_SHARED, bool create = true) {
        const uint8_t digest[20] = {key, 1, 2, 3};
        const auto m = static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(mode) | (create ? DB_OPEN_MODE_CREATE : 0u));
        return inThread([&] {
            return txt_dbOpen(u, name, m, opts, key != 0 ? KIV_ENC_XOR : KIV_ENC_NONE, key != 0 ? 20u : 0u,
                              key != 0 ? digest : nullptr, db);
        });
    }
    KIV_RETCODE close(TX_USER u, TX_DB db) {
        return inThread([&] { return txt_dbClose(u, db, KIV_ENC_NONE, 0, nullptr); });
    }

    static DB_REC *recordOf(TX_DB db) { return static_cast<USER_DB_XSEC *>(tfs_handleRecord(db))->db; }
    // The server's records as "name:count" lines, newest first.
    std::string records() const {
        std::string s;
        for (DB_REC *r = server_->dbs; r != nullptr; r = r->next)
            s += std::string(r->name) + ":" + std::to_string(r->count) + "\n";
        return s;
    }
    // One option's value as this user sees it.
    std::string option(TX_USER u, TX_DB db, const char *key) {
        char buf[128] = {};
        size_t out = 0;
        EXPECT_EQ(sOKAY, txt_dbGetOption(u, db, key, buf, sizeof buf, &out)) << key;
        return buf;
    }
    std::string path(const std::string &rel) const { return tmp_.path() + "/" + rel; }

    KIV_ENCRYPT_S maker_{};
    std::vector<TX_USER> users_;
};

} // namespace kivtest

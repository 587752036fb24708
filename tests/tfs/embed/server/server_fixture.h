// server_fixture.h - an embedded file server on a fresh document root for
// the server tests, started with the default configuration and the root
// given as the option "docroot", or set up to listen on TCP at a free port
// of 127.0.0.1; reading items through the dispatch.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../../transport/net_fixture.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "tfs/embed/tfs_server.h"
#include "tx/dispatch/tx_dispatch.h"

namespace kivtest {

class TfsServer : public TempDirTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(sOKAY, psp_init());
        b_optionInitializeTFS(&config_);
        config_.docroot = root();
    }
    void TearDown() override {
        if (server_ != nullptr) {
            EXPECT_EQ(sOKAY, tfst_term(server_));
        }
        psp_term();
    }
    char *root() { return const_cast<char *>(tmp_.path().c_str()); }
    KIV_RETCODE start(KIV_BOOL_T noFcns = KIV_FALSE) { return tfst_init(&config_, noFcns, &server_); }
    KIV_TFS handle() const { return &server_->db_tfs; }
    TX_USER login(const char *id) {
        TX_USER u = 0;
        EXPECT_EQ(sOKAY, txt_login(handle(), nullptr, id, &u, nullptr)) << (id ? id : "(anonymous)");
        return u;
    }
    std::string idOf(TX_USER u) {
        char buf[64] = {};
        EXPECT_EQ(sOKAY, txt_getDbUserId(u, buf, sizeof buf, nullptr));
        return buf;
    }

    KIV_TFS_CONFIGURATION config_{};
    DB_TFST *server_ = nullptr;
};

// A server set up to listen on TCP only, at a port no one holds (port_);
// the test starts it and its listener.
class TcpTfsServer : public TfsServer {
  protected:
    void SetUp() override {
        TfsServer::SetUp();
        port_ = freePort();
        portText_ = std::to_string(port_);
        config_.name = portText_.data();
        config_.transportBitmap = TX_TCP_INT;
    }
    uint16_t port_ = 0;
    std::string portText_;
};

// Reads the slots of drawer d as user u on db through the dispatch, in calls
// of at most KIV_ITEMS_MAX items, at a version (0: the latest); gives each
// slot, its state and its bytes to seen(slot, state, bytes).
template <class Fn>
void readThrough(TX_USER u, TX_DB db, KIV_DRAWER d, const std::vector<KIV_SLOT> &slots, TXID version, Fn seen) {
    Tag tag;
    for (size_t at = 0; at < slots.size(); at += KIV_ITEMS_MAX) {
        const size_t n = std::min<size_t>(KIV_ITEMS_MAX, slots.size() - at);
        KIV_ITEMS items{};
        items.drawerId = d;
        items.count = static_cast<uint32_t>(n);
        std::vector<KIV_BUFFER> bufs(n);
        for (size_t k = 0; k < n; ++k) {
            b_buffInit(&bufs[k], tag);
            items.items[k].drawerId = d;
            items.items[k].slot = slots[at + k];
            items.items[k].version = version;
            items.items[k].buffer = &bufs[k];
        }
        EXPECT_EQ(sOKAY, tx_dbReadItems(u, db, &items));
        for (size_t k = 0; k < n; ++k) {
            seen(slots[at + k], items.items[k].state,
                 std::string(bufs[k].data.str == nullptr ? "" : bufs[k].data.str, bufs[k].len));
            b_buffTerm(&bufs[k]);
        }
    }
}

} // namespace kivtest

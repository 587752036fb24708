// shm_fixture.h - the shared-memory transport's tests run in a temporary
// directory of their own: KIV_TMPDIR points there (for helper processes
// too) and the transport looks it up again.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "../net_fixture.h"
#include "peer_process.h"
#include "kivtest.h"
#include "transport/shm/shm_internal.h"
#include "transport/conn/transport.h"

namespace kivtest {

inline TX_CONN_INFO shmAddress(const char *name) {
    TX_CONN_INFO a{};
    a.connType = TX_SHM_INT;
    a.info.shm.name = name;
    return a;
}

// Points KIV_TMPDIR, and the directory the transport keeps from it, at dir
// while it lives; then puts back the value there was before and makes the
// transport look it up again, so that no later test of the process finds
// the transport's directory gone with this one.
class ShmTmpDirScope {
  public:
    explicit ShmTmpDirScope(const std::string &dir) {
        if (const char *was = std::getenv("KIV_TMPDIR")) old_ = was;
        hadOld_ = std::getenv("KIV_TMPDIR") != nullptr;
        EXPECT_EQ(::setenv("KIV_TMPDIR", dir.c_str(), 1), 0);
        EXPECT_EQ(kiv::shm::refreshTmpDir(), sOKAY);
    }
    ~ShmTmpDirScope() {
        if (hadOld_)
            (void)::setenv("KIV_TMPDIR", old_.c_str(), 1);
        else
            (void)::unsetenv("KIV_TMPDIR");
        EXPECT_EQ(kiv::shm::refreshTmpDir(), sOKAY);
    }
    ShmTmpDirScope(const ShmTmpDirScope &) = delete;
    ShmTmpDirScope &operator=(const ShmTmpDirScope &) = delete;

  private:
    std::string old_;
    bool hadOld_ = false;
};

class ShmDirTest : public TempDirTest {
  protected:
    void SetUp() override { tmpDir_.emplace(tmp_.path()); }
    void TearDown() override { tmpDir_.reset(); }

    // The names in the directory now.
    std::set<std::string> files() const {
        std::set<std::string> out;
        DIR *d = ::opendir(tmp_.path().c_str());
        if (d == nullptr) return out;
        while (const dirent *e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") out.insert(n);
        }
        ::closedir(d);
        return out;
    }
    // Waits (bounded) until the directory holds exactly `want`.
    bool filesBecome(const std::set<std::string> &want) const {
        for (int i = 0; i < 500; ++i) {
            if (files() == want) return true;
            psp_sleep(10);
        }
        return files() == want;
    }

    std::optional<ShmTmpDirScope> tmpDir_;
};

// A shared-memory listener of the library, stopped and freed with the
// object.
struct ShmListener {
    TX_LIST list = nullptr;
    KIV_RETCODE rc;
    explicit ShmListener(const char *name) {
        const TX_CONN_INFO a = shmAddress(name);
        rc = tl_listen(&a, &list);
    }
    ~ShmListener() { stop(); }
    void stop() {
        if (list == nullptr) return;
        tl_stoplisten(list);
        tl_freelisten(list);
        PSP_FREE_MEM(list, PSP_TAG_GLOBAL);
        list = nullptr;
    }
    // The next client, waiting at most about ten seconds.
    TX_CONN accept() const {
        TX_CONN c = nullptr;
        for (int i = 0; i < 1000; ++i) {
            const KIV_RETCODE r = tl_accept(list, &c);
            if (r == sOKAY) return c;
            if (r != sTIMEOUT) break;
        }
        ADD_FAILURE() << "no client came";
        return nullptr;
    }
};

inline KIV_RETCODE shmConnect(const char *name, TX_CONN *c) {
    AddressList addrs{shmAddress(name)};
    return tl_connect(&addrs.ctx, c);
}

} // namespace kivtest

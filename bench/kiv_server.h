// kiv_server.h - an embedded file server on a scratch document root for the
// benchmarks that go through the public calls, its handle made as an
// application's allocation makes one: two references on platform support,
// the server's own (its free ends it) and the allocation's (kiv_tfsFree
// drops it).
#ifndef KIV_BENCH_KIV_SERVER_H
#define KIV_BENCH_KIV_SERVER_H

#include <cstdint>
#include <string>

#include "bench_check.h"
#include "bench_scratch.h"
#include "kivtfs.h"
#include "base/options/tfs_config.h"
#include "tfs/embed/tfs_server.h"

namespace kivbench {

class KivServer {
  public:
    KivServer() {
        benchCheck(psp_init(), "psp_init");
        benchCheck(psp_init(), "psp_init");
        KIV_TFS_CONFIGURATION config;
        b_optionInitializeTFS(&config);
        root_ = dir_.path();
        config.docroot = root_.data();
        DB_TFST *server = nullptr;
        benchCheck(tfst_init(&config, KIV_FALSE, &server), "tfst_init");
        tfs_ = &server->db_tfs;
    }
    ~KivServer() { benchCheck(kiv_tfsFree(tfs_), "kiv_tfsFree"); }
    KivServer(const KivServer &) = delete;
    KivServer &operator=(const KivServer &) = delete;
    KIV_TFS tfs() const { return tfs_; }
    // A database name not used before in this run.
    std::string newName() { return std::string("r").append(std::to_string(++names_)); }

  private:
    ScratchDir dir_;
    std::string root_;
    KIV_TFS tfs_ = nullptr;
    uint64_t names_ = 0;
};

} // namespace kivbench

#endif /* KIV_BENCH_KIV_SERVER_H */

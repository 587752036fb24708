// tfs_peer.cpp - the second process of the embedded-server tests. It starts
// an embedded file server on a document root and reports the result on
// standard output, then holds the server until it is killed or a minute has
// passed, so a failed test leaves nothing running.
//
//   tfs_peer ROOT      "INIT <code>", then hold while the start succeeded
#include <unistd.h>

#include <string>

#include "psp.h"
#include "tfs_server.h"

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    if (psp_init() != sOKAY) return 3;
    KIV_TFS_CONFIGURATION config;
    b_optionInitializeTFS(&config);
    config.docroot = argv[1];
    DB_TFST *server = nullptr;
    const KIV_RETCODE rc = tfst_init(&config, KIV_FALSE, &server);
    const std::string line = "INIT " + std::to_string(rc) + "\n";
    (void)!::write(1, line.data(), line.size());
    if (rc == sOKAY) {
        for (int i = 0; i < 600; ++i) ::usleep(100000);
        (void)tfst_term(server);
    }
    psp_term();
    return 0;
}

// served_tfs.h - the embedded file server that the request servers' fuzz
// targets serve their inputs with: one per process, on a scratch document
// root that is removed at exit.
#pragma once

#include <string>

#include "fuzz_files.h"
#include "psp/psp.h"
#include "tfs/embed/tfs_server.h"

namespace kivfuzz {

// Starts the server on the scratch directory named scratchName; *root keeps
// the directory's path, which the server's configuration points into, for
// as long as the server lives.
inline DB_TFST *startServedTfs(const char *scratchName, std::string *root) {
    check(psp_init() == sOKAY);
    *root = scratchDir(scratchName);
    KIV_TFS_CONFIGURATION config{};
    b_optionInitializeTFS(&config);
    config.docroot = root->data();
    DB_TFST *server = nullptr;
    check(tfst_init(&config, KIV_FALSE, &server) == sOKAY);
    return server;
}

} // namespace kivfuzz

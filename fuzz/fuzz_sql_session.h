// fuzz_sql_session.h - what the fuzz targets of the SQL engine share: one
// statement of a connection to an embedded file server over a scratch
// document root, made on the first input and kept for the run, and the
// bytes its parse tag holds.
#pragma once

#include <string>

#include "base/options/tfs_config.h"
#include "fuzz_files.h"
#include "kivsql.h"
#include "psp/psp.h"
#include "sql/sql_parse.h"
#include "sql/zsqlsys.h"
#include "tfs/embed/tfs_server.h"

namespace kivfuzz {

struct SqlSession {
    std::string root;
    DB_TFST *server = nullptr;
    KIV_SQL hdbc = nullptr;
    KIV_STMT hstmt = nullptr;

    explicit SqlSession(const char *scratchName) {
        check(psp_init() == sOKAY);
        root = scratchDir(scratchName);
        KIV_TFS_CONFIGURATION config{};
        b_optionInitializeTFS(&config);
        config.docroot = root.data();
        check(tfst_init(&config, KIV_FALSE, &server) == sOKAY);
        check(kiv_tfsAllocSql(&server->db_tfs, &hdbc) == sOKAY);
        check(kiv_sqlAllocStmt(hdbc, &hstmt) == sOKAY);
    }
    ~SqlSession() {
        (void)kiv_sqlFree(hdbc);
        (void)tfst_term(server);
    }
    SqlSession(const SqlSession &) = delete;
    SqlSession &operator=(const SqlSession &) = delete;
};

// Bytes in use in a statement's parse tag.
inline uint64_t parseBytes(KIV_STMT hstmt) {
    PSP_TAG_MEM_INFO mi{};
    check(psp_getTagMemInfo(hstmt->psp->parsetag, &mi) == sOKAY);
    return mi.used.current;
}

} // namespace kivfuzz

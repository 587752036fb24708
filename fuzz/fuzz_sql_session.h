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
#include "sql/packet/stmt_packet.h"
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

// Prepares the bytes as statement text on the session's statement and
// checks what any text must leave: a packet that validates and gives its
// own size and type, or a failure code with no packet and the statement
// back in limbo. The prepared packet's head, nullptr after a failure.
inline const STMT_HDR *prepareChecked(SqlSession &s, const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const KIV_RETCODE rc = kiv_stmtPrepare(s.hstmt, text.c_str());
    if (rc != sOKAY) {
        check(rc < 0);
        check(s.hstmt->state == SS_LIMBO && s.hstmt->stype == sqlNOSTMT && s.hstmt->stmtpkt == nullptr);
        return nullptr;
    }
    check(s.hstmt->state == SS_PREPARED && s.hstmt->stype != sqlNOSTMT && s.hstmt->stmtpkt != nullptr);
    check(pktValidate(s.hstmt->stmtpkt, s.hstmt->stmtsz) == sOKAY);
    const auto *hdr = static_cast<const STMT_HDR *>(s.hstmt->stmtpkt);
    check(hdr->pktsz == s.hstmt->stmtsz && hdr->stype == static_cast<uint32_t>(s.hstmt->stype));
    return hdr;
}

} // namespace kivfuzz

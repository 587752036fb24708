// http_fixture_test.cpp - the test handlers and URL callbacks that the HTTP
// tests register (no tests of its own).
#include <cstring>

#include "http_fixture.h"

namespace httptest {

const char kKeptData = 'k';

Seen &seen() {
    static Seen s;
    return s;
}

namespace {

// Operations of the test handlers (the name after the method):
// "echo" reads an int32 n and answers the method's word, n + 1 and the
// operation name with its length; "login" reads a uint64 login and serves
// it; "block" answers only once the test lets it; "keep" marks the
// connection as an SQL one holding handler data (kKeptData), as the SQL
// request server does, and answers; "shutdown" answers and stops the
// server; anything else ends the connection with eINVARG.
KIV_RETCODE serve(ZHS_CONN_CTX *c, KIV_RETCODE word) {
    {
        std::lock_guard<std::mutex> l(seen().m);
        seen().op = c->pURL;
    }
    const std::string op = c->pURL;
    KIV_RETCODE rc = sOKAY;
    if (op == "echo") {
        int32_t n = 0;
        if ((rc = tl_getParamInt32(c->conn, &n)) != sOKAY) return rc;
        if ((rc = tl_putParamFcnRet(c->conn, word)) == sOKAY && (rc = tl_putParamInt32(c->conn, n + 1)) == sOKAY)
            rc = tl_putParamStringWithLength(c->conn, c->pURL);
    } else if (op == "login") {
        uint64_t user = 0;
        if ((rc = tl_getParamUInt64(c->conn, &user)) != sOKAY) return rc;
        c->userID.store(user);
        rc = tl_putParamFcnRet(c->conn, word);
    } else if (op == "keep") {
        c->sqlConnection = KIV_TRUE;
        c->userdata = const_cast<char *>(&kKeptData);
        rc = tl_putParamFcnRet(c->conn, word);
    } else if (op == "block") {
        ++seen().blocked;
        for (int i = 0; i < 1000 && seen().release.load() == 0; ++i) psp_sleep(10);
        --seen().blocked;
        rc = tl_putParamFcnRet(c->conn, word);
    } else if (op == "shutdown") {
        if ((rc = tl_putParamFcnRet(c->conn, word)) == sOKAY && (rc = tl_send(c->conn)) == sOKAY) return sTFS_SHUTDOWN;
        return rc;
    } else {
        return eINVARG;
    }
    if (rc == sOKAY) rc = tl_send(c->conn);
    return rc;
}

KIV_RETCODE indexPage(ZHS_HANDLE_INT, TX_CONN_C_INT conn, const char *, const char *, const char *) {
    return http_printf(conn, "index");
}

KIV_RETCODE argsPage(ZHS_HANDLE_INT, TX_CONN_C_INT conn, const char *args, const char *rawargs, const char *) {
    std::lock_guard<std::mutex> l(seen().m);
    seen().url = std::string("/a b|") + (args ? args : "(null)") + "|" + (rawargs ? rawargs : "(null)");
    return http_printf(conn, "args=%s", args ? args : "(null)");
}

KIV_RETCODE postPage(ZHS_HANDLE_INT, TX_CONN_C_INT conn, const char *, const char *, const char *body) {
    std::lock_guard<std::mutex> l(seen().m);
    seen().bodyNull = body == nullptr;
    seen().body = body != nullptr ? std::string(body) : std::string();
    return http_printf(conn, "got %u", static_cast<unsigned>(body != nullptr ? std::strlen(body) : 0));
}

KIV_RETCODE shutdownPage(ZHS_HANDLE_INT, TX_CONN_C_INT conn, const char *, const char *, const char *) {
    if (const KIV_RETCODE rc = http_printf(conn, "bye"); rc != sOKAY) return rc;
    return sTFS_SHUTDOWN;
}

} // namespace

KIV_RETCODE tfsHandler(ZHS_CONN_CTX *c) { return serve(c, kTfsWord); }
KIV_RETCODE sqlHandler(ZHS_CONN_CTX *c) { return serve(c, kSqlWord); }
KIV_RETCODE mirHandler(ZHS_CONN_CTX *c) { return serve(c, kMirWord); }
void disconHandler(TX_USER, ZHS_CONN_CTX *c) {
    {
        std::lock_guard<std::mutex> l(seen().m);
        seen().kept.emplace_back(c->sqlConnection != KIV_FALSE, c->userdata);
    }
    ++seen().discon;
}

const TFS_XAPI_FCNMAP_INT kUrlMap[] = {
    {"/index.html", indexPage},  {"/a b", argsPage},  {"/post", postPage},
    {"/shutdown", shutdownPage}, {"/nofcn", nullptr},
};
const uint16_t kUrlMapSize = sizeof kUrlMap / sizeof kUrlMap[0];

} // namespace httptest

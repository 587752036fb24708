// http_request_fuzz.cpp - libFuzzer target for the HTTP server's request
// reading: request lines, methods, URLs, header lines, POST lengths and
// bodies, and pseudo-method requests kept on one connection.
//
// Input: byte 0 picks the line buffer size (16 to 271) and the largest body
// (its low bits, 1 to 64 KiB); the rest is what a client sends before it
// closes. The bytes go through a local socket pair into a connection of the
// transport library, served request after request as a worker does, while a
// thread reads the answers from the other end. Checks:
// every result is one the server gives; while a pseudo-method connection is
// kept its handler ran; the answers read back are whole status lines of the
// table or the handler's own words; every request's strings are freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/zhs.h"
#include "psp/psp.h"
#include "served_conn.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

int handled = 0;

// Reads an int32 and answers with it, as the file-server stubs do.
KIV_RETCODE echoHandler(ZHS_CONN_CTX *c) {
    ++handled;
    check(c->pURL != nullptr && c->pRawURL != nullptr);
    int32_t n = 0;
    if (const KIV_RETCODE rc = tl_getParamInt32(c->conn, &n); rc != sOKAY) return rc;
    if (const KIV_RETCODE rc = tl_putParamFcnRet(c->conn, sOKAY); rc != sOKAY) return rc;
    return tl_send(c->conn);
}

KIV_RETCODE page(ZHS_HANDLE_INT, TX_CONN_C_INT conn, const char *args, const char *, const char *body) {
    URLARGS *u = nullptr;
    if (args != nullptr && http_initURLArgs(nullptr, args, &u) == sOKAY) http_freeURLArgs(u);
    return http_printf(conn, "%u", static_cast<unsigned>(body != nullptr ? std::strlen(body) : 0));
}

const TFS_XAPI_FCNMAP_INT kMap[] = {{"/index.html", page}, {"/x", page}};

bool allowed(KIV_RETCODE rc) {
    switch (rc) {
        case sOKAY:
        case eHTTP_BADREQUEST:
        case eHTTP_ENTTOOLARGE:
        case eHTTP_NOLENGTH:
        case eNOTIMPLEMENTED:
        case eTFS_NOSQL:
        case eTFS_NOMIR:
        case eTX_NETREAD:
        case eTX_NETWRITE:
            return true;
        default:
            return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size - 1 > kivfuzz::kMaxServedInput) return 0;
    ZHS_PARAMS params{};
    params.maxBufferSize = 16u + data[0];
    params.maxContentLen = 1024u << (data[0] & 6);
    params.xapi_params.xapifcnmap = kMap;
    params.xapi_params.fcnmapsize = 2;
    ZHS_HANDLE_INT h = nullptr;
    check(http_initServer(&params, nullptr, &h) == sOKAY);
    check(http_addRequestHandler(h, "TFS", echoHandler) == sOKAY);

    std::string answer;
    {
        kivfuzz::ServedConnection served(static_cast<ZHS_GLOBAL_CTX *>(h), data + 1, size - 1);
        int before = handled;
        served.serveAll([&](KIV_RETCODE rc, bool keep) {
            check(allowed(rc));
            check(!keep || handled == before + 1);
            check(served.ctx.contboundary == nullptr);
            before = handled;
        });
        answer = served.finish();
    }
    // Answers are the echo handler's result words or one HTTP answer last.
    const size_t http = answer.find("HTTP/1.1 ");
    if (http != std::string::npos) {
        check(http % 4 == 0);
        const std::string status = answer.substr(http, 13);
        check(status == "HTTP/1.1 200 " || status == "HTTP/1.1 400 " || status == "HTTP/1.1 404 " ||
              status == "HTTP/1.1 411 " || status == "HTTP/1.1 413 " || status == "HTTP/1.1 501 ");
    } else {
        check(answer.size() % 4 == 0);
    }
    http_closeServer(h);
    return 0;
}

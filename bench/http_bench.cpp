// http_bench.cpp - the HTTP server under load, beside peers in the same run:
// round trips of "TFS" requests served by a worker thread and its request
// handler, against the same exchange with a bare echo over the transport
// library (same heartbeat layer, no server object); and connections per
// second of connect, one GET and close, against a plain-socket peer that
// answers the same bytes in a thread of its own.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>

#include "bench_check.h"
#include "bench_main.h"
#include "loopback.h"
#include "transport/conn/transport.h"
#include "http/zhs.h"

namespace {

constexpr char kRequestLine[] = "TFS echo\r\n";
constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-type: text/html\r\n\r\nindex";

KIV_RETCODE echoHandler(ZHS_CONN_CTX *c) {
    int32_t n = 0;
    if (const KIV_RETCODE rc = tl_getParamInt32(c->conn, &n); rc != sOKAY) return rc;
    if (const KIV_RETCODE rc = tl_putParamFcnRet(c->conn, sOKAY); rc != sOKAY) return rc;
    if (const KIV_RETCODE rc = tl_putParamInt32(c->conn, n + 1); rc != sOKAY) return rc;
    return tl_send(c->conn);
}

KIV_RETCODE indexPage(ZHS_HANDLE_INT, TX_CONN_C_INT conn, const char *, const char *, const char *) {
    return http_printf(conn, "index");
}

const TFS_XAPI_FCNMAP_INT kMap[] = {{"/index.html", indexPage}};

// A started server on a free loopback port with the echo handler.
struct Server {
    ZHS_PARAMS params{};
    ZHS_HANDLE_INT h = nullptr;
    uint16_t port = freePort();
    Server() {
        params.trparams.port = port;
        params.trparams.hostname = "127.0.0.1";
        params.trparams.transportBitmap = TX_TCP_INT;
        params.xapi_params.xapifcnmap = kMap;
        params.xapi_params.fcnmapsize = 1;
        benchCheck(http_initServer(&params, nullptr, &h), "http_initServer");
        benchCheck(http_addRequestHandler(h, "TFS", echoHandler), "http_addRequestHandler");
        benchCheck(http_startServer(h, KIV_TRUE, nullptr), "http_startServer");
    }
    ~Server() {
        benchCheck(http_stopServer(h), "http_stopServer");
        http_closeServer(h);
    }
};

TX_CONN connectTo(uint16_t port) {
    TX_CONN_INFO to{};
    to.connType = TX_TCP_INT;
    to.info.tcp.hostname = "127.0.0.1";
    to.info.tcp.port = port;
    TX_CONN_CTX ctx{};
    ctx.num = 1;
    ctx.info = &to;
    TX_CONN c = nullptr;
    benchCheck(tl_connect(&ctx, &c), "tl_connect");
    return c;
}

// One request of the client: the request line, an int32, and the answer.
void call(TX_CONN c, int32_t n) {
    benchCheck(tl_putParamFcnID(c, kRequestLine), "tl_putParamFcnID");
    benchCheck(tl_putParamInt32(c, n), "put");
    benchCheck(tl_sendAndReceive(c), "tl_sendAndReceive");
    int32_t out = 0;
    benchCheck(tl_getParamInt32(c, &out), "get");
    if (out != n + 1) std::abort();
}

void BM_TfsRoundTrip_HttpWorker(benchmark::State &state) {
    Server server;
    TX_CONN c = connectTo(server.port);
    int32_t i = 0;
    for (auto _ : state) call(c, i++ & 0xFFFF);
    tl_discon(c);
}
BENCHMARK(BM_TfsRoundTrip_HttpWorker)->UseRealTime();

// The same bytes answered by a thread that reads them with the transport
// calls directly.
void BM_TfsRoundTrip_BareTransport(benchmark::State &state) {
    TX_CONN_INFO a{};
    a.connType = TX_TCP_INT;
    a.info.tcp.port = freePort();
    TX_LIST list = nullptr;
    benchCheck(tl_listen(&a, &list), "tl_listen");
    std::thread echo([list] {
        TX_CONN s = nullptr;
        KIV_RETCODE rc;
        while ((rc = tl_accept(list, &s)) == sTIMEOUT) {
        }
        benchCheck(rc, "tl_accept");
        char line[sizeof kRequestLine - 1];
        int32_t n = 0;
        while (tl_beginMessage(s) == sOKAY && tl_getParamBytes(s, line, sizeof line) == sOKAY &&
               tl_getParamInt32(s, &n) == sOKAY) {
            if (tl_putParamFcnRet(s, sOKAY) != sOKAY || tl_putParamInt32(s, n + 1) != sOKAY || tl_send(s) != sOKAY)
                break;
        }
        tl_discon(s);
    });
    TX_CONN c = connectTo(a.info.tcp.port);
    int32_t i = 0;
    for (auto _ : state) call(c, i++ & 0xFFFF);
    tl_discon(c);
    echo.join();
    tl_stoplisten(list);
    tl_freelisten(list);
    PSP_FREE_MEM(list, PSP_TAG_GLOBAL);
}
BENCHMARK(BM_TfsRoundTrip_BareTransport)->UseRealTime();

// Connect, send one GET, read the answer to the close.
void getOnce(uint16_t port) {
    const int s = connectLoopback(port);
    static const char req[] = "GET / HTTP/1.1\r\n\r\n";
    if (!sendAll(s, req, sizeof req - 1)) std::abort();
    char buf[256];
    size_t got = 0;
    for (ssize_t n; (n = ::recv(s, buf + got, sizeof buf - got, 0)) > 0;) got += static_cast<size_t>(n);
    if (got != sizeof kAnswer - 1 || std::memcmp(buf, kAnswer, got) != 0) std::abort();
    ::close(s);
}

void BM_ConnectGetClose_Http(benchmark::State &state) {
    Server server;
    for (auto _ : state) getOnce(server.port);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ConnectGetClose_Http)->UseRealTime();

// A peer that accepts, reads up to the empty line, answers the same bytes
// and closes, one connection after the other.
void BM_ConnectGetClose_PlainSocket(benchmark::State &state) {
    uint16_t port = 0;
    const int l = listenLoopback(&port);
    std::thread peer([l] {
        for (;;) {
            const int s = ::accept(l, nullptr, nullptr);
            if (s < 0) break;
            std::string in;
            char buf[256];
            while (in.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(s, buf, sizeof buf, 0);
                if (n <= 0) break;
                in.append(buf, static_cast<size_t>(n));
            }
            const bool quit = in.rfind("QUIT", 0) == 0;
            if (!quit) (void)sendAll(s, kAnswer, sizeof kAnswer - 1);
            ::close(s);
            if (quit) break;
        }
        ::close(l);
    });
    for (auto _ : state) getOnce(port);
    const int s = connectLoopback(port);
    (void)sendAll(s, "QUIT\r\n\r\n", 8);
    ::close(s);
    peer.join();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ConnectGetClose_PlainSocket)->UseRealTime();

} // namespace

KIV_BENCH_MAIN()

// transport_bench.cpp - request/response round trips and bulk throughput through
// the transport library (typed parameters over the heartbeat layer over
// TCP), beside the same exchanges over a plain loopback socket in the same
// run. The ratio shows what the streams, the heartbeat layer and the
// connection records cost on top of the system's sockets.
//
// Each benchmark runs an echo server in a thread of its own on 127.0.0.1.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "loopback.h"
#include "conn/transport.h"

namespace {

constexpr uint32_t kBlock = 1u << 20; // bytes per throughput step

// ---- plain sockets ----------------------------------------------------------------

// A plain echo peer: `request` bytes in, `reply` bytes back, until the
// client closes.
struct PlainPeer {
    int client = -1;
    std::thread server;
    PlainPeer(size_t request, size_t reply) {
        uint16_t port = 0;
        const int l = listenLoopback(&port);
        server = std::thread([l, request, reply] {
            const int s = ::accept(l, nullptr, nullptr);
            noDelay(s);
            std::vector<char> in(request), out(reply);
            while (recvAll(s, in.data(), request) && sendAll(s, out.data(), reply)) {
            }
            ::close(s);
            ::close(l);
        });
        client = connectLoopback(port);
        noDelay(client);
    }
    ~PlainPeer() {
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
        server.join();
    }
};

// ---- the transport library ---------------------------------------------------------

// A connection to an echo server of the library: each request is an
// operation code (0 ends), a byte count and the bytes; the reply is the
// result 0 and an int32.
struct TlPeer {
    TX_LIST list = nullptr;
    TX_CONN client = nullptr;
    std::thread server;
    TlPeer() {
        TX_CONN_INFO a{};
        a.connType = TX_TCP_INT;
        a.info.tcp.port = freePort();
        a.info.tcp.heartbeat = 600;
        benchCheck(tl_listen(&a, &list), "tl_listen");
        server = std::thread([this] {
            TX_CONN s = nullptr;
            KIV_RETCODE rc;
            while ((rc = tl_accept(list, &s)) == sTIMEOUT) {
            }
            benchCheck(rc, "tl_accept");
            std::vector<char> buf(kBlock);
            for (;;) {
                int32_t op = 0;
                uint32_t n = 0;
                if (tl_beginMessage(s) != sOKAY || tl_getParamInt32(s, &op) != sOKAY || op == 0) break;
                if (tl_getParamUInt32(s, &n) != sOKAY || n > kBlock) break;
                if (tl_getParamBytes(s, buf.data(), n) != sOKAY) break;
                if (tl_putParamFcnRet(s, sOKAY) != sOKAY || tl_putParamInt32(s, op + 1) != sOKAY) break;
                if (tl_send(s) != sOKAY) break;
            }
            tl_discon(s);
        });
        TX_CONN_INFO to = a;
        to.info.tcp.hostname = "127.0.0.1";
        TX_CONN_CTX ctx{};
        ctx.num = 1;
        ctx.info = &to;
        benchCheck(tl_connect(&ctx, &client), "tl_connect");
    }
    ~TlPeer() {
        (void)tl_putParamInt32(client, 0); // the server ends on its own either way
        (void)tl_send(client);
        server.join();
        tl_discon(client);
        tl_stoplisten(list);
        tl_freelisten(list);
        PSP_FREE_MEM(list, PSP_TAG_GLOBAL);
    }
    // One request with n bytes from data, sent without copying when large.
    void call(int32_t op, const void *data, uint32_t n) {
        benchCheck(tl_putParamInt32(client, op), "put");
        benchCheck(tl_putParamUInt32(client, n), "put");
        if (n > 4096)
            benchCheck(tl_putDirect(client, data, n), "tl_putDirect");
        else
            benchCheck(tl_putParamBytes(client, data, n), "put");
        benchCheck(tl_sendAndReceive(client), "tl_sendAndReceive");
        int32_t out = 0;
        benchCheck(tl_getParamInt32(client, &out), "get");
        if (out != op + 1) std::abort();
    }
};

void BM_RoundTrip_Transport(benchmark::State &state) {
    TlPeer peer;
    const char payload[8] = {};
    int32_t i = 0;
    for (auto _ : state) peer.call(1 + (i++ & 0xFFFF), payload, sizeof payload);
}
BENCHMARK(BM_RoundTrip_Transport)->UseRealTime();

void BM_RoundTrip_PlainSocket(benchmark::State &state) {
    PlainPeer peer(16, 8); // op, count and 8 bytes in; result and value out
    char req[16] = {}, rep[8];
    for (auto _ : state) {
        if (!sendAll(peer.client, req, sizeof req) || !recvAll(peer.client, rep, sizeof rep)) std::abort();
    }
}
BENCHMARK(BM_RoundTrip_PlainSocket)->UseRealTime();

void BM_Throughput_Transport(benchmark::State &state) {
    TlPeer peer;
    std::vector<char> block(kBlock, 'x');
    for (auto _ : state) peer.call(1, block.data(), kBlock);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_Throughput_Transport)->UseRealTime();

void BM_Throughput_PlainSocket(benchmark::State &state) {
    PlainPeer peer(kBlock, 8);
    std::vector<char> block(kBlock, 'x');
    char rep[8];
    for (auto _ : state) {
        if (!sendAll(peer.client, block.data(), kBlock) || !recvAll(peer.client, rep, sizeof rep)) std::abort();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_Throughput_PlainSocket)->UseRealTime();

} // namespace

KIV_BENCH_MAIN()

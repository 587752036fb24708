// transport_bench.cpp - request/response round trips and bulk throughput through
// the transport library (typed parameters over the heartbeat layer over
// TCP), beside the same exchanges over a plain loopback socket in the same
// run. The ratio shows what the streams, the heartbeat layer and the
// connection records cost on top of the system's sockets.
//
// Each benchmark runs an echo server in a thread of its own on 127.0.0.1.
// The *_VsPlain benchmarks hold both peers at once and alternate them in
// rounds, the order turning each round; they report the median and range of
// the per-round ratios transport/plain, which a busy machine disturbs far
// less than two separately timed benchmarks.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "loopback.h"
#include "transport/conn/transport.h"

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

// ---- alternating rounds ---------------------------------------------------------------

// Holds the calling thread on one CPU and the threads it starts meanwhile on
// another, then the caller on the first; restores the caller's CPUs when it
// ends. A round trip then always crosses the same two CPUs for both systems,
// instead of wherever the scheduler put the threads of each peer, which on a
// busy machine varied the ratio by a factor of ten from run to run.
struct TwoCpus {
    cpu_set_t old{};
    int client = -1, server = -1;
    TwoCpus() {
        if (::sched_getaffinity(0, sizeof old, &old) != 0) return;
        for (int i = 0; i < CPU_SETSIZE && server < 0; ++i) {
            if (!CPU_ISSET(static_cast<size_t>(i), &old)) continue;
            if (client < 0)
                client = i;
            else
                server = i;
        }
        if (server >= 0) pin(server); // the peers' server threads inherit it
    }
    void serversStarted() const {
        if (client >= 0 && server >= 0) pin(client);
    }
    ~TwoCpus() { (void)::sched_setaffinity(0, sizeof old, &old); }
    static void pin(int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<size_t>(cpu), &one);
        (void)::sched_setaffinity(0, sizeof one, &one);
    }
};

double secondsFor(const std::function<void()> &step, int steps) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; ++i) step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One round per iteration: `steps` steps of each system, the order turning
// each round. Counters: the median, lowest and highest ratio transport/plain,
// and the median time of one step of each system in microseconds.
void alternate(benchmark::State &state, const std::function<void()> &transport, const std::function<void()> &plain,
               int steps) {
    transport(); // warm both connections up before the first round
    plain();
    std::vector<double> ratios, tSteps, pSteps;
    size_t round = 0;
    for (auto _ : state) {
        double t = 0, p = 0;
        if (round++ % 2 == 0) {
            t = secondsFor(transport, steps);
            p = secondsFor(plain, steps);
        } else {
            p = secondsFor(plain, steps);
            t = secondsFor(transport, steps);
        }
        ratios.push_back(t / p);
        tSteps.push_back(t / steps);
        pSteps.push_back(p / steps);
    }
    auto median = [](std::vector<double> &v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["transport_us"] = median(tSteps) * 1e6;
    state.counters["plain_us"] = median(pSteps) * 1e6;
    state.counters["ratio_median"] = median(ratios);
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
}

void BM_Throughput_VsPlain(benchmark::State &state) {
    TwoCpus cpus;
    TlPeer tl;
    PlainPeer plainPeer(kBlock, 8);
    cpus.serversStarted();
    std::vector<char> block(kBlock, 'x');
    char rep[8];
    alternate(
        state, [&] { tl.call(1, block.data(), kBlock); },
        [&] {
            if (!sendAll(plainPeer.client, block.data(), kBlock) || !recvAll(plainPeer.client, rep, sizeof rep))
                std::abort();
        },
        8);
}
BENCHMARK(BM_Throughput_VsPlain)->Iterations(41)->UseRealTime();

void BM_RoundTrip_VsPlain(benchmark::State &state) {
    TwoCpus cpus;
    TlPeer tl;
    PlainPeer plainPeer(16, 8);
    cpus.serversStarted();
    const char payload[8] = {};
    char req[16] = {}, rep[8];
    int32_t i = 0;
    alternate(
        state, [&] { tl.call(1 + (i++ & 0xFFFF), payload, sizeof payload); },
        [&] {
            if (!sendAll(plainPeer.client, req, sizeof req) || !recvAll(plainPeer.client, rep, sizeof rep))
                std::abort();
        },
        500);
}
BENCHMARK(BM_RoundTrip_VsPlain)->Iterations(41)->UseRealTime();

} // namespace

KIV_BENCH_MAIN()

// shm_transport_bench.cpp - round trips and throughput between two processes over
// the shared-memory transport, beside the plain TCP transport and a pair of
// pipes between the same two processes, in the same run.
//
// The program starts a copy of itself (posix_spawn, "--peer") that serves
// all three carriers with one protocol: a 4-byte count and that many bytes
// in, 8 bytes back. A round trip sends 12 bytes; a throughput step 1 MiB.
// The ratios show what the segments' copies and wake-ups cost against the
// system's sockets and pipes. The Ratio benchmarks run shared memory and the
// pipes in alternating rounds (order swapped every round) and report the
// median, lowest and highest of the per-round time ratios shared memory /
// pipe, so that a busy machine tilts neither side, and each side's median
// time of a call (which side moved when the ratio did).
//
// Release runs, 2026-12-15, 8 cores shared with other builds and runs (load
// average 12-24): a round trip 0.93-1.00 of the pipes' time, 1 MiB
// 1.09-1.22 (shared memory 184-283 us, the pipes 152-239 us). On the quiet
// machine (load 4-5) the pipes slow down far more than shared memory, whose
// waits spin before they sleep: a round trip 0.04-0.05, 1 MiB 0.17-0.20
// (shared memory 318-383 us, the pipes 1.8-2.0 ms). Where it goes
// (perf): the copies into and out of the 18 KiB half, and the waits of the
// side whose half is full or empty, spinning and yielding (a fifth of the
// samples are yields and task switches). Neither of two tries helped and
// both were left out: copying a long send in quarter-half pieces, the
// reader copying them out of the mutex as they come (1.20-1.25), and
// spinning 10 us before yielding (9-11 times the pipes: on a busy machine
// the spinning side keeps its peer from the processor). A segment on tmpfs
// instead of the temporary directory's ext4 changes nothing measurable.
//
// 2026-12-15, load 13-18, the 1 MiB ratio run 16 times (8 each of the old
// build and of the first try below): two modes, 1.09-1.25 in 9 runs and
// 2.2-3.5 in 7, in both builds alike. Counted over a run (perf stat, both
// processes): the fast mode makes ~62,000 context switches and ~48,000
// yields with almost no futex calls, so the two processes share one
// processor and each yield hands it to the peer (148 switches a MiB, 2.6
// per hand-over of an 18 KiB half); the slow mode makes ~40,000 switches,
// ~250,000 yields and ~2,500 futex calls: the processes sit on two
// processors, each also running other work, and a side yields ten times
// a hand-over (12 us) while its peer waits for its own processor. Pinned
// to one processor shared memory stays at 1.10-1.19; pinned to two it
// takes 386-752 us a MiB (the pipes, pinned apart, 3-31 ms: unpinned the
// kernel's wake-ups put the pipe's two ends on one processor). Tries at the
// slow mode, none kept: sleeping once a yield takes over 20 us (the
// same two modes, 1.16-1.20 and 2.2-3.5, as the old build), sleeping at
// once for 5 ms after such a yield (2.1-6.0), spinning 30 us without
// yields in that time (3.9-5.5: the spinner keeps a peer on its processor
// out), and sending in quarter halves that the reader copies out of the
// mutex while the next goes in (1.23-1.29, once 7.2). A fifth, ending the
// yields after 20 us instead of 200 us so that a side whose peer is busy
// elsewhere sleeps sooner, met only the fast mode in 6 runs, as did the
// old build beside it (1.15-1.27 both). In the fast mode each 18 KiB is
// two process switches: 57 hand-overs a MiB, where the pipe's 64 KiB
// takes 16 (shared memory ~240 us, the pipes ~200); the halves' size is
// part of the segment that a peer of another build maps and checks, so it
// stays.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_check.h"
#include "psp/psp.h"
#include "transport/conn/transport.h"

extern char **environ;

namespace {

constexpr uint32_t kBlock = 1u << 20;

// One carrier: a transport object and its table, or a pair of pipe ends.
struct Carrier {
    const TX_FCNS *fcns = nullptr;
    TX_CONNECTION conn = nullptr;
    int in = -1, out = -1;

    bool write(const void *data, uint32_t n) const {
        if (fcns != nullptr) return fcns->write_fcn(conn, data, n) == sOKAY;
        const auto *p = static_cast<const char *>(data);
        while (n > 0) {
            const ssize_t w = ::write(out, p, n);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<uint32_t>(w);
        }
        return true;
    }
    bool read(void *data, uint32_t n) const {
        auto *p = static_cast<char *>(data);
        while (n > 0) {
            uint32_t got = 0;
            if (fcns != nullptr) {
                if (fcns->read_fcn(conn, p, n, &got, 0) != sOKAY) return false;
            } else {
                const ssize_t r = ::read(in, p, n);
                if (r <= 0) return false;
                got = static_cast<uint32_t>(r);
            }
            p += got;
            n -= got;
        }
        return true;
    }
};

// The peer's side: requests in, 8 bytes back, until the carrier ends.
void serve(Carrier c) {
    std::vector<char> buf(kBlock);
    const char reply[8] = {};
    for (;;) {
        uint32_t n = 0;
        if (!c.read(&n, sizeof n) || n > kBlock || !c.read(buf.data(), n) || !c.write(reply, sizeof reply)) break;
    }
    if (c.fcns != nullptr) {
        (void)c.fcns->discon_fcn(c.conn);
        c.fcns->free_fcn(c.conn);
    }
}

TX_CONN_INFO shmInfo(const char *name) {
    TX_CONN_INFO a{};
    a.connType = TX_SHM_INT;
    a.info.shm.name = name;
    return a;
}

TX_CONN_INFO tcpInfo(uint16_t port) {
    TX_CONN_INFO a{};
    a.connType = TX_TCP_INT;
    a.info.tcp.hostname = "127.0.0.1";
    a.info.tcp.port = port;
    return a;
}

TX_CONNECTION listenOn(const TX_FCNS *f, const TX_CONN_INFO &a) {
    benchCheck(f->startup_fcn(nullptr, 0), "startup");
    TX_CONNECTION l = nullptr;
    const char *msg = nullptr;
    benchCheck(f->listen_fcn(&a, &l, &msg), "listen");
    PSP_FREE_MEM(const_cast<char *>(msg), PSP_TAG_GLOBAL);
    return l;
}

Carrier acceptOn(const TX_FCNS *f, TX_CONNECTION l) {
    Carrier c;
    c.fcns = f;
    KIV_RETCODE rc;
    while ((rc = f->accept_fcn(l, &c.conn)) == sTIMEOUT) {
    }
    benchCheck(rc, "accept");
    return c;
}

// The peer process: listens on both transports, says so with one byte on
// its standard output, then serves the three carriers until they end.
int runPeer(const char *shmName, uint16_t port) {
    const TX_FCNS *shm = tl_getShmFunctions();
    const TX_FCNS *tcp = tl_getTcpFunctions();
    TX_CONNECTION ls = listenOn(shm, shmInfo(shmName));
    TX_CONNECTION lt = listenOn(tcp, tcpInfo(port));
    if (::write(1, "R", 1) != 1) return 1;
    std::thread a([&] { serve(acceptOn(shm, ls)); });
    std::thread b([&] { serve(acceptOn(tcp, lt)); });
    Carrier pipes;
    pipes.in = 0;
    pipes.out = 1;
    serve(pipes);
    a.join();
    b.join();
    (void)shm->discon_fcn(ls);
    (void)tcp->discon_fcn(lt);
    tcp->free_fcn(lt);
    return 0;
}

uint16_t freePort() {
    TX_CONN_INFO a = tcpInfo(0);
    for (uint16_t p = static_cast<uint16_t>(40000 + ::getpid() % 20000);; ++p) {
        a.info.tcp.port = p;
        TX_CONNECTION l = nullptr;
        const char *msg = nullptr;
        if (tl_getTcpFunctions()->listen_fcn(&a, &l, &msg) == sOKAY) {
            (void)tl_getTcpFunctions()->discon_fcn(l);
            tl_getTcpFunctions()->free_fcn(l);
            PSP_FREE_MEM(const_cast<char *>(msg), PSP_TAG_GLOBAL);
            return p;
        }
    }
}

// The three carriers to the peer process, made once.
struct Peer {
    pid_t pid = -1;
    Carrier shm, tcp, pipes;
    Peer() {
        const std::string name = "bench" + std::to_string(::getpid());
        const uint16_t port = freePort();
        int toPeer[2], fromPeer[2];
        if (::pipe(toPeer) != 0 || ::pipe(fromPeer) != 0) std::abort();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, toPeer[0], 0);
        posix_spawn_file_actions_adddup2(&fa, fromPeer[1], 1);
        posix_spawn_file_actions_addclose(&fa, toPeer[1]);
        posix_spawn_file_actions_addclose(&fa, fromPeer[0]);
        std::string self = "/proc/self/exe", flag = "--peer", portText = std::to_string(port);
        char *argv[] = {self.data(), flag.data(), const_cast<char *>(name.c_str()), portText.data(), nullptr};
        if (posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, environ) != 0) std::abort();
        posix_spawn_file_actions_destroy(&fa);
        ::close(toPeer[0]);
        ::close(fromPeer[1]);
        pipes.out = toPeer[1];
        pipes.in = fromPeer[0];
        char ready = 0;
        if (::read(pipes.in, &ready, 1) != 1 || ready != 'R') std::abort();
        shm = connectTo(tl_getShmFunctions(), shmInfo(name.c_str()));
        tcp = connectTo(tl_getTcpFunctions(), tcpInfo(port));
    }
    ~Peer() {
        for (Carrier *c : {&shm, &tcp}) {
            (void)c->fcns->discon_fcn(c->conn);
            c->fcns->free_fcn(c->conn);
        }
        ::close(pipes.out);
        ::close(pipes.in);
        int status;
        (void)::waitpid(pid, &status, 0);
    }
    static Carrier connectTo(const TX_FCNS *f, const TX_CONN_INFO &a) {
        Carrier c;
        c.fcns = f;
        benchCheck(f->startup_fcn(nullptr, 0), "startup");
        benchCheck(f->connect_fcn(&a, &c.conn, 0), "connect");
        return c;
    }
};

Peer *gPeer = nullptr;

void call(const Carrier &c, const std::vector<char> &req) {
    char reply[8];
    if (!c.write(req.data(), static_cast<uint32_t>(req.size())) || !c.read(reply, sizeof reply)) std::abort();
}

std::vector<char> request(uint32_t n) {
    std::vector<char> r(sizeof n + n, 'x');
    std::memcpy(r.data(), &n, sizeof n);
    return r;
}

void roundTrip(benchmark::State &state, Carrier Peer::*which) {
    const std::vector<char> req = request(12);
    for (auto _ : state) call(gPeer->*which, req);
}

void throughput(benchmark::State &state, Carrier Peer::*which) {
    const std::vector<char> req = request(kBlock);
    for (auto _ : state) call(gPeer->*which, req);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

void BM_RoundTrip_SharedMemory(benchmark::State &s) { roundTrip(s, &Peer::shm); }
void BM_RoundTrip_TcpTransport(benchmark::State &s) { roundTrip(s, &Peer::tcp); }
void BM_RoundTrip_Pipe(benchmark::State &s) { roundTrip(s, &Peer::pipes); }
void BM_Throughput_SharedMemory(benchmark::State &s) { throughput(s, &Peer::shm); }
void BM_Throughput_TcpTransport(benchmark::State &s) { throughput(s, &Peer::tcp); }
void BM_Throughput_Pipe(benchmark::State &s) { throughput(s, &Peer::pipes); }
// Rounds of `calls` requests on shared memory and on the pipes, the order
// swapped every round; the counters are the per-round ratios' median, lowest
// and highest.
void ratio(benchmark::State &state, uint32_t size, int calls) {
    constexpr int kRounds = 21;
    const std::vector<char> req = request(size);
    const auto timed = [&](const Carrier &c) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) call(c, req);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    std::vector<double> ratios, shmTimes, pipeTimes;
    for (auto _ : state) {
        ratios.clear();
        for (int r = 0; r < kRounds; ++r) {
            double shm, pipe;
            if (r % 2 == 0) {
                shm = timed(gPeer->shm);
                pipe = timed(gPeer->pipes);
            } else {
                pipe = timed(gPeer->pipes);
                shm = timed(gPeer->shm);
            }
            ratios.push_back(shm / pipe);
            shmTimes.push_back(shm / calls);
            pipeTimes.push_back(pipe / calls);
        }
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(shmTimes.begin(), shmTimes.end());
    std::sort(pipeTimes.begin(), pipeTimes.end());
    // The medians of a call's time on each side, in microseconds: which
    // side moved when the ratio did.
    state.counters["shm_us_median"] = shmTimes[shmTimes.size() / 2] * 1e6;
    state.counters["pipe_us_median"] = pipeTimes[pipeTimes.size() / 2] * 1e6;
    state.counters["shm_per_pipe_median"] = ratios[ratios.size() / 2];
    state.counters["shm_per_pipe_min"] = ratios.front();
    state.counters["shm_per_pipe_max"] = ratios.back();
}

void BM_Ratio_RoundTrip(benchmark::State &s) { ratio(s, 12, 2000); }
void BM_Ratio_Megabyte(benchmark::State &s) { ratio(s, kBlock, 20); }
BENCHMARK(BM_Ratio_RoundTrip)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Ratio_Megabyte)->Iterations(1)->UseRealTime();

BENCHMARK(BM_RoundTrip_SharedMemory)->UseRealTime();
BENCHMARK(BM_RoundTrip_TcpTransport)->UseRealTime();
BENCHMARK(BM_RoundTrip_Pipe)->UseRealTime();
BENCHMARK(BM_Throughput_SharedMemory)->UseRealTime();
BENCHMARK(BM_Throughput_TcpTransport)->UseRealTime();
BENCHMARK(BM_Throughput_Pipe)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    if (psp_init() != sOKAY) return 1;
    if (argc == 4 && std::strcmp(argv[1], "--peer") == 0) {
        const int rc = runPeer(argv[2], static_cast<uint16_t>(std::atoi(argv[3])));
        psp_term();
        return rc;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        Peer peer;
        gPeer = &peer;
        benchmark::RunSpecifiedBenchmarks();
        gPeer = nullptr;
    }
    benchmark::Shutdown();
    psp_term();
    return 0;
}

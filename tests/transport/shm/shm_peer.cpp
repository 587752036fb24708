// shm_peer.cpp - the second process of the shared-memory and server-control
// tests. It reports on standard output, one line per event, and ends by
// itself after a minute at the latest, so a failed test leaves nothing
// running.
//
//   shm_peer server NAME          listen on shared memory NAME, echo every
//                                 connection back ("LISTEN <message>")
//   shm_peer client NAME          connect, send the own process id
//                                 ("CONNECTED <rc>"), then read until the
//                                 connection ends
//   shm_peer claim NAME           take the login claim of NAME and hold it
//                                 ("CLAIMED")
//   shm_peer lock NAME            connect and hold the mutex of the own
//                                 sending direction ("LOCKED")
//   shm_peer idle NAME            connect and never read ("CONNECTED <rc>")
//   shm_peer sink NAME            connect, read a 4-byte count and that many
//                                 bytes, report them ("SUM <fnv-1a> <count>")
//                                 and send them back in one write
//   shm_peer ctlserver NAME PORT  serve shared memory NAME and TCP PORT until
//                                 a "<prefix> shutdown\r\n" request (0 for
//                                 NAME or PORT leaves it out)
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "transport/conn/conn_internal.h"
#include "psp/psp.h"
#include "transport/shm/shm_internal.h"
#include "transport/conn/transport.h"

namespace {

void say(const std::string &line) {
    const std::string l = line + "\n";
    (void)!::write(1, l.data(), l.size());
}

TX_CONN_INFO shmAddress(const char *name) {
    TX_CONN_INFO a{};
    a.connType = TX_SHM_INT;
    a.info.shm.name = name;
    return a;
}

[[noreturn]] void hold() {
    for (;;) ::pause();
}

void echo(TX_CONN c) {
    const TX_FCNS *f = tl_getShmFunctions();
    std::vector<char> buf(65536);
    TX_CONNECTION conn = c->connection;
    for (;;) {
        uint32_t got = 0;
        if (f->read_fcn(conn, buf.data(), static_cast<uint32_t>(buf.size()), &got, 0) != sOKAY) break;
        if (f->write_fcn(conn, buf.data(), got) != sOKAY) break;
    }
    tl_discon(c);
}

int runServer(const char *name) {
    const TX_CONN_INFO a = shmAddress(name);
    TX_LIST l = nullptr;
    const KIV_RETCODE rc = tl_listen(&a, &l);
    if (rc != sOKAY) {
        say("LISTEN-FAILED " + std::to_string(rc));
        return 1;
    }
    say(std::string("LISTEN ") + tl_listenMessage(l));
    for (;;) {
        TX_CONN c = nullptr;
        if (tl_accept(l, &c) == sOKAY) std::thread(echo, c).detach();
    }
}

int runClient(const char *name) {
    TX_CONN_INFO a = shmAddress(name);
    TX_CONN_CTX ctx{};
    ctx.num = 1;
    ctx.info = &a;
    TX_CONN c = nullptr;
    const KIV_RETCODE rc = tl_connect(&ctx, &c);
    say("CONNECTED " + std::to_string(rc));
    if (rc != sOKAY) return 1;
    if (tl_putParamUInt32(c, static_cast<uint32_t>(getpid())) != sOKAY || tl_send(c) != sOKAY) return 1;
    uint8_t b;
    while (tl_getParamUInt8(c, &b) == sOKAY) {
    }
    tl_discon(c);
    return 0;
}

int runClaim(const char *name) {
    char *tmp = psp_tmpdir(PSP_TAG_GLOBAL);
    const std::string file = std::string(tmp) + "/KIV_" + name;
    kiv::shm::SMEM s = nullptr;
    if (kiv::shm::smemOpen(file.c_str(), kiv::shm::kListenDataSize, true, &s) != sOKAY) return 1;
    uint32_t expected = 0;
    if (!s->mem->in_use.compare_exchange_strong(expected, 1)) return 1;
    s->mem->in_use_pid.store(static_cast<uint32_t>(getpid()));
    say("CLAIMED");
    hold();
}

// A connection of the transport's own (no framing), or nullptr.
TX_CONNECTION connectRaw(const char *name) {
    TX_CONN_INFO a = shmAddress(name);
    TX_CONNECTION conn = nullptr;
    const KIV_RETCODE rc = tl_getShmFunctions()->connect_fcn(&a, &conn, 0);
    say("CONNECTED " + std::to_string(rc));
    return rc == sOKAY ? conn : nullptr;
}

int runIdle(const char *name) {
    if (connectRaw(name) == nullptr) return 1;
    hold();
}

bool readAll(TX_CONNECTION conn, char *p, size_t n) {
    while (n > 0) {
        uint32_t got = 0;
        const uint32_t want = n > 0x100000u ? 0x100000u : static_cast<uint32_t>(n);
        if (tl_getShmFunctions()->read_fcn(conn, p, want, &got, 0) != sOKAY) return false;
        p += got;
        n -= got;
    }
    return true;
}

int runSink(const char *name) {
    TX_CONNECTION conn = connectRaw(name);
    if (conn == nullptr) return 1;
    uint32_t n = 0;
    if (!readAll(conn, reinterpret_cast<char *>(&n), sizeof n)) return 1;
    std::vector<char> data(n);
    if (!readAll(conn, data.data(), n)) return 1;
    uint64_t h = 14695981039346656037ull;
    for (char ch : data) h = (h ^ static_cast<uint8_t>(ch)) * 1099511628211ull;
    char line[64];
    (void)std::snprintf(line, sizeof line, "SUM %016llx %u", static_cast<unsigned long long>(h), n);
    say(line);
    if (tl_getShmFunctions()->write_fcn(conn, data.data(), n) != sOKAY) return 1;
    // The reader takes everything before it closes.
    char b;
    uint32_t got = 0;
    (void)tl_getShmFunctions()->read_fcn(conn, &b, 1, &got, 0);
    (void)tl_getShmFunctions()->discon_fcn(conn);
    return 0;
}

int runLock(const char *name) {
    TX_CONN_INFO a = shmAddress(name);
    TX_CONNECTION conn = nullptr;
    if (tl_getShmFunctions()->connect_fcn(&a, &conn, 0) != sOKAY) return 1;
    auto *c = static_cast<kiv::shm::SHM_CONNECTION *>(conn);
    if (pthread_mutex_lock(&c->smem->sendCond->mutex) != 0) return 1;
    say("LOCKED");
    hold();
}

// Answers every request line: "... shutdown\r\n" stops the listeners, gets
// 0 and ends the server; a client that leaves is dropped.
bool serveControl(TX_CONN c, const std::vector<TX_LIST> &lists) {
    std::string line;
    char ch;
    while (tl_getParamChar(c, &ch) == sOKAY) {
        line += ch;
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
            const bool stop = line.find(" shutdown\r\n") != std::string::npos;
            if (stop) {
                for (TX_LIST x : lists) tl_stoplisten(x);
            }
            if (tl_putParamFcnRet(c, stop ? sOKAY : eNOTIMPLEMENTED) != sOKAY || tl_send(c) != sOKAY) break;
            if (stop) {
                tl_discon(c);
                return true;
            }
            line.clear();
        }
    }
    tl_discon(c);
    return false;
}

int runCtlServer(const char *name, const char *port) {
    std::vector<TX_LIST> lists;
    if (std::strcmp(name, "0") != 0) {
        const TX_CONN_INFO a = shmAddress(name);
        TX_LIST l = nullptr;
        if (tl_listen(&a, &l) != sOKAY) return 1;
        lists.push_back(l);
    }
    if (std::strcmp(port, "0") != 0) {
        TX_CONN_INFO a{};
        a.connType = TX_TCP_INT;
        a.info.tcp.port = static_cast<uint16_t>(std::atoi(port));
        TX_LIST l = nullptr;
        if (tl_listen(&a, &l) != sOKAY) return 1;
        lists.push_back(l);
    }
    say("LISTEN");
    for (;;) {
        for (TX_LIST l : lists) {
            TX_CONN c = nullptr;
            if (tl_accept(l, &c) == sOKAY && serveControl(c, lists)) return 0;
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    ::alarm(60); // never outlive a broken test for long
    if (argc < 3 || psp_init() != sOKAY) return 2;
    const std::string role = argv[1];
    if (role == "server") return runServer(argv[2]);
    if (role == "client") return runClient(argv[2]);
    if (role == "claim") return runClaim(argv[2]);
    if (role == "lock") return runLock(argv[2]);
    if (role == "idle") return runIdle(argv[2]);
    if (role == "sink") return runSink(argv[2]);
    if (role == "ctlserver" && argc > 3) return runCtlServer(argv[2], argv[3]);
    return 2;
}

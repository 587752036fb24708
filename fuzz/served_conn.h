// served_conn.h - what the fuzz targets of the request servers share: a
// connection of the transport library over a local socket pair whose client
// has sent the input and closed its side, served request after request as a
// worker of the HTTP server serves one, while a thread reads the answers
// from the other end (a run of small answers would otherwise fill the
// pair's buffer).
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "http/http_internal.h"
#include "http/zhs.h"
#include "psp/psp.h"
#include "transport/conn/conn_internal.h"
#include "transport/connect/connect_internal.h"
#include "transport/tcp/tcp_internal.h"

namespace kivfuzz {

// The largest input the targets take: it fits a local socket's buffer, so
// all of it is sent before the first request is served.
constexpr size_t kMaxServedInput = 64 * 1024;

class ServedConnection {
  public:
    // The connection of the server g whose client sent size bytes at data.
    ServedConnection(ZHS_GLOBAL_CTX *g, const uint8_t *data, size_t size) : size_(size) {
        need(size <= kMaxServedInput);
        need(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) == 0);
        if (size != 0) need(::send(fds_[1], data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size));
        need(::shutdown(fds_[1], SHUT_WR) == 0);
        void *p = PSP_GET_MEM(sizeof(TCP_CONNECTION), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr);
        need(p != nullptr);
        auto *tcp = new (p) TCP_CONNECTION{};
        tcp->sock.store(fds_[0]);
        ctx.globalCtx = g;
        ctx.userID.store(TX_USER_NONE);
        need(kiv::conn::wrapTransport(tcp, tl_getTcpFunctions(), &ctx.conn) == sOKAY);
        drain_ = std::thread([this] {
            char buf[4096];
            for (ssize_t n; (n = ::recv(fds_[1], buf, sizeof buf, 0)) > 0;) answer_.append(buf, static_cast<size_t>(n));
        });
    }
    ~ServedConnection() { (void)finish(); }
    ServedConnection(const ServedConnection &) = delete;
    ServedConnection &operator=(const ServedConnection &) = delete;

    // Serves requests until the connection is no longer kept or a handler
    // stopped the server, calling after(rc, keep) after each. Every request
    // frees its strings, and every request served took bytes of the input.
    template <class After>
    void serveAll(After after) {
        bool keep = true;
        for (size_t requests = 0; keep; ++requests) {
            const KIV_RETCODE rc = kiv::http::serveRequest(&ctx, &keep);
            if (rc == sTFS_SHUTDOWN) keep = false;
            after(rc, keep);
            need(ctx.line == nullptr && ctx.pURL == nullptr && ctx.pRawURL == nullptr);
            need(requests <= size_);
        }
    }
    void serveAll() {
        serveAll([](KIV_RETCODE, bool) {});
    }

    // Ends the connection (which ends the reader) and gives everything that
    // was answered.
    const std::string &finish() {
        if (ctx.conn != nullptr) {
            tl_discon(ctx.conn); // closes fds_[0]
            ctx.conn = nullptr;
            drain_.join();
            ::close(fds_[1]);
        }
        return answer_;
    }

    ZHS_CONN_CTX ctx{};

  private:
    static void need(bool ok) {
        if (!ok) abort();
    }

    size_t size_;
    int fds_[2] = {-1, -1};
    std::string answer_;
    std::thread drain_;
};

} // namespace kivfuzz

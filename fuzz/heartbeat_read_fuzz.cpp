// heartbeat_read_fuzz.cpp - libFuzzer target for the heartbeat layer's read
// path on an accepted connection: the handshake or plain-stream choice and
// the acknowledgements stripped wherever they stand.
//
// Input: byte 0 sizes the reader's buffer (1 to 64, or 4096 when 0), the
// rest is what the peer sends before it closes. The bytes go through a
// local socket pair into an accepted-connection record of the layer, read
// until the close. Checks: a stream that does not open with the magic
// number is delivered exactly as sent; one that does (with its 8-byte
// handshake) delivers exactly the bytes after it with every acknowledgement
// taken out, whatever the reader's buffer; every record is freed again.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "heartbeat/hb_internal.h"
#include "psp.h"
#include "tcp/tcp_internal.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

constexpr size_t kMaxInput = 64 * 1024; // fits a local socket's buffer

template <typename T> T *make() {
    void *p = PSP_GET_MEM(sizeof(T), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr);
    check(p != nullptr);
    return new (p) T{};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    const uint32_t bufSize = data[0] == 0 ? 4096u : (data[0] % 64u) + 1u;
    const std::string sent(reinterpret_cast<const char *>(data) + 1, size - 1);

    int fds[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    check(::send(fds[1], sent.data(), sent.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(sent.size()));
    check(::shutdown(fds[1], SHUT_WR) == 0);

    // An accepted connection as the layer makes it.
    auto *tcp = make<TCP_CONNECTION>();
    tcp->sock.store(fds[0]);
    auto *hb = make<HB_CONNECTION>();
    hb->conn = tcp;
    hb->valid.store(1);
    hb->first = 1;

    const TX_FCNS *f = tl_getHbFunctions();
    std::string got;
    char buf[4096];
    KIV_RETCODE rc;
    for (;;) {
        uint32_t n = 0;
        rc = f->read_fcn(hb, buf, bufSize, &n, 0);
        if (rc != sOKAY) break;
        check(n >= 1 && n <= bufSize);
        got.append(buf, n);
        check(got.size() <= sent.size());
    }
    check(rc == eTX_NETREAD);

    uint32_t magic = 0;
    if (sent.size() >= 4) std::memcpy(&magic, sent.data(), 4);
    if (magic != hb_magic) {
        check(got == sent);
        check(hb->heartbeat.load() == 0 && hb->ctx == nullptr);
    } else if (sent.size() >= 8) {
        // Every acknowledgement taken out, from the left (no two of them can
        // overlap).
        const std::string ack(reinterpret_cast<const char *>(&hb_ack), sizeof hb_ack);
        std::string want = sent.substr(8);
        for (size_t at = want.find(ack); at != std::string::npos; at = want.find(ack, at))
            want.erase(at, ack.size());
        check(got == want);
        check(hb->heartbeat.load() != 0 && hb->ctx != nullptr);
    } else {
        check(got.empty());
    }

    check(f->discon_fcn(hb) == sOKAY);
    check(hb->ctx == nullptr);
    f->free_fcn(hb); // closes fds[0] with the TCP record
    ::close(fds[1]);
    return 0;
}

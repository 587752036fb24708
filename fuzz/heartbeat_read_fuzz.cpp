// heartbeat_read_fuzz.cpp - libFuzzer target for reading messages over the
// heartbeat layer on an accepted connection: the handshake or plain-stream
// choice, the acknowledgements stripped from the front of each chunk, and
// those the connection layer strips where a message begins.
//
// Input: byte 0 sizes the reads of the connection's input stream (4 to 64
// bytes, or 4096 when 0). Byte 1: bit 0 asks for a plain stream (no
// handshake); otherwise bit 1 sends the handshake's magic number alone, and
// bits 2 to 7 are the interval it announces. The rest are messages, each a
// byte whose low 2 bits count the acknowledgements sent ahead of it, a byte n
// and the message's n + 1 bytes (fewer when the input ends first; a message
// cut to nothing leaves its acknowledgements at the end of the stream). The
// stream goes through a local socket pair into an accepted-connection record
// of the layer, read message by message, each after tl_beginMessage, until
// the close.
//
// Checks: with the handshake every message arrives exactly as sent, whatever
// bytes it holds (acknowledgements included) and wherever the reads end, and
// no acknowledgement reaches the reader; a plain stream is delivered exactly
// as sent, its acknowledgement bytes included (in it they are data); a
// handshake cut short delivers nothing; the stream ends with eTX_NETREAD;
// every record is freed again. A message never begins with an
// acknowledgement (the system's requests and replies cannot), so one whose
// first bytes are a start of one has its last such byte changed.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "transport/heartbeat/hb_internal.h"
#include "transport/conn/conn_internal.h"
#include "transport/connect/connect_internal.h"
#include "psp/psp.h"
#include "transport/tcp/tcp_internal.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

constexpr size_t kMaxInput = 64 * 1024;
constexpr size_t kMaxStream = 48 * 1024; // fits a local socket's buffer

template <typename T>
T *make() {
    void *p = PSP_GET_MEM(sizeof(T), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr);
    check(p != nullptr);
    return new (p) T{};
}

const std::string kAck(reinterpret_cast<const char *>(&hb_ack), sizeof hb_ack);

// A message may not begin with what the reader takes for an acknowledgement.
void keepApartFromAck(std::string *m) {
    const size_t n = m->size() < kAck.size() ? m->size() : kAck.size();
    if (m->compare(0, n, kAck, 0, n) == 0) (*m)[n - 1] = static_cast<char>((*m)[n - 1] ^ 0x80);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > kMaxInput) return 0;
    const uint32_t chunk = data[0] == 0 ? 4096u : (data[0] % 61u) + 4u;
    const bool plain = (data[1] & 1u) != 0;
    const bool magicOnly = !plain && (data[1] & 2u) != 0;

    // The messages, each with the acknowledgements sent ahead of it.
    struct Piece {
        uint32_t acks;
        std::string message; // empty only for the acknowledgements that end the stream
    };
    std::vector<Piece> pieces;
    size_t total = 0;
    for (size_t at = 2; at < size && total < kMaxStream;) {
        uint32_t acks = data[at++] & 3u;
        size_t n = 0;
        if (at < size) {
            n = size_t{data[at]} + 1;
            at += 1;
            n = std::min(n, size - at);
        }
        std::string m(reinterpret_cast<const char *>(data) + at, n);
        at += n;
        if (plain) {
            // Acknowledgement bytes are data in a plain stream.
            for (; acks > 0; --acks) m.insert(0, kAck);
        } else if (!m.empty()) {
            keepApartFromAck(&m);
        }
        total += kAck.size() * acks + m.size();
        pieces.push_back({acks, m});
    }
    std::string stream;
    if (magicOnly) {
        pieces.clear();
        stream.assign(reinterpret_cast<const char *>(&hb_magic), sizeof hb_magic);
    } else if (!plain) {
        const HB_MESSAGE hs{hb_magic, uint32_t{data[1]} >> 2};
        stream.assign(reinterpret_cast<const char *>(&hs), sizeof hs);
    }
    for (const Piece &p : pieces) {
        for (uint32_t k = 0; k < p.acks; ++k) stream += kAck;
        stream += p.message;
    }
    if (plain && stream.size() >= 4 && std::memcmp(stream.data(), &hb_magic, 4) == 0) {
        // A plain stream that opened with the magic number would be taken
        // for a handshake: its fourth byte changes, in the message it falls in.
        stream[3] = static_cast<char>(stream[3] ^ 0x80);
        size_t off = 0;
        for (Piece &p : pieces) {
            if (off + p.message.size() > 3) {
                p.message[3 - off] = stream[3];
                break;
            }
            off += p.message.size();
        }
    }

    int fds[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    check(::send(fds[1], stream.data(), stream.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(stream.size()));
    check(::shutdown(fds[1], SHUT_WR) == 0);

    // An accepted connection as the layer and the connection calls make it.
    auto *tcp = make<TCP_CONNECTION>();
    tcp->sock.store(fds[0]);
    auto *hb = make<HB_CONNECTION>();
    hb->conn = tcp;
    hb->valid.store(1);
    hb->first = 1;
    TX_CONN conn = nullptr;
    check(kiv::conn::wrapTransport(hb, tl_getHbFunctions(), &conn) == sOKAY);
    conn->inBuff->size = chunk; // its buffer holds 4096 bytes

    std::string got;
    for (const Piece &p : pieces) {
        if (p.message.empty()) continue;
        check(tl_beginMessage(conn) == sOKAY);
        got.assign(p.message.size(), '\0');
        check(tl_getParamBytes(conn, got.data(), static_cast<uint32_t>(got.size())) == sOKAY);
        check(got == p.message);
    }
    // Nothing but acknowledgements after the last message, then the close.
    check(tl_beginMessage(conn) == eTX_NETREAD);
    if (plain || magicOnly)
        check(hb->heartbeat.load() == 0 && hb->ctx == nullptr);
    else
        check(hb->heartbeat.load() != 0 && hb->ctx != nullptr);

    tl_abort(conn);
    check(hb->ctx == nullptr);
    tl_discon(conn); // frees the records and closes fds[0]
    ::close(fds[1]);
    return 0;
}

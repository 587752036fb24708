// rpc_reply_fuzz.cpp - libFuzzer target for the remote client's reading of
// replies: results, handles, counts, strings, id blocks, item states and
// contents, found slots and time stamps of every request the client makes.
//
// Input: the first byte picks the request to start with; the rest is a
// list of replies, each a 16-bit big-endian length and that many bytes. The
// client's request builders run one after another in a fixed cycle on a
// connection of the transport library over a local socket pair; a thread
// plays the server: it takes each request and sends the next reply (or,
// when the client waits for more than a reply held, the next one after a
// short wait), and closes its side when the replies run out. Checks: a call either
// succeeds or returns a code; the outputs of a success are within what the
// request asked for (a found slot among those asked, lists as long as they
// say); everything made lands on the run's tag, which is freed at the end.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include "transport/conn/conn_internal.h"
#include "transport/connect/connect_internal.h"
#include "base/containers/buffer.h"
#include "fuzz_files.h"
#include "psp/psp.h"
#include "tfs/embed/rpc_wire.h"
#include "transport/tcp/tcp_internal.h"
#include "tfs/remote/wire/rpc_client.h"

using kivfuzz::check;

namespace {

constexpr size_t kMaxInput = 64 * 1024;
constexpr int kMaxCalls = 48;

// Plays the server on fd: one reply per request (or per short silence of
// the client, which then waits for more bytes), then the end of the
// stream; reads until the client closes.
void serve(int fd, const uint8_t *data, size_t size) {
    char buf[4096];
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t len = std::min<size_t>(size - at - 2, (size_t{data[at]} << 8) | data[at + 1]);
        // Whatever the client wrote so far, waiting a little for a request.
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, 20) > 0) {
            if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 0) return; // the client closed
        }
        if (len != 0 && ::send(fd, data + at + 2, len, MSG_NOSIGNAL) != static_cast<ssize_t>(len)) return;
        at += 2 + len;
    }
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

// One request of the client on conn, chosen by k; its outputs are checked
// against what was asked.
void callOne(int k, TX_CONN conn, PSP_MEMTAG tag, KIV_BUFFER *bufs) {
    const TX_DB db = 0x55;
    switch (k % 16) {
        case 0: {
            char id[20];
            uint32_t size = 0;
            if (rpc_getDbUserId(conn, id, sizeof id, &size) == sOKAY) check(std::strlen(id) < sizeof id);
            break;
        }
        case 1:
            (void)rpc_verify(conn, 0x01020304u);
            break;
        case 2: {
            const char **ids = nullptr;
            uint32_t n = 0;
            if (rpc_tfsGetConnections(conn, tag, &ids, &n) == sOKAY) {
                for (uint32_t i = 0; i < n; ++i) check(ids[i] != nullptr && ids[i][0] != '\0');
                freeUserList(ids, n, tag);
            }
            break;
        }
        case 3:
        case 4: {
            const char **names = nullptr;
            uint16_t n = 0;
            const KIV_RETCODE rc =
                k % 16 == 3 ? rpc_dbNames(conn, tag, &n, &names) : rpc_dbUsers(conn, "db", tag, &n, &names);
            if (rc == sOKAY) {
                for (uint16_t i = 0; i < n; ++i) check(names[i] != nullptr && std::strlen(names[i]) < 513);
                freeUserList(names, n, tag);
            } else {
                check(names == nullptr);
            }
            break;
        }
        case 5: {
            TX_DB opened = 0;
            (void)rpc_dbOpen(conn, "db", KIV_OPEN_SHARED, "", KIV_ENC_NONE, 0, nullptr, &opened);
            break;
        }
        case 6: {
            KIV_ITEMS items{};
            items.drawerId = 4;
            items.count = 3;
            for (uint32_t i = 0; i < items.count; ++i) {
                items.items[i].slot = i + 1;
                items.items[i].buffer = &bufs[i];
            }
            if (rpc_dbReadItems(conn, db, &items) == sOKAY)
                for (uint32_t i = 0; i < items.count; ++i) check(items.items[i].state <= KIV_ITEM_EVICT_INSERT);
            break;
        }
        case 7: {
            KIV_FIRST_ITEM fi{};
            fi.count = 2;
            fi.buffer = &bufs[0];
            if (rpc_dbReadFirstItem(conn, db, &fi) == sOKAY) check(fi.which < fi.count);
            break;
        }
        case 8: {
            KIV_FIRST_UNDELETED_ITEM_SLOT fu{};
            fu.lastSlot = 9;
            (void)rpc_dbGetFirstUndeletedItemSlot(conn, db, &fu);
            break;
        }
        case 9: {
            const KIV_LOCK_REQ lock{3, KIV_LOCK_TYPE_READ};
            KIV_DRAWER_TIMESTAMP stamps[2] = {{1, 0}, {2, 0}};
            (void)rpc_dbLockTables(conn, db, 1, &lock, 2, stamps);
            check(stamps[0].drawer == 1 && stamps[1].drawer == 2);
            break;
        }
        case 10: {
            KIV_DRAWER_TIMESTAMP stamps[2] = {{1, 0}, {2, 0}};
            TXID id = 0;
            (void)rpc_dbSnapshotStart(conn, db, 2, stamps, &id);
            break;
        }
        case 11:
        case 12: {
            char value[16] = "";
            size_t size = 0;
            const KIV_RETCODE rc = k % 16 == 11 ? rpc_dbGetOption(conn, db, "storage", value, sizeof value, &size)
                                                : rpc_dbGetOptions(conn, db, "storage", value, sizeof value, &size);
            check(std::memchr(value, '\0', sizeof value) != nullptr);
            (void)rc;
            break;
        }
        case 13: {
            uint64_t stamp = 0;
            (void)rpc_drawerGetTimestamp(conn, db, 5, &stamp);
            break;
        }
        case 14: {
            KIV_PRIVATE_STORAGE_MEDIA media{};
            (void)rpc_dbGetStorageMedia(conn, db, &media);
            break;
        }
        default: {
            KIV_ITEM items[2] = {};
            items[0].slot = 1;
            items[0].state = KIV_ITEM_EXIST;
            items[0].buffer = &bufs[0];
            items[1].slot = 2;
            items[1].state = KIV_ITEM_DELETED;
            const KIV_DRAWER_UPDATES up{4, 1, 0, 1};
            (void)rpc_dbWriteItems(conn, db, 1, &up, &items[0], nullptr, &items[1]);
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;
    if (size == 0) return 0;
    int fds[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    void *p = PSP_GET_MEM(sizeof(TCP_CONNECTION), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr);
    check(p != nullptr);
    auto *tcp = new (p) TCP_CONNECTION{};
    tcp->sock.store(fds[0]);
    TX_CONN conn = nullptr;
    check(kiv::conn::wrapTransport(tcp, tl_getTcpFunctions(), &conn) == sOKAY);
    std::thread server(serve, fds[1], data + 1, size - 1);

    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    check(tag != nullptr);
    KIV_BUFFER bufs[3];
    for (KIV_BUFFER &b : bufs) b_buffInit(&b, tag);
    // A buffer with content for the write request.
    check(b_buffEmitBytesBulk(&bufs[0], "item", 4) == sOKAY);
    for (int k = 0; k < kMaxCalls && !conn->disconnected.load(); ++k) callOne(data[0] + k, conn, tag, bufs);
    for (KIV_BUFFER &b : bufs) b_buffTerm(&b);
    PSP_FREE_TAG(tag);

    tl_discon(conn); // closes fds[0], which ends the server's reading
    server.join();
    ::close(fds[1]);
    return 0;
}

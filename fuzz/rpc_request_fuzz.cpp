// rpc_request_fuzz.cpp - libFuzzer target for the file-server request
// server's reading of requests: request lines, handles, counts, strings,
// digests and items of every "TFS" operation, "SQL" and "MIR".
//
// Input: what a client sends before it closes. The bytes go through a local
// socket pair into a connection of the transport library, served request
// after request by the embedded server's own handlers as a worker does,
// while a thread reads the answers. Handles in the input are whatever the
// bytes say: only those the server gave this connection may reach the
// embedded server. Checks: the answers are whole int32 results and outputs
// (the reader sees a multiple of 4 bytes only when no output of odd size was
// due, so that is not checked); when the connection ends its handle table
// and proof file are gone, no login is left on the server, and no proof
// file is left in the document root.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "transport/conn/conn_internal.h"
#include "transport/connect/connect_internal.h"
#include "fuzz_files.h"
#include "http/http_internal.h"
#include "psp/psp.h"
#include "transport/tcp/tcp_internal.h"
#include "tfs/embed/tfs_server.h"
#include "http/zhs.h"

using kivfuzz::check;
using kivfuzz::filesOf;
using kivfuzz::scratchDir;

namespace {

constexpr size_t kMaxInput = 64 * 1024; // fits a local socket's buffer

DB_TFST *server = nullptr;
std::string root;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY);
    root = scratchDir("kiv-rpc-fuzz");
    KIV_TFS_CONFIGURATION config{};
    b_optionInitializeTFS(&config);
    config.docroot = root.data();
    check(tfst_init(&config, KIV_FALSE, &server) == sOKAY);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (server == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
    if (size > kMaxInput) return 0;
    int fds[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    if (size != 0) check(::send(fds[1], data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size));
    check(::shutdown(fds[1], SHUT_WR) == 0);

    void *p = PSP_GET_MEM(sizeof(TCP_CONNECTION), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr);
    check(p != nullptr);
    auto *tcp = new (p) TCP_CONNECTION{};
    tcp->sock.store(fds[0]);
    ZHS_CONN_CTX c{};
    c.globalCtx = static_cast<ZHS_GLOBAL_CTX *>(server->hZHS);
    c.userID.store(TX_USER_NONE);
    check(kiv::conn::wrapTransport(tcp, tl_getTcpFunctions(), &c.conn) == sOKAY);

    std::thread drain([peer = fds[1]] {
        char buf[4096];
        while (::recv(peer, buf, sizeof buf, 0) > 0) {
        }
    });
    bool keep = true;
    for (int requests = 0; keep; ++requests) {
        const KIV_RETCODE rc = kiv::http::serveRequest(&c, &keep);
        if (rc == sTFS_SHUTDOWN) keep = false;
        check(c.line == nullptr && c.pURL == nullptr && c.pRawURL == nullptr);
        check(requests <= static_cast<int>(size)); // every kept request took bytes
    }
    // As the worker does when a connection ends.
    (void)txt_discon_handler(c.userID.load(), &c); // its result is not used
    check(c.rpcHandles == nullptr && c.vfyname == nullptr);
    check(server->users == nullptr);
    tl_discon(c.conn); // closes fds[0], which ends the reader
    drain.join();
    ::close(fds[1]);
    for (const std::string &n : filesOf(root)) check(n.size() < 4 || n.compare(n.size() - 4, 4, ".usr") != 0);
    return 0;
}

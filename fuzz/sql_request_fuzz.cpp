// sql_request_fuzz.cpp - libFuzzer target for the SQL request server's
// reading of requests: request lines, handles, strings, counts, parameter
// blocks and procedure arguments of every "SQL" operation, unknown types
// and lengths far beyond what follows them.
//
// Input: what a client sends before it closes. The bytes go through a local
// socket pair into a connection of the transport library, served request
// after request by the embedded server's handlers (the SQL requests through
// the SQL request server) as a worker does, while a thread reads the
// answers. Handles are whatever the bytes say; the session gives out 1, 2,
// ... so inputs reach the operations behind them. Checks: every exchange
// ends with a code (no crash, no sanitizer report, no request served twice
// from the same bytes), and when the connection ends the disconnect handler
// has freed every SQL connection and statement the input made, and no login
// is left on the server.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "fuzz_files.h"
#include "http/http_internal.h"
#include "http/zhs.h"
#include "psp/psp.h"
#include "sql/registry/handle_registry.h"
#include "tfs/embed/tfs_server.h"
#include "tfs/sql/sql_server.h"
#include "transport/conn/conn_internal.h"
#include "transport/connect/connect_internal.h"
#include "transport/tcp/tcp_internal.h"

using kivfuzz::check;
using kivfuzz::scratchDir;

namespace {

constexpr size_t kMaxInput = 64 * 1024; // fits a local socket's buffer

DB_TFST *server = nullptr;
std::string root;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY);
    root = scratchDir("kiv-sql-request-fuzz");
    KIV_TFS_CONFIGURATION config{};
    b_optionInitializeTFS(&config);
    config.docroot = root.data();
    check(tfst_init(&config, KIV_FALSE, &server) == sOKAY);
    kiv::tfssql::sqlServerInstall();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (server == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
    if (size > kMaxInput) return 0;
    const uint32_t liveBefore = sqlRegistryCount();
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
    check(c.rpcHandles == nullptr);
    check(sqlRegistryCount() == liveBefore); // every SQL handle the input made is freed
    check(server->users == nullptr);
    tl_discon(c.conn); // closes fds[0], which ends the reader
    drain.join();
    ::close(fds[1]);
    return 0;
}

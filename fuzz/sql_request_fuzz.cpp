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
// is left on the server. An input that holds the word IMPORT or EXPORT (in
// any case) is passed over: those statements read and write files at paths
// the input names, outside the scratch document root.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_files.h"
#include "psp/psp.h"
#include "served_conn.h"
#include "served_tfs.h"
#include "sql/registry/handle_registry.h"
#include "tfs/embed/tfs_server.h"
#include "tfs/sql/sql_server.h"

using kivfuzz::check;

namespace {

DB_TFST *server = nullptr;
std::string root;

// Whether the bytes hold word (upper case) in any case.
bool holdsWord(const uint8_t *data, size_t size, std::string_view word) {
    for (size_t i = 0; i + word.size() <= size; ++i) {
        size_t k = 0;
        while (k < word.size() && (data[i + k] & 0xDF) == static_cast<uint8_t>(word[k])) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    server = kivfuzz::startServedTfs("kiv-sql-request-fuzz", &root);
    kiv::tfssql::sqlServerInstall();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (server == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
    if (size > kivfuzz::kMaxServedInput) return 0;
    if (holdsWord(data, size, "IMPORT") || holdsWord(data, size, "EXPORT")) return 0;
    const uint32_t liveBefore = sqlRegistryCount();
    kivfuzz::ServedConnection served(static_cast<ZHS_GLOBAL_CTX *>(server->hZHS), data, size);
    served.serveAll();
    // As the worker does when a connection ends.
    ZHS_CONN_CTX &c = served.ctx;
    (void)txt_discon_handler(c.userID.load(), &c); // its result is not used
    check(c.rpcHandles == nullptr);
    check(sqlRegistryCount() == liveBefore); // every SQL handle the input made is freed
    check(server->users == nullptr);
    return 0;
}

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
#include <cstdint>
#include <string>

#include "fuzz_files.h"
#include "psp/psp.h"
#include "served_conn.h"
#include "served_tfs.h"
#include "tfs/embed/tfs_server.h"

using kivfuzz::check;
using kivfuzz::filesOf;

namespace {

DB_TFST *server = nullptr;
std::string root;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    server = kivfuzz::startServedTfs("kiv-rpc-fuzz", &root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (server == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
    if (size > kivfuzz::kMaxServedInput) return 0;
    kivfuzz::ServedConnection served(static_cast<ZHS_GLOBAL_CTX *>(server->hZHS), data, size);
    served.serveAll();
    // As the worker does when a connection ends.
    ZHS_CONN_CTX &c = served.ctx;
    (void)txt_discon_handler(c.userID.load(), &c); // its result is not used
    check(c.rpcHandles == nullptr && c.vfyname == nullptr);
    check(server->users == nullptr);
    (void)served.finish();
    for (const std::string &n : filesOf(root)) check(n.size() < 4 || n.compare(n.size() - 4, 4, ".usr") != 0);
    return 0;
}

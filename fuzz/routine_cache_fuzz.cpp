// routine_cache_fuzz.cpp - the compiled-routine cache file reader over
// arbitrary file contents: the bytes are a whole cache file, checked in
// memory (catCheckSSP) and read from a file (catReadSSP, through an
// in-memory file), once as any routine and once as the routine "p1". Every
// answer is sOKAY, eBADREAD or eDBCORRUPTED, both paths agree, nothing is
// read outside the bytes, and a packet handed out is a routine packet that
// its size and the packet check accept on its own. A packet handed out is
// then installed as the loader installs it, into a connection with the
// database "db1" open (table t of columns c1 to c3, table u), inside an
// error frame: installed, or refused with a code, never a crash; what was
// installed is removed again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "base/errors/errorapi.h"
#include "fuzz_sql_session.h"
#include "psp/psp.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"
#include "sql/packet/stmt_packet.h"

namespace {

PSP_MEMTAG g_tag = nullptr;
kivfuzz::SqlSession *g_session = nullptr;
int g_fd = -1;
char g_path[64];

using kivfuzz::check;

// Installs pkt as the loader does; removes what was installed.
void install(const CRPROC_STMT *pkt) {
    KIV_SQL hdbc = g_session->hdbc;
    PROC_ENTRY *pe = nullptr;
    kiv::ErrorFrame frame(hdbc->hErr);
    const KIV_RETCODE rc = frame.run("fuzz", [&]() -> KIV_RETCODE {
        pe = catInstallProc(hdbc, pkt);
        return pe != nullptr ? sOKAY : eSQL_SYSTEM;
    });
    check((rc == sOKAY) == (pe != nullptr));
    if (pe == nullptr) return;
    check(pe->pDefn != nullptr && pe->pDefn->ssptag != nullptr);
    if (pkt->stype == sqlCRTRIG)
        catRemoveTrigFromTable(hdbc, pe->pno);
    else
        catRemoveProcFromTable(hdbc, pe->pno);
    catCheckRegistry(hdbc);
}

void one(const uint8_t *data, size_t size, const char *name) {
    const KIV_RETCODE inMemory = catCheckSSP(data, size, name, nullptr);
    check(inMemory == sOKAY || inMemory == eBADREAD || inMemory == eDBCORRUPTED);
    CRPROC_STMT *pkt = nullptr;
    const KIV_RETCODE fromFile = catReadSSP(g_path, name, nullptr, g_tag, &pkt);
    check(fromFile == inMemory);
    check((pkt != nullptr) == (fromFile == sOKAY));
    if (pkt == nullptr) return;
    uint32_t len = 0;
    std::memcpy(&len, data, sizeof len);
    check(pkt->pktsz == len && len <= size - sizeof len && pkt->tag == g_tag);
    check(pkt->stype == sqlCRPROC || pkt->stype == sqlCRTRIG);
    check(std::memcmp(pkt->ver, ZSQL_PROC_VERSION, sizeof pkt->ver) == 0);
    std::vector<uint8_t> own(data + sizeof len, data + sizeof len + len);
    own.shrink_to_fit();
    check(pktValidate(own.data(), own.size()) == sOKAY);
    install(pkt);
    PSP_FREE_MEM(pkt, g_tag);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_session = new kivfuzz::SqlSession("routine_cache_fuzz"); // starts platform support
    check(catalogSet(g_session->hdbc, "CREATE TABLE t (c1 INT32, c2 INT32, c3 INT32);\n"
                                      "CREATE TABLE u (id INT32);\n") == sOKAY);
    ZSQL_DBID dbno = 0;
    check(catOpenDatabase(g_session->hdbc, "db1", KIV_OPEN_SHARED, &dbno) == sOKAY);
    g_tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    check(g_tag != nullptr);
    g_fd = memfd_create("routine_cache_fuzz", 0);
    check(g_fd >= 0);
    std::snprintf(g_path, sizeof g_path, "/proc/self/fd/%d", g_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check(ftruncate(g_fd, 0) == 0);
    check(size == 0 || pwrite(g_fd, data, size, 0) == static_cast<ssize_t>(size));
    one(data, size, nullptr);
    one(data, size, "p1");
    psp_freeTagMem(g_tag, KIV_FALSE, __FILE__, __LINE__); // what was read, the tag kept
    return 0;
}

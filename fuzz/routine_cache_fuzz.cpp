// routine_cache_fuzz.cpp - the compiled-routine cache file reader over
// arbitrary file contents: the bytes are a whole cache file, checked in
// memory (catCheckSSP) and read from a file (catReadSSP, through an
// in-memory file), once as any routine and once as the routine "p1". Every
// answer is sOKAY, eBADREAD or eDBCORRUPTED, both paths agree, nothing is
// read outside the bytes, and a packet handed out is a routine packet that
// its size and the packet check accept on its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "psp/psp.h"
#include "sql/catalog/sys_text.h"
#include "sql/packet/stmt_packet.h"

namespace {

PSP_MEMTAG g_tag = nullptr;
int g_fd = -1;
char g_path[64];

void check(bool ok) {
    if (!ok) std::abort();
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
    PSP_FREE_MEM(pkt, g_tag);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY);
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

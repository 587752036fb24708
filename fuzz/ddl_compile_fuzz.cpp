// libFuzzer target for the DDL compiler as a whole: the input is a DDL
// script, compiled as text through ddlCompileCatalog (statement cutting,
// lexer, grammar, actions, the end of the session) with errors not printed.
// Properties that must hold for any bytes: the compile gives sOKAY and a
// schema, or a code and no schema; nothing stays in the calling thread's
// tag; a schema that comes out prints as a catalog document that loads back
// and prints again as the very same document.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "psp/memory/allocator.h"
#include "ddl/catalog/cat_generate.h"
#include "ddl/entry/ddl_entry.h"
#include "psp/psp.h"
#include "base/schema/schema.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fputs("ddl_compile_fuzz: property violated: ", stderr);
        fputs(what, stderr);
        fputc('\n', stderr);
        abort();
    }
}

uint64_t threadBytes() {
    PSP_TAG_MEM_INFO mi{};
    check(psp_getTagMemInfo(PSP_TAG_THREAD, &mi) == sOKAY, "thread tag");
    return mi.used.current;
}

// The catalog document of sch, in a tag of its own.
std::string document(SCH_INFO_C sch) {
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    check(tag != nullptr, "a tag");
    MEM_CAT_CTX m{nullptr, 0, 0, tag, nullptr};
    check(catGenerate(sch, memPrintFcn, &m) == sOKAY, "the catalog prints");
    std::string out = m.buffer != nullptr ? std::string(m.buffer, m.bufferOffset) : std::string();
    PSP_FREE_TAG(tag);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY, "platform support starts");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string script(reinterpret_cast<const char *>(data), size);
    const uint64_t before = threadBytes();
    SCH_INFO sch = nullptr;
    const KIV_RETCODE rc =
        ddlCompileCatalog(script.c_str(), KIV_FALSE, "quiet=1", nullptr, nullptr, &sch, nullptr, nullptr);
    check((rc == sOKAY) == (sch != nullptr), "a schema exactly on success");
    if (sch != nullptr) {
        const std::string json = document(sch);
        SCH_INFO loaded = nullptr;
        check(sch_read_database_schema(&loaded, nullptr, json.c_str(), KIV_FALSE) == sOKAY, "the catalog loads");
        check(document(loaded) == json, "the loaded catalog prints the same");
        sch_destroy(loaded);
        sch_destroy(sch);
    }
    check(threadBytes() == before, "nothing left in the thread tag");
    return 0;
}

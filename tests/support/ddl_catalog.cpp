// ddl_catalog.cpp - DDL script to JSON catalog through the DDL compiler and
// the catalog generator.
#include "ddl_catalog.h"

#include <gtest/gtest.h>

#include "ddl/catalog/cat_generate.h"
#include "ddl/entry/ddl_entry.h"
#include "base/errors/errorapi.h"
#include "psp/psp.h"

namespace kivtest {

// Compiles the script to a schema, has the generator print it into a memory context, and returns
// that text. Failures are recorded without stopping the test, so the caller goes on with an empty
// string.
std::string catalogFromDdl(const char *ddl) {
    SCH_INFO sch = nullptr;
    KIV_RETCODE rc = ddlCompileCatalog(ddl, KIV_FALSE, "quiet=1", nullptr, nullptr, &sch, nullptr, nullptr);
    if (rc != sOKAY || sch == nullptr) {
        ADD_FAILURE() << "the DDL script does not compile: " << rc;
        sch_destroy(sch);
        return {};
    }
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    MEM_CAT_CTX ctx{};
    ctx.mtag = tag;
    rc = catGenerate(sch, memPrintFcn, &ctx);
    // The length comes from bufferOffset, so no terminator is relied on; the copy is made before
    // the tag is freed.
    std::string text = rc == sOKAY && ctx.buffer != nullptr ? std::string(ctx.buffer, ctx.bufferOffset) : std::string();
    if (rc != sOKAY) ADD_FAILURE() << "the catalog of the script cannot be written: " << rc;
    PSP_FREE_TAG(tag);
    sch_destroy(sch);
    return text;
}

} // namespace kivtest

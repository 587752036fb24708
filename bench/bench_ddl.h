// bench_ddl.h - the JSON catalog of a DDL script, for benchmarks that state
// their schema in DDL: the script compiled by the DDL compiler and the
// schema written out by the catalog generator (link kivddl_static). A
// script that does not compile stops the program.
#pragma once

#include <string>

#include "bench_check.h"
#include "ddl/catalog/cat_generate.h"
#include "ddl/entry/ddl_entry.h"
#include "base/errors/errorapi.h"
#include "psp/psp.h"

namespace kivbench {

inline std::string catalogFromDdl(const char *ddl) {
    SCH_INFO sch = nullptr;
    benchCheck(ddlCompileCatalog(ddl, KIV_FALSE, "quiet=1", nullptr, nullptr, &sch, nullptr, nullptr), "DDL script");
    benchCheck(sch != nullptr ? sOKAY : eINVARG, "DDL schema");
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    MEM_CAT_CTX ctx{};
    ctx.mtag = tag;
    const KIV_RETCODE rc = catGenerate(sch, memPrintFcn, &ctx);
    std::string text = rc == sOKAY && ctx.buffer != nullptr ? std::string(ctx.buffer, ctx.bufferOffset) : std::string();
    PSP_FREE_TAG(tag);
    sch_destroy(sch);
    benchCheck(rc, "catalog of the DDL script");
    return text;
}

} // namespace kivbench

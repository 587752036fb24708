// sqlmod_d1.cpp - the SQL module of the database "d1" (libkiv-sql-d1.so):
// its kiv_sqlLoad and kiv_sqlUnload count their calls and keep what they
// were given, for the module tests of kivsql_tests. It links nothing of
// the engine: what a test wants done with the connection during the load
// comes in through the record's atLoad.
#include "sqlmod_d1.h"

namespace {

SqlModRecord record{};

} // namespace

extern "C" {

__attribute__((visibility("default"))) KIV_RETCODE kiv_sqlLoad(KIV_SQL hdbc, void **userCtx) {
    ++record.loads;
    record.loadedBy = hdbc;
    record.contextAtLoad = *userCtx;
    *userCtx = &record;
    if (record.atLoad != nullptr) record.atLoadRc = record.atLoad(hdbc);
    return sOKAY;
}

__attribute__((visibility("default"))) KIV_RETCODE kiv_sqlUnload(KIV_SQL hdbc, void *userCtx) {
    ++record.unloads;
    record.unloadedBy = hdbc;
    record.contextAtUnload = userCtx;
    return sOKAY;
}

__attribute__((visibility("default"))) SqlModRecord *kivtest_sqlModRecord(void) { return &record; }

} // extern "C"

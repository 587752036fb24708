// testdb_module.cpp - the per-database module of the database "testdb"
// (libkiv-db-testdb.so): its kiv_dbLoad and kiv_dbUnload count their calls
// and keep what they were given, for the open tests of kivcore_tests.
#include "testdb_module.h"

namespace {

TestDbRecord record{};

} // namespace

extern "C" {

__attribute__((visibility("default"))) void kiv_dbLoad(KIV_DB db, void **userCtx) {
    ++record.loads;
    record.loadedBy = db;
    record.contextAtLoad = *userCtx;
    *userCtx = &record;
}

__attribute__((visibility("default"))) void kiv_dbUnload(KIV_DB db, void *userCtx) {
    ++record.unloads;
    record.unloadedBy = db;
    record.contextAtUnload = userCtx;
}

__attribute__((visibility("default"))) TestDbRecord *kivtest_testdbRecord(void) { return &record; }

} // extern "C"

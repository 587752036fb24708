// testdb_module.h - what the test module of the database "testdb"
// (libkiv-db-testdb.so) records of the calls the core makes into it, read
// by the open tests through the module's kivtest_testdbRecord.
#pragma once

#include "kivdbtypes.h"

// The counts of the module's entry points and what they were given. The
// context word the load fills is the record's own address, so the unload
// can tell whether it got back what the load left.
struct TestDbRecord {
    int loads;
    int unloads;
    KIV_DB loadedBy;       // the handle of the last kiv_dbLoad
    KIV_DB unloadedBy;     // the handle of the last kiv_dbUnload
    void *contextAtLoad;   // *userCtx as the last load found it
    void *contextAtUnload; // userCtx as the last unload got it
};

// The name of the module's function that hands out its record.
inline constexpr const char *kTestDbRecordFn = "kivtest_testdbRecord";
using TestDbRecordFn = TestDbRecord *(*)();

// sqlmod_d1.h - what the SQL module of the database "d1"
// (libkiv-sql-d1.so) records of the calls a connection makes into it, read
// by the module tests through the module's kivtest_sqlModRecord.
#pragma once

#include "kivretcodetypes.h"
#include "kivsqltypes.h"

// The counts of the module's entry points and what they were given. The
// context word the load fills is the record's own address, so the unload
// can tell whether it got back what the load left. A test may set atLoad:
// the load then calls it with its connection (to register functions, or to
// look at the connection while the load runs) and keeps its result.
struct SqlModRecord {
    int loads;
    int unloads;
    KIV_SQL loadedBy;      // the connection of the last kiv_sqlLoad
    KIV_SQL unloadedBy;    // the connection of the last kiv_sqlUnload
    void *contextAtLoad;   // *userCtx as the last load found it
    void *contextAtUnload; // userCtx as the last unload got it
    KIV_RETCODE (*atLoad)(KIV_SQL hdbc);
    KIV_RETCODE atLoadRc;
};

// The name of the module's function that hands out its record.
inline constexpr const char *kSqlModRecordFn = "kivtest_sqlModRecord";
using SqlModRecordFn = SqlModRecord *(*)();

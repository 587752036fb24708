/*
 * fcn_table.cpp - the operation table of the embedded server, one constant
 * in slot order, copied into a handle by tfst_init.
 */
#include "tfs/embed/server/server_internal.h"
#include "tfs/embed/txt_ops.h"

// Entries are matched to the members of TFS_FCNS by position alone, so the order here is the
// contract: an entry put in the middle moves the later ones to other slots, and one left off the
// end leaves a null pointer without a compile error. The compiler catches a swap where the
// signatures differ, but not between functions of one type, such as txt_dbGetOption (13) and
// txt_dbGetInfo (15), so check the slot numbers by hand after an edit. The extern "C" is needed
// for linkage too: a plain namespace-scope const would be local to this file in C++.
extern "C" const TFS_FCNS txt_embeddedFcns = {
    txt_login,                       // 0
    txt_logout,                      // 1
    txt_encryptInitialize,           // 2
    txt_encryptGet,                  // 3
    txt_tfsDisableListener,          // 4
    txt_tfsEnableListener,           // 5
    txt_tfsFree,                     // 6
    txt_tfsGetVersion,               // 7
    txt_tfsGetConnections,           // 8
    txt_tfsKillRemoteConnection,     // 9
    txt_tfsKillAllRemoteConnections, // 10
    txt_getOption,                   // 11
    txt_getOptions,                  // 12
    txt_dbGetOption,                 // 13
    txt_dbGetOptions,                // 14
    txt_dbGetInfo,                   // 15
    txt_dbSetOptions,                // 16
    txt_discon,                      // 17
    txt_getDbUserId,                 // 18
    txt_getDocroot,                  // 19
    txt_tfsPing,                     // 20
    txt_tfsShutdown,                 // 21
    txt_verify,                      // 22
    txt_dbSnapshotStart,             // 23
    txt_dbSnapshotEnd,               // 24
    txt_dbOpen,                      // 25
    txt_dbClose,                     // 26
    txt_dbOperation,                 // 27
    txt_dbDropDrawer,                // 28
    txt_dbDropDrawers,               // 29
    txt_dbGetFirstUndeletedItemSlot, // 30
    txt_dbGetStorageMedia,           // 31
    txt_dbSaveInMemory,              // 32
    txt_dbLoadInMemory,              // 33
    txt_dbNames,                     // 34
    txt_dbNamesFree,                 // 35
    txt_dbUsers,                     // 36
    txt_dbUsersFree,                 // 37
    txt_dbReadItems,                 // 38
    txt_dbReadFirstItem,             // 39
    txt_dbWriteItems,                // 40
    txt_dbVacuum,                    // 41
    txt_dbLockTables,                // 42
    txt_dbFreeTables,                // 43
    txt_drawerGetTimestamp,          // 44
};

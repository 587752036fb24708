// core_fixture.h - a database handle opened for the core's tests, on an
// embedded file server in a fresh document root, through the core's own
// open (openCoreHandle, core_handle.h).
//
// CoreDbTest starts the server in SetUp. openDb then opens a handle on it
// as openCoreHandle does: every member's database opened in openMode_
// (made with its JSON catalog when missing) with the options dbOptions_
// and the encryption objects openEnc_ and openOffered_ offered, its schema
// read from its catalog row, its caches made anew after the open and given
// callbacks_. closeDb is the core's close and free; TearDown closes what a
// test left open and stops the server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core_handle.h"
#include "core/db_structs.h"
#include "core/item_structs.h"
#include "kivtest.h"

namespace kivtest {

// Makes an error record hold the same text whatever failed last, so that
// memory measured around a failing operation does not count the record's
// message: fault loops call it before every measurement.
void settleErrorRecord(KIV_ERR hErr);

// The info text of the error record's last raise ("" for none); its status
// is read apart (kivErrorStat).
std::string errorInfo(KIV_ERR hErr);

class CoreDbTest : public TempDirTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The server's file-server handle.
    KIV_TFS tfs() const;

    // Opens a handle on the members named (a union when more than one),
    // member i made with the catalog catalogs[i] when missing (NULL: it
    // must have its catalog row) and its schema read from its catalog row.
    // settings, when given, are
    // the handle's option texts in place of the server's defaults. On
    // failure nothing is left open and the code is returned.
    KIV_RETCODE openDb(const std::vector<std::string> &members, const std::vector<const char *> &catalogs, KIV_DB *out,
                       const KIV_DB_SETTINGS *settings = nullptr);
    // Calls beforeClose, then closeCoreHandle (dbClose, dbFree): dbClose's
    // code, sOKAY for sTRABORTED (work the test left was thrown away).
    KIV_RETCODE closeDb(KIV_DB db);
    // The test takes the handle over: TearDown no longer closes it. False
    // (and a failure) for a handle this test did not open.
    bool forget(KIV_DB db);
    // Called by closeDb before the core's close: a fixture whose tests link
    // marks by hand (not the mark floor's, which a close rolls back) takes
    // them off here.
    virtual void beforeClose(KIV_DB db) { (void)db; }

    CacheCallbacks callbacks_ = plainCacheCallbacks();
    // The mode openDb opens members and handles in: exclusive (no table
    // locks) unless a test sets KIV_OPEN_SHARED before opening.
    KIV_OPEN_MODE openMode_ = KIV_OPEN_EXCLUSIVE;
    // The encryption object openDb opens members with (CoreHandleSpec::enc);
    // none unless a test sets one.
    KIV_ENCRYPT_C openEnc_ = nullptr;
    // Further objects offered with it during the open
    // (CoreHandleSpec::offered).
    std::vector<KIV_ENCRYPT_C> openOffered_;
    // The server's database options the members are opened with.
    std::string dbOptions_;

  private:
    std::unique_ptr<CoreServer> server_;
    std::vector<KIV_DB> open_;
};

} // namespace kivtest

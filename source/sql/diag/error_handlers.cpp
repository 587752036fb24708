/*
 * error_handlers.cpp - the handlers between a raise and the diagnostics:
 * errSqlHandler on every connection's error handle, errCoreHandler (and
 * errNoOpDberr while a user-defined function runs) on the core database
 * handles a connection opens.
 */
#include <algorithm>
#include <array>

#include "sql/diag/diagnostics.h"
#include "kivdb.h"
#include "psp/kiv_assert.h"

namespace {

// What errCoreHandler does with a core code.
enum class CoreAction : uint8_t {
    Ignore,    // the SQL engine handles the code where it calls the core
    Unchanged, // raised as it is, the core's message as info
};

struct CoreCode {
    KIV_RETCODE code;
    CoreAction action;
};

// Every code not listed here is raised as eSQL_KIVERROR.
constexpr std::array kCoreCodes{
    CoreCode{eDBOPEN, CoreAction::Ignore},
    CoreCode{eEXCLUSIVE, CoreAction::Ignore},
    CoreCode{eBADCAT, CoreAction::Ignore},
    CoreCode{eTRACTIVE, CoreAction::Ignore},
    CoreCode{eNOSTART, CoreAction::Ignore},
    CoreCode{eNOTFREE, CoreAction::Ignore},
    CoreCode{eDUPLICATE, CoreAction::Ignore},
    CoreCode{eREFINTEGRITY, CoreAction::Ignore},
    CoreCode{eCHECK, CoreAction::Ignore},
    CoreCode{eNODB, CoreAction::Ignore},
    CoreCode{eNOTIMPLEMENTED, CoreAction::Ignore},
    CoreCode{eINVLITERAL, CoreAction::Ignore},
    CoreCode{eNOTNULL, CoreAction::Ignore},
    CoreCode{eFILEOPEN, CoreAction::Ignore},
    CoreCode{eINVROWIDVAL, CoreAction::Ignore},
    CoreCode{eHASMEMBERS, CoreAction::Ignore},
    CoreCode{eUNAVAIL, CoreAction::Ignore},
    CoreCode{eTABNOTFOUND, CoreAction::Ignore},
    CoreCode{eCOLNOTFOUND, CoreAction::Ignore},
    CoreCode{eDROPONLYCOL, CoreAction::Ignore},
    CoreCode{eDROPTRIGCOL, CoreAction::Ignore},
    CoreCode{eINVKEYID, CoreAction::Ignore},
    CoreCode{eNOTLINKED, CoreAction::Ignore},
    CoreCode{eNOTINCURSOR, CoreAction::Ignore},
    CoreCode{eINVKEYSPEC, CoreAction::Ignore},
    CoreCode{eSLAVEREADONLY, CoreAction::Ignore},
    CoreCode{eINVENCRYPT, CoreAction::Ignore},
    CoreCode{eINVDB, CoreAction::Ignore},
    CoreCode{eDDL_DUPCOLUMN, CoreAction::Ignore},
    CoreCode{eDDL_COLDECL, CoreAction::Ignore},
    CoreCode{eDDL_TABCONSTRAINT, CoreAction::Ignore},
    CoreCode{eDDL_ERRORS, CoreAction::Ignore},
    CoreCode{eDDL_NONUNIQUEHASH, CoreAction::Ignore},
    CoreCode{eDDL_COLWITHDEFVAL, CoreAction::Ignore},
    CoreCode{eDDL_INVCHGFORKEY, CoreAction::Ignore},
    CoreCode{eSQL_UNDECLAREDVARREF, CoreAction::Ignore},
    CoreCode{eTX_CONNECT, CoreAction::Ignore},
    CoreCode{eNOMEMORY, CoreAction::Unchanged},
    CoreCode{eNOSTARTUPDATE, CoreAction::Unchanged},
    CoreCode{eNOSTARTREAD, CoreAction::Unchanged},
    CoreCode{eNOTLOCKED, CoreAction::Unchanged},
    CoreCode{eBADDATALEN, CoreAction::Unchanged},
    CoreCode{eINVTRID, CoreAction::Unchanged},
    CoreCode{eTFS_DBINUSE, CoreAction::Unchanged},
    CoreCode{eDDL_DROPTABLE, CoreAction::Unchanged},
    CoreCode{eDDL_TABREFFEDINPL, CoreAction::Unchanged},
};

constexpr bool codesDistinct() {
    for (size_t i = 0; i < kCoreCodes.size(); ++i)
        for (size_t j = i + 1; j < kCoreCodes.size(); ++j)
            if (kCoreCodes[i].code == kCoreCodes[j].code) return false;
    return true;
}
static_assert(codesDistinct(), "a core code has one action");

const CoreCode *findCoreCode(KIV_RETCODE code) {
    const auto *it =
        std::find_if(kCoreCodes.begin(), kCoreCodes.end(), [&](const CoreCode &c) { return c.code == code; });
    return it == kCoreCodes.end() ? nullptr : it;
}

} // namespace

KIV_RETCODE errSqlHandler(KIV_ERR hErr, KIV_RETCODE rc, void *data) {
    auto *h = static_cast<ZSQL_HANDLE *>(data);
    if (h == nullptr) return rc;
    KIV_ASSERT(h->htype == HTYPE_HDBC || h->htype == HTYPE_HSTMT);
    const char *text = nullptr;
    if (rc == eSQL_SQLSTATESIGNAL) {
        text = kivErrorGetSqlstate(hErr);
    } else {
        (void)kivErrorInfoEx(hErr, nullptr, &text, nullptr, nullptr, nullptr, nullptr,
                             nullptr); // text stays NULL for a code not in the table
    }
    if (text == nullptr) text = "";
    KIV_SQL hdbc = nullptr;
    if (h->htype == HTYPE_HSTMT) {
        auto hstmt = static_cast<KIV_STMT>(data);
        hdbc = hstmt->hdbc;
        if (hstmt->err_hstmt != nullptr) hstmt = hstmt->err_hstmt;
        // A condition that cannot be allocated is lost; the raise goes on.
        (void)errDiagPushCondInfo(hstmt, rc, text, nullptr);
    } else {
        hdbc = static_cast<KIV_SQL>(data);
    }
    KIV_ASSERT(hdbc->hErr == hErr);
    if (rc == eNOMEMORY) (void)errSqlNoMemory(hdbc); // always eNOMEMORY
    return rc;
}

void errCoreHandler(KIV_DB db, KIV_RETCODE kivstat, const char *errmsg, void *pvErr) {
    (void)db;
    auto hErr = static_cast<KIV_ERR>(pvErr);
    const CoreCode *row = findCoreCode(kivstat);
    if (row != nullptr && row->action == CoreAction::Ignore) return;
    if (row != nullptr) {
        (void)kivErrorEx(hErr, kivstat, errmsg, nullptr, 0, 0, __FILE__, __LINE__); // unwinds inside a frame
        return;
    }
    const char *message = nullptr;
    if (kivErrorDetails(kivstat, nullptr, &message) != sOKAY || message == nullptr) message = errmsg;
    (void)kivErrorEx(hErr, eSQL_KIVERROR, message, nullptr, 0, 0, __FILE__, __LINE__); // unwinds inside a frame
}

void errNoOpDberr(KIV_DB db, KIV_RETCODE kivstat, const char *errmsg, void *pHstmt) {
    auto hstmt = static_cast<KIV_STMT>(pHstmt);
    KIV_ASSERT(hstmt != nullptr && hstmt->hzsql.htype == HTYPE_HSTMT);
    if (hstmt->udfNest > 0) return;
    KIV_ERR hErr = hstmt->hdbc->hErr;
    // db is the caller's own live handle: setting its handler cannot fail.
    (void)kiv_dbSetErrorHandler(db, errCoreHandler, hErr);
    errCoreHandler(db, kivstat, errmsg, hErr);
}

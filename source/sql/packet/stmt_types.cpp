// stmt_types.cpp - the statement-type table: for each STMT_TYPE, its name,
// the record of its packet and the statement code the compiler sets.
#include "sql/packet/stmt_packet.h"

#include "psp/kiv_assert.h"

// Maps a statement type number to its fixed properties, and a record kind to the byte size of its
// fixed part. The two lookups chain: stmtTypeInfo turns a type into a row, and the row's record
// field is what pktRecordSize takes, so sqlEXPORT leads to pktSELECT and then to
// sizeof(SELECT_STMT). The data is constant and the functions keep no state, so calls need no set
// order or lock. The row macro makes the name from the enumerator itself, so the two cannot
// differ.
#define ZSQL_ROW(t, record, scode, posScode)                                                                           \
    { t, #t, record, scode, posScode }

// Rows are placed by position, not by designated index, so a new STMT_TYPE needs its row at the
// same place here as in the enumeration. A surplus row does not compile, but a missing one does:
// the rows after it move up and the last is zero-filled.
const STMT_TYPE_INFO stmtTypeTable[sqlMAXSTMT] = {
    ZSQL_ROW(sqlNOSTMT, pktNONE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlOPEN, pktDB, sql_diagOPENDB, sql_diagNA),
    ZSQL_ROW(sqlDBUNION, pktDBUNION, sql_diagOPENUNION, sql_diagNA),
    ZSQL_ROW(sqlCLOSE, pktDB, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlSELECT, pktSELECT, sql_diagSELECT, sql_diagNA),
    ZSQL_ROW(sqlINSERT, pktMOD, sql_diagINSERT, sql_diagNA),
    ZSQL_ROW(sqlUPDATE, pktMOD, sql_diagUPDATE_WHERE, sql_diagUPDATE_CURSOR),
    ZSQL_ROW(sqlDELETE, pktMOD, sql_diagDELETE_WHERE, sql_diagDELETE_CURSOR),
    ZSQL_ROW(sqlSTART, pktSTART, sql_diagSTART, sql_diagNA),
    ZSQL_ROW(sqlCOMMIT, pktTRANS, sql_diagNULL, sql_diagNA),
    ZSQL_ROW(sqlSAVEPOINT, pktTRANS, sql_diagNULL, sql_diagNA),
    ZSQL_ROW(sqlRELEASE, pktTRANS, sql_diagNULL, sql_diagNA),
    ZSQL_ROW(sqlROLLBACK, pktTRANS, sql_diagNULL, sql_diagNA),
    ZSQL_ROW(sqlPRECOMMIT, pktTRANS, sql_diagNULL, sql_diagNA),
    ZSQL_ROW(sqlCRPROC, pktCRPROC, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlDRPROC, pktDRPROC, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlCALL, pktEXPR, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlSET, pktSET, sql_diagSET, sql_diagNA),
    ZSQL_ROW(sqlUNSET, pktUNSET, sql_diagUNSET, sql_diagNA),
    ZSQL_ROW(sqlSETSTATS, pktSETSTATS, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlUNSETSTATS, pktUNSETSTATS, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlLOCK, pktLOCK, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlUNLOCK, pktUNLOCK, sql_diagUNLOCK, sql_diagNA),
    ZSQL_ROW(sqlINITDB, pktINITDB, sql_diagINITDB, sql_diagNA),
    // IMPORT is built by the INSERT compiler, with its code.
    ZSQL_ROW(sqlIMPORT, pktMOD, sql_diagINSERT, sql_diagNA),
    ZSQL_ROW(sqlEXPORT, pktSELECT, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlDROPDB, pktNONE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlUPDSTATS, pktUPDSTATS, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlSETDBENC, pktSETENC, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlDECLAREVAR, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlDECLAREROW, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlDECLARECOND, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlDECLARECUR, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlDECLAREHLR, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlBEGIN, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlEND, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlASSIGN, pktEXPR, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlIF, pktEXPR, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlGOTO, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlCUROPEN, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlCURFETCH, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlCURCLOSE, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlSIGNAL, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlRESIGNAL, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlRETURN, pktEXPR, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlGETDIAGS, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlPREPARE, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlEXECUTE, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlDEALLOC, pktROUTINE, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlCRTRIG, pktCRPROC, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlDRTRIG, pktDRTRIG, sql_diagNA, sql_diagNA),
    ZSQL_ROW(sqlDDL, pktDDL, sql_diagDDL, sql_diagNA),
};

#undef ZSQL_ROW

const STMT_TYPE_INFO *stmtTypeInfo(uint32_t stype) {
    // The parameter is unsigned, so this one comparison also refuses a negative number converted
    // by the caller, which arrives as a very large value.
    if (stype >= sqlMAXSTMT) return nullptr;
    const STMT_TYPE_INFO *row = &stmtTypeTable[stype];
    // Catches a row out of order in builds with assertions on; elsewhere the caller would silently
    // get another statement's record and codes.
    KIV_ASSERT(static_cast<uint32_t>(row->stype) == stype);
    return row;
}

uint32_t pktRecordSize(PKT_RECORD record) {
    // With no default label, compilers that warn about unhandled enumerators can point out a new
    // kind that was not added here.
    switch (record) {
        case pktNONE:
            return 0;
        case pktDB:
            // Serves both sqlOPEN and sqlCLOSE.
            return sizeof(DB_STMT);
        case pktDBUNION:
            return sizeof(DBUNION_STMT);
        case pktSELECT:
            return sizeof(SELECT_STMT);
        case pktMOD:
            // INSERT, UPDATE, DELETE and IMPORT share this record, so the size alone does not tell
            // them apart.
            return sizeof(MOD_STMT);
        case pktSTART:
            return sizeof(START_STMT);
        case pktTRANS:
            return sizeof(TRANS_STMT);
        case pktROUTINE:
            // Statements of this kind have differing records, so only the common head can be
            // promised as a minimum; pktCheckRoutineRecord deals with the fields.
            return sizeof(STMT_HDR);
        case pktSET:
            return sizeof(SET_STMT);
        case pktUNSET:
            return sizeof(UNSET_STMT);
        case pktSETSTATS:
            return sizeof(SETSTATS_STMT);
        case pktUNSETSTATS:
            return sizeof(UNSETSTATS_STMT);
        case pktLOCK:
            return sizeof(LOCK_STMT);
        case pktUNLOCK:
            return sizeof(UNLOCK_STMT);
        case pktINITDB:
            return sizeof(INITDB_STMT);
        case pktUPDSTATS:
            return sizeof(UPD_STATS_STMT);
        case pktSETENC:
            return sizeof(SETENC_STMT);
        case pktDDL:
            return sizeof(DDL_STMT);
        case pktCRPROC:
            // sqlCRTRIG uses this kind too, whereas dropping a trigger has its own record.
            return sizeof(CRPROC_STMT);
        case pktDRPROC:
            return sizeof(DRPROC_STMT);
        case pktDRTRIG:
            return sizeof(DRTRIG_STMT);
        case pktEXPR:
            // CALL_STMT stands for assignment, IF and RETURN as well; a change to its size moves
            // the minimum for all four.
            return sizeof(CALL_STMT);
    }
    // Reached only by a value outside the enumeration, which gets the same 0 as pktNONE, so 0 must
    // not be taken as a usable minimum size.
    return 0;
}

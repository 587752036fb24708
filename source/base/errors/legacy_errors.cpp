// legacy_errors.cpp - lookups in the table of older result codes and the two
// translations between the older and the current scheme (legacy_errors.h).
//
// The translations are written as switches over the code: the compiler turns
// them into decisions, and a code listed twice in one direction does not
// compile, which keeps each direction a function of its code.
#include "base/errors/legacy_errors.h"

extern "C" {

// Bisects the sorted rows; a code outside the table's range is not held.
const KIV_ERROR *b_findError(int32_t code) {
    if (code < KIV_ERRORS_OLD_FIRST || code > KIV_ERRORS_OLD_LAST) return nullptr;
    int32_t low = 0;
    int32_t high = KIV_ERRORS_OLD_COUNT - 1;
    while (low <= high) {
        const int32_t middle = (low + high) / 2;
        const int32_t c = kiv_errors_old[middle].sStatus;
        if (c == code) return &kiv_errors_old[middle];
        if (code < c)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return nullptr;
}

const char *b_errorname(int32_t code) {
    const KIV_ERROR *row = b_findError(code);
    return row != nullptr ? row->name : nullptr;
}

const char *b_errorstr(int32_t code) {
    const KIV_ERROR *row = b_findError(code);
    return row != nullptr ? row->errorstring : nullptr;
}

KIV_RETCODE b_errorFromLegacy(int32_t legacy) {
    switch (legacy) {
        case -9021:
            return eSYS_BADHASH; // SYS_BADHASH
        case -9017:
            return eSYS_DCHAIN; // SYS_DCHAIN
        case -9005:
            return eSYS_BADOPTKEY; // SYS_BADOPTKEY
        case -9004:
            return eSYS_BADFREE; // SYS_BADFREE
        case -9003:
            return eSYS_KEYEXIST; // SYS_KEYEXIST
        case -9002:
            return eSYS_BADTREE; // SYS_BADTREE
        case -966:
            return eDBDREAD; // S_DBDREAD
        case -965:
            return eREPLOG_ERROR; // S_REPLOG_ERROR
        case -940:
            return eFILEINUSE; // S_EACCESS
        case -939:
            return eREADONLY; // S_READONLY
        case -933:
            return eTFS_FCNSEQ; // S_FCN_SEQUENCE
        case -931:
            return eMIR_INVLOGFILE; // S_INVLOGFILE
        case -928:
            return eBLOBBADPOSITION; // S_BLOBPOS
        case -927:
            return eINVOPFORBLOB; // S_BLOBUPD
        case -926:
            return eNOTBLOB; // S_NOTBLOB
        case -924:
            return eINVNULLARG; // S_INVNULL
        case -921:
            return eDUPUSERID; // S_DUPUSERID
        case -919:
            return eBADWRITE; // S_BADWRITE
        case -918:
            return eVARDATAPTR; // S_VARDATAPTR
        case -916:
            return eDEBUG; // S_DEBUG
        case -914:
            return eBADREAD; // S_BADREAD
        case -911:
            return eVARDATALEN; // S_VARDATALEN
        case -910:
            return eKEYERR; // S_KEYERR
        case -909:
            return eROWLIMIT; // S_RECLIMIT
        case -908:
            return eBADLOCKS; // S_BADLOCKS
        case -906:
            return eTFS_COMMITFAILED; // S_COMMITFAILED
        case -905:
            return eFILEOPEN; // S_NOFILE
        case -904:
            return eNOMEMORY; // S_NOMEMORY
        case -903:
            return eMKDIR; // S_MKDIR
        case -901:
            return eSYS_ERROR; // S_SYSERR
        case -900:
            return eNOSPACE; // S_NOSPACE
        case -235:
            return eTX_DISABLED; // S_TX_DISABLED
        case -234:
            return eTFS_NOTFS; // S_TX_NO_TFS
        case -233:
            return eTFS_NOSQL; // S_TX_NO_SQL
        case -232:
            return eTFS_NOMIR; // S_TX_NO_MIR
        case -231:
            return eTFS_ININOTEDITED; // S_TX_INI_NOTEDITED
        case -230:
            return eTFS_INIEDITED; // S_TX_INI_EDITED
        case -229:
            return eTFS_BLOCKED; // S_TX_BLOCKED
        case -228:
            return eTFS_IASYNC_ON; // S_TX_IASYNC_ON
        case -226:
            return eTX_NO_REMOTE; // S_TX_NO_REMOTE
        case -225:
            return eTFS_DOCROOTUSED; // S_TX_DOCROOT_USED
        case -224:
            return eTFS_NOTINITIALIZED; // S_TX_TFSNOTINITED
        case -223:
            return eTFS_ILLEGALACCESS; // S_TX_NO_FILE_ACCESS
        case -222:
            return eTFS_ILLEGALMOD; // S_TX_ILLEGAL_MOD
        case -220:
            return eTFS_INVHANDLE; // S_TX_INVTFS
        case -219:
            return eTFS_DBOPEN; // S_TX_DBOPEN
        case -217:
            return eTX_ACCEPT; // S_TX_ACCEPT
        case -216:
            return eTX_LISTEN; // S_TX_LISTEN
        case -215:
            return eTX_HOSTNAME; // S_TX_HOSTNAME
        case -214:
            return eTX_CONNECT; // S_TX_CONNECT
        case -212:
            return eTFS_INVDBID; // S_TX_INVDB
        case -211:
            return eTX_TRUNCATED; // S_TX_TRUNCATED
        case -210:
            return eTFS_INVFILE; // S_TX_INVFILE
        case -209:
            return eTFS_NOTRANS; // S_TX_TXNOTACTIVE
        case -207:
            return eTFS_INVUSERID; // S_TX_INVUSERID
        case -205:
            return eTFS_DUPUSER; // S_TX_DUPUSER
        case -204:
            return eTFS_WRITEFAIL; // S_TX_WRITEFAIL
        case -203:
            return eTX_NETWRITE; // S_TX_NETWRITE
        case -202:
            return eTX_NETREAD; // S_TX_NETREAD
        case -201:
            return eTFS_NOPAGE; // S_TX_NOPAGE
        case -200:
            return eTX_GENERROR; // S_TX_ERROR
        case -132:
            return eREFINTEGRITY; // S_REFINTEGRITY
        case -130:
            return eENCRYPTMISMATCH; // S_CRYPT_MISMATCH
        case -126:
            return eREP_INVOP; // S_REP_INVOP
        case -117:
            return eTYPEMISMATCH; // S_TYPE_MISMATCH
        case -116:
            return eMULTIPLE_DBS; // S_MULTIPLE_DBS
        case -115:
            return eBADDATALEN; // S_INV_KEYLEN
        case -114:
            return eSINGLETONDELETED; // S_RECORD_GONE
        case -113:
            return eBLOBBADSIZE; // S_BLOB_BAD_SIZE
        case -112:
            return eUNIONCATMISMATCH; // S_UNION_DBDMISMATCH
        case -111:
            return eINVITERATION; // S_INV_ITERATION
        case -109:
            return eINVCURSORCOL; // S_INVCURSOR_FLD
        case -108:
            return eNOT_ENCRYPTED; // S_NOT_ENCRYPTED
        case -107:
            return eINVENCRYPT; // S_INVENCRYPT
        case -106:
            return eOWNERDELETED; // S_SET_GONE
        case -105:
            return eLOSTPOSITION; // S_LOST_POSITION
        case -104:
            return eNOTRELATED; // S_NOT_RELATED
        case -103:
            return eINVCURSOROP; // S_INVCURSOR_OP
        case -101:
            return eINVCURSORID; // S_INVCURSOR
        case -100:
            return eTRUNCATED; // S_TRUNCATE
        case -99:
            return eINVBCD; // S_INVBCD
        case -98:
            return eINVUTF; // S_INVUTF
        case -97:
            return eTABLEISINREF; // S_RECISINSET
        case -95:
            return eROWIDRANGE; // S_DBA_RANGE
        case -94:
            return eMIR_SYNC_TIMEOUT; // S_MIRSYNC_TIMEOUT
        case -93:
            return eCATMISMATCH; // S_DBDMISMATCH
        case -91:
            return eININIT; // S_IN_INIT_TRANS
        case -90:
            return eINUPDATE; // S_IN_CHANGE_TRANS
        case -89:
            return eMIR_SYNC_GENERROR; // S_MIRSYNC_ERROR
        case -87:
            return eSLAVEREADONLY; // S_SLAVEREADONLY
        case -86:
            return eUNOMISMATCH; // S_UNOMISMATCH
        case -81:
            return sTFS_SHUTDOWN; // S_SHUTDOWN
        case -80:
            return eDBOPEN; // S_DBALREADYOPEN
        case -77:
            return eSNAPSHOTNOTACTIVE; // S_NOROTACTIVE
        case -76:
            return eSNAPSHOTACTIVE; // S_ROTACTIVE
        case -75:
            return eRECOVERYFAILED; // S_RECOVERY_FAILED
        case -69:
            return eTFS_DBINUSE; // S_DBACTIVE
        case -68:
            return eDDL_ERRORS; // S_DDLERROR
        case -67:
            return ePRECOMMITTED; // S_TRPRECOMMITTED
        case -66:
            return eCIRTABDELETE; // S_DELCIRC
        case -65:
            return eINVSTRING; // S_INVSTRING
        case -64:
            return eINVENDIAN; // S_INVENDIAN
        case -63:
            return eINVDBA; // S_INVDBA
        case -62:
            return eINVFILE; // S_INVFILE
        case -61:
            return eINVTFSSPEC; // S_INVTFSSPEC
        case -57:
            return eIMPBADDATA; // S_IMPBADDATA
        case -56:
            return eIMPBADXML; // S_IMPBADXML
        case -55:
            return eDEFUNCT; // S_DEFUNCT
        case -54:
            return eNOTIMPLEMENTED; // S_NOTIMPLEMENTED
        case -53:
            return eOPENMODE; // S_INVMODE
        case -52:
            return eINVTASKID; // S_INVTASK
        case -51:
            return eINVFORUNION; // S_INVFORUNIONDB
        case -50:
            return eINVID; // S_INVID
        case -48:
            return eDBNOTCLOSED; // S_DBCLOSE
        case -47:
            return eINVKEYID; // S_INVINDEX
        case -46:
            return eNOCURRTYPE; // S_NOTYPE
        case -45:
            return eINVARG; // S_INVARG
        case -44:
            return eINVKEYSPEC; // S_INVPKEY
        case -42:
            return eHTTP_BADUSERID; // S_BADUSERID
        case -40:
            return eINVIDENTIFIER; // S_INVNUM
        case -39:
            return eCOMPOUNDKEY; // S_COMKEY
        case -36:
            return eINVTRANSID; // S_INVTRID
        case -32:
            return eEXCLUSIVE; // S_EXCLUSIVE
        case -31:
            return eNOSTARTUPDATE; // S_NOTRANS
        case -30:
            return eDBOPENED; // S_DBOPENED
        case -29:
            return eTRFREE; // S_TRFREE
        case -28:
            return eDBD_NONAMES; // S_DBD_NONAMES
        case -27:
            return eNOSTART; // S_TRNOTACT
        case -26:
            return eTRACTIVE; // S_TRACTIVE
        case -25:
            return eNOTRANSID; // S_TRANSID
        case -24:
            return eNOTLOCKED; // S_NOTLOCKED
        case -23:
            return eNOTFREE; // S_NOTFREE
        case -21:
            return eINCOMPAT; // S_INCOMPAT
        case -20:
            return eSETPAGES; // S_SETPAGES
        case -19:
            return eNOTMEMBER; // S_INVMEM
        case -18:
            return eNOTOWNER; // S_INVOWN
        case -17:
            return eNOTKEY; // S_NOTKEY
        case -16:
            return eNOTLINKED; // S_NOTCON
        case -15:
            return eISCOMPOUNDKEY; // S_ISCOMKEY
        case -14:
            return eISOWNED; // S_ISOWNED
        case -13:
            return eHASOWNER; // S_ISMEM
        case -12:
            return eHASMEMBERS; // S_HASMEM
        case -11:
            return eINVLOCKTYPE; // S_BADTYPE
        case -10:
            return eKEYREQD; // S_KEYREQD
        case -9:
            return eNOCURRENTMEMBER; // S_NOCM
        case -8:
            return eNOCURRENTOWNER; // S_NOCO
        case -7:
            return eNOCURRENTROW; // S_NOCR
        case -6:
            return eINVROWIDVAL; // S_INVADDR
        case -5:
            return eINVCOLID; // S_INVFLD
        case -4:
            return eINVDBNAMESPEC; // S_INVDB
        case -3:
            return eINVTABID; // S_INVREC
        case -2:
            return eINVREFID; // S_INVSET
        case -1:
            return eDBNOTOPEN; // S_DBOPEN
        case 0:
            return sOKAY; // S_OKAY
        case 1:
            return sEOS; // S_EOS
        case 2:
            return sNOTFOUND; // S_NOTFOUND
        case 3:
            return sDUPLICATE; // S_DUPLICATE
        case 4:
            return eKEYSEQ; // S_KEYSEQ
        case 5:
            return eUNAVAIL; // S_UNAVAIL
        case 6:
            return eDELETED; // S_DELETED
        case 10:
            return sSETCLASH; // S_SETCLASH
        case 12:
            return sTIMEOUT; // S_TX_TIMEOUT
        case 13:
            return sREFERENCING; // S_REFERENCING
        case 14:
            return sENDOFCURSOR; // S_EOC
        case 16:
            return sFILECHANGED; // S_FILECHANGED
        case 17:
            return sUPDATEABORTED; // S_UPDATE_ABORTED
        case 18:
            return sSNAPSHOTENDED; // S_SNAPSHOT_ENDED
        case 19:
            return sREADENDED; // S_READ_ENDED
        case 20:
            return sTRUNCATE; // S_READ_TRUNCATE
        case 21:
            return sOKAYWITHINFO; // S_OKAY_WITH_INFO
        case 22:
            return eNOTINCURSOR; // S_NOT_IN_CURSOR
        case 23:
            return eREPLOG_EOF; // S_REPLOG_EOF
        case 25:
            return sSKIPTRANS; // S_SKIP
        case 27:
            return sNOMOREPAGE; // S_NOMORE_PAGE
        // Codes of the older platform layer, outside the table.
        case 1002:
            return ePSP_FAILURE;
        case 1007:
            return ePSP_NOSOURCE;
        case 1008:
            return ePSP_NODEST;
        case 1009:
            return ePSP_PRIV;
        case 1012:
            return ePSP_INVUUID;
        case 1016:
            return ePSP_INVUSER;
        case 1017:
            return ePSP_INVPASS;
        default:
            return eSYS_BADERRCODE;
    }
}

int32_t b_errorToLegacy(KIV_RETCODE code) {
    switch (code) {
        case sEOS:
            return 1; // S_EOS
        case sTFS_SHUTDOWN:
            return -81; // S_SHUTDOWN
        case sREADENDED:
            return 19; // S_READ_ENDED
        case sSNAPSHOTENDED:
            return 18; // S_SNAPSHOT_ENDED
        case sUPDATEABORTED:
            return 17; // S_UPDATE_ABORTED
        case sSETCLASH:
            return 10; // S_SETCLASH
        case sNOMOREPAGE:
            return 27; // S_NOMORE_PAGE
        case sSKIPTRANS:
            return 25; // S_SKIP
        case sFILECHANGED:
            return 16; // S_FILECHANGED
        case sREFERENCING:
            return 13; // S_REFERENCING
        case sTRUNCATE:
            return 20; // S_READ_TRUNCATE
        case sENDOFCURSOR:
            return 14; // S_EOC
        case sOKAYWITHINFO:
            return 21; // S_OKAY_WITH_INFO
        case sTIMEOUT:
            return 12; // S_TX_TIMEOUT
        case sDUPLICATE:
            return 3; // S_DUPLICATE
        case sNOTFOUND:
            return 2; // S_NOTFOUND
        case sOKAY:
            return 0; // S_OKAY
        case eNOMEMORY:
            return -904; // S_NOMEMORY
        case eDBNOTOPEN:
            return -1; // S_DBOPEN
        case eDBOPEN:
            return -80; // S_DBALREADYOPEN
        case eEXCLUSIVE:
            return -32; // S_EXCLUSIVE
        case eTRACTIVE:
            return -26; // S_TRACTIVE
        case eNOSTART:
            return -27; // S_TRNOTACT
        case eNOSTARTUPDATE:
            return -31; // S_NOTRANS
        case eNOTLOCKED:
            return -24; // S_NOTLOCKED
        case eNOTFREE:
            return -23; // S_NOTFREE
        case eREFINTEGRITY:
            return -132; // S_REFINTEGRITY
        case eSNAPSHOTACTIVE:
            return -76; // S_ROTACTIVE
        case eSNAPSHOTNOTACTIVE:
            return -77; // S_NOROTACTIVE
        case eOPENMODE:
            return -53; // S_INVMODE
        case eNOTIMPLEMENTED:
            return -54; // S_NOTIMPLEMENTED
        case eINVNULLARG:
            return -924; // S_INVNULL
        case eCIRTABDELETE:
            return -66; // S_DELCIRC
        case eFILEOPEN:
            return -905; // S_NOFILE
        case eUNOMISMATCH:
            return -86; // S_UNOMISMATCH
        case eNOSPACE:
            return -900; // S_NOSPACE
        case ePRECOMMITTED:
            return -67; // S_TRPRECOMMITTED
        case eINVDBNAMESPEC:
            return -4; // S_INVDB
        case eINVTFSSPEC:
            return -61; // S_INVTFSSPEC
        case eFILEINUSE:
            return -940; // S_EACCESS
        case eTRUNCATED:
            return -100; // S_TRUNCATE
        case eBADREAD:
            return -914; // S_BADREAD
        case eBADWRITE:
            return -919; // S_BADWRITE
        case eINVBCD:
            return -99; // S_INVBCD
        case eDUPUSERID:
            return -921; // S_DUPUSERID
        case eREADONLY:
            return -939; // S_READONLY
        case eMKDIR:
            return -903; // S_MKDIR
        case eRECOVERYFAILED:
            return -75; // S_RECOVERY_FAILED
        case eBADDATALEN:
            return -115; // S_INV_KEYLEN
        case eINVROWIDVAL:
            return -6; // S_INVADDR
        case eTYPEMISMATCH:
            return -117; // S_TYPE_MISMATCH
        case eROWIDRANGE:
            return -95; // S_DBA_RANGE
        case eROWLIMIT:
            return -909; // S_RECLIMIT
        case eINVUTF:
            return -98; // S_INVUTF
        case eDBNOTCLOSED:
            return -48; // S_DBCLOSE
        case eINVARG:
            return -45; // S_INVARG
        case eINVID:
            return -50; // S_INVID
        case eHASMEMBERS:
            return -12; // S_HASMEM
        case eUNAVAIL:
            return 5; // S_UNAVAIL
        case eDEFUNCT:
            return -55; // S_DEFUNCT
        case eINVTASKID:
            return -52; // S_INVTASK
        case eINVCURSORID:
            return -101; // S_INVCURSOR
        case eINVTRANSID:
            return -36; // S_INVTRID
        case eNOTRANSID:
            return -25; // S_TRANSID
        case eINVFORUNION:
            return -51; // S_INVFORUNIONDB
        case eNOTKEY:
            return -17; // S_NOTKEY
        case eNOTBLOB:
            return -926; // S_NOTBLOB
        case eINVLOCKTYPE:
            return -11; // S_BADTYPE
        case eKEYREQD:
            return -10; // S_KEYREQD
        case eINVCOLID:
            return -5; // S_INVFLD
        case eINVTABID:
            return -3; // S_INVREC
        case eINVREFID:
            return -2; // S_INVSET
        case eINVIDENTIFIER:
            return -40; // S_INVNUM
        case eINVCURSOROP:
            return -103; // S_INVCURSOR_OP
        case eDELETED:
            return 6; // S_DELETED
        case eOWNERDELETED:
            return -106; // S_SET_GONE
        case eSINGLETONDELETED:
            return -114; // S_RECORD_GONE
        case eNOTOWNER:
            return -18; // S_INVOWN
        case eNOTMEMBER:
            return -19; // S_INVMEM
        case eNOTRELATED:
            return -104; // S_NOT_RELATED
        case eNOCURRENTROW:
            return -7; // S_NOCR
        case eNOCURRENTOWNER:
            return -8; // S_NOCO
        case eNOCURRENTMEMBER:
            return -9; // S_NOCM
        case eNOTLINKED:
            return -16; // S_NOTCON
        case eINVITERATION:
            return -111; // S_INV_ITERATION
        case eINVCURSORCOL:
            return -109; // S_INVCURSOR_FLD
        case eNOTINCURSOR:
            return 22; // S_NOT_IN_CURSOR
        case eBLOBBADSIZE:
            return -113; // S_BLOB_BAD_SIZE
        case eBLOBBADPOSITION:
            return -928; // S_BLOBPOS
        case eHASOWNER:
            return -13; // S_ISMEM
        case eISOWNED:
            return -14; // S_ISOWNED
        case eISCOMPOUNDKEY:
            return -15; // S_ISCOMKEY
        case eCOMPOUNDKEY:
            return -39; // S_COMKEY
        case eKEYERR:
            return -910; // S_KEYERR
        case eKEYSEQ:
            return 4; // S_KEYSEQ
        case eVARDATALEN:
            return -911; // S_VARDATALEN
        case eVARDATAPTR:
            return -918; // S_VARDATAPTR
        case eTRFREE:
            return -29; // S_TRFREE
        case eBADLOCKS:
            return -908; // S_BADLOCKS
        case eINUPDATE:
            return -90; // S_IN_CHANGE_TRANS
        case eININIT:
            return -91; // S_IN_INIT_TRANS
        case eINVKEYSPEC:
            return -44; // S_INVPKEY
        case eSLAVEREADONLY:
            return -87; // S_SLAVEREADONLY
        case eDEBUG:
            return -916; // S_DEBUG
        case eINVENCRYPT:
            return -107; // S_INVENCRYPT
        case eENCRYPTMISMATCH:
            return -130; // S_CRYPT_MISMATCH
        case eSETPAGES:
            return -20; // S_SETPAGES
        case eINVFILE:
            return -62; // S_INVFILE
        case eREP_INVOP:
            return -126; // S_REP_INVOP
        case eDBDREAD:
            return -966; // S_DBDREAD
        case eINVENDIAN:
            return -64; // S_INVENDIAN
        case eINVSTRING:
            return -65; // S_INVSTRING
        case eINVDBA:
            return -63; // S_INVDBA
        case eCATMISMATCH:
            return -93; // S_DBDMISMATCH
        case eDBD_NONAMES:
            return -28; // S_DBD_NONAMES
        case eNOT_ENCRYPTED:
            return -108; // S_NOT_ENCRYPTED
        case eREPLOG_ERROR:
            return -965; // S_REPLOG_ERROR
        case eREPLOG_EOF:
            return 23; // S_REPLOG_EOF
        case eIMPBADXML:
            return -56; // S_IMPBADXML
        case eIMPBADDATA:
            return -57; // S_IMPBADDATA
        case eMULTIPLE_DBS:
            return -116; // S_MULTIPLE_DBS
        case eUNIONCATMISMATCH:
            return -112; // S_UNION_DBDMISMATCH
        case eINCOMPAT:
            return -21; // S_INCOMPAT
        case eINVOPFORBLOB:
            return -927; // S_BLOBUPD
        case eDBOPENED:
            return -30; // S_DBOPENED
        case eNOCURRTYPE:
            return -46; // S_NOTYPE
        case eTABLEISINREF:
            return -97; // S_RECISINSET
        case eTFS_INVHANDLE:
            return -220; // S_TX_INVTFS
        case eTFS_NOTINITIALIZED:
            return -224; // S_TX_TFSNOTINITED
        case eTFS_DUPUSER:
            return -205; // S_TX_DUPUSER
        case eTFS_FCNSEQ:
            return -933; // S_FCN_SEQUENCE
        case eTFS_ILLEGALMOD:
            return -222; // S_TX_ILLEGAL_MOD
        case eTFS_ILLEGALACCESS:
            return -223; // S_TX_NO_FILE_ACCESS
        case eTFS_INVUSERID:
            return -207; // S_TX_INVUSERID
        case eTFS_DOCROOTUSED:
            return -225; // S_TX_DOCROOT_USED
        case eTFS_WRITEFAIL:
            return -204; // S_TX_WRITEFAIL
        case eTFS_INVFILE:
            return -210; // S_TX_INVFILE
        case eTFS_IASYNC_ON:
            return -228; // S_TX_IASYNC_ON
        case eTFS_BLOCKED:
            return -229; // S_TX_BLOCKED
        case eTFS_NOTRANS:
            return -209; // S_TX_TXNOTACTIVE
        case eTFS_NOPAGE:
            return -201; // S_TX_NOPAGE
        case eTFS_COMMITFAILED:
            return -906; // S_COMMITFAILED
        case eTFS_DBINUSE:
            return -69; // S_DBACTIVE
        case eTFS_INIEDITED:
            return -230; // S_TX_INI_EDITED
        case eTFS_ININOTEDITED:
            return -231; // S_TX_INI_NOTEDITED
        case eTFS_NOMIR:
            return -232; // S_TX_NO_MIR
        case eTFS_NOSQL:
            return -233; // S_TX_NO_SQL
        case eTFS_NOTFS:
            return -234; // S_TX_NO_TFS
        case eDDL_ERRORS:
            return -68; // S_DDLERROR
        case eMIR_SYNC_GENERROR:
            return -89; // S_MIRSYNC_ERROR
        case eMIR_SYNC_TIMEOUT:
            return -94; // S_MIRSYNC_TIMEOUT
        case eMIR_INVLOGFILE:
            return -931; // S_INVLOGFILE
        case eTX_DISABLED:
            return -235; // S_TX_DISABLED
        case eTX_TRUNCATED:
            return -211; // S_TX_TRUNCATED
        case eTX_NETREAD:
            return -202; // S_TX_NETREAD
        case eTX_NETWRITE:
            return -203; // S_TX_NETWRITE
        case eTX_CONNECT:
            return -214; // S_TX_CONNECT
        case eTX_HOSTNAME:
            return -215; // S_TX_HOSTNAME
        case eTX_ACCEPT:
            return -217; // S_TX_ACCEPT
        case eTX_LISTEN:
            return -216; // S_TX_LISTEN
        case eTX_NO_REMOTE:
            return -226; // S_TX_NO_REMOTE
        case eTX_GENERROR:
            return -200; // S_TX_ERROR
        case eSYS_DCHAIN:
            return -9017; // SYS_DCHAIN
        case eSYS_BADTREE:
            return -9002; // SYS_BADTREE
        case eSYS_BADHASH:
            return -9021; // SYS_BADHASH
        case eSYS_KEYEXIST:
            return -9003; // SYS_KEYEXIST
        case eSYS_BADOPTKEY:
            return -9005; // SYS_BADOPTKEY
        case eSYS_BADFREE:
            return -9004; // SYS_BADFREE
        case eSYS_ERROR:
            return -901; // S_SYSERR
        case eHTTP_BADUSERID:
            return -42; // S_BADUSERID
        // Current codes that no row translates to, or that go to another older
        // code than the row that translates to them.
        case eNOSTARTREAD:
            return -24; // S_NOTLOCKED
        case eDUPLICATE:
            return 3; // S_DUPLICATE
        case eNODB:
            return -4; // S_INVDB
        case eINVFCNSEQ:
            return -933; // S_FCN_SEQUENCE
        case eDEPRECATED:
            return -55; // S_DEFUNCT
        case eLEGACYAPI:
            return -131; // S_LEGACY_API
        case eINVDBID:
            return -4; // S_INVDB
        case eINVKEYID:
            return -17; // S_NOTKEY
        case eLOSTPOSITION:
            return -901; // S_SYSERR
        case eINVDB:
            return -4; // S_INVDB
        case eINVOPENMODE:
            return -53; // S_INVMODE
        case eTFS_INVDBID:
            return -4; // S_INVDB
        case eTFS_DBOPEN:
            return -30; // S_DBOPENED
        // The older platform layer's own codes.
        case ePSP_FAILURE:
            return 1002;
        case ePSP_PRIV:
            return 1009;
        case ePSP_INVUSER:
            return 1016;
        case ePSP_INVPASS:
            return 1017;
        case ePSP_NOSOURCE:
            return 1007;
        case ePSP_NODEST:
            return 1008;
        case ePSP_INVUUID:
            return 1012;
        default:
            return -901; // S_SYSERR
    }
}

} // extern "C"

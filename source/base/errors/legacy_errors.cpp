// legacy_errors.cpp - lookups in the table of older result codes and the two
// translations between the older and the current scheme (legacy_errors.h).
//
// The translations are two constant tables of pairs, one per direction,
// sorted at compile time and bisected. A code listed twice in one direction
// does not compile (the static_asserts below), which keeps each direction a
// function of its code.
#include "base/errors/legacy_errors.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"

namespace {

struct CodePair {
    int32_t from;
    int32_t to;
};

constexpr CodePair P(int32_t from, int32_t to) { return {from, to}; }
constexpr CodePair P(int32_t from, KIV_RETCODE to) { return {from, static_cast<int32_t>(to)}; }
constexpr CodePair P(KIV_RETCODE from, int32_t to) { return {static_cast<int32_t>(from), to}; }

// Older code -> current code; any other older code gives eSYS_BADERRCODE.
constexpr CodePair kFromLegacyRows[] = {
    P(-9021, eSYS_BADHASH),       // SYS_BADHASH
    P(-9017, eSYS_DCHAIN),        // SYS_DCHAIN
    P(-9005, eSYS_BADOPTKEY),     // SYS_BADOPTKEY
    P(-9004, eSYS_BADFREE),       // SYS_BADFREE
    P(-9003, eSYS_KEYEXIST),      // SYS_KEYEXIST
    P(-9002, eSYS_BADTREE),       // SYS_BADTREE
    P(-966, eDBDREAD),            // S_DBDREAD
    P(-965, eREPLOG_ERROR),       // S_REPLOG_ERROR
    P(-940, eFILEINUSE),          // S_EACCESS
    P(-939, eREADONLY),           // S_READONLY
    P(-933, eTFS_FCNSEQ),         // S_FCN_SEQUENCE
    P(-931, eMIR_INVLOGFILE),     // S_INVLOGFILE
    P(-928, eBLOBBADPOSITION),    // S_BLOBPOS
    P(-927, eINVOPFORBLOB),       // S_BLOBUPD
    P(-926, eNOTBLOB),            // S_NOTBLOB
    P(-924, eINVNULLARG),         // S_INVNULL
    P(-921, eDUPUSERID),          // S_DUPUSERID
    P(-919, eBADWRITE),           // S_BADWRITE
    P(-918, eVARDATAPTR),         // S_VARDATAPTR
    P(-916, eDEBUG),              // S_DEBUG
    P(-914, eBADREAD),            // S_BADREAD
    P(-911, eVARDATALEN),         // S_VARDATALEN
    P(-910, eKEYERR),             // S_KEYERR
    P(-909, eROWLIMIT),           // S_RECLIMIT
    P(-908, eBADLOCKS),           // S_BADLOCKS
    P(-906, eTFS_COMMITFAILED),   // S_COMMITFAILED
    P(-905, eFILEOPEN),           // S_NOFILE
    P(-904, eNOMEMORY),           // S_NOMEMORY
    P(-903, eMKDIR),              // S_MKDIR
    P(-901, eSYS_ERROR),          // S_SYSERR
    P(-900, eNOSPACE),            // S_NOSPACE
    P(-235, eTX_DISABLED),        // S_TX_DISABLED
    P(-234, eTFS_NOTFS),          // S_TX_NO_TFS
    P(-233, eTFS_NOSQL),          // S_TX_NO_SQL
    P(-232, eTFS_NOMIR),          // S_TX_NO_MIR
    P(-231, eTFS_ININOTEDITED),   // S_TX_INI_NOTEDITED
    P(-230, eTFS_INIEDITED),      // S_TX_INI_EDITED
    P(-229, eTFS_BLOCKED),        // S_TX_BLOCKED
    P(-228, eTFS_IASYNC_ON),      // S_TX_IASYNC_ON
    P(-226, eTX_NO_REMOTE),       // S_TX_NO_REMOTE
    P(-225, eTFS_DOCROOTUSED),    // S_TX_DOCROOT_USED
    P(-224, eTFS_NOTINITIALIZED), // S_TX_TFSNOTINITED
    P(-223, eTFS_ILLEGALACCESS),  // S_TX_NO_FILE_ACCESS
    P(-222, eTFS_ILLEGALMOD),     // S_TX_ILLEGAL_MOD
    P(-220, eTFS_INVHANDLE),      // S_TX_INVTFS
    P(-219, eTFS_DBOPEN),         // S_TX_DBOPEN
    P(-217, eTX_ACCEPT),          // S_TX_ACCEPT
    P(-216, eTX_LISTEN),          // S_TX_LISTEN
    P(-215, eTX_HOSTNAME),        // S_TX_HOSTNAME
    P(-214, eTX_CONNECT),         // S_TX_CONNECT
    P(-212, eTFS_INVDBID),        // S_TX_INVDB
    P(-211, eTX_TRUNCATED),       // S_TX_TRUNCATED
    P(-210, eTFS_INVFILE),        // S_TX_INVFILE
    P(-209, eTFS_NOTRANS),        // S_TX_TXNOTACTIVE
    P(-207, eTFS_INVUSERID),      // S_TX_INVUSERID
    P(-205, eTFS_DUPUSER),        // S_TX_DUPUSER
    P(-204, eTFS_WRITEFAIL),      // S_TX_WRITEFAIL
    P(-203, eTX_NETWRITE),        // S_TX_NETWRITE
    P(-202, eTX_NETREAD),         // S_TX_NETREAD
    P(-201, eTFS_NOPAGE),         // S_TX_NOPAGE
    P(-200, eTX_GENERROR),        // S_TX_ERROR
    P(-132, eREFINTEGRITY),       // S_REFINTEGRITY
    P(-130, eENCRYPTMISMATCH),    // S_CRYPT_MISMATCH
    P(-126, eREP_INVOP),          // S_REP_INVOP
    P(-117, eTYPEMISMATCH),       // S_TYPE_MISMATCH
    P(-116, eMULTIPLE_DBS),       // S_MULTIPLE_DBS
    P(-115, eBADDATALEN),         // S_INV_KEYLEN
    P(-114, eSINGLETONDELETED),   // S_RECORD_GONE
    P(-113, eBLOBBADSIZE),        // S_BLOB_BAD_SIZE
    P(-112, eUNIONCATMISMATCH),   // S_UNION_DBDMISMATCH
    P(-111, eINVITERATION),       // S_INV_ITERATION
    P(-109, eINVCURSORCOL),       // S_INVCURSOR_FLD
    P(-108, eNOT_ENCRYPTED),      // S_NOT_ENCRYPTED
    P(-107, eINVENCRYPT),         // S_INVENCRYPT
    P(-106, eOWNERDELETED),       // S_SET_GONE
    P(-105, eLOSTPOSITION),       // S_LOST_POSITION
    P(-104, eNOTRELATED),         // S_NOT_RELATED
    P(-103, eINVCURSOROP),        // S_INVCURSOR_OP
    P(-101, eINVCURSORID),        // S_INVCURSOR
    P(-100, eTRUNCATED),          // S_TRUNCATE
    P(-99, eINVBCD),              // S_INVBCD
    P(-98, eINVUTF),              // S_INVUTF
    P(-97, eTABLEISINREF),        // S_RECISINSET
    P(-95, eROWIDRANGE),          // S_DBA_RANGE
    P(-94, eMIR_SYNC_TIMEOUT),    // S_MIRSYNC_TIMEOUT
    P(-93, eCATMISMATCH),         // S_DBDMISMATCH
    P(-91, eININIT),              // S_IN_INIT_TRANS
    P(-90, eINUPDATE),            // S_IN_CHANGE_TRANS
    P(-89, eMIR_SYNC_GENERROR),   // S_MIRSYNC_ERROR
    P(-87, eSLAVEREADONLY),       // S_SLAVEREADONLY
    P(-86, eUNOMISMATCH),         // S_UNOMISMATCH
    P(-81, sTFS_SHUTDOWN),        // S_SHUTDOWN
    P(-80, eDBOPEN),              // S_DBALREADYOPEN
    P(-77, eSNAPSHOTNOTACTIVE),   // S_NOROTACTIVE
    P(-76, eSNAPSHOTACTIVE),      // S_ROTACTIVE
    P(-75, eRECOVERYFAILED),      // S_RECOVERY_FAILED
    P(-69, eTFS_DBINUSE),         // S_DBACTIVE
    P(-68, eDDL_ERRORS),          // S_DDLERROR
    P(-67, ePRECOMMITTED),        // S_TRPRECOMMITTED
    P(-66, eCIRTABDELETE),        // S_DELCIRC
    P(-65, eINVSTRING),           // S_INVSTRING
    P(-64, eINVENDIAN),           // S_INVENDIAN
    P(-63, eINVDBA),              // S_INVDBA
    P(-62, eINVFILE),             // S_INVFILE
    P(-61, eINVTFSSPEC),          // S_INVTFSSPEC
    P(-57, eIMPBADDATA),          // S_IMPBADDATA
    P(-56, eIMPBADXML),           // S_IMPBADXML
    P(-55, eDEFUNCT),             // S_DEFUNCT
    P(-54, eNOTIMPLEMENTED),      // S_NOTIMPLEMENTED
    P(-53, eOPENMODE),            // S_INVMODE
    P(-52, eINVTASKID),           // S_INVTASK
    P(-51, eINVFORUNION),         // S_INVFORUNIONDB
    P(-50, eINVID),               // S_INVID
    P(-48, eDBNOTCLOSED),         // S_DBCLOSE
    P(-47, eINVKEYID),            // S_INVINDEX
    P(-46, eNOCURRTYPE),          // S_NOTYPE
    P(-45, eINVARG),              // S_INVARG
    P(-44, eINVKEYSPEC),          // S_INVPKEY
    P(-42, eHTTP_BADUSERID),      // S_BADUSERID
    P(-40, eINVIDENTIFIER),       // S_INVNUM
    P(-39, eCOMPOUNDKEY),         // S_COMKEY
    P(-36, eINVTRANSID),          // S_INVTRID
    P(-32, eEXCLUSIVE),           // S_EXCLUSIVE
    P(-31, eNOSTARTUPDATE),       // S_NOTRANS
    P(-30, eDBOPENED),            // S_DBOPENED
    P(-29, eTRFREE),              // S_TRFREE
    P(-28, eDBD_NONAMES),         // S_DBD_NONAMES
    P(-27, eNOSTART),             // S_TRNOTACT
    P(-26, eTRACTIVE),            // S_TRACTIVE
    P(-25, eNOTRANSID),           // S_TRANSID
    P(-24, eNOTLOCKED),           // S_NOTLOCKED
    P(-23, eNOTFREE),             // S_NOTFREE
    P(-21, eINCOMPAT),            // S_INCOMPAT
    P(-20, eSETPAGES),            // S_SETPAGES
    P(-19, eNOTMEMBER),           // S_INVMEM
    P(-18, eNOTOWNER),            // S_INVOWN
    P(-17, eNOTKEY),              // S_NOTKEY
    P(-16, eNOTLINKED),           // S_NOTCON
    P(-15, eISCOMPOUNDKEY),       // S_ISCOMKEY
    P(-14, eISOWNED),             // S_ISOWNED
    P(-13, eHASOWNER),            // S_ISMEM
    P(-12, eHASMEMBERS),          // S_HASMEM
    P(-11, eINVLOCKTYPE),         // S_BADTYPE
    P(-10, eKEYREQD),             // S_KEYREQD
    P(-9, eNOCURRENTMEMBER),      // S_NOCM
    P(-8, eNOCURRENTOWNER),       // S_NOCO
    P(-7, eNOCURRENTROW),         // S_NOCR
    P(-6, eINVROWIDVAL),          // S_INVADDR
    P(-5, eINVCOLID),             // S_INVFLD
    P(-4, eINVDBNAMESPEC),        // S_INVDB
    P(-3, eINVTABID),             // S_INVREC
    P(-2, eINVREFID),             // S_INVSET
    P(-1, eDBNOTOPEN),            // S_DBOPEN
    P(0, sOKAY),                  // S_OKAY
    P(1, sEOS),                   // S_EOS
    P(2, sNOTFOUND),              // S_NOTFOUND
    P(3, sDUPLICATE),             // S_DUPLICATE
    P(4, eKEYSEQ),                // S_KEYSEQ
    P(5, eUNAVAIL),               // S_UNAVAIL
    P(6, eDELETED),               // S_DELETED
    P(10, sSETCLASH),             // S_SETCLASH
    P(12, sTIMEOUT),              // S_TX_TIMEOUT
    P(13, sREFERENCING),          // S_REFERENCING
    P(14, sENDOFCURSOR),          // S_EOC
    P(16, sFILECHANGED),          // S_FILECHANGED
    P(17, sUPDATEABORTED),        // S_UPDATE_ABORTED
    P(18, sSNAPSHOTENDED),        // S_SNAPSHOT_ENDED
    P(19, sREADENDED),            // S_READ_ENDED
    P(20, sTRUNCATE),             // S_READ_TRUNCATE
    P(21, sOKAYWITHINFO),         // S_OKAY_WITH_INFO
    P(22, eNOTINCURSOR),          // S_NOT_IN_CURSOR
    P(23, eREPLOG_EOF),           // S_REPLOG_EOF
    P(25, sSKIPTRANS),            // S_SKIP
    P(27, sNOMOREPAGE),           // S_NOMORE_PAGE
    // Codes of the older platform layer, outside the table.
    P(1002, ePSP_FAILURE),
    P(1007, ePSP_NOSOURCE),
    P(1008, ePSP_NODEST),
    P(1009, ePSP_PRIV),
    P(1012, ePSP_INVUUID),
    P(1016, ePSP_INVUSER),
    P(1017, ePSP_INVPASS),
};

// Current code -> older code; any other current code gives -901 (S_SYSERR).
constexpr CodePair kToLegacyRows[] = {
    P(sEOS, 1),                   // S_EOS
    P(sTFS_SHUTDOWN, -81),        // S_SHUTDOWN
    P(sREADENDED, 19),            // S_READ_ENDED
    P(sSNAPSHOTENDED, 18),        // S_SNAPSHOT_ENDED
    P(sUPDATEABORTED, 17),        // S_UPDATE_ABORTED
    P(sSETCLASH, 10),             // S_SETCLASH
    P(sNOMOREPAGE, 27),           // S_NOMORE_PAGE
    P(sSKIPTRANS, 25),            // S_SKIP
    P(sFILECHANGED, 16),          // S_FILECHANGED
    P(sREFERENCING, 13),          // S_REFERENCING
    P(sTRUNCATE, 20),             // S_READ_TRUNCATE
    P(sENDOFCURSOR, 14),          // S_EOC
    P(sOKAYWITHINFO, 21),         // S_OKAY_WITH_INFO
    P(sTIMEOUT, 12),              // S_TX_TIMEOUT
    P(sDUPLICATE, 3),             // S_DUPLICATE
    P(sNOTFOUND, 2),              // S_NOTFOUND
    P(sOKAY, 0),                  // S_OKAY
    P(eNOMEMORY, -904),           // S_NOMEMORY
    P(eDBNOTOPEN, -1),            // S_DBOPEN
    P(eDBOPEN, -80),              // S_DBALREADYOPEN
    P(eEXCLUSIVE, -32),           // S_EXCLUSIVE
    P(eTRACTIVE, -26),            // S_TRACTIVE
    P(eNOSTART, -27),             // S_TRNOTACT
    P(eNOSTARTUPDATE, -31),       // S_NOTRANS
    P(eNOTLOCKED, -24),           // S_NOTLOCKED
    P(eNOTFREE, -23),             // S_NOTFREE
    P(eREFINTEGRITY, -132),       // S_REFINTEGRITY
    P(eSNAPSHOTACTIVE, -76),      // S_ROTACTIVE
    P(eSNAPSHOTNOTACTIVE, -77),   // S_NOROTACTIVE
    P(eOPENMODE, -53),            // S_INVMODE
    P(eNOTIMPLEMENTED, -54),      // S_NOTIMPLEMENTED
    P(eINVNULLARG, -924),         // S_INVNULL
    P(eCIRTABDELETE, -66),        // S_DELCIRC
    P(eFILEOPEN, -905),           // S_NOFILE
    P(eUNOMISMATCH, -86),         // S_UNOMISMATCH
    P(eNOSPACE, -900),            // S_NOSPACE
    P(ePRECOMMITTED, -67),        // S_TRPRECOMMITTED
    P(eINVDBNAMESPEC, -4),        // S_INVDB
    P(eINVTFSSPEC, -61),          // S_INVTFSSPEC
    P(eFILEINUSE, -940),          // S_EACCESS
    P(eTRUNCATED, -100),          // S_TRUNCATE
    P(eBADREAD, -914),            // S_BADREAD
    P(eBADWRITE, -919),           // S_BADWRITE
    P(eINVBCD, -99),              // S_INVBCD
    P(eDUPUSERID, -921),          // S_DUPUSERID
    P(eREADONLY, -939),           // S_READONLY
    P(eMKDIR, -903),              // S_MKDIR
    P(eRECOVERYFAILED, -75),      // S_RECOVERY_FAILED
    P(eBADDATALEN, -115),         // S_INV_KEYLEN
    P(eINVROWIDVAL, -6),          // S_INVADDR
    P(eTYPEMISMATCH, -117),       // S_TYPE_MISMATCH
    P(eROWIDRANGE, -95),          // S_DBA_RANGE
    P(eROWLIMIT, -909),           // S_RECLIMIT
    P(eINVUTF, -98),              // S_INVUTF
    P(eDBNOTCLOSED, -48),         // S_DBCLOSE
    P(eINVARG, -45),              // S_INVARG
    P(eINVID, -50),               // S_INVID
    P(eHASMEMBERS, -12),          // S_HASMEM
    P(eUNAVAIL, 5),               // S_UNAVAIL
    P(eDEFUNCT, -55),             // S_DEFUNCT
    P(eINVTASKID, -52),           // S_INVTASK
    P(eINVCURSORID, -101),        // S_INVCURSOR
    P(eINVTRANSID, -36),          // S_INVTRID
    P(eNOTRANSID, -25),           // S_TRANSID
    P(eINVFORUNION, -51),         // S_INVFORUNIONDB
    P(eNOTKEY, -17),              // S_NOTKEY
    P(eNOTBLOB, -926),            // S_NOTBLOB
    P(eINVLOCKTYPE, -11),         // S_BADTYPE
    P(eKEYREQD, -10),             // S_KEYREQD
    P(eINVCOLID, -5),             // S_INVFLD
    P(eINVTABID, -3),             // S_INVREC
    P(eINVREFID, -2),             // S_INVSET
    P(eINVIDENTIFIER, -40),       // S_INVNUM
    P(eINVCURSOROP, -103),        // S_INVCURSOR_OP
    P(eDELETED, 6),               // S_DELETED
    P(eOWNERDELETED, -106),       // S_SET_GONE
    P(eSINGLETONDELETED, -114),   // S_RECORD_GONE
    P(eNOTOWNER, -18),            // S_INVOWN
    P(eNOTMEMBER, -19),           // S_INVMEM
    P(eNOTRELATED, -104),         // S_NOT_RELATED
    P(eNOCURRENTROW, -7),         // S_NOCR
    P(eNOCURRENTOWNER, -8),       // S_NOCO
    P(eNOCURRENTMEMBER, -9),      // S_NOCM
    P(eNOTLINKED, -16),           // S_NOTCON
    P(eINVITERATION, -111),       // S_INV_ITERATION
    P(eINVCURSORCOL, -109),       // S_INVCURSOR_FLD
    P(eNOTINCURSOR, 22),          // S_NOT_IN_CURSOR
    P(eBLOBBADSIZE, -113),        // S_BLOB_BAD_SIZE
    P(eBLOBBADPOSITION, -928),    // S_BLOBPOS
    P(eHASOWNER, -13),            // S_ISMEM
    P(eISOWNED, -14),             // S_ISOWNED
    P(eISCOMPOUNDKEY, -15),       // S_ISCOMKEY
    P(eCOMPOUNDKEY, -39),         // S_COMKEY
    P(eKEYERR, -910),             // S_KEYERR
    P(eKEYSEQ, 4),                // S_KEYSEQ
    P(eVARDATALEN, -911),         // S_VARDATALEN
    P(eVARDATAPTR, -918),         // S_VARDATAPTR
    P(eTRFREE, -29),              // S_TRFREE
    P(eBADLOCKS, -908),           // S_BADLOCKS
    P(eINUPDATE, -90),            // S_IN_CHANGE_TRANS
    P(eININIT, -91),              // S_IN_INIT_TRANS
    P(eINVKEYSPEC, -44),          // S_INVPKEY
    P(eSLAVEREADONLY, -87),       // S_SLAVEREADONLY
    P(eDEBUG, -916),              // S_DEBUG
    P(eINVENCRYPT, -107),         // S_INVENCRYPT
    P(eENCRYPTMISMATCH, -130),    // S_CRYPT_MISMATCH
    P(eSETPAGES, -20),            // S_SETPAGES
    P(eINVFILE, -62),             // S_INVFILE
    P(eREP_INVOP, -126),          // S_REP_INVOP
    P(eDBDREAD, -966),            // S_DBDREAD
    P(eINVENDIAN, -64),           // S_INVENDIAN
    P(eINVSTRING, -65),           // S_INVSTRING
    P(eINVDBA, -63),              // S_INVDBA
    P(eCATMISMATCH, -93),         // S_DBDMISMATCH
    P(eDBD_NONAMES, -28),         // S_DBD_NONAMES
    P(eNOT_ENCRYPTED, -108),      // S_NOT_ENCRYPTED
    P(eREPLOG_ERROR, -965),       // S_REPLOG_ERROR
    P(eREPLOG_EOF, 23),           // S_REPLOG_EOF
    P(eIMPBADXML, -56),           // S_IMPBADXML
    P(eIMPBADDATA, -57),          // S_IMPBADDATA
    P(eMULTIPLE_DBS, -116),       // S_MULTIPLE_DBS
    P(eUNIONCATMISMATCH, -112),   // S_UNION_DBDMISMATCH
    P(eINCOMPAT, -21),            // S_INCOMPAT
    P(eINVOPFORBLOB, -927),       // S_BLOBUPD
    P(eDBOPENED, -30),            // S_DBOPENED
    P(eNOCURRTYPE, -46),          // S_NOTYPE
    P(eTABLEISINREF, -97),        // S_RECISINSET
    P(eTFS_INVHANDLE, -220),      // S_TX_INVTFS
    P(eTFS_NOTINITIALIZED, -224), // S_TX_TFSNOTINITED
    P(eTFS_DUPUSER, -205),        // S_TX_DUPUSER
    P(eTFS_FCNSEQ, -933),         // S_FCN_SEQUENCE
    P(eTFS_ILLEGALMOD, -222),     // S_TX_ILLEGAL_MOD
    P(eTFS_ILLEGALACCESS, -223),  // S_TX_NO_FILE_ACCESS
    P(eTFS_INVUSERID, -207),      // S_TX_INVUSERID
    P(eTFS_DOCROOTUSED, -225),    // S_TX_DOCROOT_USED
    P(eTFS_WRITEFAIL, -204),      // S_TX_WRITEFAIL
    P(eTFS_INVFILE, -210),        // S_TX_INVFILE
    P(eTFS_IASYNC_ON, -228),      // S_TX_IASYNC_ON
    P(eTFS_BLOCKED, -229),        // S_TX_BLOCKED
    P(eTFS_NOTRANS, -209),        // S_TX_TXNOTACTIVE
    P(eTFS_NOPAGE, -201),         // S_TX_NOPAGE
    P(eTFS_COMMITFAILED, -906),   // S_COMMITFAILED
    P(eTFS_DBINUSE, -69),         // S_DBACTIVE
    P(eTFS_INIEDITED, -230),      // S_TX_INI_EDITED
    P(eTFS_ININOTEDITED, -231),   // S_TX_INI_NOTEDITED
    P(eTFS_NOMIR, -232),          // S_TX_NO_MIR
    P(eTFS_NOSQL, -233),          // S_TX_NO_SQL
    P(eTFS_NOTFS, -234),          // S_TX_NO_TFS
    P(eDDL_ERRORS, -68),          // S_DDLERROR
    P(eMIR_SYNC_GENERROR, -89),   // S_MIRSYNC_ERROR
    P(eMIR_SYNC_TIMEOUT, -94),    // S_MIRSYNC_TIMEOUT
    P(eMIR_INVLOGFILE, -931),     // S_INVLOGFILE
    P(eTX_DISABLED, -235),        // S_TX_DISABLED
    P(eTX_TRUNCATED, -211),       // S_TX_TRUNCATED
    P(eTX_NETREAD, -202),         // S_TX_NETREAD
    P(eTX_NETWRITE, -203),        // S_TX_NETWRITE
    P(eTX_CONNECT, -214),         // S_TX_CONNECT
    P(eTX_HOSTNAME, -215),        // S_TX_HOSTNAME
    P(eTX_ACCEPT, -217),          // S_TX_ACCEPT
    P(eTX_LISTEN, -216),          // S_TX_LISTEN
    P(eTX_NO_REMOTE, -226),       // S_TX_NO_REMOTE
    P(eTX_GENERROR, -200),        // S_TX_ERROR
    P(eSYS_DCHAIN, -9017),        // SYS_DCHAIN
    P(eSYS_BADTREE, -9002),       // SYS_BADTREE
    P(eSYS_BADHASH, -9021),       // SYS_BADHASH
    P(eSYS_KEYEXIST, -9003),      // SYS_KEYEXIST
    P(eSYS_BADOPTKEY, -9005),     // SYS_BADOPTKEY
    P(eSYS_BADFREE, -9004),       // SYS_BADFREE
    P(eSYS_ERROR, -901),          // S_SYSERR
    P(eHTTP_BADUSERID, -42),      // S_BADUSERID
    // Current codes that no row translates to, or that go to another older
    // code than the row that translates to them.
    P(eNOSTARTREAD, -24),   // S_NOTLOCKED
    P(eDUPLICATE, 3),       // S_DUPLICATE
    P(eNODB, -4),           // S_INVDB
    P(eINVFCNSEQ, -933),    // S_FCN_SEQUENCE
    P(eDEPRECATED, -55),    // S_DEFUNCT
    P(eLEGACYAPI, -131),    // S_LEGACY_API
    P(eINVDBID, -4),        // S_INVDB
    P(eINVKEYID, -17),      // S_NOTKEY
    P(eLOSTPOSITION, -901), // S_SYSERR
    P(eINVDB, -4),          // S_INVDB
    P(eINVOPENMODE, -53),   // S_INVMODE
    P(eTFS_INVDBID, -4),    // S_INVDB
    P(eTFS_DBOPEN, -30),    // S_DBOPENED
    // The older platform layer's own codes.
    P(ePSP_FAILURE, 1002),
    P(ePSP_PRIV, 1009),
    P(ePSP_INVUSER, 1016),
    P(ePSP_INVPASS, 1017),
    P(ePSP_NOSOURCE, 1007),
    P(ePSP_NODEST, 1008),
    P(ePSP_INVUUID, 1012),
};

// A copy of the rows sorted by the code looked up, for bisection.
template <std::size_t N>
constexpr std::array<CodePair, N> sortedByFrom(const CodePair (&rows)[N]) {
    std::array<CodePair, N> sorted{};
    std::copy(rows, rows + N, sorted.begin());
    std::sort(sorted.begin(), sorted.end(), [](CodePair a, CodePair b) { return a.from < b.from; });
    return sorted;
}

template <std::size_t N>
constexpr bool eachCodeOnce(const std::array<CodePair, N> &sorted) {
    for (std::size_t i = 1; i < N; ++i)
        if (sorted[i - 1].from >= sorted[i].from) return false;
    return true;
}

constexpr auto kFromLegacy = sortedByFrom(kFromLegacyRows);
constexpr auto kToLegacy = sortedByFrom(kToLegacyRows);
static_assert(eachCodeOnce(kFromLegacy), "an older code is translated twice");
static_assert(eachCodeOnce(kToLegacy), "a current code is translated twice");

// The pair whose code is `code`, or nullptr.
template <std::size_t N>
const CodePair *findPair(const std::array<CodePair, N> &sorted, int32_t code) {
    const auto it =
        std::lower_bound(sorted.begin(), sorted.end(), code, [](CodePair p, int32_t c) { return p.from < c; });
    if (it == sorted.end() || it->from != code) return nullptr;
    return &*it;
}

} // namespace

extern "C" {

// Bisects the sorted rows; a code outside the table's range is not held.
const KIV_ERROR *b_findError(int32_t code) {
    if (code < KIV_ERRORS_OLD_FIRST || code > KIV_ERRORS_OLD_LAST) return nullptr;
    int32_t low = 0;
    int32_t high = KIV_ERRORS_OLD_COUNT - 1;
    while (low <= high) {
        const int32_t middle = (low + high) / 2;
        const int32_t c = kiv_errors_old[middle].sStatus;
        KIV_ASSERT_MSG(middle == 0 || kiv_errors_old[middle - 1].sStatus < c, "older code %d out of order", c);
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
    const CodePair *pair = findPair(kFromLegacy, legacy);
    // Every translation lands on a code of the current table.
    KIV_ASSERT_MSG(pair == nullptr || ErrorLookup(static_cast<KIV_RETCODE>(pair->to)) != nullptr,
                   "older code %d translates to %d", legacy, pair != nullptr ? pair->to : 0);
    return pair != nullptr ? static_cast<KIV_RETCODE>(pair->to) : eSYS_BADERRCODE;
}

KIV_EXPORT int32_t b_errorToLegacy(KIV_RETCODE code) {
    const CodePair *pair = findPair(kToLegacy, static_cast<int32_t>(code));
    // Every translation lands on an older code of the table or of the older
    // platform layer (1002 and up).
    KIV_ASSERT_MSG(pair == nullptr || pair->to > KIV_ERRORS_OLD_LAST || b_findError(pair->to) != nullptr,
                   "code %d translates to %d", static_cast<int32_t>(code), pair != nullptr ? pair->to : 0);
    return pair != nullptr ? pair->to : -901; // S_SYSERR
}

} // extern "C"

// stmt_types_test.cpp - the statement-type table: one row per type in
// order, no gaps, and the packet record and statement code of each type
// consistent with the packet layouts.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sql/packet/stmt_packet.h"

namespace {

TEST(StmtTypes, OneRowPerTypeInOrder) {
    std::set<std::string> names;
    for (uint32_t i = 0; i < sqlMAXSTMT; i++) {
        const STMT_TYPE_INFO *t = stmtTypeInfo(i);
        ASSERT_NE(nullptr, t) << i;
        EXPECT_EQ(&stmtTypeTable[i], t);
        EXPECT_EQ(i, static_cast<uint32_t>(t->stype));
        EXPECT_EQ(0, std::string(t->name).rfind("sql", 0)) << t->name;
        EXPECT_TRUE(names.insert(t->name).second) << t->name;
    }
    EXPECT_STREQ("sqlDDL", stmtTypeTable[sqlMAXSTMT - 1].name);
    EXPECT_EQ(nullptr, stmtTypeInfo(sqlMAXSTMT));
    EXPECT_EQ(nullptr, stmtTypeInfo(UINT32_MAX));
}

TEST(StmtTypes, RecordsOfTheTypes) {
    struct Case {
        STMT_TYPE stype;
        PKT_RECORD record;
        uint32_t size;
    } cases[] = {
        {sqlNOSTMT, pktNONE, 0},     {sqlDROPDB, pktNONE, 0},        {sqlSELECT, pktSELECT, 704},
        {sqlEXPORT, pktSELECT, 704}, {sqlINSERT, pktMOD, 664},       {sqlUPDATE, pktMOD, 664},
        {sqlDELETE, pktMOD, 664},    {sqlIMPORT, pktMOD, 664},       {sqlSET, pktSET, 64},
        {sqlUNSET, pktUNSET, 20},    {sqlSETSTATS, pktSETSTATS, 44}, {sqlUNSETSTATS, pktUNSETSTATS, 16},
        {sqlDDL, pktDDL, 24},        {sqlCOMMIT, pktTRANS, 24},      {sqlPRECOMMIT, pktTRANS, 24},
        {sqlOPEN, pktDB, 24},        {sqlCLOSE, pktDB, 24},          {sqlSTART, pktSTART, 48},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(stmtTypeTable[c.stype].name);
        EXPECT_EQ(c.record, stmtTypeTable[c.stype].record);
        EXPECT_EQ(c.size, pktRecordSize(c.record));
    }
    // Every other type has a packet, and every record holds at least the head.
    for (const STMT_TYPE_INFO &t : stmtTypeTable) {
        if (t.stype == sqlNOSTMT || t.stype == sqlDROPDB) continue;
        EXPECT_NE(pktNONE, t.record) << t.name;
        EXPECT_LE(sizeof(STMT_HDR), pktRecordSize(t.record)) << t.name;
    }
}

TEST(StmtTypes, StatementCodes) {
    // Only UPDATE and DELETE have a positioned form, one below the searched.
    for (const STMT_TYPE_INFO &t : stmtTypeTable) {
        SCOPED_TRACE(t.name);
        if (t.stype == sqlUPDATE || t.stype == sqlDELETE)
            EXPECT_EQ(t.scode - 1, t.posScode);
        else
            EXPECT_EQ(sql_diagNA, t.posScode);
    }
    EXPECT_EQ(sql_diagUPDATE_WHERE, stmtTypeTable[sqlUPDATE].scode);
    EXPECT_EQ(sql_diagDELETE_WHERE, stmtTypeTable[sqlDELETE].scode);
    // The transaction statements share one code; IMPORT takes INSERT's.
    for (STMT_TYPE t : {sqlCOMMIT, sqlSAVEPOINT, sqlRELEASE, sqlROLLBACK, sqlPRECOMMIT})
        EXPECT_EQ(sql_diagNULL, stmtTypeTable[t].scode) << stmtTypeTable[t].name;
    EXPECT_EQ(stmtTypeTable[sqlINSERT].scode, stmtTypeTable[sqlIMPORT].scode);
    EXPECT_EQ(-26, stmtTypeTable[sqlDDL].scode);
    EXPECT_EQ(21, stmtTypeTable[sqlSELECT].scode);
}

} // namespace

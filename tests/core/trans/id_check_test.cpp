// id_check_test.cpp - row ids and the checks of public ids and row ids:
// encoding and decoding row ids; table, column, reference and key ids
// against a schema (a column id standing for the key made of it alone, an
// R-tree key refused unless allowed), and before any schema; row ids
// against what the transaction sees of a drawer (past the last slot handed
// out, slot 0, a member the handle lacks, rows deleted and inserted in the
// transaction, a drawer without item zero, the members of a union); row
// addresses.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "base/errors/errorapi.h"
#include "kivrowid.h"
#include "marks_fixture.h"

namespace {

using kivtest::errorInfo;

// ---- row ids ------------------------------------------------------------------

TEST(RowId, EncodesTheMemberInTheTopByteAndDropsSlotBitsAbove56) {
    struct Case {
        uint8_t uno;
        uint64_t slot;
        KIV_ROWID_T id;
        uint64_t decodedSlot;
    };
    const Case cases[] = {
        {3, 5, 0x0300000000000005ull, 5},
        {0, 1, 0x0000000000000001ull, 1},
        {0, 0, 0, 0},
        {255, 0x00FFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x00FFFFFFFFFFFFFFull},
        {1, 0x0100000000000007ull, 0x0100000000000007ull, 7}, // bit 56 of the slot is dropped
        {2, 0xFF00000000000009ull, 0x0200000000000009ull, 9}, // so are all above it
        {0x80, 0x0123456789ABCDEFull, 0x8023456789ABCDEFull, 0x0023456789ABCDEFull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "uno " << unsigned{c.uno} << " slot " << std::hex << c.slot);
        EXPECT_EQ(c.id, kiv_rowidEncode(c.uno, c.slot));
        uint8_t uno = 0xAA;
        EXPECT_EQ(c.decodedSlot, kiv_rowidDecode(c.id, &uno));
        EXPECT_EQ(c.uno, uno);
        EXPECT_EQ(c.decodedSlot, kiv_rowidDecode(c.id, nullptr));
    }
}

// ---- ids ------------------------------------------------------------------------

// Table 1 "owner" (a B-tree key on id), table 2 "member" (a hash key on mid,
// a reference to owner), table 3 "pair": a B-tree key on (a, b), then a
// hash key and a B-tree key each on b alone, an R-tree key on box; column c
// is in no key, column 2 was dropped.
const char *const kIdCatalog = R"JSON({
  "database":{
    "catver":1,
    "dbver":7,
    "encryption":"none",
    "maxdrawers":15,
    "nodrawers":15,
    "nextdrawer":15,
    "nodoms":0,
    "maxdoms":0,
    "maxtabs":4,
    "notabs":4,
    "nexttab":4,
    "drawers":[
      {"dwrid":5,"tabid":"1(owner)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"1(owner)","srcid":0,"type":"btree"},
      {"dwrid":7,"tabid":"2(member)","srcid":2,"type":"table"},
      {"dwrid":8,"tabid":"2(member)","srcid":0,"type":"hash"},
      {"dwrid":9,"tabid":"2(member)","srcid":0,"type":"ref"},
      {"dwrid":10,"tabid":"3(pair)","srcid":3,"type":"table"},
      {"dwrid":11,"tabid":"3(pair)","srcid":0,"type":"btree"},
      {"dwrid":12,"tabid":"3(pair)","srcid":1,"type":"hash"},
      {"dwrid":13,"tabid":"3(pair)","srcid":2,"type":"btree"},
      {"dwrid":14,"tabid":"3(pair)","srcid":3,"type":"rtree"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"owner","type":"standard","nocols":2,"nextcol":2,"maxcols":2,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[
          {"colid":0,"name":"id","type":{"data_type":"int32"},"keyid":0,"usage":1},
          {"colid":1,"name":"label","type":{"data_type":"varchar","length":20}}
        ],
        "keys":[
          {"keyid":0,"dwrid":6,"name":"owner_id","type":"primary","method":"btree","refcount":1,"nocols":1,"cols":[{"colid":"0(id)","order":"asc"}]}
        ]
      },
      {"tabid":2,"dwrid":7,"name":"member","type":"standard","nocols":2,"nextcol":2,"maxcols":2,"nokeys":1,"nextkey":1,"maxkeys":1,"norefs":1,"maxrefs":1,
        "columns":[
          {"colid":0,"name":"mid","type":{"data_type":"int64"},"usage":1},
          {"colid":1,"name":"oid","type":{"data_type":"int32"},"refid":0,"r_tabid":"1(owner)","r_colid":"0(id)","usage":2}
        ],
        "keys":[
          {"keyid":0,"dwrid":8,"name":"member_pk","type":"primary","method":"hash","nocols":1,"cols":[{"colid":"0(mid)","order":"asc"}]}
        ],
        "refs":[
          {"refid":0,"dwrid":9,"name":"member_oid","otabid":"1(owner)","pkeyid":"0(id)","on_upd":"restrict","on_del":"restrict","nocols":1,"cols":["1(oid)"]}
        ]
      },
      {"tabid":3,"dwrid":10,"name":"pair","type":"standard","nocols":4,"nextcol":5,"maxcols":5,"nokeys":4,"nextkey":4,"maxkeys":4,
        "columns":[
          {"colid":0,"name":"a","type":{"data_type":"int32"},"usage":1},
          {"colid":1,"name":"b","type":{"data_type":"int32"},"usage":1},
          {"colid":3,"name":"c","type":{"data_type":"int32"}},
          {"colid":4,"name":"box","type":{"data_type":"double","noelts":4},"usage":1}
        ],
        "keys":[
          {"keyid":0,"dwrid":11,"name":"pair_ab","type":"unique","method":"btree","nocols":2,"cols":[{"colid":"0(a)","order":"asc"},{"colid":"1(b)","order":"asc"}]},
          {"keyid":1,"dwrid":12,"name":"pair_b_hash","type":"nonunique","method":"hash","nocols":1,"cols":[{"colid":"1(b)","order":"asc"}]},
          {"keyid":2,"dwrid":13,"name":"pair_b_tree","type":"nonunique","method":"btree","nocols":1,"cols":[{"colid":"1(b)","order":"desc"}]},
          {"keyid":3,"dwrid":14,"name":"pair_box","type":"nonunique","method":"rtree","nocols":1,"cols":[{"colid":"4(box)","order":"asc"}]}
        ]
      }
    ]
  }
}
)JSON";

constexpr KIV_TBL_INDEX kSysIx = 0, kOwnerIx = 1, kMemberIx = 2, kPairIx = 3;

class IdCheck : public kivtest::CoreDbTest {
  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        ASSERT_EQ(sOKAY, openDb({"ids"}, {kIdCatalog}, &db_));
    }

    // Runs one check; on success the name of what it found, else "" with
    // the out argument untouched. The code, recorded on the handle's error
    // handle without info text, is checked against rc.
    template <class Info, class Check>
    std::string run(KIV_RETCODE rc, Check check) {
        // A raise before leaves its info text: a refusal must not keep it.
        (void)KIV_RAISE(db_->head.hErr, eSYS_ERROR, "before"); // only its info text matters
        Info found = reinterpret_cast<Info>(uintptr_t{1});
        const Info untouched = found;
        EXPECT_EQ(rc, check(&found));
        if (rc != sOKAY) {
            EXPECT_EQ(untouched, found);
            EXPECT_EQ(rc, kivErrorStat(db_->head.hErr));
            EXPECT_EQ("", errorInfo(db_->head.hErr));
            return "";
        }
        EXPECT_NE(untouched, found);
        return found != untouched && found != nullptr && found->name != nullptr ? found->name : "?";
    }
    std::string table(KIV_TABLE_ID id, KIV_RETCODE rc = sOKAY) {
        return run<SCH_TBL_INFO_C>(rc, [&](SCH_TBL_INFO_C *out) { return ntable_check(id, out, db_); });
    }
    std::string column(KIV_COLUMN_ID id, KIV_RETCODE rc = sOKAY) {
        return run<SCH_COL_INFO_C>(rc, [&](SCH_COL_INFO_C *out) { return ncol_check(id, out, db_); });
    }
    std::string ref(KIV_REF_ID id, KIV_RETCODE rc = sOKAY) {
        return run<SCH_REF_INFO_C>(rc, [&](SCH_REF_INFO_C *out) { return nref_check(id, out, db_); });
    }
    std::string key(KIV_KEY_ID id, KIV_RETCODE rc = sOKAY) {
        return run<SCH_KEY_INFO_C>(rc, [&](SCH_KEY_INFO_C *out) { return key_check(id, out, db_); });
    }
    std::string keyNoRtree(KIV_KEY_ID id, KIV_RETCODE rc = sOKAY) {
        return run<SCH_KEY_INFO_C>(rc, [&](SCH_KEY_INFO_C *out) { return nkey_check(id, KIV_FALSE, out, db_); });
    }

    KIV_DB db_ = nullptr;
};

TEST_F(IdCheck, TableIdsNameExactlyATableOfTheSchema) {
    EXPECT_EQ("_sys_files", table(0x10000));
    EXPECT_EQ("owner", table(0x10001));
    EXPECT_EQ("pair", table(0x10003));
    for (KIV_TABLE_ID bad : {0x10004u, 0x17FFFu, 0x30001u, 0x90001u, 0x00001u, 0x08001u, 0x18001u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ("", table(bad, eINVTABID));
    }
    EXPECT_EQ(sOKAY, ntable_check(0x10002, nullptr, db_)); // out may be NULL
}

TEST_F(IdCheck, RowCountsOfTablesAreNotOffered) {
    ASSERT_EQ(sOKAY, kivErrorSetStatus(db_->head.hErr, sOKAY));
    EXPECT_EQ(eNOTIMPLEMENTED, dbInitTableRowCounts(db_));
    EXPECT_EQ(sOKAY, kivErrorStat(db_->head.hErr)) << "nothing recorded";
}

TEST_F(IdCheck, ColumnAndReferenceIds) {
    EXPECT_EQ("label", column(sch_make_column_id(kOwnerIx, 1)));
    EXPECT_EQ("box", column(sch_make_column_id(kPairIx, 4)));
    const char *sysName = sch_get_sysfiles_table()->cols[0]->name;
    EXPECT_EQ(sysName, column(sch_make_column_id(kSysIx, 0)));
    for (KIV_COLUMN_ID bad : {sch_make_column_id(kPairIx, 2) /* dropped */, sch_make_column_id(kPairIx, 5),
                              sch_make_column_id(9, 0), sch_make_key_id(kOwnerIx, 0), KIV_TABLE_ID{0x10001}}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ("", column(bad, eINVCOLID));
    }
    EXPECT_EQ("member_oid", ref(sch_make_ref_id(kMemberIx, 0)));
    for (KIV_REF_ID bad : {sch_make_ref_id(kMemberIx, 1), sch_make_ref_id(kOwnerIx, 0), sch_make_ref_id(9, 0),
                           sch_make_key_id(kMemberIx, 0), sch_make_column_id(kMemberIx, 0)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ("", ref(bad, eINVREFID));
    }
    EXPECT_EQ(sOKAY, ncol_check(sch_make_column_id(kOwnerIx, 0), nullptr, db_));
    EXPECT_EQ(sOKAY, nref_check(sch_make_ref_id(kMemberIx, 0), nullptr, db_));
}

TEST_F(IdCheck, AColumnIdStandsForTheFirstKeyMadeOfThatColumnAlone) {
    struct Case {
        KIV_KEY_ID id;
        KIV_RETCODE rc;
        const char *key;
    };
    const Case cases[] = {
        {sch_make_key_id(kPairIx, 0), sOKAY, "pair_ab"},
        {sch_make_key_id(kPairIx, 2), sOKAY, "pair_b_tree"},
        {sch_make_key_id(kMemberIx, 0), sOKAY, "member_pk"},
        {KIV_SYSFILES_KEY_ID, sOKAY, nullptr}, // the system-files table's key
        {sch_make_column_id(kOwnerIx, 0), sOKAY, "owner_id"},
        {sch_make_column_id(kMemberIx, 0), sOKAY, "member_pk"},
        // b has two keys of its own: the first in key order answers.
        {sch_make_column_id(kPairIx, 1), sOKAY, "pair_b_hash"},
        // a is in a key only together with b; c and label in none.
        {sch_make_column_id(kPairIx, 0), eINVKEYID, nullptr},
        {sch_make_column_id(kPairIx, 3), eINVKEYID, nullptr},
        {sch_make_column_id(kOwnerIx, 1), eINVKEYID, nullptr},
        {sch_make_column_id(kPairIx, 2), eINVKEYID, nullptr}, // dropped
        {sch_make_key_id(kPairIx, 4), eINVKEYID, nullptr},
        {sch_make_key_id(9, 0), eINVKEYID, nullptr},
        {sch_make_ref_id(kMemberIx, 0), eINVKEYID, nullptr},
        {KIV_TABLE_ID{0x10001}, eINVKEYID, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        const std::string found = key(c.id, c.rc);
        if (c.key != nullptr) {
            EXPECT_EQ(c.key, found);
        }
    }
}

TEST_F(IdCheck, AnRtreeKeyIsRefusedUnlessAllowed) {
    const KIV_KEY_ID box = sch_make_key_id(kPairIx, 3), boxColumn = sch_make_column_id(kPairIx, 4);
    EXPECT_EQ("pair_box", key(box));
    EXPECT_EQ("", keyNoRtree(box, eISRTREE));
    EXPECT_EQ("", keyNoRtree(boxColumn, eISRTREE));
    SCH_KEY_INFO_C ki = nullptr;
    EXPECT_EQ(sOKAY, nkey_check(boxColumn, KIV_TRUE, &ki, db_));
    ASSERT_NE(nullptr, ki);
    EXPECT_STREQ("pair_box", ki->name);
    // Other kinds pass either way; an unknown id is refused as such.
    EXPECT_EQ("pair_ab", keyNoRtree(sch_make_key_id(kPairIx, 0)));
    EXPECT_EQ("member_pk", keyNoRtree(sch_make_column_id(kMemberIx, 0)));
    EXPECT_EQ("", keyNoRtree(sch_make_column_id(kPairIx, 0), eINVKEYID));
}

TEST_F(IdCheck, BeforeAnySchemaOnlyTheSystemFilesTableIsKnown) {
    SCH_INFO sch = db_->sch;
    db_->sch = nullptr;
    EXPECT_EQ("_sys_files", table(KIV_SYSFILES_TABLE_ID));
    EXPECT_EQ("", table(0x10001, eINVTABID));
    EXPECT_EQ(sch_get_sysfiles_table()->cols[0]->name, column(sch_make_column_id(kSysIx, 0)));
    EXPECT_EQ("", column(sch_make_column_id(kOwnerIx, 0), eINVCOLID));
    EXPECT_NE("", key(KIV_SYSFILES_KEY_ID));
    EXPECT_EQ("", key(sch_make_key_id(kOwnerIx, 0), eINVKEYID));
    EXPECT_EQ("", key(sch_make_column_id(kOwnerIx, 0), eINVKEYID));
    EXPECT_EQ("", ref(sch_make_ref_id(kMemberIx, 0), eINVREFID));
    db_->sch = sch;
}

// ---- row ids against a drawer --------------------------------------------------------

// An exclusive handle whose table "owner" holds rows 1..3 with item zero's
// next free slot 4 in every member.
class RowIdCheck : public kivtest::MarksTest {
  protected:
    void SetUp() override {
        MarksTest::SetUp();
        setNext({kRows + 1});
    }

    // Item zero's next free slot of owner in each member, committed.
    void setNext(const std::vector<KIV_SLOT> &next) {
        ASSERT_EQ(next.size(), size_t{db_->no_of_unions});
        for (KIV_UNO u = 0; u < db_->no_of_unions; ++u)
            ASSERT_EQ(sOKAY, iz_setnext(sch_tbl_drawer(owner(u)), next[u], err(), dbi(u)));
        ASSERT_EQ(sOKAY, dio_flush(db_));
    }

    SCH_TBL_INFO_C owner(KIV_UNO uno = 0) const { return kivtest::rows::table(db_, "owner", uno); }

    // dbCheckRowId of the owner row id, as "code next" ("0 0" for a live
    // row), on the handle's error handle; the same again with no error
    // handle must answer alike and record nothing.
    std::string check(KIV_ROWID_T id, SCH_TBL_INFO_C ti = nullptr) {
        if (ti == nullptr) ti = owner();
        KIV_ROWID_T next = 0xDEAD;
        const KIV_RETCODE rc = dbCheckRowId(db_, id, ti, &next, err());
        if (rc != sOKAY) {
            EXPECT_EQ(rc, kivErrorStat(err()));
            EXPECT_EQ("dbCheckRowId", errorInfo(err()));
        }
        EXPECT_EQ(sOKAY, kivErrorSetStatus(err(), sOKAY));
        KIV_ROWID_T quiet = 0xDEAD;
        EXPECT_EQ(rc, dbCheckRowId(db_, id, ti, &quiet, nullptr));
        EXPECT_EQ(next, quiet);
        EXPECT_EQ(sOKAY, kivErrorStat(err())) << "nothing recorded without an error handle";
        EXPECT_EQ(rc, dbCheckRowId(db_, id, ti, nullptr, nullptr)); // next may be NULL
        std::ostringstream s;
        s << rc << " " << std::hex << next;
        return s.str();
    }
    static std::string refused(KIV_ROWID_T next) {
        std::ostringstream s;
        s << eINVROWIDVAL << " " << std::hex << next;
        return s.str();
    }
    static std::string deleted() { return std::to_string(eDELETED) + " 0"; }
};

TEST_F(RowIdCheck, SlotsOfRowsPassAndOthersAreRefused) {
    struct Case {
        KIV_ROWID_T id;
        std::string want;
    };
    const Case cases[] = {
        {kiv_rowidEncode(0, 1), "0 0"},
        {kiv_rowidEncode(0, 3), "0 0"},
        // At or past the next free slot: that slot's row id is reported.
        {kiv_rowidEncode(0, 4), refused(kiv_rowidEncode(0, 4))},
        {kiv_rowidEncode(0, 1000), refused(kiv_rowidEncode(0, 4))},
        {kiv_rowidEncode(0, 0x00FFFFFFFFFFFFFFull), refused(kiv_rowidEncode(0, 4))},
        // Slot 0 is item zero; members the handle lacks.
        {kiv_rowidEncode(0, 0), refused(0)},
        {kiv_rowidEncode(1, 1), refused(0)},
        {kiv_rowidEncode(255, 2), refused(0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        EXPECT_EQ(c.want, check(c.id));
    }
}

TEST_F(RowIdCheck, RowsDeletedOrInsertedInTheTransactionAreSeenAsItSeesThem) {
    KIV_TRANS t = startUpdate();
    ASSERT_NE(nullptr, t);
    // Row 2 deleted, a row inserted in the next free slot 4.
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    ASSERT_EQ(sOKAY, dio_get_row(owner(), 2, PGHOLD_W, &row, &h, &st, err(), dbi()));
    ASSERT_EQ(sOKAY, dio_delete(h, err()));
    KIV_SLOT slot = 0;
    ASSERT_EQ(sOKAY, dio_allocNextSlot(sch_tbl_drawer(owner()), &slot, err(), dbi()));
    ASSERT_EQ(4u, slot);
    set(slot, 40);
    EXPECT_EQ(deleted(), check(kiv_rowidEncode(0, 2)));
    EXPECT_EQ("0 0", check(kiv_rowidEncode(0, 4)));
    EXPECT_EQ(refused(kiv_rowidEncode(0, 5)), check(kiv_rowidEncode(0, 5)));
    // Rolled back: as before.
    ASSERT_EQ(sOKAY, transEndRollback(t));
    EXPECT_EQ("0 0", check(kiv_rowidEncode(0, 2)));
    EXPECT_EQ(refused(kiv_rowidEncode(0, 4)), check(kiv_rowidEncode(0, 4)));
    // Committed, the deleted row stays deleted for a new handle.
    t = startUpdate();
    ASSERT_EQ(sOKAY, dio_get_row(owner(), 2, PGHOLD_W, &row, &h, &st, err(), dbi()));
    ASSERT_EQ(sOKAY, dio_delete(h, err()));
    ASSERT_EQ(sOKAY, transEnd(t));
    EXPECT_EQ((std::vector<uint32_t>{10, 0, 30, 0}), stored());
    EXPECT_EQ(deleted(), check(kiv_rowidEncode(0, 2)));
    EXPECT_EQ("0 0", check(kiv_rowidEncode(0, 3)));
}

TEST_F(RowIdCheck, ADrawerWithoutItemZeroHoldsNoRow) {
    SCH_TBL_INFO_C member = kivtest::rows::table(db_, "member");
    // A handle that may not write the table sees no item zero; one that may
    // sets the drawer up. Either way the first slot is the next.
    db_->db_read_only = DB_READ_ONLY;
    KIV_SLOT next = 0;
    ASSERT_EQ(sNOTFOUND, iz_getnext(sch_tbl_drawer(member), &next, err(), dbi()));
    EXPECT_EQ(refused(kiv_rowidEncode(0, 1)), check(kiv_rowidEncode(0, 1), member));
    EXPECT_EQ(refused(kiv_rowidEncode(0, 1)), check(kiv_rowidEncode(0, 7), member));
    db_->db_read_only = DB_READ_WRITE;
    EXPECT_EQ(refused(kiv_rowidEncode(0, 1)), check(kiv_rowidEncode(0, 1), member));
}

TEST_F(RowIdCheck, EachMemberOfAUnionIsCheckedInItsOwnDrawer) {
    closeHandle();
    open({"u0", "u1"});
    // Member 1 handed out slots 1 and 2 only (its row 3 is beyond).
    setNext({kRows + 1, kRows});
    EXPECT_EQ("0 0", check(kiv_rowidEncode(0, 3)));
    EXPECT_EQ("0 0", check(kiv_rowidEncode(1, 2)));
    EXPECT_EQ(refused(kiv_rowidEncode(1, 3)), check(kiv_rowidEncode(1, 3)));
    EXPECT_EQ(refused(kiv_rowidEncode(0, 4)), check(kiv_rowidEncode(0, 4)));
    EXPECT_EQ(refused(0), check(kiv_rowidEncode(2, 1)));
}

TEST_F(RowIdCheck, RowAddressesNeedATableASlotAndAMemberOfTheHandle) {
    struct Case {
        bool table;
        KIV_ROWID_T id;
        KIV_RETCODE rc;
    };
    const Case cases[] = {
        {true, kiv_rowidEncode(0, 1), sOKAY},
        {true, kiv_rowidEncode(0, 999), sOKAY}, // the address is not looked up
        {false, kiv_rowidEncode(0, 1), eINVROWIDVAL},
        {true, kiv_rowidEncode(0, 0), eINVROWIDVAL},
        {true, kiv_rowidEncode(1, 1), eINVROWIDVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.table << " " << std::hex << c.id);
        EXPECT_EQ(sOKAY, kivErrorSetStatus(err(), sOKAY));
        const DB_ROWADDR addr{c.table ? owner() : nullptr, c.id};
        EXPECT_EQ(c.rc, check_rowAddr(&addr, db_));
        EXPECT_EQ(c.rc, kivErrorStat(err()));
        if (c.rc != sOKAY) {
            EXPECT_EQ("check_rowAddr", errorInfo(err()));
        }
    }
}

} // namespace

// db_vacuum_test.cpp - the vacuum, new-pack and ID-index flush requests of
// a handle, seen through the forwarding table: the text the file server's
// vacuum receives for each option text (or the code and the first raised
// info of a refused one), settings of the database on its server set on
// the handle, the update-transaction guard, and requests that reach every
// member of a union.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "drawer_fixture.h"
#include "base/errors/errorapi.h"
#include "tfs_forward.h"

namespace kivtest {
namespace {

// Compares what a handle's vacuum, new-pack and flush calls send to the file server with the
// expected texts. A test opens its database first and then puts a ForwardingFcns over tfs(), which
// records the calls by slot, lets them through and can make a chosen one fail. The slots named
// here pick the record to look at, and resetCounts empties the records between steps so that a
// check sees only its own step. Refusals are followed through the handle's error handler, which
// collects raises in raises_.
constexpr size_t kVacuumSlot = KIV_TFS_SLOT(dbVacuum);
constexpr size_t kSetOptionsSlot = KIV_TFS_SLOT(dbSetOptions);
constexpr size_t kOperationSlot = KIV_TFS_SLOT(dbOperation);

class DbVacuumTest : public DrawerDbTest {
  protected:
    // Every raise on the handle, in order: (code, info).
    using Raises = std::vector<std::pair<KIV_RETCODE, std::string>>;

    // data is the Raises list that watch registered. The info is copied at the moment of the
    // raise, because one failing call can raise several times with different infos and the handle
    // shows just the latest afterwards.
    static KIV_RETCODE noteRaise(KIV_ERR hErr, KIV_RETCODE code, void *data) {
        static_cast<Raises *>(data)->emplace_back(code, errorInfo(hErr));
        return sOKAY;
    }
    void watch(KIV_DB db) { ASSERT_EQ(sOKAY, kivErrorSetSysHandler(db->head.hErr, noteRaise, &raises_)); }
    void unwatch(KIV_DB db) { ASSERT_EQ(sOKAY, kivErrorSetSysHandler(db->head.hErr, nullptr, nullptr)); }

    static std::vector<std::string> texts(const ForwardingFcns &fwd, size_t slot) {
        std::vector<std::string> out;
        for (const auto &s : fwd.sent(slot)) out.push_back(s.text);
        return out;
    }

    // Counts the directory entries ending in ".pack"; a directory that can't be opened counts as
    // 0. The size test keeps the suffix comparison in range and leaves out a file named just
    // ".pack": for "a.pack", size 6, the comparison starts at 1 and matches.
    size_t packFiles(const std::string &name) const {
        size_t n = 0;
        DIR *d = opendir(dbDir(name).c_str());
        if (d == nullptr) return 0;
        while (const dirent *e = readdir(d)) {
            const std::string f = e->d_name;
            if (f.size() > 5 && f.compare(f.size() - 5, 5, ".pack") == 0) ++n;
        }
        closedir(d);
        return n;
    }

    Raises raises_;
};

// Drawers of the catalog: owner 5, 6, 7; member 8, 9, 10; place 11, 12;
// the system drawers 2, 3, 4.
TEST_F(DbVacuumTest, OptionTextsBecomeTheServersRequest) {
    // The request has an order of its own, whatever the order of the options:
    // "new_pack=true;best=on" goes out as "best=true;new_pack=true", with drawers last and
    // ascending. Keys and table names match in either case. An option that is off or empty is left
    // out, so a text of nothing but those sends an empty request. One unknown table refuses the
    // whole list, and cache_size, though a valid handle option, is no vacuum option.
    const struct {
        const char *options;
        KIV_RETCODE code;
        const char *sent; // the request, or the first raised info
    } cases[] = {
        {"", sOKAY, ""},
        {"best=true", sOKAY, "best=true"},
        {"FIRST=yes", sOKAY, "first=true"},
        {"new_pack=true;best=on", sOKAY, "best=true;new_pack=true"},
        {"first=false;best=0;new_pack=no;schema=off", sOKAY, ""},
        {"best=", sOKAY, ""},
        {"tables=owner,member", sOKAY, "drawers=5,6,7,8,9,10"},
        {"Tables=PLACE;schema=true", sOKAY, "drawers=2,3,4,11,12"},
        {"tables=owner;new_pack=1", sOKAY, "new_pack=true;drawers=5,6,7"},
        {"tables=", sOKAY, ""},
        {"first=true;best=true", eOPTIONINCOMPAT, "can't combine first pack with best pack or specific item to vacuum"},
        {"schema=true;best=true", eOPTIONINCOMPAT, "can't compbine schema with best pack or first pack"},
        {"tables=owner;first=true", eOPTIONINCOMPAT, "can't combine table list with best pack or first pack"},
        {"schema=true;first=true", eOPTIONINCOMPAT, "can't compbine schema with best pack or first pack"},
        {"tables=owner,nosuch", eINVTABID, "processTablesValue"},
        {"cache_size=100", eINVOPTION, "cache_size"},
        {"bogus=1", eINVOPTION, "bogus"},
        {"best=maybe", eINVOPTIONVALUE, "getDbVacuumOptions"},
        {"best", eINVKEYVALUE, "getDbVacuumOptions"},
    };
    KIV_DB db = open("v");
    ASSERT_NE(nullptr, db);
    watch(db);
    ForwardingFcns fwd(tfs());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        fwd.resetCounts();
        raises_.clear();
        EXPECT_EQ(c.code, dbVacuum(db, KIV_FALSE, c.options));
        if (c.code == sOKAY) {
            // The expected list holds one string even when that string is empty: a vacuum without
            // options must still reach the server, exactly once.
            EXPECT_EQ(std::vector<std::string>{c.sent}, texts(fwd, kVacuumSlot));
            EXPECT_TRUE(raises_.empty());
        } else {
            // Nothing reaches the server; the option's own raise comes first
            // and the walk's info last.
            EXPECT_TRUE(texts(fwd, kVacuumSlot).empty());
            // Must stop the test when the list is empty, since front() and back() below need an
            // element. For "best=maybe" both infos are "getDbVacuumOptions"; for "bogus=1" the
            // first one names the key.
            ASSERT_FALSE(raises_.empty());
            EXPECT_EQ(c.code, raises_.front().first);
            EXPECT_EQ(c.sent, raises_.front().second);
            EXPECT_EQ("getDbVacuumOptions", raises_.back().second);
        }
        EXPECT_TRUE(texts(fwd, kSetOptionsSlot).empty());
    }
    // The handler holds a pointer to raises_, so it is taken off the handle once the cases are
    // done.
    unwatch(db);
}

TEST_F(DbVacuumTest, ServerSettingsAreSetOnTheHandle) {
    KIV_DB db = open("v");
    ASSERT_NE(nullptr, db);
    ForwardingFcns fwd(tfs());
    // One option text is split in two: the database setting goes through dbSetOptions and the rest
    // becomes the vacuum request.
    ASSERT_EQ(sOKAY, dbVacuum(db, KIV_FALSE, "vacuum_percentage=30;best=true"));
    EXPECT_EQ(std::vector<std::string>{"vacuum_percentage=30"}, texts(fwd, kSetOptionsSlot));
    EXPECT_EQ(std::vector<std::string>{"best=true"}, texts(fwd, kVacuumSlot));
    ASSERT_NE(nullptr, db->tfs_settings.vacuum_percentage);
    EXPECT_STREQ("30", db->tfs_settings.vacuum_percentage);

    fwd.resetCounts();
    ASSERT_EQ(sOKAY, dbVacuum(db, KIV_FALSE, "vacuum_percentage=55"));
    EXPECT_EQ(std::vector<std::string>{"vacuum_percentage=55"}, texts(fwd, kSetOptionsSlot));
    // With the setting taken out nothing is left, yet the vacuum is still requested, with an empty
    // text.
    EXPECT_EQ(std::vector<std::string>{""}, texts(fwd, kVacuumSlot));
    EXPECT_STREQ("55", db->tfs_settings.vacuum_percentage);
    char value[32] = {};
    size_t out = 0;
    // Asks by user and database id instead of reading the handle's tfs_settings, so the value is
    // checked on the server's side as well as in the handle's copy.
    ASSERT_EQ(sOKAY,
              tx_dbGetOption(dbi(db)->tfs_conn->userID, dbi(db)->dbID, "vacuum_percentage", value, sizeof value, &out));
    EXPECT_STREQ("55", value);

    // A server setting the server refuses fails the vacuum before it is sent.
    fwd.resetCounts();
    fwd.failCall(kSetOptionsSlot, 1, eTFS_INVDBID);
    EXPECT_EQ(eTFS_INVDBID, dbVacuum(db, KIV_FALSE, "vacuum_percentage=40;best=true"));
    EXPECT_TRUE(texts(fwd, kVacuumSlot).empty());
}

TEST_F(DbVacuumTest, OnlyTheCommitMayVacuumInsideAnUpdate) {
    KIV_DB db = open("v");
    ASSERT_NE(nullptr, db);
    ForwardingFcns fwd(tfs());
    KIV_TRANS t = startUpdate(db);
    ASSERT_NE(nullptr, t);
    // The second argument tells whether the commit is asking. With KIV_FALSE the open update
    // transaction refuses the call before anything is sent; with KIV_TRUE the same transaction
    // lets it pass.
    EXPECT_EQ(eTRACTIVE, dbVacuum(db, KIV_FALSE, "best=true"));
    EXPECT_EQ("dbVacuum", errorInfo(db->head.hErr));
    EXPECT_TRUE(texts(fwd, kVacuumSlot).empty());
    EXPECT_EQ(sOKAY, dbVacuum(db, KIV_TRUE, "schema=true"));
    EXPECT_EQ(std::vector<std::string>{"drawers=2,3,4"}, texts(fwd, kVacuumSlot));
    ASSERT_EQ(sOKAY, transEnd(t));
    // A read transaction does not stand in the way.
    fwd.resetCounts();
    KIV_TRANS r = nullptr;
    ASSERT_EQ(sOKAY, dbStartRead(db, KIV_LOCK_ALL, 0, KIV_FALSE, &r));
    EXPECT_EQ(sOKAY, dbVacuum(db, KIV_FALSE, "first=true"));
    EXPECT_EQ(std::vector<std::string>{"first=true"}, texts(fwd, kVacuumSlot));
    ASSERT_EQ(sOKAY, transEnd(r));
}

TEST_F(DbVacuumTest, ANewPackFileIsStarted) {
    KIV_DB db = open("v");
    ASSERT_NE(nullptr, db);
    KIV_TRANS t = startUpdate(db);
    // A committed row makes sure that the database has a pack file to count from.
    addOwnerRow(db, "row");
    ASSERT_EQ(sOKAY, transEnd(t));
    const size_t before = packFiles("v");
    ASSERT_GE(before, 1u);
    ForwardingFcns fwd(tfs());
    ASSERT_EQ(sOKAY, dbiCreateNewPackFile(dbi(db)));
    EXPECT_EQ(std::vector<std::string>{std::to_string(DB_OP_CREATENEWPACKFILE)}, texts(fwd, kOperationSlot));
    // The recorded call was also carried out: the file count on disk grows by exactly one.
    EXPECT_EQ(before + 1, packFiles("v"));
    // The vacuum's own flag is a request the server reads.
    ASSERT_EQ(sOKAY, dbVacuum(db, KIV_FALSE, "new_pack=true"));
    EXPECT_EQ(std::vector<std::string>{"new_pack=true"}, texts(fwd, kVacuumSlot));

    // The failing call is counted from here on: a dbOperation has already gone through above, and
    // 1 still means the next one.
    fwd.failCall(kOperationSlot, 1, eTFS_INVDBID);
    EXPECT_EQ(eTFS_INVDBID, dbiCreateNewPackFile(dbi(db)));
    EXPECT_EQ("dbiCreateNewPackFile", errorInfo(db->head.hErr));
}

TEST_F(DbVacuumTest, RequestsReachEveryUnionMember) {
    KIV_DB db = nullptr;
    // Both members are built from the same catalog, so the table "member" resolves to drawers 8, 9
    // and 10 in each, and only the database ids tell the two requests apart.
    ASSERT_EQ(sOKAY, openDb({"a", "b"}, {kDrawerCatalog, kDrawerCatalog}, &db));
    ASSERT_EQ(2u, db->no_of_unions);
    const TX_DB a = db->db_inst[0].dbID, b = db->db_inst[1].dbID;
    ASSERT_NE(a, b);
    ForwardingFcns fwd(tfs());
    const auto dbsOf = [&](size_t slot) {
        std::vector<TX_DB> out;
        for (const auto &s : fwd.sent(slot)) out.push_back(s.db);
        return out;
    };

    ASSERT_EQ(sOKAY, dbVacuum(db, KIV_FALSE, "tables=member"));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::vector<std::string>{"drawers=8,9,10", "drawers=8,9,10"}), texts(fwd, kVacuumSlot));
    EXPECT_EQ((std::vector<TX_DB>{a, b}), dbsOf(kVacuumSlot));

    ASSERT_EQ(sOKAY, dbFlushIdIndex(db));
    const std::string flush = std::to_string(DB_OP_FLUSHIDINDEX);
    EXPECT_EQ((std::vector<std::string>{flush, flush}), texts(fwd, kOperationSlot));
    EXPECT_EQ((std::vector<TX_DB>{a, b}), dbsOf(kOperationSlot));

    // The flushes were recorded in the same slot as the new-pack calls to come, so they have to be
    // cleared first. dbiCreateNewPackFile serves a single member, which is why the test walks the
    // union itself.
    fwd.resetCounts();
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) ASSERT_EQ(sOKAY, dbiCreateNewPackFile(&db->db_inst[i]));
    const std::string pack = std::to_string(DB_OP_CREATENEWPACKFILE);
    EXPECT_EQ((std::vector<std::string>{pack, pack}), texts(fwd, kOperationSlot));
    EXPECT_EQ((std::vector<TX_DB>{a, b}), dbsOf(kOperationSlot));

    // The first member that fails ends the walk.
    fwd.resetCounts();
    fwd.failCall(kVacuumSlot, 1, eTFS_INVDBID);
    EXPECT_EQ(eTFS_INVDBID, dbVacuum(db, KIV_FALSE, "best=true"));
    // The info names the member's call, not dbVacuum as when the transaction guard refuses. A call
    // count of 1 shows that the second member was not asked after the first one failed.
    EXPECT_EQ("dbiVacuum", errorInfo(db->head.hErr));
    EXPECT_EQ(1u, fwd.calls(kVacuumSlot));
    fwd.failCall(kOperationSlot, 1, eTFS_INVDBID);
    EXPECT_EQ(eTFS_INVDBID, dbFlushIdIndex(db));
    EXPECT_EQ("dbiFlushIdIndex", errorInfo(db->head.hErr));
    EXPECT_EQ(1u, fwd.calls(kOperationSlot));
    EXPECT_EQ(sOKAY, closeDb(db));
}

} // namespace
} // namespace kivtest

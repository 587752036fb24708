// db_options_test.cpp - the options of a database on the embedded file
// server: one read back, all of them or a named list read back with size
// queries and truncation, and options set for every user.
#include <cstring>
#include <string>

#include "db_fixture.h"
#include "tx/handle/tfs_registry.h"

namespace {

class DbOptions : public kivtest::DbServer {
  protected:
    void SetUp() override {
        DbServer::SetUp();
        u_ = user();
        ASSERT_EQ(sOKAY, open(u_, "opts", &d_));
    }
    void TearDown() override {
        EXPECT_EQ(sOKAY, close(u_, d_));
        DbServer::TearDown();
    }
    TX_USER u_ = 0;
    TX_DB d_ = 0;
};

const std::string kDefaults =
    "db_size=21474836480;drop=false;durability=DURABLE;idindex_cache_size=65536000;"
    "idindex_flush_threshold=655360;idindex_flush_threshold_on_close=0;pack_file_size=2147483648;"
    "pack_write_chunk_size=131072;rebuild_idindex=false;storage=ONDISK;timeout=10;vacuum_percentage=20;"
    "vacuum_read_chunk_size=655360;vacuum_write_chunk_size=65536";

TEST_F(DbOptions, OneValue) {
    EXPECT_EQ("ONDISK", option(u_, d_, "storage"));
    EXPECT_EQ("2147483648", option(u_, d_, "PACK_FILE_SIZE")) << "in bytes, whatever the key's case";
    EXPECT_EQ("10", option(u_, d_, "timeout"));

    // Size queries and a buffer one byte short: the size needed, nothing
    // copied.
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    size_t out = 0;
    EXPECT_EQ(sTRUNCATE, txt_dbGetOption(u_, d_, "storage", nullptr, 0, &out));
    EXPECT_EQ(7u, out);
    EXPECT_EQ(sTRUNCATE, txt_dbGetOption(u_, d_, "storage", buf, 6, &out));
    EXPECT_EQ(7u, out);
    EXPECT_EQ('#', buf[0]);
    EXPECT_EQ(sOKAY, txt_dbGetOption(u_, d_, "storage", buf, 7, &out));
    EXPECT_STREQ("ONDISK", buf);

    // Keys no database on a file server has.
    for (const char *key : {"cache_size", "docroot", "autocommit", "nosuchkey"})
        EXPECT_EQ(eINVOPTION, txt_dbGetOption(u_, d_, key, buf, sizeof buf, &out)) << key;
}

TEST_F(DbOptions, AllValues) {
    size_t need = 0;
    EXPECT_EQ(sOKAY, txt_dbGetOptions(u_, d_, nullptr, nullptr, 0, &need));
    EXPECT_EQ(kDefaults.size() + 1, need);
    std::string buf(need, '#');
    size_t out = 0;
    ASSERT_EQ(sOKAY, txt_dbGetOptions(u_, d_, nullptr, buf.data(), buf.size(), &out));
    EXPECT_EQ(kDefaults, buf.c_str());
    EXPECT_EQ(need, out);

    // One byte short: the pairs that fit, whole.
    std::string small(need - 1, '#');
    EXPECT_EQ(sTRUNCATE, txt_dbGetOptions(u_, d_, nullptr, small.data(), small.size(), &out));
    const std::string cut = small.c_str();
    EXPECT_EQ(kDefaults.substr(0, kDefaults.rfind(';')), cut);
    EXPECT_EQ(cut.size() + 1, out);
}

TEST_F(DbOptions, NamedValues) {
    char buf[128];
    size_t out = 0;
    // A key of the core's database handle is skipped.
    ASSERT_EQ(sOKAY, txt_dbGetOptions(u_, d_, "timeout; cache_size ;durability", buf, sizeof buf, &out));
    EXPECT_STREQ("timeout=10;durability=DURABLE", buf);
    EXPECT_EQ(std::strlen(buf) + 1, out);
    size_t need = 0;
    EXPECT_EQ(sOKAY, txt_dbGetOptions(u_, d_, "timeout;durability", nullptr, 0, &need));
    EXPECT_EQ(out, need);

    EXPECT_EQ(sTRUNCATE, txt_dbGetOptions(u_, d_, "timeout;durability", buf, 15, &out));
    EXPECT_STREQ("timeout=10", buf);

    EXPECT_EQ(eINVOPTION, txt_dbGetOptions(u_, d_, "timeout;docroot", buf, sizeof buf, &out));
    EXPECT_EQ(eINVOPTION, txt_dbGetOptions(u_, d_, "nosuchkey", buf, sizeof buf, &out));
    EXPECT_EQ(eSYNTAX, txt_dbGetOptions(u_, d_, "timeout;42", buf, sizeof buf, &out));
}

// Options other than the lock wait and the durability change the database
// for every user; a failure stops at the key that failed.
TEST_F(DbOptions, SetForEveryUser) {
    const TX_USER b = user();
    TX_DB db = 0;
    ASSERT_EQ(sOKAY, open(b, "opts", &db));
    ASSERT_EQ(sOKAY, txt_dbSetOptions(u_, d_, "db_size=20g;durability=unsafe;cache_size=100"));
    EXPECT_EQ("20000000000", option(b, db, "db_size"));
    EXPECT_EQ("UNSAFE", option(u_, d_, "durability"));
    EXPECT_EQ("DURABLE", option(b, db, "durability")) << "another user's own";
    EXPECT_EQ(KIV_TRANS_UNSAFE, static_cast<USER_DB_XSEC *>(tfs_handleRecord(d_))->durability);

    EXPECT_EQ(eINVOPTION, txt_dbSetOptions(u_, d_, "docroot=/x"));
    EXPECT_EQ(eINVOPTIONVALUE, txt_dbSetOptions(u_, d_, "vacuum_percentage=101"));
    EXPECT_EQ(eINVKEYVALUE, txt_dbSetOptions(u_, d_, "db_size"));
    EXPECT_EQ("20000000000", option(u_, d_, "db_size"));
    EXPECT_EQ(sOKAY, txt_dbSetOptions(u_, d_, nullptr));
    EXPECT_EQ(sOKAY, txt_dbSetOptions(u_, d_, "db_size="));
    EXPECT_EQ("21474836480", option(b, db, "db_size")) << "an empty value restores the default";

    // An open database keeps the media of its first opener.
    EXPECT_EQ(eDBOPEN, txt_dbSetOptions(u_, d_, "storage=INMEMORY_KEEP"));
    EXPECT_EQ("ONDISK", option(b, db, "storage"));
    EXPECT_EQ(sOKAY, txt_dbSetOptions(u_, d_, "storage=ONDISK"));
    EXPECT_EQ(sOKAY, close(b, db));
}

TEST_F(DbOptions, HandlesAreChecked) {
    const TX_USER b = user();
    char buf[16];
    size_t out = 0;
    EXPECT_EQ(eTFS_INVUSERID, txt_dbGetOption(0, d_, "timeout", buf, sizeof buf, &out));
    EXPECT_EQ(eTFS_INVDBID, txt_dbGetOption(b, d_, "timeout", buf, sizeof buf, &out));
    EXPECT_EQ(eTFS_INVDBID, txt_dbGetOptions(b, d_, nullptr, buf, sizeof buf, &out));
    EXPECT_EQ(eTFS_INVDBID, txt_dbSetOptions(b, d_, "timeout=1"));
    KIV_PRIVATE_STORAGE_MEDIA media{};
    EXPECT_EQ(eTFS_INVDBID, txt_dbGetStorageMedia(b, d_, &media));
    EXPECT_EQ(sOKAY, txt_dbGetStorageMedia(u_, d_, &media));
    EXPECT_EQ(KIV_PRIVATE_STORE_ON_DISK, media);
    EXPECT_EQ(sOKAY, txt_dbGetStorageMedia(u_, d_, nullptr));
}

} // namespace

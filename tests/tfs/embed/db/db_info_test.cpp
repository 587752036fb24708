// db_info_test.cpp - the information query of a database on the embedded
// file server: pack files and ID index as JSON text, byte for byte, and the
// query's errors and size protocol.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "db_fixture.h"
#include "tfs/embed/pack/pack.h"

namespace {

class DbInfo : public kivtest::DbServer {
  protected:
    std::string info(TX_USER u, TX_DB d, const char *query) {
        size_t need = 0;
        EXPECT_EQ(sOKAY, txt_dbGetInfo(u, d, query, nullptr, 0, &need)) << query;
        std::string buf(need, '#');
        size_t out = 0;
        EXPECT_EQ(sOKAY, txt_dbGetInfo(u, d, query, buf.data(), buf.size(), &out)) << query;
        EXPECT_EQ(need, out);
        return buf.c_str();
    }
};

off_t fileSize(const std::string &p) {
    struct stat st {};
    EXPECT_EQ(0, ::stat(p.c_str(), &st)) << p;
    return st.st_size;
}

TEST_F(DbInfo, PacksAndIdIndexOnDisk) {
    const TX_USER u = user();
    TX_DB d = 0;
    ASSERT_EQ(sOKAY, open(u, "info", &d));
    // A new database: one pack file holding its first mark, no usage
    // recorded for it yet (so its size is the file's own), an empty index.
    const std::string want = "{\n"
                             "    \"pack\":[\n"
                             "        { \"pack_file_id\": \"0\", \"size\": " +
                             std::to_string(fileSize(path("info.kiv/p00000000.pack"))) +
                             ", \"in_use\": 0, \"resume\": 0, \"snapshot\": 0, \"trans\": 0, \"flush\": 0 }\n"
                             "    ],\n"
                             "    \"idindex\":{\n"
                             "        \"num_files\": 0,\n"
                             "        \"flush_object_count\": 0,\n"
                             "        \"flush_object_threshold\": 655360,\n"
                             "        \"num_pages\": 0,\n"
                             "        \"extra_pages\":0,\n"
                             "        \"last_dir\": 0\n"
                             "\n"
                             "    }\n"
                             "}\n";
    EXPECT_EQ(want, info(u, d, "pack=all;idindex=true"));
    EXPECT_EQ(want, info(u, d, "PACK=ALL;idindex=yes")) << "keys and the word all in any case";
    EXPECT_EQ("{\n\n}\n", info(u, d, "idindex=false"));
    EXPECT_EQ(sOKAY, close(u, d));
}

// A durable commit puts zeros ahead of the newest pack file's end: the
// query reports the file's bytes, all the file holds once it is closed (by
// a close that adds no flush mark).
TEST_F(DbInfo, PackSizeIsTheBytesNotTheZerosAhead) {
    const TX_USER u = user();
    TX_DB d = 0;
    ASSERT_EQ(sOKAY, open(u, "ahead", &d, "durability=DURABLE;idindex_flush_threshold_on_close=4294967295"));
    const KIV_RETCODE rc = inThread([&] {
        PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        KIV_BUFFER b{};
        b_buffInit(&b, tag);
        KIV_RETCODE r = b_buffEmitBytesBulk(&b, "one item", 8);
        KIV_ITEM item{};
        item.drawerId = 12;
        item.slot = 1;
        item.state = KIV_ITEM_EXIST;
        item.buffer = &b;
        const KIV_DRAWER_UPDATES up{12, 1, 0, 0};
        if (r == sOKAY) r = txt_dbWriteItems(u, d, 1, &up, &item, nullptr, nullptr);
        if (r == sOKAY) r = txt_dbOperation(u, d, DB_OP_COMMIT);
        b_buffTerm(&b);
        PSP_FREE_TAG(tag);
        return r;
    });
    ASSERT_EQ(sOKAY, rc);
    const std::string file = path("ahead.kiv/p00000000.pack");
    EXPECT_GE(fileSize(file), off_t{PACK_EXTEND_STEP}) << "the zeros are on disk";
    const std::string got = info(u, d, "pack=all");
    ASSERT_EQ(sOKAY, close(u, d));
    const off_t bytes = fileSize(file);
    EXPECT_LT(bytes, off_t{PACK_EXTEND_STEP});
    EXPECT_NE(std::string::npos, got.find("\"size\": " + std::to_string(bytes) + ",")) << got;
}

TEST_F(DbInfo, InMemoryHasNoPackFiles) {
    const TX_USER u = user();
    TX_DB d = 0;
    ASSERT_EQ(sOKAY, open(u, "mem", &d, "storage=INMEMORY_VOLATILE"));
    EXPECT_EQ("{\n    \"pack\":[\n    ]\n}\n", info(u, d, "pack=all"));
    EXPECT_EQ("{\n    \"idindex\":{\n\n    }\n}\n", info(u, d, "idindex=true"));
    EXPECT_EQ(sOKAY, close(u, d));
}

TEST_F(DbInfo, BadQueriesAndShortBuffers) {
    const TX_USER u = user();
    TX_DB d = 0;
    ASSERT_EQ(sOKAY, open(u, "info", &d));
    char buf[256];
    size_t out = 0;
    const struct {
        const char *query;
        KIV_RETCODE want;
    } cases[] = {
        {nullptr, eINVNULLARG},
        {"", eINVNULLARG},
        {"pack=x", eINVKEYVALUE},
        {"pack=allx", eINVKEYVALUE},
        {"pack_id=1", eNOTIMPLEMENTED},
        {"bogus=1", eINVOPTION},
        {"idindex=maybe", eINVOPTIONVALUE},
        {"pack", eINVKEYVALUE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.want, txt_dbGetInfo(u, d, c.query, buf, sizeof buf, &out)) << (c.query ? c.query : "(null)");

    const std::string full = info(u, d, "pack=all");
    std::string small(full.size(), '#'); // one byte short of the terminator
    out = 0;
    EXPECT_EQ(eTRUNCATED, txt_dbGetInfo(u, d, "pack=all", small.data(), small.size(), &out));
    EXPECT_EQ(full.size() + 1, out);
    EXPECT_EQ(eTFS_INVDBID, txt_dbGetInfo(user(), d, "pack=all", buf, sizeof buf, &out));
    EXPECT_EQ(sOKAY, close(u, d));
}

} // namespace

// routine_cache_test.cpp - the compiled-routine cache files: names that
// keep ordinary identifiers and encode everything else inside the
// directory, packets written and read back whole, one table of unusable
// files the reader refuses (as the byte check does), writes under failing
// file operations, two writers and a reader on one file at once, and the
// connection's create and drop of a routine's file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../packet/packet_samples.h"
#include "../sql_fixture.h"
#include "psp/psp.h"
#include "psp/system/fault_inject.h"
#include "psp/tag_new.h"
#include "sql/catalog/sys_text.h"
#include "sql/packet/stmt_packet.h"

namespace {

using kivtest::SqlTest;
using pktsample::Bytes;
namespace fs = std::filesystem;

// Checks the compiled-routine cache by making file names, writing packets under them in a fresh
// directory for each test, and reading them back. Packets travel as plain byte vectors: the
// helpers copy them into aligned words for the writer, or put chosen bytes straight into a file to
// feed the reader damage. What comes back is compared with the tag field zeroed, since that field
// differs between a built packet and a loaded one. Packets read through the helpers are allocated
// from one memory tag and freed at once, so tests can require its use to be back at zero.
class RoutineCache : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        dir_ = tmp_.path() + "/procs";
        fs::create_directory(dir_);
        tag_ = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        ASSERT_NE(nullptr, tag_);
    }
    void TearDown() override {
        // Reset comes first so that a test that ended early cannot leave a failure armed for the
        // base class's teardown.
        kiv::fault::reset();
        if (tag_ != nullptr) PSP_FREE_TAG(tag_);
        SqlTest::TearDown();
    }

    std::string name(const char *db, const char *routine, const char *table) {
        char *n = catMakeSSPName(dir_.c_str(), db, routine, table, tag_);
        if (n == nullptr) return "<none>";
        std::string out = n;
        PSP_FREE_MEM(n, tag_);
        return out;
    }
    // The packet read from path, or the code the reader gave (empty bytes).
    KIV_RETCODE readBack(const std::string &path, const char *routine, const char *table, Bytes *out = nullptr) {
        CRPROC_STMT *pkt = nullptr;
        const KIV_RETCODE rc = catReadSSP(path.c_str(), routine, table, tag_, &pkt);
        if (rc != sOKAY) {
            // A refused read must not hand out a packet, as the caller would have nothing telling
            // it to free one.
            EXPECT_EQ(nullptr, pkt);
            return rc;
        }
        // The tag stored in the file means nothing to this reader; the loaded packet must carry
        // the tag it was allocated from.
        EXPECT_EQ(tag_, pkt->tag);
        if (out != nullptr) *out = withoutTag(reinterpret_cast<const uint8_t *>(pkt), pkt->pktsz);
        PSP_FREE_MEM(pkt, tag_);
        return rc;
    }
    // Zeroes the tag in a copy so that packets can be compared byte for byte. The input must be
    // long enough to contain the tag field.
    static Bytes withoutTag(const uint8_t *p, size_t n) {
        Bytes b(p, p + n);
        std::memset(b.data() + offsetof(CRPROC_STMT, tag), 0, sizeof(PSP_MEMTAG));
        return b;
    }
    static KIV_RETCODE write(const std::string &path, const Bytes &pkt) {
        // Aligned, as the engine's packets are.
        std::vector<uint64_t> words((pkt.size() + 7) / 8);
        // The word count is rounded up, so 81 bytes take 11 words (88 bytes) and the spare tail is
        // zero. The writer is passed no length and has only the packet itself to learn it from, so
        // pkt must be whole.
        std::memcpy(words.data(), pkt.data(), pkt.size());
        return catWriteSSP(path.c_str(), reinterpret_cast<const CRPROC_STMT *>(words.data()));
    }
    // Bypasses catWriteSSP, so a file can hold contents the writer would not produce.
    static void writeRaw(const std::string &path, const Bytes &bytes) {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Builds a file image: a 4-byte length in the machine's byte order, then the packet. The
    // length is a separate argument so that a case can give one that disagrees with the bytes.
    static Bytes file(const Bytes &pkt, uint32_t len) {
        Bytes b(4);
        std::memcpy(b.data(), &len, 4);
        b.insert(b.end(), pkt.begin(), pkt.end());
        return b;
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before tests compare
        // them.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The connection test lends this string's buffer as the procedures directory, so it must not
    // be reassigned while lent.
    std::string dir_;
    PSP_MEMTAG tag_ = nullptr;
};

Bytes procedure() { return pktsample::procedure().build(); }
Bytes trigger() { return pktsample::trigger().build(); }

TEST_F(RoutineCache, NamesKeepIdentifiersAndEncodeEverythingElse) {
    struct Case {
        // A null table means a procedure; a trigger has its table and a hyphen placed before its
        // own name. The percent sign is encoded too: "%41" becomes "%2541", so it stays distinct
        // from an encoded character. Encoding goes byte by byte, which turns the two-byte letter
        // C3 A9 into "%C3%A9".
        const char *db, *routine, *table, *file;
    } cases[] = {
        {"db1", "p1", nullptr, "db1_p1_64.ssp"},
        {"db1", "tr", "tab", "db1_tab-tr_64.ssp"},
        {"Db_2", "My_Proc-9", nullptr, "Db_2_My_Proc-9_64.ssp"},
        {"db1", "../x", nullptr, "db1_%2E%2E%2Fx_64.ssp"},
        {"db1", "a/b", nullptr, "db1_a%2Fb_64.ssp"},
        {"..", "p", nullptr, "%2E%2E_p_64.ssp"},
        {"d", "x", "a\\b", "d_a%5Cb-x_64.ssp"},
        {"d", "%41", nullptr, "d_%2541_64.ssp"},
        {"d", "\xC3\xA9 t", nullptr, "d_%C3%A9%20t_64.ssp"},
        {"d", "", nullptr, "d__64.ssp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.routine);
        const std::string n = name(c.db, c.routine, c.table);
        EXPECT_EQ(dir_ + "/" + c.file, n);
        // The file lies in the directory whatever the names held.
        const std::string own = n.substr(dir_.size() + 1);
        EXPECT_EQ(std::string::npos, own.find('/'));
        EXPECT_NE('.', own[0]);
        ASSERT_EQ(sOKAY, write(n, procedure()));
        EXPECT_TRUE(fs::exists(dir_ + "/" + c.file));
    }
    EXPECT_FALSE(fs::exists(tmp_.path() + "/x_64.ssp"));
    // One file per case: two names falling on the same file would make the count too small, and a
    // leftover working file would make it too large.
    EXPECT_EQ(std::size(cases), listing().size());
}

TEST_F(RoutineCache, NamesTooLongForTheFileSystemAreRefused) {
    const std::string fixed = "d__64.ssp";
    // The limit applies to the file name without its directory. The fixed part is 9 characters, so
    // with a NAME_MAX of 255 the longest routine name here is 246, and one more is refused.
    const std::string longest(NAME_MAX - fixed.size(), 'n');
    EXPECT_EQ(dir_ + "/d_" + longest + "_64.ssp", name("d", longest.c_str(), nullptr));
    const std::string over = longest + "n";
    EXPECT_EQ("<none>", name("d", over.c_str(), nullptr));
    const std::string n300(300, 'q');
    EXPECT_EQ("<none>", name("d", n300.c_str(), nullptr));
    EXPECT_EQ("<none>", name("d", "t", n300.c_str()));
    EXPECT_EQ("<none>", name(n300.c_str(), "t", nullptr));
    // Encoding counts: 90 slashes take 270 bytes.
    const std::string slashes(90, '/');
    EXPECT_EQ("<none>", name("d", slashes.c_str(), nullptr));
    // A missing routine name is refused, unlike an empty one, which the test above accepts.
    EXPECT_EQ("<none>", name("d", nullptr, nullptr));
}

TEST_F(RoutineCache, PacketsReadBackWholeAndOnlyAsTheRoutineAsked) {
    const std::string p = name("db1", "p1", nullptr);
    const std::string t = name("db1", "t1", "t");
    ASSERT_EQ(sOKAY, write(p, procedure()));
    ASSERT_EQ(sOKAY, write(t, trigger()));
    Bytes got;
    ASSERT_EQ(sOKAY, readBack(p, "p1", nullptr, &got));
    EXPECT_EQ(withoutTag(procedure().data(), procedure().size()), got);
    // Routine and table names match without regard to case.
    ASSERT_EQ(sOKAY, readBack(t, "T1", "T", &got));
    EXPECT_EQ(withoutTag(trigger().data(), trigger().size()), got);
    // With no routine name given, the reader accepts the packet without matching names.
    EXPECT_EQ(sOKAY, readBack(p, nullptr, nullptr));
    // Another routine's packet under this name is not this routine.
    EXPECT_EQ(eDBCORRUPTED, readBack(p, "p2", nullptr));
    EXPECT_EQ(eDBCORRUPTED, readBack(p, "p1", "t"));
    EXPECT_EQ(eDBCORRUPTED, readBack(t, "t1", nullptr));
    EXPECT_EQ(eDBCORRUPTED, readBack(t, "t1", "u"));
    // A missing file, or a missing directory, is told apart from a damaged file: there is simply
    // nothing cached.
    EXPECT_EQ(sNOTFOUND, readBack(dir_ + "/none_64.ssp", "p1", nullptr));
    EXPECT_EQ(sNOTFOUND, readBack(dir_ + "/nodir/none_64.ssp", "p1", nullptr));
    // Writing again replaces the file.
    pktsample::Routine other = pktsample::procedure();
    other.sql = "CREATE PROCEDURE p1() BEGIN /* again */ END";
    ASSERT_EQ(sOKAY, write(p, other.build()));
    ASSERT_EQ(sOKAY, readBack(p, "p1", nullptr, &got));
    EXPECT_EQ(withoutTag(other.build().data(), other.build().size()), got);
    // The writer checks the packet before storing it; 200 zero bytes are not one.
    EXPECT_EQ(eINVARG, catWriteSSP(p.c_str(), reinterpret_cast<const CRPROC_STMT *>(Bytes(200, 0).data())));
}

TEST_F(RoutineCache, UnusableFilesAreReportedAndNeverTrusted) {
    const Bytes good = procedure();
    const auto len = static_cast<uint32_t>(good.size());
    Bytes otherTag = good;
    // Eight bytes cover the seven characters and the closing zero.
    std::memcpy(otherTag.data() + offsetof(CRPROC_STMT, ver), "PRC$V04", 8);
    Bytes badPos = good;
    pktsample::put(badPos, offsetof(CRPROC_STMT, sqlstrpos), uint32_t{0x7FFFFFF0});
    Bytes badStmt = good;
    pktsample::put(badStmt, offsetof(CRPROC_STMT, nostmts), uint32_t{1000});
    Bytes longer = good;
    // The packet's own size field keeps the old value, so a file length of len + 8 fits the file
    // but contradicts the packet.
    longer.resize(good.size() + 8);
    Bytes trailing = file(good, len);
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    const Bytes select = pktsample::selectConstant();
    // Two kinds of refusal are expected: eBADREAD when the lengths do not fit together,
    // eDBCORRUPTED when the lengths fit but the contents are not a usable routine packet. Extra
    // bytes after a complete packet are tolerated.
    struct Case {
        const char *what;
        Bytes bytes;
        KIV_RETCODE want;
    } cases[] = {
        {"three bytes", Bytes{1, 0, 0}, eBADREAD},
        {"empty", Bytes{}, eBADREAD},
        {"length 100 over 80 bytes", file(Bytes(good.begin(), good.begin() + 80), 100), eBADREAD},
        {"length over the file", file(good, len + 1), eBADREAD},
        {"length below the packet's size field", file(Bytes(8, 0), 8), eBADREAD},
        {"length that is not the packet's size", file(longer, len + 8), eBADREAD},
        {"huge length", file(good, 0xFFFFFFFFu), eBADREAD},
        {"another format tag", file(otherTag, len), eDBCORRUPTED},
        {"a position outside the packet", file(badPos, len), eDBCORRUPTED},
        {"more statements than the packet holds", file(badStmt, len), eDBCORRUPTED},
        {"a query packet", file(select, static_cast<uint32_t>(select.size())), eDBCORRUPTED},
        {"bytes after the packet", trailing, sOKAY},
    };
    const std::string path = name("db1", "p1", nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The check on bytes in memory and the read from a file must give the same verdict.
        EXPECT_EQ(c.want, catCheckSSP(c.bytes.data(), c.bytes.size(), "p1", nullptr));
        writeRaw(path, c.bytes);
        EXPECT_EQ(c.want, readBack(path, "p1", nullptr));
        PSP_TAG_MEM_INFO mi{};
        ASSERT_EQ(sOKAY, psp_getTagMemInfo(tag_, &mi));
        // Nothing may stay allocated, whether the read was refused or its packet was freed by
        // readBack.
        EXPECT_EQ(0u, mi.used.current);
    }
}

TEST_F(RoutineCache, AFailedWriteLeavesTheFormerFileAndNoOther) {
    const std::string path = name("db1", "p1", nullptr);
    const Bytes first = procedure();
    pktsample::Routine second = pktsample::procedure();
    second.sql = "CREATE PROCEDURE p1() BEGIN /* second */ END";
    const Bytes next = second.build();
    ASSERT_EQ(sOKAY, write(path, first));
    const std::vector<std::string> only{"db1_p1_64.ssp"};
    size_t failures = 0;
    // Fails the first file operation, then the second, and so on, until a write finishes without
    // reaching the armed one. If a write made 5 operations, rounds 1 to 5 would be hit and round 6
    // would end the loop.
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("file operation " + std::to_string(n));
        kiv::fault::failFileOpAt(n);
        const KIV_RETCODE rc = write(path, next);
        // The hit must be asked for before the reset, and the reset must precede the read below so
        // that the reader runs without injected failures.
        const bool hit = kiv::fault::fileOpFailed();
        kiv::fault::reset();
        EXPECT_EQ(only, listing());
        Bytes got;
        ASSERT_EQ(sOKAY, readBack(path, "p1", nullptr, &got));
        if (rc == sOKAY) {
            EXPECT_EQ(withoutTag(next.data(), next.size()), got);
            // Success despite a hit means the writer got past that failure. The new packet is then
            // in place, so the first one is put back before the next round.
            if (!hit) break;
            ASSERT_EQ(sOKAY, write(path, first));
            continue;
        }
        ++failures;
        EXPECT_TRUE(hit);
        EXPECT_EQ(withoutTag(first.data(), first.size()), got);
    }
    // Guards against the loop passing without a single injected failure taking effect.
    EXPECT_GT(failures, 0u);
    // A directory that does not exist takes no file.
    EXPECT_EQ(eFILEOPEN, write(dir_ + "/missing/db1_p1_64.ssp", first));
}

TEST_F(RoutineCache, TwoWritersAndAReaderNeverMeetAMixedFile) {
    const std::string path = name("db1", "p1", nullptr);
    pktsample::Routine a = pktsample::procedure();
    pktsample::Routine b = pktsample::procedure();
    a.sql = "CREATE PROCEDURE p1() BEGIN /* " + std::string(3000, 'a') + " */ END";
    b.sql = "CREATE PROCEDURE p1() BEGIN /* " + std::string(5000, 'b') + " */ END";
    // The packets differ in length and arguments as well as text, so a file mixed from both equals
    // neither.
    b.args = {"x"};
    const Bytes pa = withoutTag(a.build().data(), a.build().size());
    const Bytes pb = withoutTag(b.build().data(), b.build().size());
    // The file exists before the threads start, so the reader has no excuse for finding none.
    ASSERT_EQ(sOKAY, write(path, pa));
    std::atomic<int> writing{2};
    std::atomic<int> writeFailures{0};
    auto writer = [&](const Bytes &pkt) {
        // Failures are only counted here and checked after the join, which keeps test assertions
        // on the main thread.
        for (int i = 0; i < 300; ++i)
            if (write(path, pkt) != sOKAY) ++writeFailures;
        --writing;
    };
    size_t reads = 0, bad = 0, seenA = 0, seenB = 0;
    std::thread wa(writer, std::cref(pa));
    std::thread wb(writer, std::cref(pb));
    // The reader allocates from a tag of its own, used by this thread alone.
    PSP_MEMTAG readerTag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    // At least 50 reads are made even if both writers finish early.
    while (writing.load() > 0 || reads < 50) {
        CRPROC_STMT *pkt = nullptr;
        const KIV_RETCODE rc = catReadSSP(path.c_str(), "p1", nullptr, readerTag, &pkt);
        ++reads;
        if (rc != sOKAY) {
            ++bad;
            continue;
        }
        const Bytes got = withoutTag(reinterpret_cast<const uint8_t *>(pkt), pkt->pktsz);
        if (got == pa)
            ++seenA;
        else if (got == pb)
            ++seenB;
        else
            ++bad;
        PSP_FREE_MEM(pkt, readerTag);
    }
    wa.join();
    wb.join();
    PSP_FREE_TAG(readerTag);
    EXPECT_EQ(0, writeFailures.load());
    EXPECT_EQ(0u, bad) << reads << " reads";
    EXPECT_EQ(reads, seenA + seenB);
    EXPECT_EQ(std::vector<std::string>{"db1_p1_64.ssp"}, listing());
}

TEST_F(RoutineCache, TheConnectionWritesAndDropsARoutinesFile) {
    const Bytes pkt = procedure();
    PROC_DEFN defn{};
    defn.name = const_cast<char *>("p1");
    defn.dbname = const_cast<char *>("db1");
    PROC_ENTRY pe{};
    pe.pDefn = &defn;
    // Gives the definition a fresh packet before each create, because catCreateSSP takes the
    // packet and clears the pointer. The tag is set to the one the words were allocated from.
    auto keep = [&] {
        auto *words = kiv::tagNewArray<uint64_t>(tag_, (pkt.size() + 7) / 8);
        std::memcpy(words, pkt.data(), pkt.size());
        defn.pCRProc = reinterpret_cast<CRPROC_STMT *>(words);
        defn.pCRProc->tag = tag_;
    };
    auto used = [&] {
        PSP_TAG_MEM_INFO mi{};
        EXPECT_EQ(sOKAY, psp_getTagMemInfo(tag_, &mi));
        return mi.used.current;
    };
    // The connection's setting is put back however the test ends.
    struct Restore {
        char **field;
        char *saved;
        // Runs on an early return from a failed assertion too, so the connection is not left
        // pointing into dir_.
        ~Restore() { *field = saved; }
    } restore{&hdbc_->db_settings.procs_dir, hdbc_->db_settings.procs_dir};
    // Without a procedures directory the packet is only let go.
    hdbc_->db_settings.procs_dir = nullptr;
    keep();
    catCreateSSP(hdbc_, &pe);
    EXPECT_EQ(nullptr, defn.pCRProc);
    // The packet is freed even though there is no directory to write it to.
    EXPECT_EQ(0u, used());
    EXPECT_TRUE(listing().empty());

    hdbc_->db_settings.procs_dir = dir_.data();
    keep();
    catCreateSSP(hdbc_, &pe);
    EXPECT_EQ(nullptr, defn.pCRProc);
    EXPECT_EQ(0u, used());
    const std::string path = name("db1", "p1", nullptr);
    Bytes got;
    ASSERT_EQ(sOKAY, readBack(path, "p1", nullptr, &got));
    EXPECT_EQ(withoutTag(pkt.data(), pkt.size()), got);
    catDropSSP(hdbc_, &pe);
    EXPECT_TRUE(listing().empty());
    // Dropping a routine whose file is absent must be harmless.
    catDropSSP(hdbc_, &pe); // already gone
    // A trigger's file carries its table.
    defn.name = const_cast<char *>("t1");
    defn.tabname = const_cast<char *>("t");
    const Bytes trig = trigger();
    // Same steps as keep, which is bound to the procedure's packet and cannot supply the
    // trigger's.
    auto *words = kiv::tagNewArray<uint64_t>(tag_, (trig.size() + 7) / 8);
    std::memcpy(words, trig.data(), trig.size());
    defn.pCRProc = reinterpret_cast<CRPROC_STMT *>(words);
    defn.pCRProc->tag = tag_;
    catCreateSSP(hdbc_, &pe);
    EXPECT_EQ(std::vector<std::string>{"db1_t-t1_64.ssp"}, listing());
    EXPECT_EQ(sOKAY, readBack(name("db1", "t1", "t"), "t1", "t"));
    catDropSSP(hdbc_, &pe);
    EXPECT_TRUE(listing().empty());
}

} // namespace

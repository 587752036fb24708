// embed_test.cpp - embedded files: written back from LZW chunks (one and
// several chunks, empty), verified against their content hash (carriage
// returns left out), deleted with their directory, the effect of extra file
// flags, broken content that leaves no file behind, and the option string of
// an embedder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/embed/embed.h"
#include "fault_loop.h"
#include "kivtest.h"
#include "base/codec/lzw.h"
#include "psp/psp.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A file's compressed form cut into the embedder's chunks.
class Embedded {
  public:
    explicit Embedded(const std::string &text) : Embedded(Bytes(text.begin(), text.end())) {}
    explicit Embedded(const Bytes &plain) {
        kivtest::Tag tag;
        void *out = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(sOKAY, b_lzCompress(plain.data(), static_cast<uint32_t>(plain.size()), &out, &n, tag));
        stream_.assign(static_cast<uint8_t *>(out), static_cast<uint8_t *>(out) + n);
        for (size_t off = 0; off < stream_.size(); off += EMBED_CHUNK_SIZE) chunks_.push_back(stream_.data() + off);
    }
    // A copy whose stream is changed at one byte.
    Embedded(const Embedded &other, size_t at, uint8_t value) : stream_(other.stream_) {
        stream_[at] = value;
        for (size_t off = 0; off < stream_.size(); off += EMBED_CHUNK_SIZE) chunks_.push_back(stream_.data() + off);
    }
    const uint8_t *const *content() const { return chunks_.data(); }
    uint32_t size() const { return static_cast<uint32_t>(stream_.size()); }
    size_t chunks() const { return chunks_.size(); }

  private:
    Bytes stream_;
    std::vector<const uint8_t *> chunks_;
};

KIV_RETCODE create(const Embedded &e, const std::string &name, const std::string &space, uint32_t xflags = 0) {
    return b_embed_file(name.c_str(), e.content(), e.size(), 0, EMBED_CREATE, space.c_str(), xflags);
}

KIV_RETCODE verify(uint32_t hash, const std::string &name, const std::string &space, uint32_t xflags = 0) {
    return b_embed_file(name.c_str(), nullptr, 0, hash, EMBED_VERIFY, space.c_str(), xflags);
}

KIV_RETCODE remove(const std::string &name, const std::string &space, uint32_t xflags = 0) {
    return b_embed_file(name.c_str(), nullptr, 0, 0, EMBED_DELETE, space.c_str(), xflags);
}

Bytes randomBytes(size_t n) {
    std::mt19937 gen(42);
    Bytes b(n);
    for (uint8_t &x : b) x = static_cast<uint8_t>(gen());
    return b;
}

class Embed : public kivtest::TempDirTest {};

// The hashes of a few texts, worked out by hand from the definition; carriage
// returns do not count, so the empty file and one of only CRs hash to 1.
TEST_F(Embed, ContentHash) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const struct {
        std::string text;
        uint32_t hash;
    } cases[] = {
        {"", 1},
        {"\r\r", 1},
        {"A", 0x3B81253Fu},
        {"line one\nline two\n", 0x3CAC5A71u},
        {"line one\r\nline two\r\n", 0x3CAC5A71u},
        {all, 0xC663120Fu},
    };
    const std::string space = tmp_.path() + "/";
    for (const auto &c : cases) {
        writeFile(space + "f.txt", c.text);
        EXPECT_EQ(sOKAY, verify(c.hash, "f.txt", space)) << c.hash;
        EXPECT_EQ(eEMBED_CONTENT_MISMATCH, verify(c.hash + 1, "f.txt", space)) << c.hash;
    }
}

// A file of several chunks (incompressible bytes), one of a single chunk and
// an empty one come back byte for byte in a directory the name space names;
// deleting removes the files and then the directory.
TEST_F(Embed, CreateVerifyDelete) {
    const Bytes big = randomBytes(3 * EMBED_CHUNK_SIZE + 100);
    const Embedded bigE(big), textE(std::string("line one\r\nline two\r\n")), emptyE(std::string(""));
    ASSERT_GT(bigE.chunks(), 3u);
    ASSERT_EQ(1u, textE.chunks());
    const std::string dir = tmp_.path() + "/sub", space = dir + "/";
    ASSERT_FALSE(exists(dir));

    ASSERT_EQ(sOKAY, create(bigE, "big.bin", space));
    ASSERT_EQ(sOKAY, create(textE, "text.txt", space));
    ASSERT_EQ(sOKAY, create(emptyE, "empty", space));
    EXPECT_EQ(std::string(big.begin(), big.end()), readFile(space + "big.bin"));
    EXPECT_EQ("line one\r\nline two\r\n", readFile(space + "text.txt"));
    EXPECT_TRUE(exists(space + "empty"));
    EXPECT_EQ("", readFile(space + "empty"));
    EXPECT_EQ(sOKAY, verify(0x3CAC5A71u, "text.txt", space));
    EXPECT_EQ(sOKAY, verify(1, "empty", space));

    // Creating again truncates what is there.
    writeFile(space + "text.txt", std::string(10000, 'x'));
    ASSERT_EQ(sOKAY, create(textE, "text.txt", space));
    EXPECT_EQ("line one\r\nline two\r\n", readFile(space + "text.txt"));

    // The directory stays while other files are in it.
    EXPECT_EQ(sOKAY, remove("big.bin", space));
    EXPECT_FALSE(exists(space + "big.bin"));
    EXPECT_TRUE(exists(dir));
    EXPECT_EQ(ePSP_FAILURE, verify(1, "big.bin", space));
    EXPECT_EQ(sOKAY, remove("text.txt", space));
    EXPECT_EQ(sOKAY, remove("empty", space));
    EXPECT_FALSE(exists(dir));
    EXPECT_EQ(sOKAY, remove("empty", space)); // nothing there: still 0
}

// A name space without a directory part is a prefix of the file name.
TEST_F(Embed, NameSpaceIsAPrefix) {
    const Embedded e(std::string("abc"));
    const std::string space = tmp_.path() + "/pre_";
    ASSERT_EQ(sOKAY, create(e, "file", space));
    EXPECT_EQ("abc", readFile(tmp_.path() + "/pre_file"));
    const std::string full = tmp_.path() + "/plain";
    ASSERT_EQ(sOKAY, b_embed_file(full.c_str(), e.content(), e.size(), 0, EMBED_CREATE, nullptr, 0));
    EXPECT_EQ("abc", readFile(full));
    EXPECT_EQ(sOKAY, b_embed_file(full.c_str(), nullptr, 0, 0, EMBED_DELETE, nullptr, 0));
    EXPECT_FALSE(exists(full));
}

// With extra flags the directory is the caller's: not created (so the file
// cannot be written until it exists) and not removed.
TEST_F(Embed, ExtraFlagsLeaveTheDirectoryAlone) {
    const Embedded e(std::string("abc"));
    const std::string dir = tmp_.path() + "/sub", space = dir + "/";
    EXPECT_EQ(ePSP_FAILURE, create(e, "f", space, PSP_XFLAG_NOSYNC));
    EXPECT_FALSE(exists(dir));
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    ASSERT_EQ(sOKAY, create(e, "f", space, PSP_XFLAG_NOSYNC));
    EXPECT_EQ(sOKAY, remove("f", space, PSP_XFLAG_NOSYNC));
    EXPECT_FALSE(exists(space + "f"));
    EXPECT_TRUE(exists(dir));
}

// Content that is no stream fails the create and leaves no file; so does a
// file that cannot be opened.
TEST_F(Embed, BrokenContentLeavesNoFile) {
    const Embedded good(randomBytes(2 * EMBED_CHUNK_SIZE));
    const std::string space = tmp_.path() + "/";
    // 0xFF in the first byte makes the first code 511, which is no byte.
    const Embedded broken(good, 0, 0xFF);
    EXPECT_EQ(eDBCORRUPTED, create(broken, "f", space));
    EXPECT_FALSE(exists(space + "f"));
    // A missing chunk.
    const uint8_t *none[] = {good.content()[0], nullptr};
    EXPECT_EQ(eINVNULLARG, b_embed_file("f", none, good.size(), 0, EMBED_CREATE, space.c_str(), 0));
    EXPECT_FALSE(exists(space + "f"));
    // The target is a directory.
    ASSERT_EQ(0, mkdir((space + "d").c_str(), 0700));
    EXPECT_EQ(ePSP_FAILURE, create(good, "d", space));
    EXPECT_EQ(ePSP_FAILURE, verify(1, "d", space));
}

TEST_F(Embed, RefusedCalls) {
    const std::string space = tmp_.path() + "/";
    EXPECT_EQ(eEMBED_UNKNOWN_COMMAND,
              b_embed_file("f", nullptr, 0, 0, static_cast<B_EMBED_COMMAND>(3), space.c_str(), 0));
    EXPECT_EQ(eINVNULLARG, b_embed_file(nullptr, nullptr, 0, 0, EMBED_VERIFY, space.c_str(), 0));
    EXPECT_EQ(eINVNULLARG, b_embed_file("f", nullptr, 10, 0, EMBED_CREATE, space.c_str(), 0));
    EXPECT_FALSE(exists(space + "f"));
}

// Allocation failures (path, decompressor, its string stack) and failed file
// operations (open, writes) leave no file and report a code.
TEST(EmbedFaults, FailedCreateLeavesNoFile) {
    for (kivtest::FaultKind kind : {kivtest::FaultKind::Alloc, kivtest::FaultKind::FileOp}) {
        kivtest::FaultCase c;
        c.name = kind == kivtest::FaultKind::Alloc ? "EmbedCreateAlloc" : "EmbedCreateFileOp";
        c.kind = kind;
        c.codes = {eNOMEMORY, ePSP_FAILURE};
        c.make = [](PSP_UNWIND_TARGET *) {
            struct Fixture {
                kivtest::TempDir dir;
                Embedded e{randomBytes(EMBED_CHUNK_SIZE + 600)};
                std::string path() const { return dir.file("f"); }
            };
            auto f = std::make_shared<Fixture>();
            return kivtest::FaultSubject{
                [f] { return create(f->e, "f", f->dir.path() + "/"); },
                [f] { return exists(f->path()) ? "file of " + std::to_string(readFile(f->path()).size()) : "none"; },
                {},
                f};
        };
        kivtest::runFaultLoop(c);
    }
}

TEST(EmbedOptions, TfsKey) {
    const struct {
        const char *text;
        KIV_RETCODE rc;
        const char *tfs;
    } cases[] = {
        {"tfs=embedded", sOKAY, "embedded"}, {"TFS='remote'; other=1", sOKAY, "remote"},
        {"other=1", sOKAY, nullptr},         {"", sOKAY, nullptr},
        {nullptr, sOKAY, nullptr},           {"tfs=", sOKAY, nullptr},
        {"tfs=a,b", eVALUEISLIST, nullptr},  {"tfs", eINVKEYVALUE, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        EMBED_PARAMS params{reinterpret_cast<char *>(1)};
        EXPECT_EQ(c.rc, b_embed_fileGetOpts(c.text, &params));
        if (c.tfs == nullptr) {
            EXPECT_EQ(nullptr, params.tfs);
        } else {
            ASSERT_NE(nullptr, params.tfs);
            EXPECT_STREQ(c.tfs, params.tfs);
            PSP_FREE_MEM(params.tfs, PSP_TAG_THREAD);
        }
    }
    EXPECT_EQ(eINVNULLARG, b_embed_fileGetOpts("tfs=x", nullptr));
}

} // namespace

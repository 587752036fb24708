// blob_model_test.cpp - random seeks, writes, truncations and reads on a
// BLOB and a CLOB column against a model (the blob as a list of units),
// with positions drawn around the chunk boundaries and, in the CLOB,
// characters of one to four UTF-8 bytes overwritten by others of another
// length. After every change the stored chunks pass the whole-structure
// checker and hold exactly the model's units; a position bound again finds
// the model's size.
#include <random>
#include <string>
#include <vector>

#include "blob_fixture.h"

namespace kivtest {
namespace {

// The fixture's helpers, open to the runner below.
class BlobModel : public BlobTest {
  public:
    using BlobTest::check;
    using BlobTest::chunks;
    using BlobTest::position;
    using BlobTest::write;
    using KeyTest::dbi;
    using KeyTest::err;
    KIV_DB db() const { return db_; }
};

struct Model {
    std::vector<std::string> units;
    uint64_t pos = 0;
    std::string bytes(size_t from = 0) const {
        std::string s;
        for (size_t i = from; i < units.size(); ++i) s += units[i];
        return s;
    }
};

class Runner {
  public:
    // written: the row's column holds a value already (an empty one).
    Runner(BlobModel *t, const char *column, bool chars, unsigned seed, bool written)
        : t_(t), column_(column), chars_(chars), rng_(seed), written_(written) {}

    void run(int steps) {
        bi_ = t_->position(column_, 1);
        ASSERT_NE(nullptr, bi_);
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step) + " size " + std::to_string(m_.units.size()) + " pos " +
                         std::to_string(m_.pos));
            switch (pick(0, 9)) {
                case 0:
                case 1:
                case 2:
                    seek();
                    break;
                case 3:
                case 4:
                case 5:
                    write();
                    break;
                case 6:
                    truncate();
                    break;
                case 7:
                case 8:
                    read();
                    break;
                default:
                    rebind();
                    break;
            }
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

  private:
    uint64_t pick(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_); }

    // Mostly near a chunk boundary, sometimes anywhere, at the ends, or
    // just past the end.
    uint64_t somePosition() {
        const uint64_t size = m_.units.size();
        switch (pick(0, 5)) {
            case 0:
            case 1:
                return 3998 + pick(0, 4);
            case 2:
                return 7998 + pick(0, 4);
            case 3:
                return size;
            case 4:
                return size + pick(1, 3);
            default:
                return pick(0, size);
        }
    }

    std::string someUnit() {
        if (!chars_) return std::string(1, static_cast<char>(pick(0, 255)));
        static const char *const kChars[] = {"a", "Z", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
        return kChars[pick(0, 4)];
    }

    void seek() {
        const uint64_t to = somePosition();
        const int origin = static_cast<int>(pick(0, 2));
        const uint64_t base = origin == B_START ? 0 : (origin == B_CURRENT ? m_.pos : m_.units.size());
        const auto offset = static_cast<int64_t>(to - base);
        const KIV_RETCODE rc = blobseek(offset, origin, bi_, t_->err());
        if (to > m_.units.size()) {
            EXPECT_EQ(eBLOBBADPOSITION, rc);
        } else {
            ASSERT_EQ(sOKAY, rc);
            m_.pos = to;
        }
        ASSERT_EQ(m_.pos, bi_->pos);
    }

    void write() {
        const uint64_t n = pick(0, 3) == 0 ? pick(1, 6000) : pick(1, 6);
        std::vector<std::string> add;
        std::string data;
        for (uint64_t i = 0; i < n; ++i) {
            add.push_back(someUnit());
            data += add.back();
        }
        if (chars_ && pick(0, 9) == 0) {
            // A broken character anywhere refuses the whole write.
            data.insert(static_cast<size_t>(pick(0, data.size())), "\xE2\x82");
            EXPECT_EQ(eINVUTF, t_->write(bi_, data));
            verify();
            return;
        }
        ASSERT_EQ(sOKAY, t_->write(bi_, data));
        for (uint64_t i = 0; i < n; ++i, ++m_.pos) {
            if (m_.pos < m_.units.size())
                m_.units[m_.pos] = add[i];
            else
                m_.units.push_back(add[i]);
        }
        written_ = true;
        verify();
    }

    void truncate() {
        ASSERT_EQ(sOKAY, blobtruncate(bi_, t_->err()));
        m_.units.resize(m_.pos);
        verify();
    }

    void read() {
        const size_t room = pick(0, 2) == 0 ? pick(1, 9000) : pick(1, 5);
        std::string buf(room, '\0');
        size_t bytes = 0, items = 0;
        const KIV_RETCODE rc = blobread(buf.data(), room, &bytes, &items, bi_, t_->err());
        if (m_.pos == m_.units.size()) {
            EXPECT_EQ(sNOTFOUND, rc);
            EXPECT_EQ(0u, bytes);
            return;
        }
        ASSERT_EQ(sOKAY, rc);
        // Whole units while they fit.
        std::string expect;
        uint64_t n = 0;
        while (m_.pos + n < m_.units.size() && expect.size() + m_.units[m_.pos + n].size() <= room)
            expect += m_.units[m_.pos + n++];
        EXPECT_EQ(n, items);
        EXPECT_TRUE(expect == buf.substr(0, bytes)) << "bytes " << bytes << " expected " << expect.size();
        m_.pos += n;
        ASSERT_EQ(m_.pos, bi_->pos);
    }

    void rebind() {
        blob_reset_all(t_->db());
        EXPECT_EQ(nullptr, bi_->dbi);
        ASSERT_EQ(sOKAY, validateBlobInfo(bi_, 1, t_->err(), t_->dbi()));
        EXPECT_EQ(m_.units.size(), bi_->size) << "the size found on binding again";
        EXPECT_EQ(written_ ? 1 : 0, bi_->hasValue);
        m_.pos = 0;
    }

    void verify() {
        const uint64_t size = m_.units.size();
        ASSERT_EQ(size, bi_->size);
        ASSERT_EQ(m_.pos, bi_->pos);
        const BLOB_CHECK_INFO info = t_->check(column_);
        EXPECT_EQ(size, info.units);
        EXPECT_EQ((size + BLOB_CHUNK_UNITS - 1) / BLOB_CHUNK_UNITS, info.entries);
        std::string stored;
        for (const ChunkView &c : t_->chunks(column_, 1)) stored += c.bytes;
        EXPECT_TRUE(stored == m_.bytes()) << "stored " << stored.size() << " bytes, model " << m_.bytes().size();
    }

    BlobModel *t_;
    const char *column_;
    bool chars_;
    std::mt19937_64 rng_;
    BLOB_INFO *bi_ = nullptr;
    Model m_;
    bool written_;
};

TEST_F(BlobModel, ByteBlobAgainstTheModel) {
    openBlobs();
    for (unsigned seed : {1u, 2u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The deletion between runs leaves the column's value, now empty.
        Runner r(this, "b", false, seed, seed != 1u);
        r.run(250);
        if (HasFatalFailure()) return;
        BLOB_INFO *bi = position("b", 1);
        ASSERT_EQ(sOKAY, doBlobDelete(bi, err()));
    }
}

TEST_F(BlobModel, CharacterBlobAgainstTheModel) {
    openBlobs();
    for (unsigned seed : {3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The deletion between runs leaves the column's value, now empty.
        Runner r(this, "c", true, seed, seed != 3u);
        r.run(250);
        if (HasFatalFailure()) return;
        BLOB_INFO *bi = position("c", 1);
        ASSERT_EQ(sOKAY, doBlobDelete(bi, err()));
    }
}

} // namespace
} // namespace kivtest

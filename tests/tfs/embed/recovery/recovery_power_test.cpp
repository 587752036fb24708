// Power loss under the pack files. A workload of small transactions, some
// durable and some consistent, some crossing into a new pack file, runs over
// a file table that logs every write and every sync. Then, for many cut
// points in that log, the disk is built as a power loss could leave it:
// everything synced before the cut, plus some of what was written after the
// last sync of its file (in order up to a point; in order with the next write
// torn at 512-byte sectors; or each write and sector on its own), the files
// sometimes longer with zeros where data never landed. The database must
// open as the state after some commit from the last synced one on (a later
// commit comes back whole or not at all), a rebuild of the ID index from
// every mark must read the same, and a second recovery must find what the
// first left.
#include <dirent.h>
#include <unistd.h>

#include "file_table_wrap.h"
#include "store_fixture.h"

namespace {

using rectest::Key;
using rectest::Options;
using rectest::Store;
using Bytes = std::string;
using State = std::map<Key, Bytes>; // every item there, by drawer and slot

constexpr KIV_DRAWER kDrawers[] = {2, 3};
constexpr KIV_SLOT kSlots = 16; // slots 1 to 16 of each drawer
constexpr uint64_t kSector = 512;

using rectest::Txn;

// The state after txn committed over s.
void applyTxn(const Txn &txn, State &s) {
    for (const Txn::Change &c : txn.changes()) {
        if (c.disk.action == KIV_DELETE_ACTION)
            s.erase({c.disk.drawerId, c.disk.slot});
        else
            s[{c.disk.drawerId, c.disk.slot}] = c.bytes;
    }
}

// What one run wrote: the log of writes and file syncs, and after each
// commit the state it made and where the log stood when it returned.
struct Logged {
    std::vector<kivtest::WrappedFileTable::Write> writes;
    std::vector<std::string> syncNames;
    std::vector<size_t> syncAt;
    std::vector<State> states{State{}}; // states[k]: after the k-th commit
    std::vector<size_t> ackAt{0};       // ackAt[k]: writes logged when it returned
    int crossed = 0;                    // commits whose partial marks lie in more than one file
    Options options;
};

enum class Mode { InOrder, TornAtSectors, Independent };
const char *modeName(Mode m) {
    return m == Mode::InOrder ? "in order" : m == Mode::TornAtSectors ? "torn at sectors" : "independent";
}

bool isPack(const std::string &name) { return name.size() > 5 && name.compare(name.size() - 5, 5, ".pack") == 0; }

class RecoveryPower : public kivtest::TempDirTest {
  protected:
    // Even seeds: pack files of 256 data blocks (the reserve is always kept
    // free), so that a dozen transactions of small items fill several. Odd
    // seeds: items of up to 300 blocks, mostly committed consistent, in a
    // file that grows past its first 64 KiB page with much of its tail
    // unsynced, so that recovery must start from a page header.
    void workload(uint64_t seed, Logged &run) {
        std::mt19937_64 rng(seed);
        auto pick = [&](uint64_t n) { return rng() % n; };
        const bool longFile = seed % 2 != 0;
        run.options.packBlocks = PACK_RESERVE_BLOCKS + (longFile ? 6 * PACK_DATA_BLOCKS_PER_PAGE : 256);
        run.options.durability = KIV_TRANS_DURABLE;
        const uint64_t maxBlocks = longFile ? 300 : 8;
        const std::string dir = tmp_.file("work" + std::to_string(seed));
        ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
        kivtest::WrappedFileTable wrap; // before the files are opened
        {
            Store s(dir, run.options);
            ASSERT_EQ(sOKAY, s.open(true));
            State state;
            const int commits = 8 + static_cast<int>(pick(6));
            for (int t = 0; t <= commits; ++t) {
                Txn txn;
                const uint64_t parts = 1 + pick(2);
                for (uint64_t p = 0; p < parts; ++p) {
                    for (uint64_t n = 1 + pick(4); n > 0; --n) {
                        const Key k{kDrawers[pick(2)], 1 + pick(kSlots)};
                        if (txn.touches(k.first, k.second)) continue;
                        const bool exists = state.count(k) != 0;
                        if (exists && pick(3) == 0) {
                            txn.remove(k.first, k.second);
                        } else {
                            Bytes b((1 + pick(maxBlocks)) * PACK_BLOCK_SIZE, '\0');
                            for (char &c : b) c = static_cast<char>(rng());
                            txn.put(k.first, k.second, exists, std::move(b));
                        }
                    }
                    ASSERT_EQ(sOKAY, txn.partial(s.pm, KIV_TRANS_DURABLE));
                }
                if (t == commits) break; // the last one never commits
                uint32_t more = 0;
                ASSERT_EQ(sOKAY, b_uintmapCount(s.pm->packMore, &more));
                run.crossed += more != 0 ? 1 : 0;
                const KIV_TRANS_DURABILITY d =
                    pick(3) < (longFile ? 2u : 1u) ? KIV_TRANS_CONSISTENT : KIV_TRANS_DURABLE;
                ASSERT_EQ(sOKAY, txn.commit(s.pm, d, nullptr));
                applyTxn(txn, state);
                run.states.push_back(state);
                run.ackAt.push_back(wrap.writeLog().size());
            }
            s.crash(false); // the power goes: nothing more reaches the files
        }
        run.writes = wrap.writeLog();
        run.syncNames = wrap.fileSyncs();
        run.syncAt = wrap.fileSyncPositions();
    }

    // Per file: its writes before this one were synced before the power
    // went after the first `cut` writes (and the syncs right after them, when
    // syncAtCut).
    static std::map<std::string, size_t> syncedBefore(const Logged &run, size_t cut, bool syncAtCut) {
        std::map<std::string, size_t> synced;
        for (size_t i = 0; i < run.syncAt.size(); ++i)
            if (run.syncAt[i] < cut || (syncAtCut && run.syncAt[i] == cut))
                synced[run.syncNames[i]] = std::max(synced[run.syncNames[i]], run.syncAt[i]);
        return synced;
    }

    // The files as a power loss after the first `cut` writes leaves them.
    std::map<std::string, Bytes> disk(const Logged &run, size_t cut, bool syncAtCut, Mode mode, std::mt19937_64 &rng) {
        auto coin = [&] { return (rng() & 1) != 0; };
        std::map<std::string, size_t> synced = syncedBefore(run, cut, syncAtCut);
        size_t firstUnsynced = cut;
        for (size_t i = 0; i < cut; ++i)
            if (i >= synced[run.writes[i].name]) {
                firstUnsynced = i;
                break;
            }
        const size_t upTo = firstUnsynced + rng() % (cut - firstUnsynced + 1);
        const bool extend = coin(); // sizes reached the disk, some data did not
        std::map<std::string, Bytes> files;
        std::map<std::string, uint64_t> full;
        auto land = [&](Bytes &f, uint64_t off, const char *p, uint64_t n) {
            if (f.size() < off + n) f.resize(off + n, '\0');
            std::memcpy(f.data() + off, p, n);
        };
        for (size_t i = 0; i < cut; ++i) {
            const auto &w = run.writes[i];
            Bytes &f = files[w.name];
            full[w.name] = std::max(full[w.name], w.offset + w.bytes.size());
            const bool isSynced = i < synced[w.name];
            bool whole = isSynced || (mode != Mode::Independent && i < upTo);
            bool sectors = !isSynced && ((mode == Mode::TornAtSectors && i == upTo) ||
                                         (mode == Mode::Independent && rng() % 3 == 0));
            if (!isSynced && mode == Mode::Independent && !sectors) whole = coin();
            if (whole) {
                land(f, w.offset, w.bytes.data(), w.bytes.size());
            } else if (sectors) {
                for (uint64_t at = w.offset; at < w.offset + w.bytes.size();) {
                    const uint64_t next = std::min<uint64_t>((at / kSector + 1) * kSector, w.offset + w.bytes.size());
                    if (coin()) land(f, at, w.bytes.data() + (at - w.offset), next - at);
                    at = next;
                }
            }
        }
        if (extend)
            for (auto &[name, f] : files)
                if (f.size() < full[name]) f.resize(full[name], '\0');
        return files;
    }

    // What the recovered database holds of every slot the workload used.
    static void readState(Store &r, State &out) {
        out.clear();
        for (KIV_DRAWER dr : kDrawers) {
            ID_INDEX_DRAWER_INFO *d = nullptr;
            if (idindex_find_drawer(r.ix, dr, &d) != sOKAY) continue;
            for (KIV_SLOT sl = 1; sl <= kSlots; ++sl) {
                KIV_BOOL_T deleted = KIV_TRUE;
                uint64_t at = 0;
                uint32_t n = 0;
                ASSERT_EQ(sOKAY, idindex_lookup_disk(r.ix, d, sl, 0, &deleted, &at, &n, nullptr, nullptr));
                if (n == 0) continue;
                Bytes b(size_t{n} * PACK_BLOCK_SIZE, '\0');
                ASSERT_EQ(sOKAY, pack_read_data(r.pack, b.data(), at, n)) << dr << "/" << sl;
                out[{dr, sl}] = b;
            }
        }
    }

    static std::map<std::string, Bytes> filesIn(const std::string &dir) {
        std::map<std::string, Bytes> out;
        if (DIR *d = ::opendir(dir.c_str())) {
            while (const dirent *e = ::readdir(d))
                if (e->d_name[0] != '.') out[e->d_name] = filetest::readFile(dir + "/" + e->d_name);
            ::closedir(d);
        }
        return out;
    }

    // Builds the disk for one cut, recovers it twice and checks it.
    void check(const Logged &run, size_t cut, bool syncAtCut, Mode mode, std::mt19937_64 &rng) {
        const std::string dir = tmp_.file("cut");
        for (const auto &[name, bytes] : filesIn(dir)) ASSERT_EQ(0, ::unlink((dir + "/" + name).c_str()));
        (void)::mkdir(dir.c_str(), 0700);
        for (const auto &[name, bytes] : disk(run, cut, syncAtCut, mode, rng))
            filetest::writeFile(dir + "/" + name, bytes);

        // The last commit whose writes, and every pack write before them,
        // were synced before the power went: it and all before it are safe.
        std::map<std::string, size_t> synced = syncedBefore(run, cut, syncAtCut);
        size_t safe = 0;
        for (size_t k = 1; k < run.ackAt.size(); ++k) {
            bool all = run.ackAt[k] <= cut;
            for (size_t i = 0; all && i < run.ackAt[k]; ++i)
                all = !isPack(run.writes[i].name) || i < synced[run.writes[i].name];
            if (all) safe = k;
        }
        SCOPED_TRACE(testing::Message() << "cut after write " << cut << " of " << run.writes.size() << ", "
                                        << modeName(mode) << ", commits safe " << safe << " of "
                                        << run.states.size() - 1);
        State got;
        std::map<std::string, Bytes> afterFirst;
        {
            Store r(dir, run.options);
            const KIV_RETCODE rc = r.open(false);
            if (safe == 0 && rc == sDBNOTFOUND) return; // nothing was promised, and nothing is there
            ASSERT_EQ(sOKAY, rc) << "the database does not open";
            readState(r, got);
            // The rebuild reads every mark of every file: no torn mark may
            // be left where it looks.
            ASSERT_EQ(sOKAY, pack_rebuild_idindex(r.pack, r.ix, r.pm, KIV_TRANS_DURABLE)) << "a rebuild";
            State rebuilt;
            readState(r, rebuilt);
            EXPECT_EQ(got, rebuilt) << "a rebuild reads otherwise";
            r.crash();
        }
        afterFirst = filesIn(dir);
        // The state after some commit no older than the safe one: a later,
        // unacknowledged commit whose bytes did not all land is cut, never
        // taken with some of them missing or torn.
        bool matched = false;
        for (size_t k = safe; k < run.states.size() && !matched; ++k) matched = got == run.states[k];
        EXPECT_TRUE(matched) << "not the state after any commit from the safe one on";
        Store again(dir, run.options);
        ASSERT_EQ(sOKAY, again.open(false)) << "a second recovery";
        State second;
        readState(again, second);
        EXPECT_EQ(got, second) << "a second recovery reads otherwise";
        again.crash();
        EXPECT_EQ(afterFirst, filesIn(dir)) << "a second recovery changed the files";
    }
};

TEST_F(RecoveryPower, EverySafeCommitSurvivesAnyCut) {
    const uint64_t base = 20261212;
    int crossed = 0, cuts = 0;
    for (uint64_t seed = base; seed < base + 60 && !HasFailure(); ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Logged run;
        workload(seed, run);
        if (HasFatalFailure()) return;
        crossed += run.crossed;
        std::mt19937_64 rng(seed * 31);
        const size_t n = run.writes.size();
        for (int i = 0; i < 15 && !HasFailure(); ++i) {
            const size_t cut = static_cast<size_t>(rng() % (n + 1));
            const bool syncAtCut = (rng() & 1) != 0;
            const Mode mode = static_cast<Mode>(i % 3);
            check(run, cut, syncAtCut, mode, rng);
            ++cuts;
        }
    }
    EXPECT_GT(crossed, 0) << "some transaction crossed into a new pack file";
    EXPECT_GE(cuts, 900);
}

// The accepted case, made on purpose: the last commit's mark reached the
// disk, the sectors of its metadata or of its partial mark's metadata did
// not (zeros), or only the last block of the latter did not. Its structures
// then end too soon for their length, or the partial mark's entries (zeros
// read as entries of no size) no longer add up to its data: the commit is
// torn, cut off, and the database opens at the commit before.
TEST_F(RecoveryPower, ACommitWhoseMetadataStayedZeroIsCut) {
    Options o;
    o.durability = KIV_TRANS_DURABLE;
    const struct {
        const char *name;
        bool commitMeta; // else the partial mark's
        bool lastBlock;  // only its last block zero, else all of it
    } cases[] = {{"commit", true, false}, {"partial", false, false}, {"partial-last-block", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool commitMeta = c.commitMeta;
        const std::string dir = tmp_.file(c.name);
        ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
        State before, after;
        uint64_t meta = 0, metaEnd = 0, commitAt = 0;
        {
            Store s(dir, o);
            ASSERT_EQ(sOKAY, s.open(true));
            Txn first;
            first.put(2, 1, false, Bytes(3 * PACK_BLOCK_SIZE, 'x'));
            ASSERT_EQ(sOKAY, first.commit(s.pm, KIV_TRANS_DURABLE, nullptr));
            applyTxn(first, before);
            // Six items, two of them on pages of their own: both metadata
            // take more than one block.
            Txn last;
            for (KIV_SLOT sl = 2; sl <= 7; ++sl)
                last.put(3, sl == 7 ? 3 * IDINDEX_PAGE_ENTRIES : sl, false, Bytes(2 * PACK_BLOCK_SIZE, 'y'));
            last.put(2, 2 * IDINDEX_PAGE_ENTRIES, false, Bytes(PACK_BLOCK_SIZE, 'z'));
            ASSERT_EQ(sOKAY, last.partial(s.pm, KIV_TRANS_DURABLE));
            const uint64_t partialAt = s.pm->localPrevPartTrans;
            ASSERT_EQ(sOKAY, last.commit(s.pm, KIV_TRANS_DURABLE, nullptr));
            commitAt = s.pack->current_pack_file->mark_detail.prev_commit;
            const uint64_t at = commitMeta ? commitAt : partialAt;
            s.pack->decoderByteOffset = at * PACK_BLOCK_SIZE;
            s.pack->decoderEndByteOffset = s.end() * PACK_BLOCK_SIZE;
            MARK_TYPE type = MARK_IGNORE;
            uint64_t data = 0;
            ASSERT_EQ(sOKAY, pack_decode_mark(s.pack, at, &type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              &meta, &data, &metaEnd));
            if (!commitMeta) metaEnd = data;
            ASSERT_GE(metaEnd - meta, 2u) << "metadata of one block cannot show it ends too soon";
        }
        const std::string pack0 = dir + "/" + packtest::packName(0);
        std::string bytes = filetest::readFile(pack0);
        for (uint64_t b = c.lastBlock ? metaEnd - 1 : meta; b < metaEnd; ++b)
            bytes.replace(kiv::tfs::physicalBlock(b) * PACK_BLOCK_SIZE, PACK_BLOCK_SIZE, PACK_BLOCK_SIZE, '\0');
        filetest::writeFile(pack0, bytes);
        Store r(dir, o);
        ASSERT_EQ(sOKAY, r.open(false));
        State got;
        readState(r, got);
        EXPECT_EQ(before, got);
        EXPECT_EQ(commitAt, r.end()) << "cut where the torn commit began";
    }
}

// Commits small transactions of two partial marks in pack files of 256 data
// blocks until one of them has its first partial mark in the older file and
// its commit (and second partial mark) in the newest; that one is the last.
// Gives the state, the older file's id and that partial mark's address.
void spanningCommit(const std::string &dir, const Options &o, State &state, KIV_PACK_ID *older, uint64_t *partialAt) {
    Store s(dir, o);
    ASSERT_EQ(sOKAY, s.open(true));
    for (KIV_SLOT slot = 1;; ++slot) {
        ASSERT_LT(slot, 100u) << "no transaction crossed into a new pack file";
        Txn txn;
        for (KIV_DRAWER dr : kDrawers) {
            txn.put(dr, slot, false, Bytes(6 * PACK_BLOCK_SIZE, static_cast<char>('a' + slot)));
            ASSERT_EQ(sOKAY, txn.partial(s.pm, KIV_TRANS_DURABLE));
        }
        B_MAP_KEY pack = 0;
        B_MAP_VALUE last = 0;
        const bool spans = b_uintmapFirst(s.pm->packMore, &pack, &last) == sOKAY;
        ASSERT_EQ(sOKAY, txn.commit(s.pm, KIV_TRANS_DURABLE, nullptr));
        applyTxn(txn, state);
        if (spans) {
            *older = static_cast<KIV_PACK_ID>(pack);
            *partialAt = last;
            return;
        }
    }
}

Options smallPacks() {
    Options o;
    o.packBlocks = PACK_RESERVE_BLOCKS + 256;
    o.durability = KIV_TRANS_DURABLE;
    return o;
}

// The older file was synced before the newest began, so a mark there that
// does not decode is corruption, never a torn tail to cut.
TEST_F(RecoveryPower, AnUndecodableMarkInAnOlderFileIsCorruption) {
    State state;
    KIV_PACK_ID olderId = 0;
    uint64_t partialAt = 0;
    spanningCommit(tmp_.path(), smallPacks(), state, &olderId, &partialAt);
    if (HasFatalFailure()) return;
    const std::string older = tmp_.file(packtest::packName(olderId));
    std::string bytes = filetest::readFile(older);
    const uint64_t off = kiv::tfs::physicalBlock(kiv::tfs::relativeBlock(partialAt)) * PACK_BLOCK_SIZE;
    ASSERT_LT(off, bytes.size());
    bytes.replace(off, PACK_BLOCK_SIZE, std::string(PACK_BLOCK_SIZE, '\0'));
    filetest::writeFile(older, bytes);
    Store r(tmp_.path(), smallPacks());
    EXPECT_EQ(eDBCORRUPTED, r.open(false));
}

// The commit-more mark that ends the older file is written after the commit
// is synced: a power loss can leave it out, zero under a length that did
// reach the disk, or (as here, its one block zero or junk) torn. Recovery
// writes it whole again, the older file comes back as it was, and a rebuild
// of the ID index reads it.
TEST_F(RecoveryPower, ACommitMoreMarkLeftTornIsWrittenWholeAgain) {
    const std::string junk = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10";
    const struct {
        const char *name;
        size_t drop;      // bytes taken off the end of the older file
        std::string tail; // then appended
    } cases[] = {{"whole", 0, ""},
                 {"missing", PACK_BLOCK_SIZE, ""},
                 {"zero", PACK_BLOCK_SIZE, std::string(PACK_BLOCK_SIZE, '\0')},
                 {"junk", PACK_BLOCK_SIZE, junk}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp_.file(c.name);
        ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
        State state;
        KIV_PACK_ID olderId = 0;
        uint64_t partialAt = 0;
        spanningCommit(dir, smallPacks(), state, &olderId, &partialAt);
        if (HasFatalFailure()) return;
        const std::string older = dir + "/" + packtest::packName(olderId);
        const std::string full = filetest::readFile(older);
        filetest::writeFile(older, full.substr(0, full.size() - c.drop) + c.tail);
        Store r(dir, smallPacks());
        ASSERT_EQ(sOKAY, r.open(false));
        EXPECT_EQ(full, filetest::readFile(older)) << "the older file as the commit left it";
        State got;
        readState(r, got);
        EXPECT_EQ(state, got);
        ASSERT_EQ(sOKAY, pack_rebuild_idindex(r.pack, r.ix, r.pm, KIV_TRANS_DURABLE));
        readState(r, got);
        EXPECT_EQ(state, got) << "after a rebuild";
    }
}

// Where logical block b of a pack file lies in the file, in bytes.
uint64_t fileOffset(uint64_t address) {
    return kiv::tfs::physicalBlock(kiv::tfs::relativeBlock(address)) * PACK_BLOCK_SIZE;
}

// The last commit's write torn at a 512-byte sector of its transaction: the
// sector never landed (zeros), landed with other bytes, or the file ends at
// its start. Its items come back byte for byte as committed, or the commit
// is cut and the database is as the commit before left it; never an item
// with a wrong sector in it.
TEST_F(RecoveryPower, ALastCommitTornAtAnySectorComesBackWholeOrNotAtAll) {
    Options o;
    o.durability = KIV_TRANS_DURABLE;
    const std::string made = tmp_.file("made");
    ASSERT_EQ(0, ::mkdir(made.c_str(), 0700));
    State before, after;
    uint64_t from = 0, to = 0; // bytes of the last transaction in pack 0
    {
        Store s(made, o);
        ASSERT_EQ(sOKAY, s.open(true));
        Txn first;
        first.put(2, 1, false, Bytes(5 * PACK_BLOCK_SIZE, 'a'));
        first.put(3, 1, false, Bytes(2 * PACK_BLOCK_SIZE, 'b'));
        ASSERT_EQ(sOKAY, first.commit(s.pm, KIV_TRANS_DURABLE, nullptr));
        applyTxn(first, before);
        after = before;
        from = fileOffset(s.end());
        // An update, an insert and a delete over two partial marks, items
        // of several sectors each.
        Txn last;
        std::mt19937_64 rng(7);
        auto bytes = [&](size_t blocks) {
            Bytes b(blocks * PACK_BLOCK_SIZE, '\0');
            for (char &c : b) c = static_cast<char>(rng());
            return b;
        };
        last.put(2, 1, true, bytes(110));
        ASSERT_EQ(sOKAY, last.partial(s.pm, KIV_TRANS_DURABLE));
        last.put(2, 2, false, bytes(90));
        last.remove(3, 1);
        ASSERT_EQ(sOKAY, last.commit(s.pm, KIV_TRANS_DURABLE, nullptr));
        applyTxn(last, after);
        to = fileOffset(s.end());
    }
    ASSERT_NE(before, after);
    const std::string pack0 = packtest::packName(0);
    const Bytes whole = filetest::readFile(made + "/" + pack0);
    ASSERT_LE(to, whole.size());
    ASSERT_GE(to - from, 6 * kSector) << "the transaction spans several sectors";
    const struct {
        const char *name;
        char (*sector)(char); // a byte of a torn sector, from what was written
        bool cut;             // the file ends where the sector begins
    } tears[] = {{"zeros", [](char) { return '\0'; }, false},
                 {"other bytes", [](char c) { return static_cast<char>(~c); }, false},
                 {"file ends", nullptr, true}};
    int cutOff = 0;
    for (const auto &t : tears) {
        for (uint64_t sector = from / kSector * kSector; sector < to; sector += kSector) {
            SCOPED_TRACE(testing::Message() << t.name << " at byte " << sector << " of " << from << ".." << to);
            // Bytes synced before the transaction are never torn.
            const uint64_t lo = std::max(sector, from), hi = std::min(sector + kSector, to);
            Bytes torn = whole;
            if (t.cut)
                torn.resize(lo);
            else
                for (uint64_t i = lo; i < hi; ++i) torn[i] = t.sector(torn[i]);
            const std::string dir = tmp_.file("torn");
            (void)::unlink((dir + "/" + pack0).c_str());
            (void)::mkdir(dir.c_str(), 0700);
            filetest::writeFile(dir + "/" + pack0, torn);
            Store r(dir, o);
            ASSERT_EQ(sOKAY, r.open(false));
            State got;
            readState(r, got);
            if (got != after) {
                EXPECT_TRUE(got == before) << "neither the commit whole nor the state before it";
                ++cutOff;
            }
        }
    }
    EXPECT_GT(cutOff, 0);
}

// Bytes flipped in a commit of an older pack file, long since synced and
// not yet covered by an ID-index flush: recovery reports the damage and
// opens nothing, where it would otherwise redo the commit as the bytes now
// say (an item with five bytes flipped, or a pack's count of live blocks
// that a later vacuum or commit would take below zero).
TEST_F(RecoveryPower, FlippedBytesInAnOlderSyncedCommitAreReported) {
    const Options o = smallPacks();
    const struct {
        const char *name;
        bool inItem; // else the live blocks of pack 0 in the commit's metadata
    } cases[] = {{"item", true}, {"live blocks", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp_.file(c.name);
        ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
        uint64_t flip = 0; // the first byte to flip, a logical byte offset
        {
            Store s(dir, o);
            ASSERT_EQ(sOKAY, s.open(true));
            for (KIV_SLOT slot = 1; s.pack->current_pack_file->pack_id < 2; ++slot) {
                ASSERT_LT(slot, 100u) << "no third pack file";
                Txn txn;
                txn.put(2, slot, false, Bytes(6 * PACK_BLOCK_SIZE, static_cast<char>('a' + slot)));
                txn.put(3, slot, false, Bytes(4 * PACK_BLOCK_SIZE, static_cast<char>('A' + slot)));
                ASSERT_EQ(sOKAY, txn.partial(s.pm, KIV_TRANS_DURABLE));
                const uint64_t partialAt = s.pm->localPrevPartTrans;
                ASSERT_EQ(sOKAY, txn.commit(s.pm, KIV_TRANS_DURABLE, nullptr));
                if (slot != 1) continue;
                const uint64_t at = c.inItem ? partialAt : s.pack->current_pack_file->mark_detail.prev_commit;
                s.pack->decoderByteOffset = at * PACK_BLOCK_SIZE;
                s.pack->decoderEndByteOffset = s.end() * PACK_BLOCK_SIZE;
                MARK_TYPE type = MARK_IGNORE;
                uint64_t meta = 0, data = 0, after = 0;
                ASSERT_EQ(sOKAY, pack_decode_mark(s.pack, at, &type, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, &meta, &data, &after));
                if (c.inItem) {
                    flip = data * PACK_BLOCK_SIZE;
                    continue;
                }
                // Past the vacuum flag and the page actions: the count of
                // packs, pack 0, then its live blocks (10, one byte).
                s.pack->decoderByteOffset = meta * PACK_BLOCK_SIZE;
                s.pack->decoderEndByteOffset = after * PACK_BLOCK_SIZE;
                ASSERT_EQ(sOKAY, pack_ignore_vacuum_pack_ids(s.pack, nullptr, nullptr));
                for (int list = 0; list < 3; ++list) ASSERT_EQ(sOKAY, pack_ignore_idindex_pages(s.pack));
                flip = s.pack->decoderByteOffset + 2;
            }
        }
        const std::string pack0 = dir + "/" + packtest::packName(0);
        Bytes bytes = filetest::readFile(pack0);
        const uint64_t off = fileOffset(flip / PACK_BLOCK_SIZE) + flip % PACK_BLOCK_SIZE;
        if (c.inItem) {
            for (uint64_t i = off; i < off + 5; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
        } else {
            ASSERT_EQ(10, bytes[off]) << "the live blocks of pack 0";
            bytes[off] = 0x7A; // one byte still
        }
        filetest::writeFile(pack0, bytes);
        {
            Store r(dir, o);
            EXPECT_EQ(eDBCORRUPTED, r.open(false));
        }
        // The same when the ID index is rebuilt from every mark instead.
        Store r(dir, o);
        EXPECT_EQ(eDBCORRUPTED, r.open(false, false, true));
    }
}

// Commits written before there was a check: no mark at the end of the
// header, zeros after the commit-more list. Made here from new commits
// whose check lies in the last block of their metadata with the end of the
// commit-more list (the rest are left as they are), they open as before,
// every commit redone, the last one too.
TEST_F(RecoveryPower, CommitsWithoutACheckOpenAsBefore) {
    Options o;
    o.durability = KIV_TRANS_DURABLE;
    State state;
    std::vector<std::pair<uint64_t, uint64_t>> strip; // header's last byte, first byte of the check
    uint64_t end = 0;
    {
        Store s(tmp_.path(), o);
        ASSERT_EQ(sOKAY, s.open(true));
        for (KIV_SLOT slot = 1; slot <= 12; ++slot) {
            Txn txn;
            txn.put(2, slot, false, Bytes(slot * PACK_BLOCK_SIZE, static_cast<char>('a' + slot)));
            if (slot % 3 == 0) txn.put(3, slot, false, Bytes(PACK_BLOCK_SIZE, 'p'));
            ASSERT_EQ(sOKAY, txn.commit(s.pm, KIV_TRANS_DURABLE, nullptr));
            applyTxn(txn, state);
            const uint64_t at = s.pack->current_pack_file->mark_detail.prev_commit;
            s.pack->decoderByteOffset = at * PACK_BLOCK_SIZE;
            s.pack->decoderEndByteOffset = s.end() * PACK_BLOCK_SIZE;
            MARK_TYPE type = MARK_IGNORE;
            uint64_t meta = 0, after = 0;
            ASSERT_EQ(sOKAY, pack_decode_mark(s.pack, at, &type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              &meta, nullptr, &after));
            kiv::tfs::CommitMeta m;
            ASSERT_EQ(sOKAY, kiv::tfs::readCommitMeta(s.pack, meta, after - meta, m));
            ASSERT_TRUE(m.checked);
            const uint64_t check = meta * PACK_BLOCK_SIZE + m.checkedBytes - 1; // PACK_COMMIT_CHECK's byte
            if (check / PACK_BLOCK_SIZE == after - 1) strip.emplace_back(meta * PACK_BLOCK_SIZE - 1, check);
        }
        end = s.end();
    }
    ASSERT_GE(strip.size(), 3u) << "too few commits whose check lies in their last block";
    const std::string pack0 = tmp_.file(packtest::packName(0));
    Bytes bytes = filetest::readFile(pack0);
    auto at = [](uint64_t logical) { return fileOffset(logical / PACK_BLOCK_SIZE) + logical % PACK_BLOCK_SIZE; };
    for (const auto &[headerEnd, check] : strip) {
        ASSERT_EQ(static_cast<char>(PACK_COMMIT_CHECK_MARK), bytes[at(headerEnd)]);
        bytes[at(headerEnd)] = '\0';
        for (uint64_t b = check; b % PACK_BLOCK_SIZE != 0 || b == check; ++b) bytes[at(b)] = '\0';
    }
    filetest::writeFile(pack0, bytes);
    Store r(tmp_.path(), o);
    ASSERT_EQ(sOKAY, r.open(false));
    EXPECT_EQ(end, r.end()) << "nothing cut";
    State got;
    readState(r, got);
    EXPECT_TRUE(got == state);
}

} // namespace

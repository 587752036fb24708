// remote_tfs_bench.cpp - what serving the file server to another process
// costs. An embedded file server in this process listens on a TCP port of
// 127.0.0.1 (through the heartbeat layer) and on a shared-memory endpoint;
// one database in memory holds 1,000 items of 100 bytes in drawer 12.
//
// The same file-server calls are made three ways in alternating rounds:
// embedded (the server's own calls, txt_*), and as requests of the remote
// call protocol written with the transport's typed parameters over TCP and
// over shared memory, which the request server reads, serves and answers:
//
//  point reads     200 reads of one random item ("dbReadItems", 1 slot)
//  63-item batches 20 reads of 63 random items ("dbReadItems", 63 slots)
//  small commits   50 transactions that update one item of 100 bytes
//                  ("dbWriteItems", then "dbOperation" with the commit)
//
// The same three through the core (BM_Core*): the core's handle on a
// table of 10,000 rows, opened on its own embedded server, or on the
// listening server through a remote client ("tfstype=REMOTE") whose login
// connects over TCP or over shared memory. Point reads and batches go to the
// file server each time (dio_read_rows, the rows decoded outside the item
// cache); a small commit changes one row through the item cache and
// flushes it (the items written, then the commit).
//
// The counters "tcp/embedded" and "shm/embedded" are the medians of the
// per-round time ratios: what a call costs remotely against the same call
// in process. Beside them, a request round trip against a bare transport
// echo of the same bytes: a peer that reads exactly the request's bytes and
// writes back as many bytes as the server's reply, over the same carrier
// ("request/echo"): what reading, dispatching and serving a request adds to
// moving its bytes. Ratios above 1: the first named is slower.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "kivtfs.h"
#include "base/containers/buffer.h"
#include "tfs/embed/db_rec.h"
#include "loopback.h"
#include "tfs/embed/tfs_server.h"
#include "tfs/embed/txt_ops.h"
#include "transport/conn/conn_internal.h"

namespace {

using kivbench::Pass;

constexpr KIV_DRAWER kDrawer = 12;
constexpr uint32_t kSlots = 1000;
constexpr uint32_t kContent = 100;
constexpr int kRounds = 15;
constexpr uint32_t kPointReads = 200;
constexpr uint32_t kBatches = 20;
constexpr uint32_t kCommits = 50;
constexpr uint32_t kTrips = 200;
constexpr int32_t kOpenMode = KIV_OPEN_SHARED | DB_OPEN_MODE_CREATE;
constexpr char kDbName[] = "benchdb";
constexpr char kStorage[] = "storage=inmemory_volatile";

std::string contentOf(uint64_t slot, uint32_t round) {
    std::string c(kContent, '\0');
    for (uint32_t i = 0; i < kContent; ++i) c[i] = static_cast<char>(slot * 31 + i + round);
    return c;
}

// ---- the three ways of calling ---------------------------------------------------

// One way of making the calls: the server's own, or requests over a carrier.
class Caller {
  public:
    virtual ~Caller() = default;
    virtual void read(const std::vector<uint64_t> &slots) = 0;
    virtual void update(uint64_t slot, const std::string &content) = 0;
};

class Embedded final : public Caller {
  public:
    explicit Embedded(KIV_TFS tfs) {
        benchCheck(txt_login(tfs, nullptr, "embedded", &user_, nullptr), "txt_login");
        benchCheck(txt_dbOpen(user_, kDbName, static_cast<KIV_OPEN_MODE>(kOpenMode), kStorage, KIV_ENC_TYPE(0), 0,
                              nullptr, &db_),
                   "txt_dbOpen");
        tag_ = PSP_CREATE_TAG(nullptr, 1, BLOCK_ALLOCATOR);
        for (KIV_BUFFER &b : buffers_) b_buffInit(&b, tag_);
    }
    ~Embedded() override {
        for (KIV_BUFFER &b : buffers_) b_buffTerm(&b);
        PSP_FREE_TAG(tag_);
        benchCheck(txt_logout(user_), "txt_logout");
    }
    void read(const std::vector<uint64_t> &slots) override {
        KIV_ITEMS items{};
        items.drawerId = kDrawer;
        items.count = static_cast<uint32_t>(slots.size());
        for (size_t k = 0; k < slots.size(); ++k) {
            KIV_ITEM &it = items.items[k];
            it.drawerId = kDrawer;
            it.slot = slots[k];
            it.buffer = &buffers_[k];
        }
        benchCheck(txt_dbReadItems(user_, db_, &items), "txt_dbReadItems");
    }
    void update(uint64_t slot, const std::string &content) override {
        write(slot, content, false);
        benchCheck(txt_dbOperation(user_, db_, DB_OP_COMMIT), "txt_dbOperation");
    }
    // Writes one item as an insert or an update (no commit).
    void write(uint64_t slot, const std::string &content, bool insert) {
        KIV_DRAWER_UPDATES u{};
        u.drawerId = kDrawer;
        (insert ? u.num_inserts : u.num_updates) = 1;
        KIV_BUFFER &b = buffers_[0];
        b_buffReset(&b);
        void *at = nullptr;
        benchCheck(b_buffAllocateBuffer(&b, kContent, &at), "b_buffAllocateBuffer");
        std::memcpy(at, content.data(), kContent);
        KIV_ITEM it{};
        it.drawerType = KIV_DRAWER_TABLE;
        it.drawerId = kDrawer;
        it.slot = slot;
        it.state = KIV_ITEM_EXIST;
        it.buffer = &b;
        benchCheck(txt_dbWriteItems(user_, db_, 1, &u, insert ? &it : nullptr, insert ? nullptr : &it, nullptr),
                   "txt_dbWriteItems");
    }
    TX_USER user() const { return user_; }
    TX_DB db() const { return db_; }

  private:
    TX_USER user_ = 0;
    TX_DB db_ = 0;
    PSP_MEMTAG tag_ = nullptr;
    KIV_BUFFER buffers_[KIV_ITEMS_MAX]{};
};

// A connection to the server (or to an echo peer) over TCP with the
// heartbeat, or over shared memory.
TX_CONN connectTo(TX_CONN_TYPE_INT kind, uint16_t port, const std::string &shmName) {
    TX_CONN_INFO info{};
    info.connType = kind;
    if (kind == TX_TCP_INT) {
        info.info.tcp.hostname = "127.0.0.1";
        info.info.tcp.port = port;
        info.info.tcp.heartbeat = 30;
    } else {
        info.info.shm.name = shmName.c_str();
    }
    TX_CONN_CTX ctx{};
    ctx.num = 1;
    ctx.info = &info;
    TX_CONN c = nullptr;
    benchCheck(tl_connect(&ctx, &c), "tl_connect");
    return c;
}

class Remote final : public Caller {
  public:
    Remote(TX_CONN_TYPE_INT kind, uint16_t port, const std::string &shmName, const char *id)
        : c_(connectTo(kind, port, shmName)) {
        benchCheck(tl_putParamFcnID(c_, "TFS login\r\n"), "put");
        benchCheck(tl_putParamStringWithLength(c_, id), "put");
        benchCheck(tl_sendAndReceive(c_), "login");
        benchCheck(tl_getParamUser(c_, &user_), "get");
        benchCheck(tl_getParamString(c_, nullptr, PSP_TAG_GLOBAL), "get");
        benchCheck(tl_getParamBytes(c_, nullptr, 12 + 16), "get");
        benchCheck(tl_putParamFcnID(c_, "TFS dbOpen\r\n"), "put");
        benchCheck(tl_putParamUser(c_, user_), "put");
        benchCheck(tl_putParamStringWithLength(c_, kDbName), "put");
        benchCheck(tl_putParamInt32(c_, kOpenMode), "put");
        benchCheck(tl_putParamStringWithLength(c_, kStorage), "put");
        benchCheck(tl_putParamInt32(c_, 0), "put");
        benchCheck(tl_sendAndReceive(c_), "dbOpen");
        benchCheck(tl_getParamDb(c_, &db_), "get");
    }
    ~Remote() override {
        benchCheck(tl_putParamFcnID(c_, "TFS logout\r\n"), "put");
        benchCheck(tl_putParamUser(c_, user_), "put");
        benchCheck(tl_sendAndReceive(c_), "logout");
        tl_discon(c_);
    }
    void read(const std::vector<uint64_t> &slots) override {
        putRead(slots);
        benchCheck(tl_sendAndReceive(c_), "dbReadItems");
        for (size_t k = 0; k < slots.size(); ++k) {
            uint32_t state = 0;
            uint32_t len = 0;
            benchCheck(tl_getParamUInt32(c_, &state), "get");
            benchCheck(state == KIV_ITEM_EXIST ? sOKAY : eNOTFOUND, "item state");
            benchCheck(tl_getParamUInt32(c_, &len), "get");
            benchCheck(len <= sizeof content_ ? sOKAY : eINVARG, "item length");
            benchCheck(tl_getParamBytes(c_, content_, len), "get");
        }
    }
    void update(uint64_t slot, const std::string &content) override {
        benchCheck(tl_putParamFcnID(c_, "TFS dbWriteItems\r\n"), "put");
        putHandles();
        for (const uint32_t v : {1u, static_cast<uint32_t>(kDrawer), 0u, 1u, 0u})
            benchCheck(tl_putParamUInt32(c_, v), "put");
        benchCheck(tl_putParamUInt32(c_, KIV_DRAWER_TABLE), "put");
        benchCheck(tl_putParamDrawer(c_, kDrawer), "put");
        benchCheck(tl_putParamSlot(c_, slot), "put");
        benchCheck(tl_putParamUInt32(c_, KIV_ITEM_EXIST), "put");
        benchCheck(tl_putParamUInt32(c_, kContent), "put");
        benchCheck(tl_putParamBytes(c_, content.data(), kContent), "put");
        benchCheck(tl_sendAndReceive(c_), "dbWriteItems");
        benchCheck(tl_putParamFcnID(c_, "TFS dbOperation\r\n"), "put");
        putHandles();
        benchCheck(tl_putParamUInt32(c_, DB_OP_COMMIT), "put");
        benchCheck(tl_sendAndReceive(c_), "dbOperation");
    }
    void putHandles() {
        benchCheck(tl_putParamUser(c_, user_), "put");
        benchCheck(tl_putParamDb(c_, db_), "put");
    }
    void putRead(const std::vector<uint64_t> &slots) {
        benchCheck(tl_putParamFcnID(c_, "TFS dbReadItems\r\n"), "put");
        putHandles();
        benchCheck(tl_putParamDrawer(c_, kDrawer), "put");
        benchCheck(tl_putParamUInt32(c_, static_cast<uint32_t>(slots.size())), "put");
        for (const uint64_t s : slots) {
            benchCheck(tl_putParamSlot(c_, s), "put");
            benchCheck(tl_putParamTxID(c_, 0), "put");
        }
    }
    TX_CONN conn() const { return c_; }

  private:
    TX_CONN c_;
    TX_USER user_ = 0;
    TX_DB db_ = 0;
    char content_[4096];
};

// ---- the bare echo ---------------------------------------------------------------

// A peer that reads exactly `request` bytes and writes back `reply` bytes
// (the first four zero, as a result of 0), until its client goes.
class Echo {
  public:
    Echo(TX_CONN_TYPE_INT kind, uint32_t request, uint32_t reply)
        : port_(freePort()), name_("e" + std::to_string(port_)) {
        TX_CONN_INFO info{};
        info.connType = kind;
        if (kind == TX_TCP_INT)
            info.info.tcp.port = port_;
        else
            info.info.shm.name = name_.c_str();
        benchCheck(tl_listen(&info, &list_), "tl_listen");
        server_ = std::thread([this, request, reply] {
            TX_CONN s = nullptr;
            KIV_RETCODE rc;
            while ((rc = tl_accept(list_, &s)) == sTIMEOUT) {
            }
            benchCheck(rc, "tl_accept");
            std::vector<char> in(request), out(reply, 'r');
            std::fill_n(out.begin(), 4, '\0');
            while (tl_beginMessage(s) == sOKAY && tl_getParamBytes(s, in.data(), request) == sOKAY &&
                   tl_putParamBytes(s, out.data(), reply) == sOKAY && tl_send(s) == sOKAY) {
            }
            tl_discon(s);
        });
        client_ = connectTo(kind, port_, name_);
        replyRest_.resize(reply - 4);
    }
    ~Echo() {
        tl_discon(client_);
        server_.join();
        tl_stoplisten(list_);
        tl_freelisten(list_);
        PSP_FREE_MEM(list_, PSP_TAG_GLOBAL);
    }
    void trip(const std::string &request) {
        benchCheck(tl_putParamBytes(client_, request.data(), static_cast<uint32_t>(request.size())), "put");
        benchCheck(tl_sendAndReceive(client_), "echo");
        benchCheck(tl_getParamBytes(client_, replyRest_.data(), static_cast<uint32_t>(replyRest_.size())), "get");
    }

  private:
    uint16_t port_;
    std::string name_;
    TX_LIST list_ = nullptr;
    std::thread server_;
    TX_CONN client_ = nullptr;
    std::vector<char> replyRest_;
};

// ---- the server ------------------------------------------------------------------

class Served {
  public:
    Served() : port_(freePort()), portText_(std::to_string(port_)) {
        KIV_TFS_CONFIGURATION config;
        b_optionInitializeTFS(&config);
        root_ = dir_.path();
        config.docroot = root_.data();
        config.name = portText_.data();
        config.transportBitmap = TX_TCP_INT | TX_SHM_INT;
        benchCheck(tfst_init(&config, KIV_FALSE, &server_), "tfst_init");
        benchCheck(tfst_startListener(server_), "tfst_startListener");
        embedded_ = std::make_unique<Embedded>(&server_->db_tfs);
        for (uint64_t s = 1; s <= kSlots; ++s) embedded_->write(s, contentOf(s, 0), true);
        benchCheck(txt_dbOperation(embedded_->user(), embedded_->db(), DB_OP_COMMIT), "txt_dbOperation");
        tcp_ = std::make_unique<Remote>(TX_TCP_INT, port_, portText_, "tcp");
        shm_ = std::make_unique<Remote>(TX_SHM_INT, port_, portText_, "shm");
    }
    ~Served() {
        tcp_.reset();
        shm_.reset();
        embedded_.reset();
        benchCheck(tfst_term(server_), "tfst_term");
    }
    Caller &embedded() { return *embedded_; }
    uint16_t port() const { return port_; }
    const std::string &portText() const { return portText_; }
    Remote &tcp() { return *tcp_; }
    Remote &shm() { return *shm_; }

  private:
    ScratchDir dir_;
    std::string root_;
    uint16_t port_;
    std::string portText_;
    DB_TFST *server_ = nullptr;
    std::unique_ptr<Embedded> embedded_;
    std::unique_ptr<Remote> tcp_, shm_;
};

Served &served() {
    static Served *s = new Served; // given back after the benchmarks (main)
    return *s;
}
Served *servedIfMade = nullptr;

// ---- through the core ---------------------------------------------------------

constexpr KIV_SLOT kCoreRows = 10000;

// The core's handle on table kv of a database "bench", opened through one
// file server: its own embedded one, or the listening server through a
// remote client that connects over one carrier. Reads go to the file server
// each time (dio_read_rows: one call per batch, the rows decoded outside
// the item cache); a commit changes one row through the item cache and
// flushes it (the items written, then the commit).
class CoreSide {
  public:
    CoreSide(const std::string &root, KIV_TFS client, const TX_CONN_CTX *ctx, bool load)
        : db_(root, kivbench::kKvCatalog, kStorage, KIV_OPEN_SHARED) {
        if (client != nullptr) db_.loginThrough(client, ctx);
        db_.open();
        ti_ = sch_find_table_by_name(db_.dbi()->sch, "kv", nullptr);
        benchCheck(ti_ != nullptr ? sOKAY : eNOTFOUND, "table kv");
        if (load) db_.writeRowsDirect(ti_, kCoreRows, kCoreRows);
    }
    void read(const std::vector<uint64_t> &slots) {
        std::array<KIV_DB_OBJ, KIV_ITEMS_MAX> objs{};
        std::array<READ_ITEM_INFO, KIV_ITEMS_MAX> ri{};
        const auto n = static_cast<uint32_t>(slots.size());
        for (uint32_t i = 0; i < n; ++i) ri[i] = {slots[i], KIV_FALSE, &objs[i], nullptr};
        benchCheck(dio_read_rows(ti_, ri.data(), n, db_.err(), db_.dbi()), "dio_read_rows");
        for (uint32_t i = 0; i < n; ++i) cache_dstr(&objs[i], db_.dbi());
    }
    void commit(uint64_t slot, uint32_t stamp) {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        benchCheck(dio_get_row(ti_, slot, PGHOLD_W, &row, &h, &st, db_.err(), db_.dbi()), "dio_get_row");
        std::memcpy(static_cast<uint8_t *>(row->row_data) + row->data_len - 8, &stamp, sizeof stamp);
        benchCheck(dio_write(h), "dio_write");
        benchCheck(dio_flush(db_.db()), "dio_flush");
    }

  private:
    kivbench::CoreDb db_;
    SCH_TBL_INFO_C ti_ = nullptr;
};

// An address of the listening server as a connection context.
struct Address {
    TX_CONN_INFO info{};
    TX_CONN_CTX ctx{};
    Address(TX_CONN_TYPE_INT kind, uint16_t port, const std::string &shmName) : name(shmName) {
        info.connType = kind;
        if (kind == TX_TCP_INT) {
            info.info.tcp.hostname = "127.0.0.1";
            info.info.tcp.port = port;
            info.info.tcp.heartbeat = 30;
        } else {
            info.info.shm.name = name.c_str();
        }
        ctx.num = 1;
        ctx.info = &info;
    }
    std::string name;
};

class CoreSides {
  public:
    explicit CoreSides(Served &s)
        : tcpAt_(TX_TCP_INT, s.port(), s.portText()), shmAt_(TX_SHM_INT, s.port(), s.portText()) {
        made_ = kiv_kivAllocTFS("tfstype=REMOTE", &client_);
        if (made_ == eNOTIMPLEMENTED) return; // a build without the remote client
        benchCheck(made_, "kiv_kivAllocTFS remote");
        embedded_ = std::make_unique<CoreSide>(dirEmbedded_.path(), nullptr, nullptr, true);
        tcp_ = std::make_unique<CoreSide>(dirTcp_.path(), client_, &tcpAt_.ctx, true);
        shm_ = std::make_unique<CoreSide>(dirShm_.path(), client_, &shmAt_.ctx, false);
    }
    ~CoreSides() {
        tcp_.reset();
        shm_.reset();
        embedded_.reset();
        if (client_ != nullptr) benchCheck(kiv_tfsFree(client_), "kiv_tfsFree");
    }
    bool haveClient() const { return client_ != nullptr; }
    CoreSide &embedded() { return *embedded_; }
    CoreSide &tcp() { return *tcp_; }
    CoreSide &shm() { return *shm_; }

  private:
    ScratchDir dirEmbedded_, dirTcp_, dirShm_; // each side's own (idle) embedded server
    Address tcpAt_, shmAt_;
    KIV_RETCODE made_ = sOKAY;
    KIV_TFS client_ = nullptr;
    std::unique_ptr<CoreSide> embedded_, tcp_, shm_;
};

// The three ways side by side in alternating rounds, each pass making
// `calls` calls of f on its side.
template <class Side>
void sideBySide(benchmark::State &state, uint32_t calls, Side &tcp, Side &shm, Side &embedded,
                const std::function<void(Side &, int round)> &f) {
    auto pass = [&f](const char *name, Side &side) {
        return Pass{name, nullptr, [&side, &f](int round) { f(side, round); }};
    };
    const std::vector<Pass> passes = {pass("tcp", tcp), pass("shm", shm), pass("embedded", embedded)};
    kivbench::warmUp(passes);
    kivbench::rounds(state, passes, calls, kRounds, "us", 1e6, 2);
}

// The work of a pass, the same on every side: kPointReads single reads, or
// kBatches reads of KIV_ITEMS_MAX items, spread over `rows` by the round.
template <class Side>
void readPoints(Side &side, int round, uint64_t rows) {
    for (const uint64_t slot : kivbench::pointSample(kPointReads, static_cast<uint32_t>(round), rows))
        side.read({slot});
}

template <class Side>
void readBatches(Side &side, int round, uint64_t rows) {
    const std::vector<uint64_t> all =
        kivbench::pointSample(kBatches * KIV_ITEMS_MAX, static_cast<uint32_t>(round), rows);
    for (uint32_t b = 0; b < kBatches; ++b)
        side.read(std::vector<uint64_t>(all.begin() + b * KIV_ITEMS_MAX, all.begin() + (b + 1) * KIV_ITEMS_MAX));
}

CoreSides *coreSidesIfMade = nullptr;

void coreThreeWays(benchmark::State &state, uint32_t calls, const std::function<void(CoreSide &, int round)> &f) {
    Served &s = served();
    servedIfMade = &s;
    if (coreSidesIfMade == nullptr) coreSidesIfMade = new CoreSides(s);
    CoreSides &c = *coreSidesIfMade;
    if (!c.haveClient()) {
        state.SkipWithError("the remote client is not part of this build");
        return;
    }
    sideBySide<CoreSide>(state, calls, c.tcp(), c.shm(), c.embedded(), f);
}

void BM_CorePointReads(benchmark::State &state) {
    coreThreeWays(state, kPointReads, [](CoreSide &c, int round) { readPoints(c, round, kCoreRows); });
}

void BM_CoreBatch63Reads(benchmark::State &state) {
    coreThreeWays(state, kBatches, [](CoreSide &c, int round) { readBatches(c, round, kCoreRows); });
}

void BM_CoreSmallCommits(benchmark::State &state) {
    coreThreeWays(state, kCommits, [](CoreSide &c, int round) {
        const uint32_t stamp = static_cast<uint32_t>(round) + 1;
        for (const uint64_t slot : kivbench::pointSample(kCommits, stamp, kCoreRows)) c.commit(slot, stamp);
    });
}

BENCHMARK(BM_CorePointReads)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreBatch63Reads)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreSmallCommits)->Iterations(1)->Unit(benchmark::kMillisecond);

// The three ways side by side, each pass making `calls` calls of f.
void threeWays(benchmark::State &state, uint32_t calls, const std::function<void(Caller &, int round)> &f) {
    Served &s = served();
    servedIfMade = &s;
    sideBySide<Caller>(state, calls, s.tcp(), s.shm(), s.embedded(), f);
}

void BM_PointReads(benchmark::State &state) {
    threeWays(state, kPointReads, [](Caller &c, int round) { readPoints(c, round, kSlots); });
}

void BM_Batch63Reads(benchmark::State &state) {
    threeWays(state, kBatches, [](Caller &c, int round) { readBatches(c, round, kSlots); });
}

void BM_SmallCommits(benchmark::State &state) {
    threeWays(state, kCommits, [](Caller &c, int round) {
        const std::vector<uint64_t> slots = kivbench::pointSample(kCommits, static_cast<uint32_t>(round), kSlots);
        for (const uint64_t slot : slots) c.update(slot, contentOf(slot, static_cast<uint32_t>(round) + 1));
    });
}

// A request against the echo of the same bytes over one carrier: "dbReadItems"
// of `items` slots, whose request and reply sizes the echo copies.
void roundTrip(benchmark::State &state, TX_CONN_TYPE_INT kind, uint32_t items) {
    Served &s = served();
    servedIfMade = &s;
    Remote &remote = kind == TX_TCP_INT ? s.tcp() : s.shm();
    const std::vector<uint64_t> slots = kivbench::pointSample(items, 7, kSlots);
    // The request's bytes as the client sends them, taken from its own writer.
    const uint32_t requestBytes = 17 + 8 + 8 + 4 + 4 + items * 16;
    const uint32_t replyBytes = 4 + items * (4 + 4 + kContent);
    std::string request(requestBytes, '\0');
    {
        remote.putRead(slots);
        const PSP_OUTPUTBUFF ob = remote.conn()->outBuff;
        benchCheck(ob->pos == requestBytes ? sOKAY : eINVARG, "request size");
        std::memcpy(request.data(), ob->buf, requestBytes);
        benchCheck(tl_sendAndReceive(remote.conn()), "dbReadItems");
        benchCheck(tl_getParamBytes(remote.conn(), nullptr, replyBytes - 4), "get");
    }
    Echo echo(kind, requestBytes, replyBytes);
    const std::vector<Pass> passes = {
        {"request", nullptr,
         [&](int) {
             for (uint32_t k = 0; k < kTrips; ++k) remote.read(slots);
         }},
        {"echo", nullptr,
         [&](int) {
             for (uint32_t k = 0; k < kTrips; ++k) echo.trip(request);
         }},
    };
    kivbench::warmUp(passes);
    kivbench::rounds(state, passes, kTrips, kRounds, "us", 1e6);
}

void BM_RoundTripTcp(benchmark::State &state) { roundTrip(state, TX_TCP_INT, static_cast<uint32_t>(state.range(0))); }
void BM_RoundTripShm(benchmark::State &state) { roundTrip(state, TX_SHM_INT, static_cast<uint32_t>(state.range(0))); }

BENCHMARK(BM_PointReads)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Batch63Reads)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallCommits)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripTcp)->Arg(1)->Arg(KIV_ITEMS_MAX)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripShm)->Arg(1)->Arg(KIV_ITEMS_MAX)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

KIV_BENCH_MAIN_THEN({
    delete coreSidesIfMade;
    delete servedIfMade;
})

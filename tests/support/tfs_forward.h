// tfs_forward.h - a forwarding file-server operation table for the core's
// tests: while a ForwardingFcns lives, every filled slot of a file-server
// handle's table goes through it. It counts the calls of each slot, passes
// them on to the real operation, and can fail a chosen call (the n-th call
// of one slot from now) with a chosen code without passing it on, as a
// failing or unreachable file server would. Slots the real table leaves
// empty stay empty, so the dispatch still answers them itself.
//
// It also counts the dbReadItems calls of each drawer, so that a test sees
// which drawers a handle read from the server and which it found cached.
//
// The texts that dbVacuum and dbSetOptions receive, and the operation codes
// of dbOperation (in decimal), are kept in call order with the database
// they were sent to; so are the database name, mode, encryption type and
// option text of every dbOpen.
//
// One at a time; destroy it before the server it wraps is terminated. The
// counters are atomic, so calls from other threads are counted too.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tfstypes.h"

// The number of a slot of the table: KIV_TFS_SLOT(dbReadItems) is 38.
#define KIV_TFS_SLOT(field) (offsetof(TFS_FCNS, field) / sizeof(TX_LOGIN_FCN))

namespace kivtest {

class ForwardingFcns {
  public:
    explicit ForwardingFcns(KIV_TFS hTFS);
    ~ForwardingFcns();
    ForwardingFcns(const ForwardingFcns &) = delete;
    ForwardingFcns &operator=(const ForwardingFcns &) = delete;

    // Calls that reached the slot since the table was installed or the
    // counts were last reset, failed ones included.
    uint64_t calls(size_t slot) const { return calls_[slot].load(); }
    uint64_t totalCalls() const;
    // dbReadItems calls for the drawer (drawers numbered below kDrawers).
    uint64_t readsOf(KIV_DRAWER drawer) const { return drawer < kDrawers ? reads_[drawer].load() : 0; }
    // Resets the call counts, the read counts and the texts sent.
    void resetCounts();

    // What one call of a recorded slot carried.
    struct Sent {
        size_t slot;
        TX_DB db;
        std::string text;
    };
    // The recorded calls of slot (dbVacuum, dbSetOptions, dbOperation).
    std::vector<Sent> sent(size_t slot) const;
    // What one dbOpen call asked for, failed ones included.
    struct Opened {
        std::string name;
        uint32_t mode;
        KIV_ENC_TYPE encType;
        std::string options;
    };
    std::vector<Opened> opened() const;

    // The nth call of slot from now (1: the next one) returns code without
    // reaching the server. One armed failure at a time; a new one replaces
    // it, and it is disarmed once it has fired.
    void failCall(size_t slot, uint64_t nth, KIV_RETCODE code);
    void disarm() {
        failSlot_.store(kNoSlot);
        downCode_.store(sOKAY);
        downSlot_.store(kNoSlot);
    }
    // From now until disarm every call returns code without reaching the
    // server, as after the connection to a remote server broke.
    void failEveryCall(KIV_RETCODE code) {
        downSlot_.store(kNoSlot);
        downCode_.store(code);
    }
    // The same for the calls of one slot only, as a server that keeps
    // refusing one operation.
    void failEveryCallOf(size_t slot, KIV_RETCODE code) {
        downSlot_.store(slot);
        downCode_.store(code);
    }
    // Failures injected so far.
    uint64_t injected() const { return injected_.load(); }

    // The table the server filled, as it was before the forwarding.
    const TFS_FCNS &real() const { return real_; }

    // Counts the call; true (with *rc set) when it is the one to fail.
    bool hit(size_t slot, KIV_RETCODE *rc);
    // Counts a dbReadItems call by its drawer.
    void noteRead(TX_USER user, TX_DB db, const KIV_ITEMS *items);
    // Records an option text or an operation code.
    void noteSent(size_t slot, TX_USER user, TX_DB db, const char *text);
    void noteSent(size_t slot, TX_USER user, TX_DB db, KIV_DB_OPERATION op);
    // Records a dbOpen call.
    void noteOpen(TX_USER user, const char *name, KIV_OPEN_MODE mode, const char *options, KIV_ENC_TYPE encType,
                  uint32_t digestSize, const uint8_t *digest, TX_DB *db);

    static constexpr KIV_DRAWER kDrawers = 64;

  private:
    static constexpr size_t kNoSlot = TFS_FCNS_COUNT;
    KIV_TFS hTFS_;
    TFS_FCNS real_;
    std::array<std::atomic<uint64_t>, TFS_FCNS_COUNT> calls_{};
    std::array<std::atomic<uint64_t>, kDrawers> reads_{};
    std::atomic<size_t> failSlot_{kNoSlot};
    std::atomic<uint64_t> failAt_{0};
    std::atomic<KIV_RETCODE> failCode_{sOKAY};
    std::atomic<KIV_RETCODE> downCode_{sOKAY};
    std::atomic<size_t> downSlot_{kNoSlot}; // the slot downCode_ fails, or every slot
    std::atomic<uint64_t> injected_{0};
    mutable std::mutex sentMutex_;
    std::vector<Sent> sent_;
    std::vector<Opened> opened_;
};

} // namespace kivtest

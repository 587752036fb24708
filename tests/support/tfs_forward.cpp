// tfs_forward.cpp - the forwarding operation table: one forwarder per slot,
// made from the slot's own function type, that counts the call, fails it
// when it is the armed one and else calls the real operation.
#include "tfs_forward.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

#include "tx/handle/tfs_handle.h"

namespace kivtest {
namespace {

// Replaces the operation pointers inside a live handle's table with generated static functions, so
// that calls through the handle are seen before they reach the saved pointers. A plain function
// pointer carries no context, so a forwarder finds its object through gActive, which is why only
// one object can be installed at a time. A forwarder records the call's arguments where its slot
// asks for that, then hit() counts the call and chooses between an injected code and the real
// operation. The counters and the armed failure are atomics; the recorded texts and opens share
// sentMutex_.
std::atomic<ForwardingFcns *> gActive{nullptr};

template <size_t Slot, auto Member, class F = std::remove_reference_t<decltype(std::declval<TFS_FCNS &>().*Member)>>
struct Forward;

// Matching R (*)(A...) gives call() exactly the slot's signature, so its address goes into the
// table without a cast.
template <size_t Slot, auto Member, class R, class... A>
struct Forward<Slot, Member, R (*)(A...)> {
    static R call(A... args) {
        ForwardingFcns *f = gActive.load();
        KIV_RETCODE rc = sOKAY;
        // These tests must be if constexpr: in other slots the arguments do not fit the note
        // functions, and a plain if would not compile.
        if constexpr (Slot == KIV_TFS_SLOT(dbReadItems)) f->noteRead(args...);
        if constexpr (Slot == KIV_TFS_SLOT(dbVacuum) || Slot == KIV_TFS_SLOT(dbSetOptions) ||
                      Slot == KIV_TFS_SLOT(dbOperation))
            f->noteSent(Slot, args...);
        if constexpr (Slot == KIV_TFS_SLOT(dbOpen)) f->noteOpen(args...);
        if (f->hit(Slot, &rc)) return rc;
        return (f->real().*Member)(args...);
    }
};

// Every slot of the table, in slot order.
// clang-format off
#define KIV_TFS_SLOTS(X) \
    X(login) X(logout) X(encInit) X(encGet) X(disableListener) X(enableListener) X(tfsFree) X(getversion) \
    X(getConnections) X(killRemoteConnection) X(killAllRemoteConnections) X(getOption) X(getOptions) \
    X(dbGetOption) X(dbGetOptions) X(dbGetInfo) X(dbSetOptions) X(discon) X(getDbUserId) X(getDocroot) \
    X(ping) X(shutdown) X(verify) X(dbSnapshotStart) X(dbSnapshotEnd) X(dbOpen) X(dbClose) X(dbOperation) \
    X(dbDropDrawer) X(dbDropDrawers) X(dbGetFirstUndeletedItemSlot) X(dbGetStorageMedia) X(dbSaveInMemory) \
    X(dbLoadInMemory) X(dbNames) X(dbNamesFree) X(dbUsers) X(dbUsersFree) X(dbReadItems) X(dbReadFirstItem) \
    X(dbWriteItems) X(dbVacuum) X(dbLockTables) X(dbFreeTables) X(drawerGetTimestamp)
// clang-format on

#define KIV_TFS_COUNT_ONE(field) +1
// Expands to 0 +1 +1 ..., so a slot added to the table but not to the list stops the build.
static_assert(0 KIV_TFS_SLOTS(KIV_TFS_COUNT_ONE) == TFS_FCNS_COUNT, "every slot is forwarded");

void forwardAll(TFS_FCNS &t, const TFS_FCNS &real) {
#define KIV_TFS_FORWARD_ONE(field)                                                                                     \
    if (real.field != nullptr) t.field = &Forward<KIV_TFS_SLOT(field), &TFS_FCNS::field>::call;
    KIV_TFS_SLOTS(KIV_TFS_FORWARD_ONE)
#undef KIV_TFS_FORWARD_ONE
}

} // namespace

ForwardingFcns::ForwardingFcns(KIV_TFS hTFS) : hTFS_(hTFS), real_(hTFS->fcns) {
    ForwardingFcns *none = nullptr;
    // gActive is set before the table changes, because a forwarder dereferences it without a
    // check.
    const bool first = gActive.compare_exchange_strong(none, this);
    EXPECT_TRUE(first) << "one forwarding table at a time";
    forwardAll(hTFS_->fcns, real_);
}

ForwardingFcns::~ForwardingFcns() {
    // The table goes back before gActive is cleared; the other way round, a new call could still
    // enter a forwarder and find a null object.
    hTFS_->fcns = real_;
    gActive.store(nullptr);
}

uint64_t ForwardingFcns::totalCalls() const {
    uint64_t n = 0;
    for (const auto &c : calls_) n += c.load();
    return n;
}

// An armed failure keeps its absolute call number, so reset the counts before arming one, not
// after.
void ForwardingFcns::resetCounts() {
    for (auto &c : calls_) c.store(0);
    for (auto &r : reads_) r.store(0);
    const std::lock_guard<std::mutex> hold(sentMutex_);
    sent_.clear();
    opened_.clear();
}

void ForwardingFcns::noteRead(TX_USER, TX_DB, const KIV_ITEMS *items) {
    if (items != nullptr && items->drawerId < kDrawers) reads_[items->drawerId].fetch_add(1);
}

void ForwardingFcns::noteSent(size_t slot, TX_USER, TX_DB db, const char *text) {
    const std::lock_guard<std::mutex> hold(sentMutex_);
    sent_.push_back({slot, db, text != nullptr ? text : "(null)"});
}

void ForwardingFcns::noteSent(size_t slot, TX_USER, TX_DB db, KIV_DB_OPERATION op) {
    const std::lock_guard<std::mutex> hold(sentMutex_);
    sent_.push_back({slot, db, std::to_string(static_cast<int>(op))});
}

void ForwardingFcns::noteOpen(TX_USER, const char *name, KIV_OPEN_MODE mode, const char *options, KIV_ENC_TYPE encType,
                              uint32_t, const uint8_t *, TX_DB *) {
    const std::lock_guard<std::mutex> hold(sentMutex_);
    opened_.push_back({name != nullptr ? name : "(null)", static_cast<uint32_t>(mode), encType,
                       options != nullptr ? options : "(null)"});
}

std::vector<ForwardingFcns::Opened> ForwardingFcns::opened() const {
    const std::lock_guard<std::mutex> hold(sentMutex_);
    return opened_;
}

std::vector<ForwardingFcns::Sent> ForwardingFcns::sent(size_t slot) const {
    const std::lock_guard<std::mutex> hold(sentMutex_);
    std::vector<Sent> out;
    for (const Sent &s : sent_)
        if (s.slot == slot) out.push_back(s);
    return out;
}

void ForwardingFcns::failCall(size_t slot, uint64_t nth, KIV_RETCODE code) {
    ASSERT_LT(slot, static_cast<size_t>(TFS_FCNS_COUNT));
    ASSERT_GE(nth, 1u);
    // Disarming first keeps a concurrent hit() from pairing the old slot with the new number;
    // storing the slot last publishes the whole setting. After 3 calls, nth 2 gives failAt_ 5: the
    // next call is number 4 and passes, the one after it fails.
    failSlot_.store(kNoSlot);
    failCode_.store(code);
    failAt_.store(calls_[slot].load() + nth);
    failSlot_.store(slot);
}

bool ForwardingFcns::hit(size_t slot, KIV_RETCODE *rc) {
    const uint64_t n = calls_[slot].fetch_add(1) + 1;
    // A standing failure comes before the armed one and leaves it armed, though the call number
    // still advances.
    if (const KIV_RETCODE down = downCode_.load();
        down != sOKAY && (downSlot_.load() == kNoSlot || downSlot_.load() == slot)) {
        injected_.fetch_add(1);
        *rc = down;
        return true;
    }
    if (failSlot_.load() != slot || n != failAt_.load()) return false;
    size_t expected = slot;
    // Only the caller that swaps the slot out takes the failure; if it was disarmed meanwhile, the
    // call goes on to the real operation.
    if (!failSlot_.compare_exchange_strong(expected, kNoSlot)) return false;
    injected_.fetch_add(1);
    *rc = failCode_.load();
    return true;
}

} // namespace kivtest

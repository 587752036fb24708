// recording_tfs.h - a file server whose 45 slots record their calls.
//
// RecordingTfs is a real KIV_TFS_S with the file-server magic and every
// slot filled by a recorder that notes the slot number and its arguments
// (as 64-bit words: pointers by address, integers by value) and returns the
// result set for that slot. A hook may stand in for a slot, to write outputs
// or fail on a chosen call. Login records are TFS_USER heads that point at
// the server, registered as live logins (tfs_registry.h) while the object
// lives, as every implementation registers its own. Tests break the handles
// on purpose through the public fields.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "psp/psp.h"
#include "tx/handle/tfs_handle.h"
#include "tx/handle/tfs_registry.h"

namespace kivtest {

struct SlotCall {
    int slot;
    std::vector<uint64_t> args;
};

class SlotRecorder {
  public:
    std::vector<SlotCall> calls;
    std::array<KIV_RETCODE, TFS_FCNS_COUNT> result{}; // sOKAY unless set
    // Called in place of returning result[slot] when set.
    std::function<KIV_RETCODE(const SlotCall &)> hook;

    static SlotRecorder *current;
};

inline SlotRecorder *SlotRecorder::current = nullptr;

template <typename T>
uint64_t asWord(T v) {
    if constexpr (std::is_pointer_v<T>)
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v));
    else
        return static_cast<uint64_t>(v);
}

template <int N, typename Fcn>
struct Recorded;

template <int N, typename... A>
struct Recorded<N, KIV_RETCODE (*)(A...)> {
    static KIV_RETCODE fn(A... a) {
        SlotRecorder &r = *SlotRecorder::current;
        r.calls.push_back(SlotCall{N, {asWord(a)...}});
        if (r.hook) return r.hook(r.calls.back());
        return r.result[N];
    }
};

// Every slot with its number, in table order.
// clang-format off
#define KIV_TFS_SLOTS(X)                                                                                           \
    X(0, login) X(1, logout) X(2, encInit) X(3, encGet) X(4, disableListener) X(5, enableListener) X(6, tfsFree)    \
    X(7, getversion) X(8, getConnections) X(9, killRemoteConnection) X(10, killAllRemoteConnections)               \
    X(11, getOption) X(12, getOptions) X(13, dbGetOption) X(14, dbGetOptions) X(15, dbGetInfo)                     \
    X(16, dbSetOptions) X(17, discon) X(18, getDbUserId) X(19, getDocroot) X(20, ping) X(21, shutdown)             \
    X(22, verify) X(23, dbSnapshotStart) X(24, dbSnapshotEnd) X(25, dbOpen) X(26, dbClose) X(27, dbOperation)      \
    X(28, dbDropDrawer) X(29, dbDropDrawers) X(30, dbGetFirstUndeletedItemSlot) X(31, dbGetStorageMedia)           \
    X(32, dbSaveInMemory) X(33, dbLoadInMemory) X(34, dbNames) X(35, dbNamesFree) X(36, dbUsers)                   \
    X(37, dbUsersFree) X(38, dbReadItems) X(39, dbReadFirstItem) X(40, dbWriteItems) X(41, dbVacuum)               \
    X(42, dbLockTables) X(43, dbFreeTables) X(44, drawerGetTimestamp)
// clang-format on

inline TFS_FCNS recordingTable() {
    TFS_FCNS f{};
#define KIV_FILL_SLOT(n, name) f.name = Recorded<n, decltype(f.name)>::fn;
    KIV_TFS_SLOTS(KIV_FILL_SLOT)
#undef KIV_FILL_SLOT
    return f;
}

// A server handle with the recording table, and logins on it. Installs its
// recorder as the current one while it lives.
class RecordingTfs {
  public:
    explicit RecordingTfs(TFS_TYPE type = TFS_TYPE_EMBED) {
        pspUp = psp_init() == sOKAY; // the registry of live logins is a process global
        std::memset(&tfs, 0, sizeof tfs);
        tfs.magic = KIV_TFS_MAGIC;
        tfs.type = type;
        tfs.fcns = recordingTable();
        SlotRecorder::current = &rec;
    }
    ~RecordingTfs() {
        SlotRecorder::current = nullptr;
        for (const TX_USER login : handles) tfs_registryRemove(TFS_HANDLE_LOGIN, login);
        if (pspUp) psp_term();
    }
    RecordingTfs(const RecordingTfs &) = delete;
    RecordingTfs &operator=(const RecordingTfs &) = delete;

    // A new login record of this server; valid while the object lives.
    TX_USER newLogin() {
        auto login = std::make_unique<TFS_USER>();
        login->magic = TFS_USER_MAGIC;
        login->hTFS = &tfs;
        login->tfsIntType = TFSINT_TYPE_EMBED;
        const TX_USER handle = tfs_handleMake(login.get());
        if (tfs_registryAdd(TFS_HANDLE_LOGIN, handle) != sOKAY) return 0;
        logins.push_back(std::move(login));
        handles.push_back(handle);
        return handle;
    }
    static TFS_USER *record(TX_USER user) { return static_cast<TFS_USER *>(tfs_handleRecord(user)); }

    void emptyAllSlots() { std::memset(&tfs.fcns, 0, sizeof tfs.fcns); }

    bool pspUp = false;
    KIV_TFS_S tfs;
    SlotRecorder rec;
    std::vector<std::unique_ptr<TFS_USER>> logins;
    std::vector<TX_USER> handles; // of logins, in the same order
};

} // namespace kivtest

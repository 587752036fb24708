// dispatch_test.cpp - the tx_* entry points: arguments reach the slot
// untouched and its result comes back; bad handles are refused in the
// documented order without calling anything or writing any output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recording_tfs.h"
#include "tx/handle/tfs_registry.h"
#include "tx/dispatch/tx_dispatch.h"

namespace {

using kivtest::asWord;
using kivtest::RecordingTfs;
using Words = std::vector<uint64_t>;

// Inputs with values that no slot could make up.
struct In {
    // Both 32-bit halves are non-zero and differ, so a handle that was cut or had its halves
    // swapped on the way would not compare equal.
    TX_DB db = 0xDB00DB00DB00DB01ull;
    // This text and the next one differ, so a row that passes both would reveal swapped arguments.
    const char *text = "opt=1";
    const char *text2 = "storage=inmemory";
    // A made-up address with no object behind it. Entry points may hand on the pointer value but
    // not read through it; the same goes for enc and arg.
    const TX_CONN_CTX *connCtx = reinterpret_cast<const TX_CONN_CTX *>(uintptr_t{0x5000});
    KIV_ENCRYPT_C enc = reinterpret_cast<KIV_ENCRYPT_C>(uintptr_t{0x6000});
    void *arg = reinterpret_cast<void *>(uintptr_t{0x7000});
    // Twenty bytes, of which the rows pass only the address; the digest length is a separate
    // argument.
    uint8_t digest[20] = {1, 2, 3};
    KIV_DRAWER drawers[2] = {5, 6};
    const char *names[2] = {"a", "b"};
    KIV_DRAWER_UPDATES updates[2] = {{5, 1, 0, 0}, {6, 0, 0, 1}};
    // Three separate arrays of the same type, so each has its own address and an exchanged pair
    // shows up in the recorded words.
    KIV_ITEM inserted[1] = {};
    KIV_ITEM updated[1] = {};
    KIV_ITEM deleted[1] = {};
    KIV_LOCK_REQ locks[2] = {{0x10001, KIV_LOCK_TYPE_READ}, {0x10002, KIV_LOCK_TYPE_WRITE}};
    KIV_TABLE_ID tables[2] = {0x10001, 0x10002};
};

// Every output an entry point may be given; filled with a pattern before a
// refused call and compared after it.
struct Outs {
    TX_USER user;
    KIV_UUID_T uuid;
    KIV_ENCRYPT_C enc;
    uint16_t *done;
    uint16_t major, minor, u16;
    TFS_TYPE type;
    // Every buffer size passed by a row is at most 16, so the length given with this buffer is
    // true.
    char buf[16];
    size_t size;
    uint32_t u32;
    const char **strs;
    TXID txid;
    TX_DB db;
    KIV_FIRST_UNDELETED_ITEM_SLOT firstSlot;
    KIV_PRIVATE_STORAGE_MEDIA media;
    KIV_ITEMS items;
    KIV_FIRST_ITEM first;
    // Three elements, matching the count of 3 that the rows pass along with this array.
    KIV_DRAWER_TIMESTAMP stamps[3];
    uint64_t u64;
};

// Which handle an entry point checks first: the server handle, or a login that leads to a server.
// Discon is checked like Login except for TX_USER_NONE, which it accepts as success, so it needs a
// kind of its own.
enum class Checks { Server, Login, Discon };

// A row holds a call and the words its slot should see. Both functions must get the same In and
// Outs objects, because many of the expected words are addresses inside them.
struct EntryPoint {
    const char *name;
    // Index of the slot in the server's function table; the recorder uses the same index for its
    // results and its calls.
    int slot;
    Checks checks;
    // Every row gets both handles and uses the one its entry point takes, so the tests can run all
    // rows in a single loop.
    std::function<KIV_RETCODE(KIV_TFS, TX_USER, const In &, Outs &)> call;
    // The words the slot must receive.
    std::function<Words(KIV_TFS, TX_USER, const In &, Outs &)> expect;
};

// Pointers go through the conversion so that they fit in a list of 64-bit words. Logins, database
// handles and counts are integers already and are listed as they are. The name is dropped again
// after the table.
#define W(x) asWord(x)

// Builds the table anew on each call. The order of the rows has no meaning, because each one names
// its slot; a new entry point needs a row here, and the slot count test notices a slot that has
// none.
std::vector<EntryPoint> entryPoints() {
    using C = Checks;
    return {
        {"tx_login", 0, C::Server,
         [](KIV_TFS t, TX_USER, const In &i, Outs &o) { return tx_login(t, i.connCtx, i.text, &o.user, &o.uuid); },
         [](KIV_TFS t, TX_USER, const In &i, Outs &o) {
             // The last two words are the addresses of the outputs, not their contents: the slot
             // itself must write to the caller's variables.
             return Words{W(t), W(i.connCtx), W(i.text), W(&o.user), W(&o.uuid)};
         }},
        {"tx_tfsEncryptionGet", 3, C::Server,
         [](KIV_TFS t, TX_USER, const In &, Outs &o) { return tx_tfsEncryptionGet(t, &o.enc); },
         [](KIV_TFS t, TX_USER, const In &, Outs &o) {
             // The slot receives the address to fill. Setting the encryption further down passes
             // the value itself instead.
             return Words{W(t), W(&o.enc)};
         }},
        {"tx_tfsDisableListener", 4, C::Server,
         [](KIV_TFS t, TX_USER, const In &, Outs &) { return tx_tfsDisableListener(t); },
         [](KIV_TFS t, TX_USER, const In &, Outs &) { return Words{W(t)}; }},
        {"tx_tfsEnableListener", 5, C::Server,
         [](KIV_TFS t, TX_USER, const In &, Outs &o) { return tx_tfsEnableListener(t, &o.done); },
         [](KIV_TFS t, TX_USER, const In &, Outs &o) {
             // The address of a pointer: the slot stores a pointer in the caller's variable.
             return Words{W(t), W(&o.done)};
         }},
        {"tx_tfsFree", 6, C::Server, [](KIV_TFS t, TX_USER, const In &, Outs &) { return tx_tfsFree(t); },
         [](KIV_TFS t, TX_USER, const In &, Outs &) { return Words{W(t)}; }},
        // The version slot gets no server handle.
        {"tx_tfsGetVersion", 7, C::Server,
         [](KIV_TFS t, TX_USER, const In &, Outs &o) { return tx_tfsGetVersion(t, &o.major, &o.minor, &o.type); },
         [](KIV_TFS, TX_USER, const In &, Outs &o) {
             return Words{W(&o.major), W(&o.minor), W(&o.type)};
         }},
        {"tx_tfsGetOption", 11, C::Server,
         [](KIV_TFS t, TX_USER, const In &i, Outs &o) { return tx_tfsGetOption(t, i.text, o.buf, 11, &o.size); },
         [](KIV_TFS t, TX_USER, const In &i, Outs &o) {
             // The plain number is the buffer size. It differs from the 12 of the next row, so a
             // size that was fixed or mixed up between the two entry points would not match.
             return Words{W(t), W(i.text), W(o.buf), 11, W(&o.size)};
         }},
        {"tx_tfsGetOptions", 12, C::Server,
         [](KIV_TFS t, TX_USER, const In &i, Outs &o) { return tx_tfsGetOptions(t, i.text2, o.buf, 12, &o.size); },
         [](KIV_TFS t, TX_USER, const In &i, Outs &o) {
             return Words{W(t), W(i.text2), W(o.buf), 12, W(&o.size)};
         }},
        // Ping and shutdown get the connection context alone.
        {"tx_tfsPing", 20, C::Server, [](KIV_TFS t, TX_USER, const In &i, Outs &) { return tx_tfsPing(t, i.connCtx); },
         [](KIV_TFS, TX_USER, const In &i, Outs &) { return Words{W(i.connCtx)}; }},
        {"tx_tfsShutdown", 21, C::Server,
         [](KIV_TFS t, TX_USER, const In &i, Outs &) { return tx_tfsShutdown(t, i.connCtx); },
         [](KIV_TFS, TX_USER, const In &i, Outs &) { return Words{W(i.connCtx)}; }},

        {"tx_logout", 1, C::Login, [](KIV_TFS, TX_USER u, const In &, Outs &) { return tx_logout(u); },
         [](KIV_TFS, TX_USER u, const In &, Outs &) { return Words{u}; }},
        {"tx_tfsEncryptionInitialize", 2, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &) { return tx_tfsEncryptionInitialize(u, i.enc); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             // The callback arrives by value, as the same made-up address that In holds.
             return Words{u, W(i.enc)};
         }},
        {"tx_tfsGetConnections", 8, C::Login,
         [](KIV_TFS, TX_USER u, const In &, Outs &o) { return tx_tfsGetConnections(u, &o.strs, &o.u32); },
         [](KIV_TFS, TX_USER u, const In &, Outs &o) {
             // Two outputs, the list first and its length second. The calls for database names and
             // users take them the other way round.
             return Words{u, W(&o.strs), W(&o.u32)};
         }},
        {"tx_tfsKillRemoteConnection", 9, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &) { return tx_tfsKillRemoteConnection(u, i.text); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             return Words{u, W(i.text)};
         }},
        {"tx_tfsdisconnect", 9, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &) { return tx_tfsdisconnect(u, i.text2); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             // The second way into slot 9: disconnecting passes the same kind of words as killing
             // a remote connection, a login and a text. The two rows use different texts.
             return Words{u, W(i.text2)};
         }},
        {"tx_tfsKillAllRemoteConnections", 10, C::Login,
         [](KIV_TFS, TX_USER u, const In &, Outs &) { return tx_tfsKillAllRemoteConnections(u); },
         [](KIV_TFS, TX_USER u, const In &, Outs &) { return Words{u}; }},
        {"tx_dbGetOption", 13, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return tx_dbGetOption(u, i.db, i.text, o.buf, 13, &o.size); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return Words{u, i.db, W(i.text), W(o.buf), 13, W(&o.size)}; }},
        {"tx_dbGetOptions", 14, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return tx_dbGetOptions(u, i.db, i.text, o.buf, 14, &o.size); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return Words{u, i.db, W(i.text), W(o.buf), 14, W(&o.size)}; }},
        {"tx_dbGetInfo", 15, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return tx_dbGetInfo(u, i.db, i.text2, o.buf, 15, &o.size); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return Words{u, i.db, W(i.text2), W(o.buf), 15, W(&o.size)}; }},
        {"tx_dbSetOptions", 16, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &) { return tx_dbSetOptions(u, i.db, i.text); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             return Words{u, i.db, W(i.text)};
         }},
        {"tx_discon", 17, C::Discon, [](KIV_TFS, TX_USER u, const In &i, Outs &) { return tx_discon(u, i.arg); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             // The argument is opaque and must arrive as the same pointer, whatever it points to.
             return Words{u, W(i.arg)};
         }},
        {"tx_getDbUserId", 18, C::Login,
         [](KIV_TFS, TX_USER u, const In &, Outs &o) { return tx_getDbUserId(u, o.buf, 16, &o.u32); },
         [](KIV_TFS, TX_USER u, const In &, Outs &o) {
             // Here the last output is a 32-bit length, not the size_t used by the option calls,
             // so the row passes a different field of Outs.
             return Words{u, W(o.buf), 16, W(&o.u32)};
         }},
        {"tx_getDocroot", 19, C::Login,
         [](KIV_TFS, TX_USER u, const In &, Outs &o) { return tx_getDocroot(u, o.buf, 9, &o.u32); },
         [](KIV_TFS, TX_USER u, const In &, Outs &o) {
             return Words{u, W(o.buf), 9, W(&o.u32)};
         }},
        {"tx_verify", 22, C::Login, [](KIV_TFS, TX_USER u, const In &, Outs &) { return tx_verify(u); },
         [](KIV_TFS, TX_USER u, const In &, Outs &) { return Words{u}; }},
        {"tx_dbSnapshotStart", 23, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return tx_dbSnapshotStart(u, i.db, 3, o.stamps, &o.txid); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) {
             // The drawer count comes before the array it describes, and the transaction id is an
             // output given by address.
             return Words{u, i.db, 3, W(o.stamps), W(&o.txid)};
         }},
        {"tx_dbSnapshotEnd", 24, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &) { return tx_dbSnapshotEnd(u, i.db, 0x123456789Aull); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             // The transaction id needs more than 32 bits. Cut to 32 bits it would arrive as
             // 0x3456789A and the comparison would fail.
             return Words{u, i.db, 0x123456789Aull};
         }},
        {"tx_dbOpen", 25, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) {
             // Eight arguments, with the two texts apart from each other and the digest length
             // just before the digest. All values differ from their neighbours, so a changed order
             // cannot go unnoticed.
             return tx_dbOpen(u, i.text, KIV_OPEN_EXCLUSIVE, i.text2, KIV_ENC_AES256, 20, i.digest, &o.db);
         },
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) {
             return Words{u, W(i.text), KIV_OPEN_EXCLUSIVE, W(i.text2), KIV_ENC_AES256, 20, W(i.digest), W(&o.db)};
         }},
        {"tx_dbClose", 26, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &) { return tx_dbClose(u, i.db, KIV_ENC_XOR, 16, i.digest); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             // Mode, length and digest follow the database handle. The length 16 differs from the
             // 20 used when opening, which shows that the number comes from the caller.
             return Words{u, i.db, KIV_ENC_XOR, 16, W(i.digest)};
         }},
        {"tx_dbOperation", 27, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &) { return tx_dbOperation(u, i.db, DB_OP_COMMIT); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             // The operation code goes to the slot as a plain number; one slot serves all
             // operations, so the code must arrive unchanged.
             return Words{u, i.db, DB_OP_COMMIT};
         }},
        {"tx_dbDropDrawer", 28, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &) { return tx_dbDropDrawer(u, i.db, 77); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             return Words{u, i.db, 77};
         }},
        {"tx_dbDropDrawers", 29, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &) { return tx_dbDropDrawers(u, i.db, 2, i.drawers); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             // A count and the address of the array: the slot gets the caller's own array, not a
             // copy of it.
             return Words{u, i.db, 2, W(i.drawers)};
         }},
        {"tx_dbGetFirstUndeletedItemSlot", 30, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return tx_dbGetFirstUndeletedItemSlot(u, i.db, &o.firstSlot); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) {
             return Words{u, i.db, W(&o.firstSlot)};
         }},
        {"tx_dbGetStorageMedia", 31, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return tx_dbGetStorageMedia(u, i.db, &o.media); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) {
             return Words{u, i.db, W(&o.media)};
         }},
        {"tx_dbSaveInMemory", 32, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             return tx_dbSaveInMemory(u, i.db, i.text, KIV_ENC_AES128, 20, i.digest);
         },
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             // The database handle comes before the file text here, whereas opening has no handle
             // yet and returns it through its last argument.
             return Words{u, i.db, W(i.text), KIV_ENC_AES128, 20, W(i.digest)};
         }},
        {"tx_dbLoadInMemory", 33, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &) { return tx_dbLoadInMemory(u, i.db, i.text2); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             return Words{u, i.db, W(i.text2)};
         }},
        {"tx_dbNames", 34, C::Login,
         [](KIV_TFS, TX_USER u, const In &, Outs &o) { return tx_dbNames(u, &o.u16, &o.strs); },
         [](KIV_TFS, TX_USER u, const In &, Outs &o) {
             // The count is a 16-bit output and comes before the list.
             return Words{u, W(&o.u16), W(&o.strs)};
         }},
        {"tx_dbNamesFree", 35, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             // The input is const in the lambda, so the array type has to be cast to match the
             // parameter. The cast does not change the address, and the expected word is taken
             // from the same array.
             return tx_dbNamesFree(u, 2, const_cast<const char **>(i.names));
         },
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             return Words{u, 2, W(i.names)};
         }},
        {"tx_dbUsers", 36, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return tx_dbUsers(u, i.text, &o.u16, &o.strs); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) {
             return Words{u, W(i.text), W(&o.u16), W(&o.strs)};
         }},
        {"tx_dbUsersFree", 37, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             // Frees with a count of 1 where the row for database names uses 2, so the count is
             // seen to come from the argument.
             return tx_dbUsersFree(u, 1, const_cast<const char **>(i.names));
         },
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             return Words{u, 1, W(i.names)};
         }},
        {"tx_dbReadItems", 38, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return tx_dbReadItems(u, i.db, &o.items); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) {
             return Words{u, i.db, W(&o.items)};
         }},
        {"tx_dbReadFirstItem", 39, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return tx_dbReadFirstItem(u, i.db, &o.first); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) {
             return Words{u, i.db, W(&o.first)};
         }},
        {"tx_dbWriteItems", 40, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             // The item arrays are passed as non-const pointers but the input comes in as const.
             // The reference names the same object, so the addresses equal those in the expected
             // words, and the objects the tests pass are not const themselves.
             In &m = const_cast<In &>(i);
             return tx_dbWriteItems(u, i.db, 2, i.updates, m.inserted, m.updated, m.deleted);
         },
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             // Inserted, updated and deleted items share one type, so the compiler would accept
             // them in any order; only this comparison notices a swap.
             return Words{u, i.db, 2, W(i.updates), W(i.inserted), W(i.updated), W(i.deleted)};
         }},
        {"tx_dbVacuum", 41, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &) { return tx_dbVacuum(u, i.db, i.text); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &) {
             return Words{u, i.db, W(i.text)};
         }},
        {"tx_lockTables", 42, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return tx_lockTables(u, i.db, 2, i.locks, 3, o.stamps); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return Words{u, i.db, 2, W(i.locks), 3, W(o.stamps)}; }},
        {"tx_freeTables", 43, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return tx_freeTables(u, i.db, 2, i.tables, 3, o.stamps); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return Words{u, i.db, 2, W(i.tables), 3, W(o.stamps)}; }},
        {"tx_drawerGetTimestamp", 44, C::Login,
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) { return tx_drawerGetTimestamp(u, i.db, 9, &o.u64); },
         [](KIV_TFS, TX_USER u, const In &i, Outs &o) {
             // The timestamp is written through the address of a 64-bit output, after the drawer
             // number 9.
             return Words{u, i.db, 9, W(&o.u64)};
         }},
    };
}

#undef W

TEST(TxDispatch, EveryEntryPointHasItsRow) {
    // One row per entry point: 45 slots, killRemoteConnection twice.
    std::vector<int> perSlot(TFS_FCNS_COUNT, 0);
    // Counts the rows for each slot, so a slot with no row and a slot number typed twice both show
    // up in the loop below.
    for (const EntryPoint &e : entryPoints()) ++perSlot[static_cast<size_t>(e.slot)];
    // Slot 9 has two rows because tx_tfsKillRemoteConnection and tx_tfsdisconnect share it. That
    // makes 46 rows for 45 slots.
    for (int s = 0; s < TFS_FCNS_COUNT; ++s) EXPECT_EQ(s == 9 ? 2 : 1, perSlot[static_cast<size_t>(s)]) << "slot " << s;
}

TEST(TxDispatch, ArgumentsReachTheSlotUntouchedAndItsResultComesBack) {
    for (const EntryPoint &e : entryPoints()) {
        SCOPED_TRACE(e.name);
        // Plain success, a success code that is not sOKAY, and an error. An entry point that
        // turned sNOTFOUND into sOKAY or into a failure would be caught by the second one.
        for (KIV_RETCODE result : {sOKAY, sNOTFOUND, eTFS_COMMITFAILED}) {
            // A new server for each result, so that the recorder holds exactly the one call made
            // below.
            RecordingTfs server;
            // Created for server rows too; those ignore it, and the loop needs no special case.
            const TX_USER user = server.newLogin();
            In in;
            Outs outs{};
            // Set before the call, and only for the slot this row names. The slot index recorded
            // below confirms that the call went there.
            server.rec.result[static_cast<size_t>(e.slot)] = result;
            EXPECT_EQ(result, e.call(&server.tfs, user, in, outs));
            // Fatal, because the next lines read the first recorded call and there may be none.
            ASSERT_EQ(1u, server.rec.calls.size());
            EXPECT_EQ(e.slot, server.rec.calls[0].slot);
            // The expected words are worked out from the same in and outs that the call used;
            // other objects would have other addresses.
            EXPECT_EQ(e.expect(&server.tfs, user, in, outs), server.rec.calls[0].args);
        }
    }
}

// A way to break the handles, and what each kind of entry point answers.
struct Fault {
    const char *name;
    // Takes the server and both handles by reference, so a fault can either damage the records or
    // replace the handle the caller will pass.
    std::function<void(RecordingTfs &, KIV_TFS &, TX_USER &)> apply;
    // A refusal is never sOKAY, which leaves that code free to mark a fault that does not concern
    // this kind of entry point.
    KIV_RETCODE server; // answer of a server-handle entry point (sOKAY: not applicable)
    KIV_RETCODE login;  // answer of a login-handle entry point, tx_discon included
};

TEST(TxDispatch, BadHandlesAreRefusedInOrderWithoutCallOrOutput) {
    // Every fault but the empty slot also empties all slots, and each one
    // breaks the handles further along the order too, so an answer shows
    // which check came first.
    const std::vector<Fault> faults = {
        {"server NULL",
         [](RecordingTfs &s, KIV_TFS &t, TX_USER &) {
             s.emptyAllSlots();
             // Replaces only the handle that is passed. Login rows reach the server through their
             // login record instead, so the fault does not touch them and their answer is sOKAY,
             // meaning skipped.
             t = nullptr;
         },
         eINVNULLARG, sOKAY},
        {"server with wrong magic",
         [](RecordingTfs &s, KIV_TFS &, TX_USER &) {
             s.emptyAllSlots();
             // The magic sits in the server record, so login rows meet it as well: they follow
             // their login to the same server and must give the same answer.
             s.tfs.magic = 0xCBCE6B4B;
         },
         eTFS_INVHANDLE, eTFS_INVHANDLE},
        {"login 0",
         [](RecordingTfs &s, KIV_TFS &, TX_USER &u) {
             s.emptyAllSlots();
             // Replaces the login value itself; the record that newLogin made stays whole but is
             // no longer named by the handle.
             u = 0;
         },
         sOKAY, eTFS_INVUSERID},
        {"login that is no live login, though its record looks whole",
         [](RecordingTfs &s, KIV_TFS &, TX_USER &u) {
             s.emptyAllSlots();
             // Takes the login out of the registry but leaves its record untouched. The refusal
             // therefore has to come from the registry lookup and not from the contents of the
             // record.
             tfs_registryRemove(TFS_HANDLE_LOGIN, u);
         },
         sOKAY, eTFS_INVUSERID},
        {"login with wrong magic and no server",
         [](RecordingTfs &s, KIV_TFS &, TX_USER &u) {
             s.emptyAllSlots();
             // Both fields are broken so that the answer tells the order. A wrong login magic
             // gives eTFS_INVUSERID; had the server pointer been looked at first, the answer would
             // be eINVNULLARG.
             RecordingTfs::record(u)->magic = 0;
             RecordingTfs::record(u)->hTFS = nullptr;
         },
         sOKAY, eTFS_INVUSERID},
        {"login whose server is NULL",
         [](RecordingTfs &s, KIV_TFS &, TX_USER &u) {
             s.emptyAllSlots();
             // The login is valid here and the slots are empty too. Getting eINVNULLARG rather
             // than eTFS_NOTINITIALIZED shows that the server pointer is checked before the slot.
             RecordingTfs::record(u)->hTFS = nullptr;
         },
         sOKAY, eINVNULLARG},
        {"empty slot", [](RecordingTfs &s, KIV_TFS &, TX_USER &) { s.emptyAllSlots(); }, eTFS_NOTINITIALIZED,
         eTFS_NOTINITIALIZED},
    };
    // Runs every entry point against every fault that applies to it, so an entry point with its
    // checks left out or in another order is named by the trace.
    for (const EntryPoint &e : entryPoints()) {
        for (const Fault &f : faults) {
            // Discon rows use the login column too: a bad login other than TX_USER_NONE is refused
            // there like anywhere else.
            const KIV_RETCODE want = e.checks == Checks::Server ? f.server : f.login;
            if (want == sOKAY) continue;
            SCOPED_TRACE(std::string(e.name) + ", " + f.name);
            // Each pair gets its own server and login, because the faults damage them for good.
            RecordingTfs server;
            // A separate variable, so that the fault can set the handle to null while the server
            // object itself lives on.
            KIV_TFS tfs = &server.tfs;
            TX_USER user = server.newLogin();
            f.apply(server, tfs, user);
            In in;
            // Left uninitialised on purpose of the fill below, which covers the whole structure
            // including its padding bytes.
            Outs outs, before;
            // A non-zero pattern, so that an output merely cleared to zero or null before the
            // refusal is noticed as well.
            std::memset(&outs, 0xA5, sizeof outs);
            // Copied as raw bytes, padding included, so that the later byte comparison reports
            // only real writes.
            std::memcpy(&before, &outs, sizeof outs);
            EXPECT_EQ(want, e.call(tfs, user, in, outs));
            // The result code alone is not enough: a slot could have been called and its answer
            // replaced.
            EXPECT_TRUE(server.rec.calls.empty());
            EXPECT_EQ(0, std::memcmp(&outs, &before, sizeof outs)) << "an output was written";
        }
    }
}

TEST(TxDispatch, TheNoLoginHandleDisconnectsNothingElseRefusesIt) {
    // tx_discon takes it as "no login": success, and nothing is read or
    // called (no server exists at all here).
    kivtest::SlotRecorder idle;
    // The recorder is attached by hand because no server is made here, so any slot call that still
    // happened would land in it.
    kivtest::SlotRecorder::current = &idle;
    EXPECT_EQ(sOKAY, tx_discon(TX_USER_NONE, nullptr));
    EXPECT_TRUE(idle.calls.empty());
    // Detached before the servers below are made, so that the shared pointer does not keep
    // referring to this local recorder.
    kivtest::SlotRecorder::current = nullptr;

    // Every other login-handle entry point refuses it as no login record.
    for (const EntryPoint &e : entryPoints()) {
        // tx_discon is covered above, and the server entry points take no login, so only the plain
        // login rows remain.
        if (e.checks != Checks::Login) continue;
        SCOPED_TRACE(e.name);
        // A working server with its slots filled, so the refusal can come only from the login
        // value.
        RecordingTfs server;
        In in;
        Outs outs{};
        // The same answer as for login 0 or a login that has been removed: here the special value
        // has no meaning of its own.
        EXPECT_EQ(eTFS_INVUSERID, e.call(&server.tfs, TX_USER_NONE, in, outs));
        EXPECT_TRUE(server.rec.calls.empty());
    }
}

} // namespace

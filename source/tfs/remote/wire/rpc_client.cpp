/*
 * rpc_client.cpp - the request builders of the remote client
 * (wire/rpc_client.h): request line and parameters, the exchange, and the
 * reply's outputs for a result of 0, each checked against what the server
 * can send before it lands in the caller's records.
 */
#include "tfs/remote/wire/rpc_client.h"

#include <cstring>

#include "psp/kiv_assert.h"
#include "tfs/embed/rpc_wire.h"
#include "psp/tag_new.h"

namespace {

using kiv::tfs::rpcItemHasContent;

// Writes the request line of a "TFS" operation and the caller's login.
[[nodiscard]] KIV_RETCODE begin(TX_CONN conn, const char *line) {
    // Refused here so that none of the builders has to check the connection itself.
    if (conn == nullptr) return eINVNULLARG;
    // A "TFS" request line, ended as the server reads it.
    KIV_ASSERT(std::strncmp(line, "TFS ", 4) == 0 && std::strstr(line, "\r\n") != nullptr);
    // A request is written strictly in order: operation line, login, then the operation's own
    // parameters. Nothing marks the fields by name, so changing the order in a builder changes
    // what the server reads.
    KIV_TRY(tl_putParamFcnID(conn, line));
    // The login sent is the connection's current user, the server's own handle, not the record
    // pointer the client's caller holds.
    return tl_putParamCurrentUser(conn);
}

// The same, continued with a database handle.
[[nodiscard]] KIV_RETCODE beginDb(TX_CONN conn, const char *line, TX_DB db) {
    KIV_TRY(begin(conn, line));
    // The handle must be the server's one from the database record. It follows the login directly
    // in each database request.
    return tl_putParamDb(conn, db);
}

// The digest that follows an encryption type other than 0: its size and,
// for a size other than 0, its bytes.
[[nodiscard]] KIV_RETCODE putDigest(TX_CONN conn, uint32_t encType, uint32_t size, const uint8_t *digest) {
    // The encryption type itself was already written by the caller. For type 0 no size follows it,
    // not even a 0, and whatever size and digest were passed are ignored.
    if (encType == 0) return sOKAY;
    if (size != 0 && digest == nullptr) return eINVNULLARG;
    KIV_TRY(tl_putParamUInt32(conn, size));
    // A size of 32 sends the number 32 and then 32 bytes; a size of 0 sends just the 0, so a null
    // digest is fine there.
    return size == 0 ? sOKAY : tl_putParamBytes(conn, digest, size);
}

// A drawer list of t entries (the count first), and the stamps the reply
// carries for them in order.
[[nodiscard]] KIV_RETCODE putDrawers(TX_CONN conn, uint32_t t, const KIV_DRAWER_TIMESTAMP *stamps) {
    if (t != 0 && stamps == nullptr) return eINVNULLARG;
    KIV_TRY(tl_putParamUInt32(conn, t));
    // Only the drawer ids travel; the timestamp fields are outputs and their old values are not
    // sent.
    for (uint32_t i = 0; i < t; ++i) KIV_TRY(tl_putParamDrawer(conn, stamps[i].drawer));
    return sOKAY;
}

// The reply has no count and no drawer ids, so stamps are matched to entries by position alone.
// The caller must pass the same t and array it gave to putDrawers. When reading fails halfway, the
// entries before that point already hold new values.
[[nodiscard]] KIV_RETCODE getStamps(TX_CONN conn, uint32_t t, KIV_DRAWER_TIMESTAMP *stamps) {
    KIV_ASSERT(t == 0 || stamps != nullptr); // putDrawers refused the request otherwise
    for (uint32_t i = 0; i < t; ++i) KIV_TRY(tl_getParamUInt64(conn, &stamps[i].timestamp));
    return sOKAY;
}

// A request whose reply is the result alone.
[[nodiscard]] KIV_RETCODE resultOnly(TX_CONN conn) { return tl_sendAndReceive(conn); }

// Reads a string of at most max - 1 bytes into a new string on tag; a
// longer one (or NULL) is a reply the server cannot send.
[[nodiscard]] KIV_RETCODE getBoundedString(TX_CONN conn, uint32_t max, PSP_MEMTAG tag, char **out) {
    *out = nullptr;
    // The string is read into a scratch buffer of the largest allowed size and then duplicated at
    // its real length. A five-letter database name thus keeps 6 bytes instead of 256, which
    // matters when a list holds many of them.
    char *buf = kiv::tagNewArray<char>(tag, max, PSP_MEM_PLAIN);
    if (buf == nullptr) return eNOMEMORY;
    KIV_RETCODE rc = tl_getParamStringWithLength(conn, buf, max);
    // A text that does not fit is treated as a damaged reply, not as a shortened name: a cut id or
    // database name would be a different, wrong name.
    if (rc == eTX_TRUNCATED) rc = eDBCORRUPTED;
    if (rc == sOKAY) {
        KIV_ASSERT(strnlen(buf, max) < max); // the reader ends what it read inside the buffer
        *out = kiv::tagStrdup(tag, buf);
        if (*out == nullptr) rc = eNOMEMORY;
    }
    // The scratch buffer goes on success and failure alike; by now *out is either a separate copy
    // or null.
    PSP_FREE_MEM(buf, tag);
    return rc;
}

// Frees n strings of list and the list.
void freeStrings(PSP_MEMTAG tag, const char **list, uint32_t n) {
    // The list is null when a reply failed before the first array was allocated.
    if (list == nullptr) return;
    // n is the number of entries filled so far, which may be less than the array's capacity. Slots
    // past it were never set and must not be touched.
    for (uint32_t i = 0; i < n; ++i)
        if (list[i] != nullptr) PSP_FREE_MEM(const_cast<char *>(list[i]), tag);
    PSP_FREE_MEM(list, tag);
}

// A uint16 count and that many strings of at most max - 1 bytes, as a new
// array of new strings on tag, grown as the strings arrive so that a count
// the server does not back with bytes costs no more than what came.
[[nodiscard]] KIV_RETCODE getStringList(TX_CONN conn, uint32_t max, PSP_MEMTAG tag, uint16_t *count,
                                        const char ***list) {
    uint16_t n = 0;
    KIV_TRY(tl_getParamUInt16(conn, &n));
    const char **out = nullptr;
    // Capacity and filled entries are counted apart, since the array usually has room to spare
    // while strings arrive.
    uint32_t capacity = 0;
    KIV_RETCODE rc = sOKAY;
    uint32_t got = 0;
    for (; rc == sOKAY && got < n; ++got) {
        if (got == capacity) {
            // Starts at 8 and doubles, but a doubling never goes past n. For n = 20 the capacities
            // are 8, 16 and 20. As n is a uint16, doubling cannot overflow the uint32.
            const uint32_t grown = capacity == 0 ? 8 : (capacity * 2 > n ? n : capacity * 2);
            auto **bigger = kiv::tagNewArray<const char *>(tag, grown);
            if (bigger == nullptr) {
                rc = eNOMEMORY;
                // The old array is still in out and its strings are intact, so the cleanup below
                // frees them all.
                break;
            }
            // Skipped on the first round, when out is still null and there is nothing to copy.
            // Only the pointers move; the strings stay where they are.
            if (got != 0) std::memcpy(bigger, out, got * sizeof *out);
            if (out != nullptr) PSP_FREE_MEM(out, tag);
            out = bigger;
            capacity = grown;
        }
        char *s = nullptr;
        rc = getBoundedString(conn, max, tag, &s);
        // Leaving by break skips the increment, so got still equals the number of stored strings
        // and the failed one is not counted.
        if (rc != sOKAY) break;
        out[got] = s;
    }
    if (rc != sOKAY) {
        // Nothing is handed out on failure: the caller's count and list keep the values they had
        // before.
        freeStrings(tag, out, got);
        return rc;
    }
    // A count of 0 is a valid reply and gives sOKAY with a null list.
    KIV_ASSERT(got == n && (n == 0 || out != nullptr));
    for (uint32_t i = 0; i < n; ++i) KIV_ASSERT(out[i] != nullptr && std::strlen(out[i]) < max);
    *count = n;
    *list = out;
    return sOKAY;
}

// The value of a text query into the caller's buffer (read and dropped
// without one), then the size the server wrote.
[[nodiscard]] KIV_RETCODE getText(TX_CONN conn, char *valueString, size_t bytesIn, size_t *bytesOut) {
    if (valueString != nullptr && bytesIn != 0) {
        // The reader takes a 32-bit size, so a larger buffer is used only up to that limit.
        const uint32_t room = bytesIn > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytesIn);
        KIV_TRY(tl_getParamStringWithLength(conn, valueString, room));
        KIV_ASSERT(strnlen(valueString, room) < room); // cut and terminated inside the caller's buffer
    } else {
        // The string must be consumed even when nobody wants it, because the size comes after it
        // in the reply and would otherwise be read from the middle of the text.
        KIV_TRY(tl_getParamStringWithLength(conn, nullptr, 0));
    }
    uint32_t written = 0;
    KIV_TRY(tl_getParamUInt32(conn, &written));
    // This is the server's number, passed on as it came and not recomputed from the text in the
    // buffer.
    if (bytesOut != nullptr) *bytesOut = written;
    return sOKAY;
}

// Clamps instead of casting, since a plain cast would wrap: a buffer of 4294967297 bytes would be
// announced as 1 byte, but is announced as 4294967295.
uint32_t bufferSize(size_t bytesIn) { return bytesIn > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytesIn); }

// "dbGetOption" and "dbGetInfo": a key and the caller's buffer size.
[[nodiscard]] KIV_RETCODE textQuery(TX_CONN conn, const char *line, TX_DB db, const char *key, char *valueString,
                                    size_t bytesIn, size_t *bytesOut) {
    KIV_TRY(beginDb(conn, line, db));
    KIV_TRY(tl_putParamStringWithLength(conn, key));
    // Without a buffer the announced size is 0, whatever bytesIn says, so the request matches what
    // getText will do with the reply.
    KIV_TRY(tl_putParamUInt32(conn, valueString != nullptr ? bufferSize(bytesIn) : 0));
    KIV_TRY(tl_sendAndReceive(conn));
    return getText(conn, valueString, bytesIn, bytesOut);
}

} // namespace

extern "C" {

// ---- logins and the server ----------------------------------------------------

KIV_RETCODE rpc_logout_kiv(TX_CONN conn) {
    KIV_TRY(begin(conn, "TFS logout\r\n"));
    return resultOnly(conn);
}

KIV_RETCODE rpc_verify(TX_CONN conn, uint32_t code) {
    KIV_TRY(begin(conn, "TFS verify\r\n"));
    // The code goes out as its four bytes as they lie in memory, not through the integer writer
    // used for other numbers.
    KIV_TRY(tl_putParamBytes(conn, &code, sizeof code));
    return resultOnly(conn);
}

KIV_RETCODE rpc_getDbUserId(TX_CONN conn, char *id, uint32_t size, uint32_t *actual) {
    // Unlike the other text queries this one insists on a buffer, as the id is the whole point of
    // the call.
    if (id == nullptr || size == 0) return eINVNULLARG;
    KIV_TRY(begin(conn, "TFS getDbUserId\r\n"));
    // The server is told the same size that the reader below uses as its limit, so both sides work
    // with one bound.
    KIV_TRY(tl_putParamUInt32(conn, size));
    KIV_TRY(tl_sendAndReceive(conn));
    KIV_TRY(tl_getParamStringWithLength(conn, id, size));
    KIV_ASSERT(strnlen(id, size) < size);
    uint32_t n = 0;
    // The length follows the id in the reply and is read even if the caller did not ask for it, so
    // that the reply is used up.
    KIV_TRY(tl_getParamUInt32(conn, &n));
    if (actual != nullptr) *actual = n;
    return sOKAY;
}

KIV_RETCODE rpc_tfsGetConnections(TX_CONN conn, PSP_MEMTAG tag, const char ***ids, uint32_t *count) {
    KIV_TRY(begin(conn, "TFS tfsGetConnections\r\n"));
    KIV_TRY(tl_sendAndReceive(conn));
    uint32_t len = 0;
    // The reply is a byte length and then one block of ids, each ended by a zero byte, with an
    // empty id closing the list. The ids "ab" and "cd" make 7 bytes: 3 for each and 1 for the end.
    KIV_TRY(tl_getParamUInt32(conn, &len));
    // The block counts its final terminator, so it is never empty.
    if (len == 0 || len > kiv::tfsr::kMaxIdBlock) return eDBCORRUPTED;
    // One more terminator than the server sends: a block whose last id is
    // not followed by the empty one still ends inside the copy.
    char *block = kiv::tagNewArray<char>(PSP_TAG_THREAD, static_cast<size_t>(len) + 1, PSP_MEM_PLAIN);
    // The block is only a temporary on the thread's tag; the list that is returned lives on the
    // caller's tag.
    if (block == nullptr) return eNOMEMORY;
    KIV_RETCODE rc = tl_getParamBytes(conn, block, len);
    // The last byte has to be zero. Together with the extra one set below, a block of 6 bytes
    // holding just "ab" and "cd" still ends in an empty id at index 6, inside the allocation.
    if (rc == sOKAY && block[len - 1] != '\0') rc = eDBCORRUPTED;
    block[len] = '\0';
    // A block that is used ends in the empty id: the list stops inside it.
    KIV_ASSERT(rc != sOKAY || (block[len - 1] == '\0' && block[len] == '\0'));
    // Walks the block until the empty id, which is why it runs only after the ending has been
    // checked. The block is freed right afterwards, so the list must hold copies and not pointers
    // into it.
    if (rc == sOKAY) rc = createUserList(block, ids, count, tag);
    PSP_FREE_MEM(block, PSP_TAG_THREAD);
    return rc;
}

KIV_RETCODE rpc_tfsKillRemoteConnection(TX_CONN conn, const char *dbUserID) {
    KIV_TRY(begin(conn, "TFS tfsKillRemoteConnection\r\n"));
    KIV_TRY(tl_putParamStringWithLength(conn, dbUserID));
    return resultOnly(conn);
}

KIV_RETCODE rpc_tfsKillAllRemoteConnections(TX_CONN conn) {
    KIV_TRY(begin(conn, "TFS tfsKillAllRemoteConnections\r\n"));
    return resultOnly(conn);
}

KIV_RETCODE rpc_dbNames(TX_CONN conn, PSP_MEMTAG tag, uint16_t *num_dbs, const char ***dbnames) {
    // Checked before anything is sent, because the list allocated from the reply could not be
    // handed over without both outputs.
    if (num_dbs == nullptr || dbnames == nullptr) return eINVNULLARG;
    KIV_TRY(begin(conn, "TFS dbNames\r\n"));
    KIV_TRY(tl_sendAndReceive(conn));
    // Strings and array become the caller's, on the tag passed in. A name of 256 bytes or more
    // makes the whole reply fail, not just that entry.
    return getStringList(conn, kiv::tfsr::kMaxDbName, tag, num_dbs, dbnames);
}

KIV_RETCODE rpc_dbUsers(TX_CONN conn, const char *dbname, PSP_MEMTAG tag, uint16_t *num_users, const char ***users) {
    if (num_users == nullptr || users == nullptr) return eINVNULLARG;
    KIV_TRY(begin(conn, "TFS dbUsers\r\n"));
    KIV_TRY(tl_putParamStringWithLength(conn, dbname));
    KIV_TRY(tl_sendAndReceive(conn));
    // Same reply form as for database names, but with the larger limit for user ids, 513 bytes
    // with the terminator.
    return getStringList(conn, kiv::tfsr::kMaxUserId, tag, num_users, users);
}

// ---- databases ------------------------------------------------------------------

KIV_RETCODE rpc_dbOpen(TX_CONN conn, const char *dbName, KIV_OPEN_MODE mode, const char *optString,
                       KIV_ENC_TYPE encType, uint32_t digestSize, const uint8_t *digest, TX_DB *db) {
    if (db == nullptr) return eINVNULLARG;
    KIV_TRY(begin(conn, "TFS dbOpen\r\n"));
    KIV_TRY(tl_putParamStringWithLength(conn, dbName));
    // Mode and encryption type are written with the signed writer here, whereas closing and saving
    // write the type with the unsigned one. Keep each request as it is, since the server reads the
    // fields in this form.
    KIV_TRY(tl_putParamInt32(conn, static_cast<int32_t>(mode)));
    KIV_TRY(tl_putParamStringWithLength(conn, optString));
    KIV_TRY(tl_putParamInt32(conn, static_cast<int32_t>(encType)));
    KIV_TRY(putDigest(conn, static_cast<uint32_t>(encType), digestSize, digest));
    KIV_TRY(tl_sendAndReceive(conn));
    // Reached only when the server reported success, so on a refused open *db is not written. The
    // value is the server's handle, which the caller stores in its database record.
    return tl_getParamDb(conn, db);
}

KIV_RETCODE rpc_dbClose(TX_CONN conn, TX_DB db, KIV_ENC_TYPE encType, uint32_t digestSize, const uint8_t *digest) {
    KIV_TRY(beginDb(conn, "TFS dbClose\r\n", db));
    KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(encType)));
    // As in opening, the digest follows the type directly and is left out altogether for type 0.
    KIV_TRY(putDigest(conn, static_cast<uint32_t>(encType), digestSize, digest));
    return resultOnly(conn);
}

KIV_RETCODE rpc_dbOperation(TX_CONN conn, TX_DB db, KIV_DB_OPERATION op) {
    // Sends the operation and returns the server's result; dropping the local record after a
    // successful DB_OP_DROP is left to txr_dbOperation.
    KIV_TRY(beginDb(conn, "TFS dbOperation\r\n", db));
    KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(op)));
    return resultOnly(conn);
}

KIV_RETCODE rpc_dbSetOptions(TX_CONN conn, TX_DB db, const char *optString) {
    KIV_TRY(beginDb(conn, "TFS dbSetOptions\r\n", db));
    KIV_TRY(tl_putParamStringWithLength(conn, optString));
    return resultOnly(conn);
}

KIV_RETCODE rpc_dbVacuum(TX_CONN conn, TX_DB db, const char *optString) {
    KIV_TRY(beginDb(conn, "TFS dbVacuum\r\n", db));
    KIV_TRY(tl_putParamStringWithLength(conn, optString));
    return resultOnly(conn);
}

KIV_RETCODE rpc_dbLoadInMemory(TX_CONN conn, TX_DB db, const char *catalogJSON) {
    KIV_TRY(beginDb(conn, "TFS dbLoadInMemory\r\n", db));
    KIV_TRY(tl_putParamStringWithLength(conn, catalogJSON));
    return resultOnly(conn);
}

KIV_RETCODE rpc_dbSaveInMemory(TX_CONN conn, TX_DB db, const char *catalogJSON, KIV_ENC_TYPE encType,
                               uint32_t encDigestSize, const uint8_t *encDigest) {
    KIV_TRY(beginDb(conn, "TFS dbSaveInMemory\r\n", db));
    KIV_TRY(tl_putParamStringWithLength(conn, catalogJSON));
    KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(encType)));
    // The digest comes last, after the catalog text and the type, so its optional bytes do not
    // shift any other field.
    KIV_TRY(putDigest(conn, static_cast<uint32_t>(encType), encDigestSize, encDigest));
    return resultOnly(conn);
}

KIV_RETCODE rpc_dbGetStorageMedia(TX_CONN conn, TX_DB db, KIV_PRIVATE_STORAGE_MEDIA *storageMedia) {
    if (storageMedia == nullptr) return eINVNULLARG;
    KIV_TRY(beginDb(conn, "TFS dbGetStorageMedia\r\n", db));
    KIV_TRY(tl_sendAndReceive(conn));
    // Read into a plain integer first, so the caller's value changes only once the reply has been
    // read in full.
    uint32_t media = 0;
    KIV_TRY(tl_getParamUInt32(conn, &media));
    *storageMedia = static_cast<KIV_PRIVATE_STORAGE_MEDIA>(media);
    return sOKAY;
}

KIV_RETCODE rpc_dbDropDrawer(TX_CONN conn, TX_DB db, KIV_DRAWER drawerId) {
    KIV_TRY(beginDb(conn, "TFS dbDropDrawer\r\n", db));
    KIV_TRY(tl_putParamDrawer(conn, drawerId));
    return resultOnly(conn);
}

KIV_RETCODE rpc_dbDropDrawers(TX_CONN conn, TX_DB db, uint32_t numDrawers, const KIV_DRAWER *drawers) {
    // A null array is accepted with a count of 0, and the request then carries just that 0.
    if (numDrawers != 0 && drawers == nullptr) return eINVNULLARG;
    KIV_TRY(beginDb(conn, "TFS dbDropDrawers\r\n", db));
    KIV_TRY(tl_putParamUInt32(conn, numDrawers));
    for (uint32_t i = 0; i < numDrawers; ++i) KIV_TRY(tl_putParamDrawer(conn, drawers[i]));
    return resultOnly(conn);
}

KIV_RETCODE rpc_dbGetFirstUndeletedItemSlot(TX_CONN conn, TX_DB db, KIV_FIRST_UNDELETED_ITEM_SLOT *item) {
    if (item == nullptr) return eINVNULLARG;
    KIV_TRY(beginDb(conn, "TFS dbGetFirstUndeletedItemSlot\r\n", db));
    // The order is drawer, first slot, last slot, version. These fields are inputs and stay as the
    // caller set them.
    KIV_TRY(tl_putParamDrawer(conn, item->drawerId));
    KIV_TRY(tl_putParamSlot(conn, item->firstSlot));
    KIV_TRY(tl_putParamSlot(conn, item->lastSlot));
    KIV_TRY(tl_putParamTxID(conn, item->version));
    KIV_TRY(tl_sendAndReceive(conn));
    return tl_getParamSlot(conn, &item->foundSlot);
}

KIV_RETCODE rpc_drawerGetTimestamp(TX_CONN conn, TX_DB db, KIV_DRAWER drawer, uint64_t *pTimestamp) {
    KIV_TRY(beginDb(conn, "TFS drawerGetTimestamp\r\n", db));
    KIV_TRY(tl_putParamDrawer(conn, drawer));
    KIV_TRY(tl_sendAndReceive(conn));
    uint64_t stamp = 0;
    KIV_TRY(tl_getParamUInt64(conn, &stamp));
    // The stamp is taken out of the reply in any case; a null pointer only means that it is not
    // stored.
    if (pTimestamp != nullptr) *pTimestamp = stamp;
    return sOKAY;
}

KIV_RETCODE rpc_dbSnapshotStart(TX_CONN conn, TX_DB db, uint32_t numDrawers, KIV_DRAWER_TIMESTAMP *drawers,
                                TXID *txID) {
    KIV_TRY(beginDb(conn, "TFS dbSnapshotStart\r\n", db));
    KIV_TRY(putDrawers(conn, numDrawers, drawers));
    KIV_TRY(tl_sendAndReceive(conn));
    // The transaction id stands before the stamps in the reply, so it has to be read even for a
    // caller that passes no txID.
    TXID id = 0;
    KIV_TRY(tl_getParamTxID(conn, &id));
    KIV_TRY(getStamps(conn, numDrawers, drawers));
    // Stored last, so a caller sees a new transaction id only when every stamp has arrived. The
    // drawer entries may already be partly updated if reading them failed.
    if (txID != nullptr) *txID = id;
    return sOKAY;
}

KIV_RETCODE rpc_dbSnapshotEnd(TX_CONN conn, TX_DB db, TXID txid) {
    KIV_TRY(beginDb(conn, "TFS dbSnapshotEnd\r\n", db));
    KIV_TRY(tl_putParamTxID(conn, txid));
    return resultOnly(conn);
}

KIV_RETCODE rpc_dbLockTables(TX_CONN conn, TX_DB db, uint32_t numTables, const KIV_LOCK_REQ *locks,
                             uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps) {
    if (numTables != 0 && locks == nullptr) return eINVNULLARG;
    KIV_TRY(beginDb(conn, "TFS dbLockTables\r\n", db));
    KIV_TRY(tl_putParamUInt32(conn, numTables));
    // Each lock is a pair of table id and lock type, and the pairs follow their count. The drawer
    // list comes after them with a count of its own, so the two lengths are independent.
    for (uint32_t i = 0; i < numTables; ++i) {
        KIV_TRY(tl_putParamUInt32(conn, locks[i].tableId));
        KIV_TRY(tl_putParamInt32(conn, static_cast<int32_t>(locks[i].type)));
    }
    KIV_TRY(putDrawers(conn, numTimestamps, timestamps));
    KIV_TRY(tl_sendAndReceive(conn));
    // The stamps are read only after the server granted the request; on a refusal the entries keep
    // their old values.
    return getStamps(conn, numTimestamps, timestamps);
}

KIV_RETCODE rpc_dbFreeTables(TX_CONN conn, TX_DB db, uint32_t numTables, const KIV_TABLE_ID *tables,
                             uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps) {
    if (numTables != 0 && tables == nullptr) return eINVNULLARG;
    KIV_TRY(beginDb(conn, "TFS dbFreeTables\r\n", db));
    KIV_TRY(tl_putParamUInt32(conn, numTables));
    // Freeing names tables by id alone, without the lock type that dbLockTables sends with each.
    for (uint32_t i = 0; i < numTables; ++i) KIV_TRY(tl_putParamUInt32(conn, tables[i]));
    KIV_TRY(putDrawers(conn, numTimestamps, timestamps));
    KIV_TRY(tl_sendAndReceive(conn));
    return getStamps(conn, numTimestamps, timestamps);
}

// ---- items ----------------------------------------------------------------------

KIV_RETCODE rpc_dbReadItems(TX_CONN conn, TX_DB db, KIV_ITEMS *items) {
    if (items == nullptr) return eINVNULLARG;
    // The count drives both the request loop and the reply loop over the items array, so it is
    // held between 1 and KIV_ITEMS_MAX before anything is sent.
    if (items->count == 0 || items->count > KIV_ITEMS_MAX) return eINVARG;
    KIV_TRY(beginDb(conn, "TFS dbReadItems\r\n", db));
    KIV_TRY(tl_putParamDrawer(conn, items->drawerId));
    KIV_TRY(tl_putParamUInt32(conn, items->count));
    // Each item is asked for with its own version, while the drawer is sent once for all of them.
    for (uint32_t i = 0; i < items->count; ++i) {
        KIV_TRY(tl_putParamSlot(conn, items->items[i].slot));
        KIV_TRY(tl_putParamTxID(conn, items->items[i].version));
    }
    KIV_TRY(tl_sendAndReceive(conn));
    // The reply lists the items in the order they were asked for and does not repeat the slots, so
    // entry i always answers request i.
    for (uint32_t i = 0; i < items->count; ++i) {
        KIV_ITEM &item = items->items[i];
        uint32_t state = 0;
        KIV_TRY(tl_getParamUInt32(conn, &state));
        // Checked as a plain number before the cast, so the enum never holds a value outside its
        // range and the content test below can rely on it.
        if (state > KIV_ITEM_EVICT_INSERT) return eDBCORRUPTED; // no item has it
        item.state = static_cast<KIV_ITEM_STATE>(state);
        item.drawerId = items->drawerId;
        // Only some states are followed by content. Reading it for another state, or skipping it
        // where it was sent, would make the next item's state come from the wrong bytes. Without
        // content the item's buffer is left as it was.
        if (rpcItemHasContent(item.state)) KIV_TRY(kiv::tfs::recv_itemContent(conn, item.buffer));
    }
    return sOKAY;
}

KIV_RETCODE rpc_dbReadFirstItem(TX_CONN conn, TX_DB db, KIV_FIRST_ITEM *firstItem) {
    if (firstItem == nullptr) return eINVNULLARG;
    if (firstItem->count == 0 || firstItem->count > KIV_ITEMS_MAX) return eINVARG;
    KIV_TRY(beginDb(conn, "TFS dbReadFirstItem\r\n", db));
    KIV_TRY(tl_putParamDrawer(conn, firstItem->drawerId));
    KIV_TRY(tl_putParamUInt32(conn, firstItem->count));
    // The slots are candidates and the reply settles on one of them. A single version after the
    // list applies to them all, unlike dbReadItems.
    for (uint32_t i = 0; i < firstItem->count; ++i) KIV_TRY(tl_putParamSlot(conn, firstItem->slots[i]));
    KIV_TRY(tl_putParamTxID(conn, firstItem->version));
    KIV_TRY(tl_sendAndReceive(conn));
    uint32_t which = 0;
    KIV_TRY(tl_getParamUInt32(conn, &which));
    // The reply gives a position in the slots array, not a slot number. With three slots 40, 41
    // and 42, an answer of 1 means slot 41, and 3 or more is refused.
    if (which >= firstItem->count) return eDBCORRUPTED; // not one of the slots asked for
    firstItem->which = which;
    KIV_ASSERT(firstItem->which < KIV_ITEMS_MAX);
    // Content follows without a state in front, since a successful reply stands for an item that
    // was found. If reading it fails, which has already been set.
    return kiv::tfs::recv_itemContent(conn, firstItem->buffer);
}

KIV_RETCODE rpc_dbWriteItems(TX_CONN conn, TX_DB db, uint32_t num_drawers, const KIV_DRAWER_UPDATES *drawerUpdates,
                             const KIV_ITEM *itemsInserted, const KIV_ITEM *itemsUpdated,
                             const KIV_ITEM *itemsDeleted) {
    if (num_drawers != 0 && drawerUpdates == nullptr) return eINVNULLARG;
    // The totals are kept in 64 bits so that adding up the counts of many drawers does not wrap
    // and make the null checks or the sending loops come out short.
    uint64_t inserts = 0, updates = 0, deletes = 0;
    for (uint32_t d = 0; d < num_drawers; ++d) {
        inserts += drawerUpdates[d].num_inserts;
        updates += drawerUpdates[d].num_updates;
        deletes += drawerUpdates[d].num_deletes;
    }
    // An array may be null as long as no drawer counts items for it. All of this is checked before
    // the first byte of the request is written.
    if ((inserts != 0 && itemsInserted == nullptr) || (updates != 0 && itemsUpdated == nullptr) ||
        (deletes != 0 && itemsDeleted == nullptr))
        return eINVNULLARG;
    KIV_TRY(beginDb(conn, "TFS dbWriteItems\r\n", db));
    KIV_TRY(tl_putParamUInt32(conn, num_drawers));
    // The headers of all drawers go first and the items after them, so the receiver knows every
    // count before the first item arrives.
    for (uint32_t d = 0; d < num_drawers; ++d) {
        KIV_TRY(tl_putParamDrawer(conn, drawerUpdates[d].drawerId));
        KIV_TRY(tl_putParamUInt32(conn, drawerUpdates[d].num_inserts));
        KIV_TRY(tl_putParamUInt32(conn, drawerUpdates[d].num_updates));
        KIV_TRY(tl_putParamUInt32(conn, drawerUpdates[d].num_deletes));
    }
    // Items are sent as flat runs, inserts, then updates, then deletes, in the order of the
    // headers. If the first drawer has 2 inserts and the second 1, entries 0 and 1 belong to the
    // first and entry 2 to the second.
    for (uint64_t i = 0; i < inserts; ++i) KIV_TRY(kiv::tfs::send_item(conn, &itemsInserted[i]));
    for (uint64_t i = 0; i < updates; ++i) KIV_TRY(kiv::tfs::send_item(conn, &itemsUpdated[i]));
    for (uint64_t i = 0; i < deletes; ++i) KIV_TRY(kiv::tfs::send_item(conn, &itemsDeleted[i]));
    return resultOnly(conn);
}

// ---- text queries ---------------------------------------------------------------

KIV_RETCODE rpc_dbGetOption(TX_CONN conn, TX_DB db, const char *optString, char *valueString, size_t bytesIn,
                            size_t *bytesOut) {
    // Differs from dbGetInfo in the request line alone; textQuery does the work for both.
    return textQuery(conn, "TFS dbGetOption\r\n", db, optString, valueString, bytesIn, bytesOut);
}

KIV_RETCODE rpc_dbGetInfo(TX_CONN conn, TX_DB db, const char *infoString, char *valueString, size_t bytesIn,
                          size_t *bytesOut) {
    return textQuery(conn, "TFS dbGetInfo\r\n", db, infoString, valueString, bytesIn, bytesOut);
}

KIV_RETCODE rpc_dbGetOptions(TX_CONN conn, TX_DB db, const char *optString, char *valueString, size_t bytesIn,
                             size_t *bytesOut) {
    // A buffer counts only with a size other than 0. Otherwise the request carries an empty text
    // and size 0, and the reply's text is read and dropped.
    const bool buffer = valueString != nullptr && bytesIn != 0;
    // Here bytesOut is an input too: the size gathered by earlier steps is sent along and later
    // replaced by the server's figure.
    const size_t current = bytesOut != nullptr ? *bytesOut : 0;
    // The text gathered so far must end inside the caller's buffer; checked
    // before anything is written, so no request is left half made.
    if (buffer && strnlen(valueString, bytesIn) == bytesIn) return eINVARG;
    KIV_TRY(beginDb(conn, "TFS dbGetOptions\r\n", db));
    KIV_TRY(tl_putParamStringWithLength(conn, optString));
    // The text already in the buffer travels to the server, and the text in the reply is written
    // over it from the start of the buffer. The caller therefore must not append the result to
    // what it had.
    KIV_TRY(tl_putParamStringWithLength(conn, buffer ? valueString : ""));
    KIV_TRY(tl_putParamUInt32(conn, buffer ? bufferSize(bytesIn) : 0));
    // Clamped like the buffer size, so an oversized value is sent as the largest uint32 and not as
    // its low 32 bits.
    KIV_TRY(tl_putParamUInt32(conn, current > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(current)));
    KIV_TRY(tl_sendAndReceive(conn));
    return getText(conn, valueString, bytesIn, bytesOut);
}

} // extern "C"

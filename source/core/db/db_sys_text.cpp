// db_sys_text.cpp - the rows of the system-files table: finding them by name
// through the name key, reading a row's text (inline or in its large-object
// column), storing and removing the SQL engine's named texts, and telling
// whether a database holds trigger rows.
//
// A row is read in place through the row floor and its column bytes are
// trusted no further than the table's layout: a text field without a
// terminator, a length that disagrees with the text, or a large object whose
// size cannot be held in memory are eDBCORRUPTED, never a read past a field.
// Rows are written whole through the row engine (create_row, update_row),
// which stores the large-object column from its row-value entry inside its
// own nested mark, so a failure leaves no half-written row.
#include <algorithm>
#include <cstring>

#include "core/blob/blob_io.h"
#include "core/cursor/cursor.h"
#include "core/cursor/cursor_adjust.h"
#include "core/cursor/cursor_key.h"
#include "core/db/db_catalog.h"
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "psp/psp.h"
#include "core/row/row_engine.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

using kiv::CursorGuard;

constexpr KIV_TABLE_ID kSysTables[1] = {KIV_SYSFILES_TABLE_ID};
// Columns of the table, by index.
constexpr KIV_COL_INDEX kDataCol = 1;
constexpr KIV_COL_INDEX kDataLenCol = 2;
constexpr KIV_COL_INDEX kVersionCol = 3;

SCH_TBL_INFO_C sysTable() { return sch_get_sysfiles_table(); }
SCH_COL_INFO_C sysCol(KIV_COL_INDEX ndx) { return sch_get_col_by_index(sysTable(), ndx); }

bool snapshotCovers(KIV_DB_C db) { return db->rot != KIV_FALSE || dbSnapshotActive(db) != KIV_FALSE; }

// The read of one uint64 column of a held row.
KIV_RETCODE readU64(KIV_ROW *row, KIV_COL_INDEX ndx, uint64_t *out) {
    KIV_VALUE v{};
    KIV_TRY(row_get_column(row, sysCol(ndx), &v));
    if (v.status != vsOKAY) return eDBCORRUPTED; // not-null columns
    *out = v.vt.u64v;
    return sOKAY;
}

// What the stored row says of its text.
struct RowFacts {
    uint64_t version = 0;
    bool inlineText = false; // data holds the text (inlineLen bytes)
    bool blobText = false;   // the large-object column is not NULL
    size_t inlineLen = 0;
};

// Reads the row's facts, and with copy its inline text into *text (tag).
KIV_RETCODE readRowFacts(KIV_DB db, DB_INSTANCE *dbi, KIV_SLOT slot, RowFacts *facts, char **text, PSP_MEMTAG tag) {
    KIV_ERR hErr = db->head.hErr;
    KIV_ROW *row = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(sysTable(), slot, PGHOLD_R, &row, h.out(), &st, hErr, dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || row == nullptr) {
        return KIV_RAISE(hErr, eDELETED, "cursorReadSysText");
    }
    uint64_t dataLen = 0;
    KIV_VALUE data{};
    KIV_VALUE blob{};
    KIV_RETCODE rc = readU64(row, kVersionCol, &facts->version);
    if (rc == sOKAY) rc = readU64(row, kDataLenCol, &dataLen);
    if (rc == sOKAY) rc = row_get_column(row, sysCol(kDataCol), &data);
    if (rc == sOKAY) rc = row_get_column(row, sch_get_sysfiles_blob_col(), &blob);
    if (rc == sOKAY) {
        facts->blobText = blob.status != vsNULL;
        facts->inlineText = data.status == vsOKAY;
        if (facts->inlineText) {
            // The field's bytes are the row's: the terminator must be
            // inside them and the stored length must be the text's.
            const size_t field = sch_col_byte_len(sysCol(kDataCol));
            const size_t len = data.vt.cv != nullptr ? strnlen(data.vt.cv, field) : field;
            if (len >= field || len != dataLen) rc = eDBCORRUPTED;
            facts->inlineLen = len;
            if (rc == sOKAY && text != nullptr) {
                *text = kiv::tagNewArray<char>(tag, len + 1);
                if (*text == nullptr)
                    rc = eNOMEMORY;
                else
                    std::memcpy(*text, data.vt.cv, len);
            }
        } else if (!facts->blobText) {
            rc = eDBCORRUPTED; // a row without its text
        }
    }
    return rc == sOKAY ? sOKAY : KIV_RAISE(hErr, rc, "cursorReadSysText");
}

// The large-object column of the cursor's row, whole, in a zero-filled
// buffer one byte longer than its size (tag).
KIV_RETCODE readBlobText(KIV_CURSOR cursor, DB_INSTANCE *dbi, KIV_SLOT slot, char **text, size_t *len, PSP_MEMTAG tag) {
    KIV_DB db = cursor->db;
    KIV_ERR hErr = db->head.hErr;
    BLOB_INFO *bi = nullptr;
    KIV_RETCODE rc = blobGetInfo(db->btBlobInfo, cursor, sch_get_sysfiles_blob_col(), dbi, db->head.mtag, &bi);
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, "cursorReadSysText");
    KIV_TRY(validateBlobInfo(bi, slot, hErr, dbi));
    // A size no buffer can hold comes from a damaged row.
    if (bi->size >= SIZE_MAX / 2) return KIV_RAISE(hErr, eDBCORRUPTED, "cursorReadSysText");
    const auto size = static_cast<size_t>(bi->size);
    KIV_TRY(blobseek(0, B_START, bi, hErr));
    char *buf = kiv::tagNewArray<char>(tag, size + 1);
    if (buf == nullptr) return KIV_RAISE(hErr, eNOMEMORY, "cursorReadSysText");
    size_t got = 0;
    while (got < size) {
        size_t bytes = 0;
        size_t units = 0;
        rc = blobread(buf + got, size - got, &bytes, &units, bi, hErr);
        if (rc == sOKAY && bytes == 0) rc = KIV_RAISE(hErr, eDBCORRUPTED, "cursorReadSysText");
        if (rc != sOKAY) break;
        got += bytes;
    }
    if (rc == sNOTFOUND) rc = KIV_RAISE(hErr, eDBCORRUPTED, "cursorReadSysText"); // shorter than its size
    if (rc != sOKAY) {
        PSP_FREE_MEM(buf, tag);
        return rc;
    }
    KIV_ASSERT(got == size && buf[size] == '\0');
    *text = buf;
    *len = size;
    return sOKAY;
}

// The row id the cursor stands on, checked against the handle.
KIV_RETCODE cursorRow(KIV_CURSOR cursor, DB_INSTANCE **dbi, KIV_SLOT *slot) {
    KIV_DB db = cursor->db;
    if ((cursor->status & CURSOR_FLAG_READABLE) == 0 || cursor->curr_row == 0)
        return KIV_RAISE(db->head.hErr, eNOCURRENTROW, "cursorReadSysText");
    if (cursor->ti == nullptr || sch_tbl_index(cursor->ti) != SCH_SYSFILES_TABLE_INDEX)
        return KIV_RAISE(db->head.hErr, eINVTABID, "cursorReadSysText");
    uint8_t uno = 0;
    const uint64_t s = kiv_rowidDecode(cursor->curr_row, &uno);
    if (uno >= db->no_of_unions || s == 0) return KIV_RAISE(db->head.hErr, eINVROWIDVAL, "cursorReadSysText");
    *dbi = &db->db_inst[uno];
    *slot = s;
    return sOKAY;
}

// The search struct of a name: the name key's 1024-byte field.
struct NameKey {
    char buf[SYS_FILES_NAME_LEN];
    KIV_SEARCH_KEY key;
};

KIV_RETCODE makeNameKey(const char *name, uint16_t prefixLen, NameKey *k) {
    if (name == nullptr) return eINVNULLARG;
    const size_t n = strnlen(name, SYS_FILES_NAME_LEN);
    if (n >= SYS_FILES_NAME_LEN || prefixLen > n) return eBADDATALEN;
    std::memset(k->buf, 0, sizeof k->buf);
    std::memcpy(k->buf, name, n);
    k->key = KIV_SEARCH_KEY{k->buf, sizeof k->buf, 0, prefixLen};
    return sOKAY;
}

// Runs fn inside an update transaction of its own that write-locks the
// system-files table: committed (ended) on success, rolled back on failure.
template <class Fn>
KIV_RETCODE inSysUpdate(KIV_DB db, Fn fn) {
    KIV_TRANS t = nullptr;
    KIV_TRY(kiv::catalog::startSysUpdate(db, &t));
    return kiv::catalog::endSysUpdate(t, fn());
}

// Runs fn inside a read of the system-files table (unless a snapshot
// covers the handle).
template <class Fn>
KIV_RETCODE inSysRead(KIV_DB db, Fn fn) {
    KIV_TRANS t = nullptr;
    KIV_TRY(kiv::catalog::startSysRead(db, &t));
    return kiv::catalog::endSysRead(t, fn());
}

} // namespace

namespace kiv::catalog {

KIV_RETCODE startSysRead(KIV_DB db, KIV_TRANS *t) {
    KIV_ASSERT(db != nullptr && t != nullptr);
    *t = nullptr;
    if (snapshotCovers(db)) return sOKAY;
    KIV_RETCODE rc = sOKAY;
    for (unsigned tries = 0;; ++tries) {
        rc = dbStartRead(db, kSysTables, 1, KIV_TRUE, t);
        if (rc != eUNAVAIL || tries == kCatalogReadRetries) break;
    }
    if (rc == sSCHEMACHANGE) rc = sOKAY; // the start kept its mark and locks
    if (rc != sOKAY) *t = nullptr;
    return rc;
}

KIV_RETCODE startSysUpdate(KIV_DB db, KIV_TRANS *t) {
    KIV_ASSERT(db != nullptr && t != nullptr);
    *t = nullptr;
    return dbStartUpdate(db, kSysTables, 1, KIV_LOCK_NONE, 0, t);
}

KIV_RETCODE endSysUpdate(KIV_TRANS t, KIV_RETCODE rc) {
    KIV_ASSERT(t != nullptr);
    if (rc == sOKAY) return transEnd(t);
    (void)transEndRollback(t); // the operation's failure is the answer
    return rc;
}

KIV_RETCODE endSysRead(KIV_TRANS t, KIV_RETCODE rc) {
    if (t == nullptr) return rc;
    const KIV_RETCODE ended = transEnd(t);
    return rc == sOKAY ? ended : rc;
}

KIV_RETCODE openNameCursor(KIV_DB db, const char *name, uint16_t prefixLen, KIV_CURSOR *out) {
    KIV_ASSERT(db != nullptr && out != nullptr);
    *out = nullptr;
    NameKey k{};
    if (const KIV_RETCODE rc = makeNameKey(name, prefixLen, &k); rc != sOKAY)
        return KIV_RAISE(db->head.hErr, rc, nullptr);
    // A name key whose drawer was never set up holds no rows (its index
    // has no root to walk): none of a new database's texts exist yet.
    bool any = false;
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u) {
        kiv::ItemGuard h;
        const KIV_RETCODE rc =
            dio_get_iz(SCH_SYSFILES_KEY_DRAWER, PGHOLD_R, nullptr, h.out(), db->head.hErr, &db->db_inst[u]);
        if (rc == sNOTFOUND) continue;
        KIV_TRY(rc);
        any = true;
    }
    if (!any) return sNOTFOUND;
    KIV_CURSOR c = nullptr;
    KIV_TRY(dbGetRowsByKeyInSearchKeyRange(db, KIV_SYSFILES_KEY_ID, &k.key, &k.key, &c));
    KIV_RETCODE rc = cursorMoveToFirst(c);
    if (rc == sENDOFCURSOR || rc == sNOTFOUND) rc = sNOTFOUND;
    if (rc != sOKAY && rc != sNOTFOUND) {
        (void)cursorFree(c); // always sOKAY
        return rc;
    }
    *out = c;
    return rc;
}

KIV_RETCODE seekMember(KIV_CURSOR cursor, KIV_UNO uno) {
    KIV_ASSERT(cursor != nullptr);
    for (;;) {
        uint8_t at = 0;
        (void)kiv_rowidDecode(cursor->curr_row, &at);
        if (at == uno) return sOKAY;
        const KIV_RETCODE rc = cursorMoveToNext(cursor);
        if (rc == sENDOFCURSOR || rc == sNOTFOUND) return sNOTFOUND;
        KIV_TRY(rc);
    }
}

KIV_RETCODE readSysRow(KIV_CURSOR cursor, uint64_t *version, char **data, size_t *dataLen, PSP_MEMTAG tag) {
    KIV_ASSERT(cursor != nullptr && cursor->db != nullptr);
    if (data != nullptr) *data = nullptr;
    DB_INSTANCE *dbi = nullptr;
    KIV_SLOT slot = 0;
    KIV_TRY(cursorRow(cursor, &dbi, &slot));
    KIV_TRY(dbValidateTableRead(cursor->db, sysTable(), cursor->db->head.hErr));
    RowFacts facts;
    char *text = nullptr;
    KIV_TRY(readRowFacts(cursor->db, dbi, slot, &facts, data != nullptr ? &text : nullptr, tag));
    size_t len = facts.inlineLen;
    if (!facts.inlineText && data != nullptr) KIV_TRY(readBlobText(cursor, dbi, slot, &text, &len, tag));
    if (version != nullptr) *version = facts.version;
    if (data != nullptr) *data = text;
    if (dataLen != nullptr) *dataLen = len;
    return sOKAY;
}

void fillSysRow(_SYS_FILES *row, const char *name, const char *text, size_t len, uint64_t version) {
    std::memset(row, 0, sizeof *row);
    std::strncpy(row->name, name, sizeof row->name - 1);
    row->version = version;
    // Bytes, not characters: a text of multi-byte characters must fit the
    // field's bytes with its terminator.
    if (len < SYS_FILES_DATA_LEN) {
        std::memcpy(row->data, text, len);
        row->data_len = len;
        row->_data_has_value = 1;
    } else {
        row->_blob_data_has_value = 1;
    }
}

KIV_RETCODE writeSysRow(DB_INSTANCE *dbi, const _SYS_FILES *row, const char *data, size_t dataLen, KIV_SLOT slot,
                        KIV_SLOT *newSlot) {
    KIV_ASSERT(dbi != nullptr && row != nullptr);
    KIV_DB db = dbi->head.db;
    KIV_ERR hErr = db->head.hErr;
    SCH_TBL_INFO_C ti = sysTable();
    SCH_COL_INFO_C blobCol = sch_get_sysfiles_blob_col();
    KIV_TRY(dbValidateTableWrite(db, ti, hErr));
    const bool toBlob = row->_data_has_value == 0 && row->_blob_data_has_value == 1;
    if (toBlob && data == nullptr && dataLen != 0) return KIV_RAISE(hErr, eINVNULLARG, "dbInsertSysText");
    KIV_ROW_VALUE rv = nullptr;
    KIV_RETCODE rc = rv_create(&rv, ti, db->head.mtag);
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, "dbInsertSysText");
    rc = rv_assign_user_struct(rv, row, 1);
    KIV_COL_VALUE *lob = rc == sOKAY ? rv_find_col(rv, blobCol) : nullptr;
    if (rc == sOKAY && lob == nullptr) rc = eSYS_ERROR;
    if (rc == sOKAY) {
        // The large-object entry carries the caller's text (not copied): a
        // NULL entry deletes a former blob of the row.
        sch_col_free_fcn(blobCol, &lob->value, rv->tag);
        lob->value = KIV_VALUE{};
        lob->value.type = sch_col_data_type(blobCol);
        lob->value.status = toBlob ? vsOKAY : vsNULL;
        if (toBlob) {
            lob->value.vt.pv = data != nullptr ? data : "";
            lob->value.len = dataLen;
        }
    }
    if (rc != sOKAY) {
        rc = KIV_RAISE(hErr, rc, "dbInsertSysText");
    } else if (slot == 0) {
        KIV_SLOT made = 0;
        rc = create_row(ti, rv, 0, &made, KIV_FALSE, db->btKeyInfo, db->btJoinInfo, db->btBlobInfo, hErr, dbi);
        if (rc == sOKAY && newSlot != nullptr) *newSlot = made;
    } else {
        rc = update_row(nullptr, ti, slot, rv, nullptr, db->btKeyInfo, db->btJoinInfo, db->btBlobInfo, nullptr, hErr,
                        dbi);
    }
    // The entry does not own the caller's text.
    if (lob != nullptr) lob->value = KIV_VALUE{};
    rv_destroy(rv);
    return rc;
}

} // namespace kiv::catalog

using namespace kiv::catalog;

KIV_RETCODE cursorReadSysText(KIV_CURSOR cursor, uint64_t *version, char **data, PSP_MEMTAG tag) {
    if (cursor == nullptr || cursor->db == nullptr) return eINVNULLARG;
    if (data == nullptr) return KIV_RAISE(cursor->db->head.hErr, eINVNULLARG, "cursorReadSysText");
    return readSysRow(cursor, version, data, nullptr, tag);
}

KIV_RETCODE checkDuplicateSysText(KIV_DB db, const char *name) {
    KIV_ASSERT(db != nullptr);
    return inSysRead(db, [&] {
        CursorGuard g;
        const KIV_RETCODE rc = openNameCursor(db, name, 0, g.out());
        if (rc == sOKAY) return KIV_RAISE(db->head.hErr, eDUPLICATE, nullptr);
        return rc == sNOTFOUND ? sOKAY : rc;
    });
}

KIV_RETCODE dbInsertSysText(KIV_DB db, const _SYS_FILES *row, const char *data, size_t dataLen,
                            KIV_BOOL_T checkDuplicate) {
    KIV_ASSERT(db != nullptr);
    if (row == nullptr) return KIV_RAISE(db->head.hErr, eINVNULLARG, "dbInsertSysText");
    if (db->open == KIV_FALSE || db->no_of_unions == 0) return KIV_RAISE(db->head.hErr, eDBNOTOPEN, "dbInsertSysText");
    if (checkDuplicate != KIV_FALSE) KIV_TRY(checkDuplicateSysText(db, row->name));
    return inSysUpdate(db, [&] { return writeSysRow(&db->db_inst[0], row, data, dataLen, 0, nullptr); });
}

KIV_RETCODE dbReadSysText(KIV_DB db, const KIV_SEARCH_KEY *key, uint64_t *version, char **data, PSP_MEMTAG tag) {
    KIV_ASSERT(db != nullptr);
    if (data == nullptr || key == nullptr) return KIV_RAISE(db->head.hErr, eINVNULLARG, "dbReadSysText");
    *data = nullptr;
    return inSysRead(db, [&] {
        CursorGuard g;
        KIV_RETCODE rc = dbGetRowsByKeyAtKey(db, KIV_SYSFILES_KEY_ID, key, g.out());
        if (rc == sOKAY) rc = cursorReadSysText(g.get(), version, data, tag);
        return rc;
    });
}

KIV_RETCODE dbRemoveSysText(KIV_DB db, const KIV_SEARCH_KEY *key) {
    KIV_ASSERT(db != nullptr);
    if (key == nullptr) return KIV_RAISE(db->head.hErr, eINVNULLARG, "dbRemoveSysText");
    return inSysUpdate(db, [&] {
        CursorGuard g;
        KIV_TRY(dbGetRowsByKeyAtKey(db, KIV_SYSFILES_KEY_ID, key, g.out()));
        DB_INSTANCE *dbi = nullptr;
        KIV_SLOT slot = 0;
        KIV_TRY(cursorRow(g.get(), &dbi, &slot));
        KIV_TRY(dbValidateTableWrite(db, sysTable(), db->head.hErr));
        const KIV_ROWID_T rowId = g.get()->curr_row;
        KIV_TRY(delete_row(g.get(), sysTable(), slot, db->btKeyInfo, db->btJoinInfo, db->btBlobInfo, KIV_FALSE,
                           db->head.hErr, dbi));
        // Other cursors standing on the row hear of it.
        return adjustCursorsForDelete(db, sysTable(), rowId, g.get());
    });
}

KIV_RETCODE dbiCheckForTriggers(DB_INSTANCE *dbi, KIV_BOOL_T *has) {
    KIV_ASSERT(dbi != nullptr && has != nullptr);
    KIV_DB db = dbi->head.db;
    // A lock the handle holds on the table covers the search, and so does
    // a snapshot (every snapshot takes the system-files table in).
    KIV_TABLE_LOCK_INFO rec = nullptr;
    const bool locked = dbGetTableLockInfo(db, KIV_SYSFILES_TABLE_ID, &rec) == sOKAY &&
                        (static_cast<uint32_t>(rec->lockStatus) & KIV_LOCK_BIT_HELD) != 0;
    KIV_TRANS t = nullptr;
    if (!locked) KIV_TRY(startSysRead(db, &t));
    CursorGuard g;
    KIV_RETCODE rc = openNameCursor(db, SYS_FILES_TRIGGER_PREFIX, 2, g.out());
    // The cursor walks every member; only this member's rows count.
    if (rc == sOKAY) rc = seekMember(g.get(), dbi->uno);
    if (rc == sOKAY || rc == sNOTFOUND) {
        *has = rc == sOKAY ? KIV_TRUE : KIV_FALSE;
        rc = sOKAY;
    }
    return endSysRead(t, rc);
}

KIV_RETCODE dbCheckForTriggers(KIV_DB db, KIV_BOOL_T *has) {
    KIV_ASSERT(db != nullptr && has != nullptr);
    *has = KIV_FALSE;
    KIV_TRANS t = nullptr;
    KIV_RETCODE started = sOKAY;
    if (!snapshotCovers(db)) {
        started = dbStartRead(db, kSysTables, 1, KIV_TRUE, &t);
        if (started != sOKAY && started != sSCHEMACHANGE) return started; // a schema change keeps the mark
    }
    KIV_RETCODE rc = sOKAY;
    for (KIV_UNO u = 0; u < db->no_of_unions && rc == sOKAY && *has == KIV_FALSE; ++u)
        rc = dbiCheckForTriggers(&db->db_inst[u], has);
    rc = endSysRead(t, rc);
    // Another handle changed the catalog after it was read: the start took
    // the news in with its stamps, and nothing reloads here. Forgotten, the
    // handle would go on with the older model.
    if (started == sSCHEMACHANGE) dbForgetCatalogStamps(db);
    return rc;
}

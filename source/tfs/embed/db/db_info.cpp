/*
 * db_info.cpp - the information query of a database on the embedded file
 * server: the state of its pack files and of its ID index as JSON text.
 *
 * The query names what it wants as key=value pairs: "pack=all" lists every
 * pack file of an on-disk database, "idindex=true" gives the ID index's
 * counters; "pack_id" (one pack file) is not offered.
 *
 * Lock order (LockRank, threads/psp_lock.h): the record's sem, then the database
 * object's mutex while the pack files and the index are read.
 */
#include <strings.h>

#include <cstring>

#include "tfs/embed/dbo/dbo.h"
#include "psp/psp_lock.h"
#include "tfs/embed/lock/live_db.h"
#include "base/containers/strbuilder.h"
#include "tfs/embed/db/tfs_db.h"
#include "tfs/embed/txt_ops.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;

// The information vocabulary, sorted by name.
constexpr KIV_CONFIG_OPT_KEY db_info_opts[] = {
    {"idindex", KIV_OPT_DB_INFO_IDINDEX},
    {"pack", KIV_OPT_DB_INFO_PACK},
    {"pack_id", KIV_OPT_DB_INFO_PACK_ID},
};
constexpr uint32_t kInfoOptCount = sizeof db_info_opts / sizeof db_info_opts[0];

// What the query asks for.
struct InfoRequest {
    bool pack = false;
    bool idindex = false;
    // Borrowed from txt_dbGetInfo, which destroys it right after the iteration; only readKey may
    // use it, and buildInfo reads just the two flags.
    B_KEYVALUE kv = nullptr;
};

// Callback for the iteration in txt_dbGetInfo. It only sets flags, so the order of the keys in the
// query has no effect on the order of the output, which buildInfo fixes.
KIV_RETCODE readKey(void *ctx, const char *key) {
    auto *r = static_cast<InfoRequest *>(ctx);
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    KIV_TRY(b_optionGetKey(key, db_info_opts, kInfoOptCount, &row));
    switch (row->value) {
        case KIV_OPT_DB_INFO_PACK: {
            // Room enough for "all", the one value accepted. A value that can't be fetched is
            // answered with the same eINVKEYVALUE as a wrong one.
            char value[8];
            const KIV_RETCODE rc = b_keyvalueGetValue(r->kv, key, value, sizeof value);
            if (rc != sOKAY || strcasecmp(value, "all") != 0) return eINVKEYVALUE;
            r->pack = true;
            return sOKAY;
        }
        case KIV_OPT_DB_INFO_IDINDEX: {
            KIV_BOOL_T on = KIV_FALSE;
            KIV_TRY(b_keyvalueGetValueBoolean(r->kv, key, &on));
            // "idindex=false" is a valid query that leaves the section out.
            r->idindex = on != KIV_FALSE;
            return sOKAY;
        }
        default:
            return eNOTIMPLEMENTED; // one pack file by its id
    }
}

KIV_RETCODE appendf(B_STR out, const char *fmt, ...) PSP_PRINTF_LIKE(2, 3);
// Formats into a temporary string first, then appends it; the temporary is freed whether or not
// the append worked.
KIV_RETCODE appendf(B_STR out, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char *text = psp_makeStrV(__FILE__, __LINE__, PSP_TAG_THREAD, fmt, args);
    va_end(args);
    if (text == nullptr) return eNOMEMORY;
    const KIV_RETCODE rc = b_strAppend(out, text);
    PSP_FREE_MEM(text, PSP_TAG_THREAD);
    return rc;
}

// One line per pack file, in ascending id.
KIV_RETCODE appendPacks(B_STR out, DBO *dbo) {
    KIV_TRY(b_strAppend(out, "    \"pack\":[\n"));
    // The record of the document root has no database object, and its list comes out empty.
    if (dbo != nullptr) {
        // Held over the whole loop, so all lines are read under one hold of the mutex; an early
        // return by KIV_TRY releases it too.
        SemLock objectLock(dbo->sem, LockRank::TfsObject);
        bool first = true;
        DBO_PACK_INFO p{};
        // Ids may have gaps: each search starts one past the id last found, so after pack 5 it
        // goes on from 6.
        for (KIV_PACK_ID id = 0; dbo_info_pack_file_or_next_disk(dbo, id, &p) == sOKAY; id = p.pack_file_id + 1) {
            if (!first) KIV_TRY(b_strAppend(out, ",\n"));
            first = false;
            KIV_TRY(appendf(out,
                            "        { \"pack_file_id\": \"%x\", \"size\": %u, \"in_use\": %u, \"resume\": %u, "
                            "\"snapshot\": %u, \"trans\": %u, \"flush\": %u }",
                            p.pack_file_id, p.size, p.in_use, p.resume, p.snapshot, p.trans, p.flush));
            // This id is still listed, but no search may start from the one after it.
            if (p.pack_file_id == IDINDEX_NO_PACK) break;
        }
        if (!first) KIV_TRY(b_strAppend(out, "\n"));
    }
    return b_strAppend(out, "    ]");
}

KIV_RETCODE appendIdIndex(B_STR out, DBO *dbo) {
    KIV_TRY(b_strAppend(out, "    \"idindex\":{\n"));
    // Without an on-disk index the section stays an empty object, so the text is still valid JSON.
    if (dbo != nullptr && dbo->type == DBO_TYPE_DISK && dbo->idindex != nullptr &&
        dbo->idindex->type == ID_INDEX_TYPE_DISK) {
        SemLock objectLock(dbo->sem, LockRank::TfsObject);
        const ID_INDEX_DISK &d = dbo->idindex->data.d;
        KIV_TRY(appendf(out,
                        "        \"num_files\": %u,\n        \"flush_object_count\": %u,\n"
                        "        \"flush_object_threshold\": %u,\n        \"num_pages\": %lu,\n"
                        "        \"extra_pages\":%lu,\n        \"last_dir\": %lu\n",
                        d.num_files, d.flush_object_count, d.flush_object_threshold,
                        static_cast<unsigned long>(d.num_pages), static_cast<unsigned long>(d.extra_pages),
                        static_cast<unsigned long>(d.last_dir)));
    }
    KIV_TRY(b_strAppend(out, "\n"));
    return b_strAppend(out, "    }");
}

// A section after the first must put its own comma in front, which is what "some" tracks.
KIV_RETCODE buildInfo(B_STR out, const InfoRequest &r, DBO *dbo) {
    KIV_TRY(b_strAppend(out, "{\n"));
    bool some = false;
    if (r.pack) {
        KIV_TRY(appendPacks(out, dbo));
        some = true;
    }
    if (r.idindex) {
        if (some) KIV_TRY(b_strAppend(out, ",\n"));
        KIV_TRY(appendIdIndex(out, dbo));
    }
    return b_strAppend(out, "\n}\n");
}

} // namespace

extern "C" {

// A null valueString or a bytesIn of 0 asks for the size alone and succeeds. A buffer that is too
// small gets eTRUNCATED and is left untouched, with *bytesOut already set to the size needed.
KIV_RETCODE txt_dbGetInfo(TX_USER userID, TX_DB dbID, const char *infoString, char *valueString, size_t bytesIn,
                          size_t *bytesOut) {
    // Declared before the lock below, so it is destroyed after it: the record's mutex is released
    // while the handle is still held against a close.
    const kiv::tfs::LiveDb live(userID, dbID);
    KIV_TRY(live.status());
    DB_REC *db = live.db();
    SemLock sem(db->sem, LockRank::TfsDatabase);
    if (infoString == nullptr || infoString[0] == '\0') return eINVNULLARG;
    InfoRequest req;
    KIV_TRY(b_keyvalueCreate(infoString, KIV_FALSE, &req.kv));
    // The result is tested only after the map is destroyed, so a refused key does not leave it
    // allocated.
    KIV_RETCODE rc = b_keyvalueIterate(req.kv, &req, readKey);
    (void)b_keyvalueDestroy(req.kv); // always 0
    KIV_TRY(rc);

    B_STR text = nullptr;
    KIV_TRY(b_strCreate(&text, nullptr, nullptr));
    rc = buildInfo(text, req, db->dbo);
    // Points into text, so the copy has to be made before b_strDestroy.
    const char *s = rc == sOKAY ? b_strString(text) : nullptr;
    if (rc == sOKAY && s == nullptr) rc = eNOMEMORY;
    if (rc == sOKAY) {
        // Counts the terminating zero: "idindex=false" alone gives a brace, two newlines, a brace
        // and a newline, 5 characters, so need is 6.
        const size_t need = std::strlen(s) + 1;
        if (bytesOut != nullptr) *bytesOut = need;
        if (valueString != nullptr && bytesIn != 0) {
            if (bytesIn < need)
                rc = eTRUNCATED;
            else
                std::memcpy(valueString, s, need);
        }
    }
    b_strDestroy(text);
    return rc;
}

} // extern "C"

// open_names.cpp - the name list of an open: databases separated
// by ";", the members of a union by "|", each member a connection URI or a
// legacy name, parsed into one DB_OPEN_INFO per database.
//
// The lists live in the calling thread's tag and the connection contexts
// in the global tag (the URI parser's); a failure frees everything made so
// far, so that the caller sees either the whole result or nothing.
#include <cstring>

#include "core/db/open_database.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "psp/tag_new.h"
#include "transport/uri/conn_uri.h"

namespace {

const PSP_MEMTAG kListTag = PSP_TAG_THREAD;
constexpr uint32_t kMaxMembers = 255; // member numbers are a KIV_UNO

char *copyPiece(const char *from, size_t length) {
    auto *piece = kiv::tagNewArray<char>(kListTag, length + 1, PSP_MEM_PLAIN);
    if (piece == nullptr) return nullptr;
    std::memcpy(piece, from, length);
    piece[length] = '\0';
    return piece;
}

// Frees the members [0, count) of one database and its member array.
void freeMembers(DB_OPEN_INFO &info, uint32_t count) {
    if (info.db_unions == nullptr) return;
    for (uint32_t m = 0; m < count; ++m) tl_freeConnectionInfo(info.db_unions[m].connCtx);
    PSP_FREE_MEM(info.db_unions, kListTag);
    info.db_unions = nullptr;
    info.no_of_unions = 0;
}

// One database piece: its members parsed into info. On failure info holds
// nothing (the code is raised).
KIV_RETCODE parseUnions(const char *piece, DB_OPEN_INFO &info, KIV_ERR hErr) {
    constexpr const char *kFn = "parseUnions";
    uint32_t count = 0;
    char **names = splitNames(piece, &count, '|');
    if (names == nullptr) return KIV_RAISE(hErr, eNOMEMORY, kFn);
    KIV_RETCODE rc = sOKAY;
    if (count > kMaxMembers) {
        // More members than member numbers: the row ids could not tell
        // them apart.
        rc = KIV_RAISE(hErr, eINVDBNAMESPEC, kFn);
    } else {
        info.db_unions = kiv::tagNewArray<DB_UNION>(kListTag, count);
        if (info.db_unions == nullptr) rc = KIV_RAISE(hErr, eNOMEMORY, kFn);
    }
    uint32_t parsed = 0; // members whose context is in info
    while (rc == sOKAY && parsed < count) {
        KIV_BOOL_T location = KIV_FALSE;
        TX_CONN_CTX *ctx = nullptr;
        rc = tl_parseConnectionUri(names[parsed], &ctx, &location);
        if (rc != sOKAY) {
            rc = KIV_RAISE(hErr, rc, kFn);
            break;
        }
        info.db_unions[parsed++].connCtx = ctx;
        if (location) info.user_provided_location = KIV_TRUE;
        for (uint32_t earlier = 0; earlier + 1 < parsed; ++earlier) {
            if (tl_compareDatabase(info.db_unions[earlier].connCtx, ctx) == 0) {
                rc = KIV_RAISE(hErr, eDBOPEN, kFn);
                break;
            }
        }
    }
    freeNameList(names, count);
    if (rc == sOKAY) {
        const char *first = nullptr;
        KIV_ASSERT(count >= 1);
        if (tl_connDbName(info.db_unions[0].connCtx, &first) != sOKAY || first[0] == '\0')
            rc = KIV_RAISE(hErr, eINVDBNAMESPEC, nullptr);
    }
    if (rc != sOKAY) {
        freeMembers(info, parsed);
        info.user_provided_location = KIV_FALSE;
        return rc;
    }
    info.no_of_unions = static_cast<KIV_UNO>(count);
    return sOKAY;
}

} // namespace

char **splitNames(const char *text, uint32_t *count, char delimiter) {
    KIV_ASSERT(count != nullptr);
    const char *s = text != nullptr ? text : "";
    uint32_t n = 1;
    for (const char *p = s; *p != '\0'; ++p)
        if (*p == delimiter) ++n;
    char **names = kiv::tagNewArray<char *>(kListTag, n);
    if (names == nullptr) return nullptr;
    const char *start = s;
    for (uint32_t i = 0; i < n; ++i) {
        const char *end = std::strchr(start, delimiter);
        const size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
        names[i] = copyPiece(start, length);
        if (names[i] == nullptr) {
            freeNameList(names, i);
            return nullptr;
        }
        start = end != nullptr ? end + 1 : start + length;
    }
    *count = n;
    return names;
}

void freeNameList(char **names, uint32_t count) {
    if (names == nullptr) return;
    for (uint32_t i = 0; i < count; ++i)
        if (names[i] != nullptr) PSP_FREE_MEM(names[i], kListTag);
    PSP_FREE_MEM(names, kListTag);
}

KIV_RETCODE parseDatabaseNames(const char *text, DB_OPEN_INFO **out, uint32_t *num_dbs, KIV_ERR hErr) {
    KIV_ASSERT(out != nullptr && num_dbs != nullptr);
    constexpr const char *kFn = "parseDatabaseNames";
    uint32_t count = 0;
    char **pieces = splitNames(text, &count, ';');
    if (pieces == nullptr) return KIV_RAISE(hErr, eNOMEMORY, kFn);
    // One zero-filled entry past the last ends the array.
    DB_OPEN_INFO *info = kiv::tagNewArray<DB_OPEN_INFO>(kListTag, static_cast<size_t>(count) + 1);
    KIV_RETCODE rc = info != nullptr ? sOKAY : KIV_RAISE(hErr, eNOMEMORY, kFn);
    uint32_t done = 0;
    for (; rc == sOKAY && done < count; ++done) {
        rc = parseUnions(pieces[done], info[done], hErr);
        if (rc != sOKAY) break;
    }
    freeNameList(pieces, count);
    if (rc != sOKAY) {
        // The failing piece freed its own members.
        if (info != nullptr) cleanup_dbinfo(done, info);
        return rc;
    }
    *out = info;
    *num_dbs = count;
    return sOKAY;
}

void cleanup_dbinfo(uint32_t num_dbs, DB_OPEN_INFO *dbinfo) {
    if (dbinfo == nullptr) return;
    for (uint32_t d = 0; d < num_dbs; ++d) freeMembers(dbinfo[d], dbinfo[d].no_of_unions);
    PSP_FREE_MEM(dbinfo, kListTag);
}

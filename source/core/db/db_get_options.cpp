// db_get_options.cpp - a handle's options read back as text: one option, or
// all of them as an option string, and the file server's information
// items on the handle's database.
//
// A setting of the database on its file server is the server's to answer
// while the handle is open (the server may have changed it since the
// handle's text was sent); while closed the handle's text is all there is.
// The handle's own options come from its typed configuration.
#include <cstring>

#include "core/db/db.h"
#include "tx/dispatch/tx_dispatch.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "base/options/option_keys.h"
#include "base/options/option_text.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

constexpr const char *kGetOptionFn = "dbGetOption";
constexpr const char *kGetOptionsFn = "dbGetOptions";

const DB_INSTANCE &firstMember(KIV_DB_C db) {
    KIV_ASSERT(db->open && db->no_of_unions > 0 && db->db_inst[0].tfs_conn != nullptr);
    return db->db_inst[0];
}

// A text made by a renderer that measures first and then fills (the buffer
// protocol of option_text.h): the whole text, on the thread's tag.
template <class Render>
KIV_RETCODE renderWhole(Render render, char **out) {
    *out = nullptr;
    size_t room = 0;
    KIV_RETCODE rc = render(nullptr, 0, &room);
    // A renderer that cannot fill an empty buffer answers sTRUNCATE to the
    // measure; the size it gave is what counts.
    if (rc != sOKAY && rc != sTRUNCATE) return rc;
    char *text = kiv::tagNewArray<char>(PSP_TAG_THREAD, room + 1);
    if (text == nullptr) return eNOMEMORY;
    size_t length = 0;
    rc = render(text, room + 1, &length);
    if (rc != sOKAY) {
        PSP_FREE_MEM(text, PSP_TAG_THREAD);
        return rc;
    }
    *out = text;
    return sOKAY;
}

// The handle's own options, "key=value;...".
KIV_RETCODE handleOptions(KIV_DB_C db, char **out) {
    return renderWhole(
        [db](char *buffer, size_t size, size_t *length) {
            return b_optionGetConfigurationValuesIntoString(nullptr, KIV_OPT_CLASS_DB, db->hTFS, nullptr, &db->config,
                                                            nullptr, buffer, size, length);
        },
        out);
}

// The settings of the database on its server: the server's own while
// open, the handle's texts while closed.
KIV_RETCODE serverSettings(KIV_DB_C db, char **out) {
    if (db->open) {
        const DB_INSTANCE &m = firstMember(db);
        return renderWhole(
            [&m](char *buffer, size_t size, size_t *length) {
                return tx_dbGetOptions(m.tfs_conn->userID, m.dbID, nullptr, buffer, size, length);
            },
            out);
    }
    return renderWhole(
        [db](char *buffer, size_t size, size_t *length) {
            return b_optionGetSettingsIntoString(nullptr, KIV_OPT_CLASS_DB_TFS, db->hTFS, nullptr, nullptr,
                                                 &db->tfs_settings, buffer, size, length);
        },
        out);
}

// As much of text as fits into size bytes with its terminator, cut after
// the last whole pair. sTRUNCATE when not all of it fitted.
KIV_RETCODE copyPairs(const char *text, size_t length, char *buffer, size_t size) {
    if (length < size) {
        std::memcpy(buffer, text, length + 1);
        return sOKAY;
    }
    size_t cut = 0;
    for (size_t i = 0; i < size; ++i)
        if (text[i] == ';') cut = i;
    std::memcpy(buffer, text, cut);
    buffer[cut] = '\0';
    return sTRUNCATE;
}

} // namespace

KIV_RETCODE dbGetOption(KIV_DB db, const char *keyword, char *buffer, size_t bytesIn, size_t *bytesOut) {
    KIV_ASSERT(db != nullptr);
    KIV_ERR hErr = db->head.hErr;
    if (keyword == nullptr || *keyword == '\0' || (buffer == nullptr && bytesOut == nullptr))
        return KIV_RAISE(hErr, eINVNULLARG, kGetOptionFn);
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    if (table == nullptr) return KIV_RAISE(hErr, eSYS_ERROR, kGetOptionFn);
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    if (b_optionGetKey(keyword, table, count, &row) != sOKAY) return KIV_RAISE(hErr, eINVOPTION, kGetOptionFn);
    KIV_ASSERT(row != nullptr);
    KIV_RETCODE rc = sOKAY;
    if ((b_optionClass(row->value) & KIV_OPT_CLASS_TFS) == 0) {
        rc = b_optionGetConfigurationValueIntoString(row->name, db->hTFS, nullptr, &db->config, nullptr, buffer,
                                                     bytesIn, bytesOut);
    } else if (db->open) {
        const DB_INSTANCE &m = firstMember(db);
        rc = tx_dbGetOption(m.tfs_conn->userID, m.dbID, row->name, buffer, bytesIn, bytesOut);
    } else {
        rc = b_optionGetSettingIntoString(row->name, db->hTFS, nullptr, nullptr, &db->tfs_settings, buffer, bytesIn,
                                          bytesOut);
    }
    return rc == sOKAY ? rc : KIV_RAISE(hErr, rc, kGetOptionFn);
}

KIV_RETCODE dbGetOptions(KIV_DB db, char *buffer, size_t bytesIn, size_t *bytesOut) {
    KIV_ASSERT(db != nullptr);
    KIV_ERR hErr = db->head.hErr;
    if (buffer == nullptr && bytesOut == nullptr) return KIV_RAISE(hErr, eINVNULLARG, kGetOptionsFn);
    if (buffer != nullptr && bytesIn > 0) std::memset(buffer, 0, bytesIn);
    char *own = nullptr;
    char *server = nullptr;
    KIV_RETCODE rc = handleOptions(db, &own);
    if (rc == sOKAY) rc = serverSettings(db, &server);
    if (rc == sOKAY) {
        KIV_ASSERT(own != nullptr && server != nullptr);
        const size_t ownLen = std::strlen(own);
        const size_t serverLen = std::strlen(server);
        const bool both = ownLen > 0 && serverLen > 0;
        const size_t length = ownLen + (both ? 1 : 0) + serverLen;
        char *text = kiv::tagNewArray<char>(PSP_TAG_THREAD, length + 1, PSP_MEM_PLAIN);
        if (text == nullptr) {
            rc = eNOMEMORY;
        } else {
            std::memcpy(text, own, ownLen);
            if (both) text[ownLen] = ';';
            std::memcpy(text + length - serverLen, server, serverLen + 1);
            if (buffer != nullptr && bytesIn > 0) rc = copyPairs(text, length, buffer, bytesIn);
            if (bytesOut != nullptr) *bytesOut = length + 1;
            PSP_FREE_MEM(text, PSP_TAG_THREAD);
        }
    }
    if (own != nullptr) PSP_FREE_MEM(own, PSP_TAG_THREAD);
    if (server != nullptr) PSP_FREE_MEM(server, PSP_TAG_THREAD);
    return rc == sOKAY ? rc : KIV_RAISE(hErr, rc, kGetOptionsFn);
}

KIV_RETCODE dbGetInfo(KIV_DB db, const char *keys, char *buffer, size_t bytesIn, size_t *bytesOut) {
    KIV_ASSERT(db != nullptr);
    constexpr const char *kFn = "dbGetInfo";
    if (keys == nullptr || *keys == '\0' || (buffer == nullptr && bytesOut == nullptr))
        return KIV_RAISE(db->head.hErr, eINVNULLARG, kFn);
    const DB_INSTANCE &m = firstMember(db);
    const KIV_RETCODE rc = tx_dbGetInfo(m.tfs_conn->userID, m.dbID, keys, buffer, bytesIn, bytesOut);
    return rc == sOKAY ? rc : KIV_RAISE(db->head.hErr, rc, kFn);
}

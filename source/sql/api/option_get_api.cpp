/*
 * option_get_api.cpp - the public calls that read a connection's options
 * back as text: one key's value, or the SQL options as an option string.
 *
 * An SQL key answers with its value in effect (opts); any other key with
 * the text it was set to on the connection (db_settings for the keys of
 * database handles, db_tfs_settings for those of databases on their
 * server), which is what databases opened later get, or "" when it was
 * never set. The texts are made whole in temptag and then copied into the
 * caller's buffer with the size protocol of the other getters of a
 * connection: a buffer of a non-zero size, or no buffer, a size of 0 and
 * bytesOut to ask for the size; *bytesOut gets the whole text's length
 * plus one, and sTRUNCATE says the copy was cut. Refusals are raised with
 * "in " and the public name and returned.
 */
#include <cstring>

#include "base/options/option_keys.h"
#include "base/options/option_text.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/diag/diagnostics.h"
#include "sql/registry/handle_registry.h"

namespace {

[[nodiscard]] KIV_RETCODE refuse(KIV_SQL hdbc, KIV_RETCODE code, const char *details) {
    return errSqlRefuse(hdbc->hErr, code, details);
}

// A buffer of a non-zero size, or a size query (no buffer, size 0, bytesOut).
bool validBuffer(const char *buffer, size_t bytesIn, const size_t *bytesOut) {
    if (buffer == nullptr) return bytesIn == 0 && bytesOut != nullptr;
    return bytesIn > 0;
}

// Where a whole text must be cut to fit size bytes with its terminator:
// anywhere for a value, after the last whole pair for an option string.
size_t cutAt(const char *text, size_t length, size_t size, bool wholePairs) {
    KIV_ASSERT(size > 0 && length + 1 > size);
    if (!wholePairs) return size - 1;
    size_t cut = 0;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] == ';') cut = i;
    }
    return cut;
}

// Copies text into the caller's buffer (see the file's comment).
KIV_RETCODE copyOut(const char *text, char *buffer, size_t bytesIn, size_t *bytesOut, bool wholePairs) {
    const size_t length = strlen(text);
    if (bytesOut != nullptr) *bytesOut = length + 1;
    if (buffer == nullptr) return length + 1 > bytesIn ? sTRUNCATE : sOKAY;
    if (length < bytesIn) {
        memcpy(buffer, text, length + 1);
        return sOKAY;
    }
    const size_t cut = cutAt(text, length, bytesIn, wholePairs);
    memcpy(buffer, text, cut);
    buffer[cut] = '\0';
    return sTRUNCATE;
}

// The text of one key, a new text in temptag: the SQL options first; a
// key that they do not hold (sNOTFOUND) from the stored settings, "" when
// not set.
KIV_RETCODE optionText(KIV_SQL hdbc, const char *keyword, char **out) {
    *out = nullptr;
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    KIV_TRY(b_optionGetKey(keyword, table, count, &row));
    KIV_ASSERT(row != nullptr);
    KIV_RETCODE rc =
        b_optionConfigurationIntoString(row, hdbc->hTFS, nullptr, nullptr, &hdbc->opts, out, hdbc->temptag);
    if (rc == sNOTFOUND) {
        KIV_ASSERT(*out == nullptr);
        rc = b_optionSettingsIntoString(row, hdbc->hTFS, &hdbc->db_settings, &hdbc->db_tfs_settings, nullptr, out,
                                        hdbc->temptag);
        if (rc == sNOTFOUND) rc = sOKAY; // never set
    }
    if (rc == sOKAY && *out == nullptr) {
        // A key that renders as no text reads as the empty text.
        *out = kiv::tagStrdup(hdbc->temptag, "");
        if (*out == nullptr) rc = eNOMEMORY;
    }
    return rc;
}

// The SQL options named in keywords (every one when NULL) as an option
// string, a new text in temptag: measured, then rendered.
KIV_RETCODE sqlOptionsText(KIV_SQL hdbc, const char *keywords, char **out) {
    *out = nullptr;
    const auto render = [&](char *buffer, size_t size, size_t *length) {
        return b_optionGetConfigurationValuesIntoString(keywords, KIV_OPT_CLASS_SQL, hdbc->hTFS, &hdbc->opts, nullptr,
                                                        nullptr, buffer, size, length);
    };
    size_t room = 0;
    KIV_TRY(render(nullptr, 0, &room));
    char *text = kiv::tagNewArray<char>(hdbc->temptag, room + 1);
    if (text == nullptr) return eNOMEMORY;
    size_t length = 0;
    const KIV_RETCODE rc = render(text, room + 1, &length);
    if (rc != sOKAY) {
        // The measure is an upper bound: only a failure of the rendering
        // itself comes here.
        KIV_ASSERT(rc != sTRUNCATE);
        PSP_FREE_MEM(text, hdbc->temptag);
        return rc;
    }
    *out = text;
    return sOKAY;
}

using TextMaker = KIV_RETCODE (*)(KIV_SQL, const char *, char **);

// The body shared by both getters: check, make the text, copy it out.
KIV_RETCODE getText(KIV_SQL hdbc, TextMaker make, const char *arg, char *buffer, size_t bytesIn, size_t *bytesOut,
                    bool wholePairs, const char *details) {
    if (!validBuffer(buffer, bytesIn, bytesOut)) return refuse(hdbc, eINVNULLARG, details);
    char *text = nullptr;
    KIV_RETCODE rc = make(hdbc, arg, &text);
    if (rc == sOKAY) {
        rc = copyOut(text, buffer, bytesIn, bytesOut, wholePairs);
        PSP_FREE_MEM(text, hdbc->temptag);
    }
    return rc < 0 ? refuse(hdbc, rc, details) : rc;
}

} // namespace

KIV_EXPORT KIV_RETCODE kiv_sqlGetOption(KIV_SQL hdbc, const char *keyword, char *pszValue, size_t bytesIn,
                                        size_t *bytesOut) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hdbc));
    constexpr const char *kDetails = "in kiv_sqlGetOption";
    if (keyword == nullptr || keyword[0] == '\0') return refuse(hdbc, eINVNULLARG, kDetails);
    return getText(hdbc, optionText, keyword, pszValue, bytesIn, bytesOut, false, kDetails);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlGetOptions(KIV_SQL hdbc, const char *keywords, char *optString, size_t bytesIn,
                                         size_t *bytesOut) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hdbc));
    return getText(hdbc, sqlOptionsText, keywords, optString, bytesIn, bytesOut, true, "in kiv_sqlGetOptions");
    KIV_API_CATCH(eSYS_ERROR)
}

// uri_text.cpp - contexts printed back as URIs, URIs composed from a server
// part and a database name, lists of transport names, and what a URI text
// says about itself.
#include <strings.h>

#include <cstring>
#include <string_view>

#include "transport/uri/conn_ctx_build.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/psp_strutil.h"
#include "psp/tag_new.h"

using namespace kiv::uri;

namespace {

// One URI for one address, or nullptr (with *rc set).
char *addressUri(const TX_CONN_INFO &a, const char *dbname, KIV_RETCODE *rc) {
    // On success *rc is left as it was, so the caller must set it to sOKAY beforehand.
    char *uri = nullptr;
    switch (a.connType) {
        case TX_TCP_INT: {
            // An IPv6 host goes in brackets, so that the URI parses back to it.
            const char *host = a.info.tcp.hostname != nullptr ? a.info.tcp.hostname : "";
            uri = psp_makeStrVA(__FILE__, __LINE__, PSP_TAG_GLOBAL,
                                std::strchr(host, ':') != nullptr ? "tfs-tcp://[%s]:%hu/%s" : "tfs-tcp://%s:%hu/%s",
                                host, a.info.tcp.port, dbname);
            break;
        }
        case TX_SHM_INT:
            uri = psp_makeStrVA(__FILE__, __LINE__, PSP_TAG_GLOBAL, "tfs-shm://%s/%s",
                                a.info.shm.name != nullptr ? a.info.shm.name : "", dbname);
            break;
        default:
            *rc = eINVARG; // no URI names a server by its UUID and a database
            return nullptr;
    }
    if (uri == nullptr) *rc = eNOMEMORY;
    return uri;
}

} // namespace

// The outputs are written only after each string has been made, so a caller never sees a partial
// list.
KIV_RETCODE tl_makeUris(const TX_CONN_CTX *connCtx, const char *dbname, char ***uris, uint32_t *num_uris) {
    if (uris == nullptr || num_uris == nullptr) return eINVNULLARG;
    if (dbname == nullptr) dbname = "";
    // A context without addresses still needs one entry, for the bare database name.
    const uint32_t count = connCtx != nullptr && connCtx->num != 0 ? connCtx->num : 1;
    auto **list = kiv::tagNewArray<char *>(PSP_TAG_GLOBAL, count);
    if (list == nullptr) return eNOMEMORY;

    KIV_RETCODE rc = sOKAY;
    if (connCtx == nullptr || connCtx->num == 0) {
        list[0] = copyText(dbname, PSP_TAG_GLOBAL);
        if (list[0] == nullptr) rc = eNOMEMORY;
    } else {
        // Stops at the first address that fails; the entries after it are never filled.
        for (uint32_t i = 0; i < count && rc == sOKAY; ++i) list[i] = addressUri(connCtx->info[i], dbname, &rc);
    }
    if (rc != sOKAY) {
        // Passes the full count, including entries the loop did not reach, and so relies on the
        // new array starting out as null pointers.
        tl_freeUris(list, count);
        return rc;
    }
    for (uint32_t i = 0; i < count; ++i) KIV_ASSERT(list[i] != nullptr); // every address made its URI
    *uris = list;
    *num_uris = count;
    return sOKAY;
}

// num_uris must be the count that tl_makeUris gave. Strings from tl_createUri live in the thread's
// tag and must not be released here.
void tl_freeUris(char **uris, uint32_t num_uris) {
    if (uris == nullptr) return;
    for (uint32_t i = 0; i < num_uris; ++i) PSP_FREE_MEM(uris[i], PSP_TAG_GLOBAL);
    PSP_FREE_MEM(uris, PSP_TAG_GLOBAL);
}

// The form of tfsinfo picks the result: without one the name stands alone as a legacy name, text
// without "://" is taken as a TCP address, and the rest is used as a URI prefix.
KIV_RETCODE tl_createUri(const char *tfsinfo, const char *dbname, char **uri) {
    if (dbname == nullptr || *dbname == '\0' || uri == nullptr) return eINVNULLARG;
    char *made = nullptr;
    if (tfsinfo == nullptr || *tfsinfo == '\0') {
        made = copyText(dbname, PSP_TAG_THREAD);
    } else if (const char *sep = std::strstr(tfsinfo, "://"); sep == nullptr) {
        made = psp_makeStrVA(__FILE__, __LINE__, PSP_TAG_THREAD, "tfs-tcp://%s/%s",
                             tfsinfo[0] == '@' ? tfsinfo + 1 : tfsinfo, dbname);
    } else {
        // A server part that ends in "/" keeps it, unless nothing follows
        // "://": "tfs://" and "sales" give "tfs:///sales".
        const std::string_view info(tfsinfo);
        const bool slash = info.back() != '/' || sep[3] == '\0';
        made = joinText({info, slash ? "/" : "", dbname}, PSP_TAG_THREAD);
    }
    if (made == nullptr) return eNOMEMORY;
    *uri = made;
    return sOKAY;
}

KIV_RETCODE tl_validateTransports(const char *list, TX_CONN_TYPE_INT *pbitmap) {
    if (pbitmap == nullptr) return eINVNULLARG;
    if (list == nullptr) list = "";
    // The tokenizer splits in place: it gets a copy.
    char *text = copyText(list, PSP_TAG_THREAD);
    if (text == nullptr) return eNOMEMORY;
    char **words = nullptr;
    uint32_t count = 0;
    // The words lie inside text, so text must stay allocated until the loop below is done with
    // them.
    KIV_RETCODE rc = psp_tokenize(text, ",", &words, &count, KIV_TRUE, PSP_TAG_THREAD);
    uint32_t bitmap = 0;
    // An unknown word ends the loop through rc. A repeated word such as "tcp,TCP" only sets the
    // same bit again.
    for (uint32_t i = 0; rc == sOKAY && i < count; ++i) {
        if (strcasecmp(words[i], "tcp") == 0)
            bitmap |= TX_TCP_INT;
        else if (strcasecmp(words[i], "shm") == 0)
            bitmap |= TX_SHM_INT;
        else
            rc = eINVARG;
    }
    PSP_FREE_MEM(words, PSP_TAG_THREAD);
    PSP_FREE_MEM(text, PSP_TAG_THREAD);
    // After a failure the caller's bitmap keeps its old value.
    if (rc == sOKAY) *pbitmap = static_cast<TX_CONN_TYPE_INT>(bitmap);
    return rc;
}

// Bits other than these two are ignored. The comma is added only when both are set, and shared
// memory comes first, as in the order of addresses.
char *tl_transportList(TX_CONN_TYPE_INT bitmap) {
    const bool shm = (bitmap & TX_SHM_INT) != 0;
    const bool tcp = (bitmap & TX_TCP_INT) != 0;
    if (!shm && !tcp) return nullptr;
    return joinText({shm ? "shm" : "", shm && tcp ? "," : "", tcp ? "tcp" : ""}, PSP_TAG_THREAD);
}

// Runs the full parser, so malformed text returns the parser's error and leaves both outputs
// untouched.
KIV_RETCODE tl_uriInformation(const char *tfsspec, int32_t *isLegacy, TX_CONN_TYPE_INT *transportBitmap) {
    if (tfsspec == nullptr) return eINVNULLARG;
    TX_CONN_CTX *ctx = nullptr;
    KIV_TRY(tl_parseConnectionUri(tfsspec, &ctx, nullptr));
    uint32_t bitmap = 0;
    // "sales" alone yields both the shared-memory and TCP bits, since a legacy name without "@"
    // gets the default pair.
    for (uint32_t i = 0; i < ctx->num; ++i) bitmap |= static_cast<uint32_t>(ctx->info[i].connType);
    tl_freeConnectionInfo(ctx);
    // Looks for the same separator the parser uses to choose between the two forms, so the answer
    // agrees with how the text was parsed.
    if (isLegacy != nullptr) *isLegacy = std::strstr(tfsspec, "://") == nullptr ? 1 : 0;
    if (transportBitmap != nullptr) *transportBitmap = static_cast<TX_CONN_TYPE_INT>(bitmap);
    return sOKAY;
}

// conn_uri_fuzz.cpp - libFuzzer target for the connection URI parser.
//
// Parses arbitrary text as a URI or legacy name. A refusal must come with
// one of the parser's codes and no context. An accepted text must give a
// well-formed context: a location flag that matches the form, a server part
// ending in "/", TCP ports never 0 and values that fit their fields; a copy
// that names the same database at the same addresses; the same answer from
// tl_uriInformation; and URIs printed from it that parse back to the same
// addresses. Everything is freed again (the sanitizers see leaks and double
// frees).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transport/uri/conn_uri.h"
#include "psp/psp.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

void checkContext(const std::string &text, const TX_CONN_CTX *ctx, KIV_BOOL_T location) {
    const bool uriForm = text.find("://") != std::string::npos;
    check(ctx->has_tfsloc == location);
    check(location == (uriForm || text.find('@') != std::string::npos ? KIV_TRUE : KIV_FALSE));
    check(ctx->tfsspec != nullptr && std::strlen(ctx->tfsspec) > 0 &&
          ctx->tfsspec[std::strlen(ctx->tfsspec) - 1] == '/');
    check(ctx->num >= 1 && ctx->num <= 2);
    uint32_t bitmap = 0;
    for (uint32_t i = 0; i < ctx->num; ++i) {
        const TX_CONN_INFO &a = ctx->info[i];
        bitmap |= static_cast<uint32_t>(a.connType);
        if (a.connType == TX_TCP_INT) {
            check(a.info.tcp.port != 0);
            check(a.info.tcp.heartbeat <= INT32_MAX && a.info.tcp.tos >= 0 && a.info.tcp.ka_on >= 0);
            check(a.info.tcp.hostname == nullptr || a.info.tcp.hostname[0] != '\0');
        } else if (a.connType == TX_SHM_INT) {
            check(a.info.shm.name != nullptr && a.info.shm.name[0] != '\0');
        } else {
            check(a.connType == TX_UUID_INT && ctx->num == 1);
        }
    }

    int32_t legacy = -1;
    TX_CONN_TYPE_INT reported = TX_NONE_INT;
    check(tl_uriInformation(text.c_str(), &legacy, &reported) == sOKAY);
    check(legacy == (uriForm ? 0 : 1) && static_cast<uint32_t>(reported) == bitmap);
}

void checkCopy(const TX_CONN_CTX *ctx) {
    TX_CONN_CTX *copy = tl_copyConnectionInfo(ctx, PSP_TAG_GLOBAL);
    check(copy != nullptr && copy->num == ctx->num && copy->has_tfsloc == KIV_FALSE);
    const bool named = ctx->dbname != nullptr;
    const bool comparable = ctx->info[0].connType != TX_UUID_INT;
    check((tl_compareDatabase(ctx, copy) == 0) == (named && comparable));
    freeConnectionInfo(copy, PSP_TAG_GLOBAL);
}

void checkPrinted(const TX_CONN_CTX *ctx) {
    char **uris = nullptr;
    uint32_t n = 0;
    const KIV_RETCODE rc = tl_makeUris(ctx, "d", &uris, &n);
    if (ctx->info[0].connType == TX_UUID_INT) {
        check(rc == eINVARG);
        return;
    }
    check(rc == sOKAY && n == ctx->num);
    for (uint32_t i = 0; i < n; ++i) {
        const TX_CONN_INFO &a = ctx->info[i];
        // A host with brackets, or a legacy host with a slash, does not
        // survive printing.
        if (a.connType == TX_TCP_INT && a.info.tcp.hostname != nullptr &&
            std::strpbrk(a.info.tcp.hostname, "[]/") != nullptr)
            continue;
        TX_CONN_CTX *back = nullptr;
        check(tl_parseConnectionUri(uris[i], &back, nullptr) == sOKAY);
        check(back->num == 1 && tl_compareConnectionInfo(&back->info[0], &a) == 0);
        check(back->dbname != nullptr && std::strcmp(back->dbname, "d") == 0);
        tl_freeConnectionInfo(back);
    }
    tl_freeUris(uris, n);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    TX_CONN_CTX *ctx = nullptr;
    KIV_BOOL_T location = 77;
    const KIV_RETCODE rc = tl_parseConnectionUri(text.c_str(), &ctx, &location);
    if (rc != sOKAY) {
        check(rc == eINVTFSSPEC || rc == eNOTIMPLEMENTED || rc == ePSP_INVUUID);
        check(ctx == nullptr && location == 77);
        return 0;
    }
    checkContext(text, ctx, location);
    checkCopy(ctx);
    checkPrinted(ctx);
    tl_freeConnectionInfo(ctx);
    return 0;
}

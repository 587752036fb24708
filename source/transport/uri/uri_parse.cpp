// uri_parse.cpp - parsing connection URIs and legacy database names into
// connection contexts.
//
// New form: scheme "://" address ["/" database]. The scheme is compared
// exactly, with case. Legacy form: database ["@" tcp-address]; without "@"
// it names the local server through its default pair of addresses (shared
// memory, then TCP) and no server location.
#include <cstdint>
#include <string_view>

#include "transport/uri/conn_ctx_build.h"
#include "psp/psp.h"
#include "base/codec/uuid.h"

using namespace kiv::uri;

namespace {

using std::string_view;

constexpr string_view kSchemeSep = "://";

bool allDigits(string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Decimal digits (the empty text is 0) no greater than max; false for
// anything else.
bool readDecimal(string_view s, uint64_t max, uint64_t *value) {
    if (!allDigits(s)) return false;
    uint64_t v = 0;
    for (char c : s) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > max) return false;
    }
    *value = v;
    return true;
}

bool readPort(string_view s, uint16_t *port) {
    uint64_t v = 0;
    if (!readDecimal(s, UINT16_MAX, &v)) return false;
    *port = static_cast<uint16_t>(v);
    return true;
}

// The part of text up to the first sep (all of it when there is none), and
// whether a sep ended it; text is left after the separator.
string_view cutAt(string_view *text, char sep, bool *found) {
    const size_t at = text->find(sep);
    string_view part = text->substr(0, at);
    *found = at != string_view::npos;
    *text = *found ? text->substr(at + 1) : string_view();
    return part;
}

// host[:port[,heartbeat[,tos[,keepalive]]]], every part optional; an IPv6
// host in brackets.
KIV_RETCODE appendTcpText(TX_CONN_CTX *ctx, string_view text) {
    TX_TCP_CONN_INFO values{};
    string_view host;
    string_view rest;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']', 1);
        if (close == string_view::npos) {
            host = text; // no closing bracket: the whole text is the host
        } else {
            host = text.substr(1, close - 1);
            rest = text.substr(close + 1);
        }
    } else {
        const size_t colon = text.find(':');
        host = text.substr(0, colon);
        if (colon != string_view::npos) rest = text.substr(colon);
    }

    string_view port, heartbeat, tos, keepAlive;
    if (const size_t colon = rest.find(':'); colon != string_view::npos) {
        string_view fields = rest.substr(colon + 1);
        bool more = false;
        port = cutAt(&fields, ',', &more);
        if (more) heartbeat = cutAt(&fields, ',', &more);
        if (more) tos = cutAt(&fields, ',', &more);
        if (more) keepAlive = fields; // the rest; a further comma makes it invalid
    }

    if (!readPort(port, &values.port)) return eINVTFSSPEC;
    if (values.port == 0) values.port = static_cast<uint16_t>(TL_DEFAULT_PORT);
    uint64_t v = 0;
    if (!readDecimal(heartbeat, INT32_MAX, &v)) return eINVTFSSPEC;
    values.heartbeat = static_cast<uint32_t>(v);
    if (!readDecimal(tos, INT32_MAX, &v)) return eINVTFSSPEC;
    values.tos = static_cast<int32_t>(v);
    if (keepAlive.find_first_not_of("01") != string_view::npos || !readDecimal(keepAlive, INT32_MAX, &v))
        return eINVTFSSPEC;
    values.ka_on = static_cast<int32_t>(v);
    return appendTcp(ctx, PSP_TAG_GLOBAL, host, values);
}

// Copies a database name with its leading slashes skipped.
KIV_RETCODE setDbName(TX_CONN_CTX *ctx, string_view name) {
    const size_t start = name.find_first_not_of('/');
    ctx->dbname = copyText(start == string_view::npos ? string_view() : name.substr(start), PSP_TAG_GLOBAL);
    return ctx->dbname != nullptr ? sOKAY : eNOMEMORY;
}

KIV_RETCODE parseNewForm(TX_CONN_CTX *ctx, string_view scheme, string_view rest) {
    string_view address = rest;
    if (const size_t slash = rest.find('/'); slash != string_view::npos) {
        address = rest.substr(0, slash);
        // Something after the slash names a database, even if it is only
        // more slashes (an empty name); nothing after it names none.
        if (slash + 1 < rest.size()) {
            KIV_TRY(setDbName(ctx, rest.substr(slash + 1)));
        }
    }

    KIV_RETCODE rc = sOKAY;
    if (scheme == "tfs") {
        rc = appendShm(ctx, PSP_TAG_GLOBAL, address);
        if (rc == sOKAY) rc = appendTcpText(ctx, address);
    } else if (scheme == "tfs-tcp") {
        rc = appendTcpText(ctx, address);
    } else if (scheme == "tfs-shm") {
        rc = appendShm(ctx, PSP_TAG_GLOBAL, address);
    } else if (scheme == "tfs-nmp" || scheme == "tfs-ud") {
        rc = eNOTIMPLEMENTED;
    } else if (scheme == "tfs-uuid") {
        // The UUID parser reads a terminated text.
        char *text = copyText(address, PSP_TAG_GLOBAL);
        if (text == nullptr) return eNOMEMORY;
        KIV_UUID_T uuid;
        rc = kiv_uuidFromString(text, &uuid);
        PSP_FREE_MEM(text, PSP_TAG_GLOBAL);
        TX_CONN_INFO *slot = nullptr;
        if (rc == sOKAY) rc = appendAddress(ctx, PSP_TAG_GLOBAL, TX_UUID_INT, &slot);
        if (rc == sOKAY) slot->info.uuid.uuid = uuid;
    } else {
        rc = eINVTFSSPEC;
    }
    if (rc != sOKAY) return rc;

    ctx->tfsspec = joinText({scheme, kSchemeSep, address, "/"}, PSP_TAG_GLOBAL);
    return ctx->tfsspec != nullptr ? sOKAY : eNOMEMORY;
}

KIV_RETCODE parseLegacyForm(TX_CONN_CTX *ctx, string_view text, KIV_BOOL_T *location) {
    string_view dbPart = text;
    KIV_RETCODE rc = sOKAY;
    if (const size_t at = text.find('@'); at != string_view::npos) {
        *location = KIV_TRUE;
        const string_view address = text.substr(at + 1);
        dbPart = text.substr(0, at);
        rc = appendTcpText(ctx, address);
        if (rc == sOKAY) {
            ctx->tfsspec = joinText({"tfs-tcp", kSchemeSep, address, "/"}, PSP_TAG_GLOBAL);
            if (ctx->tfsspec == nullptr) rc = eNOMEMORY;
        }
    } else {
        *location = KIV_FALSE;
        rc = appendShm(ctx, PSP_TAG_GLOBAL, string_view());
        if (rc == sOKAY)
            rc = appendTcp(ctx, PSP_TAG_GLOBAL, string_view(),
                           TX_TCP_CONN_INFO{nullptr, static_cast<uint16_t>(TL_DEFAULT_PORT), 0, 0, 0});
        if (rc == sOKAY) {
            ctx->tfsspec = copyText("tfs:///", PSP_TAG_GLOBAL);
            if (ctx->tfsspec == nullptr) rc = eNOMEMORY;
        }
    }
    if (rc != sOKAY || dbPart.empty()) return rc;
    return setDbName(ctx, dbPart);
}

} // namespace

KIV_RETCODE tl_parsePortNumber(const char *str, uint16_t *port) {
    if (str == nullptr || port == nullptr) return eINVNULLARG;
    return readPort(str, port) ? sOKAY : eINVTFSSPEC;
}

KIV_EXPORT KIV_RETCODE tl_parseConnectionUri(const char *uri, TX_CONN_CTX **connCtx, KIV_BOOL_T *has_location) {
    const string_view text = uri != nullptr ? uri : "";
    TX_CONN_CTX *ctx = newContext(PSP_TAG_GLOBAL);
    if (ctx == nullptr) return eNOMEMORY;

    KIV_BOOL_T location = KIV_FALSE;
    KIV_RETCODE rc;
    if (const size_t sep = text.find(kSchemeSep); sep != string_view::npos) {
        location = KIV_TRUE; // whatever the scheme
        rc = parseNewForm(ctx, text.substr(0, sep), text.substr(sep + kSchemeSep.size()));
    } else {
        rc = parseLegacyForm(ctx, text, &location);
    }
    if (rc != sOKAY) {
        tl_freeConnectionInfo(ctx);
        return rc;
    }
    ctx->has_tfsloc = location;
    if (has_location != nullptr) *has_location = location;
    if (connCtx != nullptr)
        *connCtx = ctx;
    else
        tl_freeConnectionInfo(ctx);
    return sOKAY;
}

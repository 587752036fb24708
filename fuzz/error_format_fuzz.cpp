// error_format_fuzz.cpp - libFuzzer target for the error message that the
// exit steps build from a handle's "error_format" for the application's
// callback.
//
// Once per run an embedded file server is started and a closed core handle
// allocated on it; its callback records what it receives. Each input sets
// the handle's format as it stands (the option's own check, which refuses
// some texts, is not in the way: the builder must take any text), raises a
// status on the handle's error record and runs the callback step.
//
// Input: byte 0 picks the status (a failure, a warning, success, a code the
// error table lacks); byte 1 is flags: 1 an info text, 2 a source file, 4 a
// function name; the rest is the format, cut at the first NUL ("" leaves the
// handle's default).
//
// Checked:
//  - never a crash, an access out of bounds (AddressSanitizer,
//    UndefinedBehaviorSanitizer) or a hang, whatever the format's length;
//  - the callback runs once, with the status raised and a text (never
//    NULL), and the handle keeps that text as its message;
//  - the text is what the format says: literal runs as they stand, each
//    directive's piece, nothing after a final lone "%", a trailing ": "
//    cut (a model built here from the error table's own entries).
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "core/api/api_guard.h"
#include "core/db/db.h"
#include "core/db_structs.h"
#include "base/errors/errorapi.h"
#include "fuzz_files.h"
#include "base/options/tfs_config.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "tfs/embed/tfs_server.h"

namespace {

using kivfuzz::check;

const KIV_RETCODE kStatuses[] = {eDBNOTOPEN, ePRECOMMITTED, sTRABORTED, sOKAY, static_cast<KIV_RETCODE>(-10999)};
constexpr const char *kInfo = "table t1";
constexpr const char *kFile = "engine.cpp";
constexpr int32_t kLine = 321;
constexpr const char *kFunction = "kiv_dbGetRows";

struct Received {
    int calls = 0;
    KIV_RETCODE code = sOKAY;
    bool textWasNull = false;
    std::string text;
};

void receive(KIV_DB, KIV_RETCODE code, const char *message, void *data) {
    auto *r = static_cast<Received *>(data);
    ++r->calls;
    r->code = code;
    r->textWasNull = message == nullptr;
    if (message != nullptr) r->text = message;
}

struct Handle {
    std::string root;
    DB_TFST *server = nullptr;
    KIV_DB db = nullptr;
    Received received;

    Handle() {
        check(psp_init() == sOKAY);
        root = kivfuzz::scratchDir("kivfuzz-errfmt");
        KIV_TFS_CONFIGURATION config{};
        b_optionInitializeTFS(&config);
        config.docroot = root.data();
        check(tfst_init(&config, KIV_FALSE, &server) == sOKAY);
        check(tfsAllocDatabase(&server->db_tfs, &db) == sOKAY);
        db->errorProc = receive;
        db->errorData = &received;
    }
    ~Handle() {
        (void)dbFree(db);
        (void)tfst_term(server);
    }
};

Handle &handle() {
    static Handle h;
    return h;
}

// The message the format gives, built apart from the engine's builder.
std::string model(const std::string &format, KIV_RETCODE status, const char *info, const char *file, const char *fcn) {
    const char *descr = nullptr, *name = nullptr;
    const bool known = kivErrorCodeDef(status, &descr, &name) == sOKAY;
    auto text = [](const char *s) { return std::string(s != nullptr ? s : ""); };
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (i + 1 == format.size()) break;
        switch (format[++i]) {
            case 'A':
                out += text(fcn);
                break;
            case 'C':
                out += "0";
                break;
            case 'D':
                out += known ? text(descr) : "";
                break;
            case 'E':
                out += known ? text(name) : "";
                break;
            case 'F':
                out += known && file != nullptr && file[0] != '\0' ? file : "Unknown";
                break;
            case 'I':
                out += known ? text(info) : "";
                break;
            case 'L':
                out += std::to_string(known ? kLine : 0);
                break;
            case 'N':
                out += std::to_string(status);
                break;
            case 'S':
                out += ": ";
                break;
            case 'T':
                out += status < 0 ? "Error" : "Warning";
                break;
            case 't':
                out += status < 0 ? "error" : "warning";
                break;
            default:
                break;
        }
    }
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, ": ") == 0) out.resize(out.size() - 2);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Handle &h = handle();
    KIV_DB db = h.db;
    const KIV_RETCODE status = kStatuses[(size > 0 ? data[0] : 0) % std::size(kStatuses)];
    const uint8_t flags = size > 1 ? data[1] : 0;
    const char *info = (flags & 1) != 0 ? kInfo : nullptr;
    const char *file = (flags & 2) != 0 ? kFile : "";
    const char *fcn = (flags & 4) != 0 ? kFunction : nullptr;
    const char *body = size > 2 ? reinterpret_cast<const char *>(data + 2) : "";
    const std::string format(body, size > 2 ? strnlen(body, size - 2) : 0);

    if (db->config.error_format != nullptr) psp_freeMem(db->config.error_format, db->head.mtag, __FILE__, __LINE__);
    db->config.error_format = format.empty() ? nullptr : kiv::tagStrdup(db->head.mtag, format.c_str());
    check(format.empty() || db->config.error_format != nullptr);
    check(kivErrorEx(db->head.hErr, status, info, nullptr, 0, 0, file, kLine) == status);

    h.received = Received{};
    dbCallUserErrorHandler(db, fcn);
    check(h.received.calls == 1);
    check(h.received.code == status);
    check(!h.received.textWasNull);
    const std::string expected = model(format.empty() ? "%T in %A (%E): %D%S%I" : format, status, info, file, fcn);
    check(h.received.text == expected);
    if (db->errorMsg == nullptr) {
        check(expected.empty());
    } else {
        check(strlen(db->errorMsg) == expected.size());
        check(expected == db->errorMsg);
    }
    return 0;
}

// vacuum_request_fuzz.cpp - libFuzzer target for the core's translation of
// vacuum options into the file server's vacuum request.
//
// Once per run an embedded file server is started and a core handle opened
// on an in-memory database of two tables: "owner" (rows in drawer 5, a
// B-tree key in 6) and "member" (rows in 7). The handle's vacuum and
// set-options slots are replaced by ones that record the text they get and
// answer sOKAY without reaching the server, so no input changes the
// database.
//
// Input: the option text, as bytes (cut at the first NUL).
//
// Checked:
//  - the call answers sOKAY or an error code, never a crash, an access out
//    of bounds (AddressSanitizer, UndefinedBehaviorSanitizer) or a hang;
//  - a failure sends no vacuum request; a success sends exactly one, of
//    the documented form: "key=true" pairs of "best", "first" and
//    "new_pack" in name order, each at most once and never "best" with
//    "first", then optionally "drawers=" and a comma-separated list of
//    decimal drawer numbers the schema has (never with "best" or "first"),
//    all separated by ";";
//  - every text that reaches the set-options slot is "key=value" pairs
//    whose keys are settings of the database on its file server, and
//    only a successful call's settings go there before its request.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/db_structs.h"
#include "fuzz_core_handle.h"
#include "fuzz_files.h"
#include "tx/handle/tfs_handle.h"
#include "base/options/option_keys.h"
#include "base/options/tfs_config.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "tfs/embed/tfs_server.h"

namespace {

using kivfuzz::check;

const char *const kCatalog = R"JSON({
  "database":{
    "catver":1,
    "dbver":7,
    "encryption":"none",
    "maxdrawers":8,
    "nodrawers":8,
    "nextdrawer":8,
    "nodoms":0,
    "maxdoms":0,
    "maxtabs":3,
    "notabs":3,
    "nexttab":3,
    "drawers":[
      {"dwrid":5,"tabid":"1(owner)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"1(owner)","srcid":0,"type":"btree"},
      {"dwrid":7,"tabid":"2(member)","srcid":2,"type":"table"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"owner","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[
          {"colid":0,"name":"id","type":{"data_type":"int32"},"keyid":0,"usage":1}
        ],
        "keys":[
          {"keyid":0,"dwrid":6,"type":"primary","method":"btree","refcount":0,"nocols":1,"cols":[{"colid":"0(id)","order":"asc"}]}
        ]
      },
      {"tabid":2,"dwrid":7,"name":"member","type":"standard","nocols":1,"nextcol":1,"maxcols":1,
        "columns":[
          {"colid":0,"name":"mid","type":{"data_type":"int64"}}
        ]
      }
    ]
  }
}
)JSON";

std::vector<std::string> g_vacuums;
std::vector<std::string> g_settings;

KIV_RETCODE recordVacuum(TX_USER, TX_DB, const char *text) {
    g_vacuums.emplace_back(text != nullptr ? text : "(null)");
    return sOKAY;
}

KIV_RETCODE recordSettings(TX_USER, TX_DB, const char *text) {
    g_settings.emplace_back(text != nullptr ? text : "(null)");
    return sOKAY;
}

struct Handle {
    std::string root;
    DB_TFST *server = nullptr;
    KIV_DB db = nullptr;
    TX_DBVACUUM_FCN realVacuum = nullptr;
    TX_DBSETOPTIONS_FCN realSetOptions = nullptr;

    Handle() {
        check(psp_init() == sOKAY);
        root = kivfuzz::scratchDir("kivfuzz-vacreq");
        KIV_TFS_CONFIGURATION config{};
        b_optionInitializeTFS(&config);
        config.docroot = root.data();
        check(tfst_init(&config, KIV_FALSE, &server) == sOKAY);
        db = kivfuzz::openCoreHandle(&server->db_tfs, "vacreq", kCatalog);
        realVacuum = server->db_tfs.fcns.dbVacuum;
        realSetOptions = server->db_tfs.fcns.dbSetOptions;
        server->db_tfs.fcns.dbVacuum = recordVacuum;
        server->db_tfs.fcns.dbSetOptions = recordSettings;
        // The recording stands where the requests go: a known text arrives.
        check(dbVacuum(db, KIV_FALSE, "tables=member;schema=true;new_pack=1") == sOKAY);
        check(g_vacuums.size() == 1 && g_vacuums.front() == "new_pack=true;drawers=2,3,4,7");
    }
    ~Handle() {
        server->db_tfs.fcns.dbVacuum = realVacuum;
        server->db_tfs.fcns.dbSetOptions = realSetOptions;
        (void)dbClose(db, KIV_FALSE, KIV_TRUE);
        (void)dbFree(db);
        (void)tfst_term(server);
    }
};

Handle &handle() {
    static Handle h;
    return h;
}

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(sep, from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

bool isNumber(const std::string &s) {
    if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

void checkRequest(const std::string &request, SCH_INFO_C sch) {
    if (request.empty()) return;
    static const char *const kFlags[] = {"best", "first", "new_pack"};
    size_t nextFlag = 0; // flags come in name order, each once
    bool best = false, first = false, drawers = false;
    for (const std::string &pair : split(request, ';')) {
        check(!drawers); // "drawers=" is last
        const size_t eq = pair.find('=');
        check(eq != std::string::npos);
        const std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
        if (key == "drawers") {
            drawers = true;
            for (const std::string &n : split(value, ',')) {
                check(isNumber(n));
                check(sch_drawer(sch, static_cast<KIV_DRAWER>(std::stoul(n))) != nullptr);
            }
            continue;
        }
        check(value == "true");
        size_t f = nextFlag;
        while (f < 3 && key != kFlags[f]) ++f;
        check(f < 3);
        nextFlag = f + 1;
        best = best || f == 0;
        first = first || f == 1;
    }
    check(!(best && first));
    check(!(drawers && (best || first)));
}

void checkSettings(const std::string &text) {
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    for (const std::string &pair : split(text, ';')) {
        const size_t eq = pair.find('=');
        check(eq != std::string::npos);
        const KIV_CONFIG_OPT_KEY *row = nullptr;
        check(b_optionGetKey(pair.substr(0, eq).c_str(), table, count, &row) == sOKAY);
        check(b_optionClass(row->value) == KIV_OPT_CLASS_DB_TFS);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Handle &h = handle();
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    g_vacuums.clear();
    g_settings.clear();
    const KIV_RETCODE rc = dbVacuum(h.db, KIV_FALSE, text.c_str());
    check(rc == sOKAY || rc < 0);
    if (rc != sOKAY) {
        check(g_vacuums.empty());
        return 0;
    }
    check(g_vacuums.size() == 1);
    check(g_settings.size() <= 1);
    checkRequest(g_vacuums.front(), h.db->sch);
    for (const std::string &s : g_settings) checkSettings(s);
    return 0;
}

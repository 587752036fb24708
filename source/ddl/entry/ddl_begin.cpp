// ddl_begin.cpp - opening a DDL session: its tags, options and lexer, and
// the parser wired to the DDL grammar's tables and actions. It stands on the
// entry floor, above the lexer and the grammar it wires in; running
// statements and ending the session are the session floor's
// (session/ddl_session.cpp), below them.
//
// Memory: the session record and everything kept across statements live in
// the session tag, which unwinds to ddlBegin's frame while the session is
// made; a failure frees both of the session's tags.
#include "ddl/entry/ddl_begin.h"
#include "ddl/grammar/ddl_grammar.h"
#include "ddl/lexer/ddl_lexer.h"
#include "ddl/session/ddl_session.h"
#include "base/options/keyvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

constexpr KIV_DATE_FORMAT kDateFormatYMD = 2;

void freeTag(PSP_MEMTAG tag) { psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__); }

// Destroys a key/value object on every way out, an unwind included.
struct KeyValueGuard {
    B_KEYVALUE kv = nullptr;
    ~KeyValueGuard() { (void)b_keyvalueDestroy(kv); } // always 0
};

// Reads the session options. A missing or empty value leaves the default,
// but for "catalog", where an empty value means that no catalog is read.
// The copies go to the session tag, which unwinds when it runs out.
KIV_RETCODE readOptions(KIV_DDL ddl, const char *options) {
    KeyValueGuard guard;
    KIV_TRY(b_keyvalueCreate(options, KIV_FALSE, &guard.kv));
    B_KEYVALUE kv = guard.kv;
    auto text = [&](const char *key, char **out) {
        const KIV_RETCODE rc = b_keyvalueGetValueString(kv, key, ddl->ddltag, out);
        return rc == sNOTFOUND || rc == sKVNOVALUE ? sOKAY : rc;
    };
    auto first = [&](const char *key, char *ch) {
        char word[2] = {0, 0}; // only the first character counts
        const KIV_RETCODE rc = b_keyvalueGetValue(kv, key, word, sizeof word);
        *ch = word[0];
        return rc == sNOTFOUND || rc == sKVNOVALUE || rc == sTRUNCATE ? sOKAY : rc;
    };
    char overwrite = 0, unicode = 0;
    KIV_RETCODE rc = text("namespace", &ddl->nmspace);
    if (rc == sOKAY) rc = text("locale", &ddl->locale);
    if (rc == sOKAY) rc = first("overwrite", &overwrite);
    if (rc == sOKAY) rc = first("unicode", &unicode);
    if (rc == sOKAY) {
        // Given empty, the option still counts: no catalog is read.
        rc = b_keyvalueGetValueString(kv, "catalog", ddl->ddltag, &ddl->catalogFile);
        if (rc == sKVNOVALUE) {
            ddl->catalogFile = static_cast<char *>(
                PSP_GET_MEM(1, ddl->ddltag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr)); // unwinds when it runs out
            rc = sOKAY;
        } else if (rc == sNOTFOUND) {
            rc = sOKAY;
        }
    }
    KIV_TRY(rc);
    ddl->overwrite_ok = overwrite == 'Y' || overwrite == 'y' ? KIV_TRUE : KIV_FALSE;
    ddl->unicode_enabled = unicode == '1' ? KIV_TRUE : KIV_FALSE;
    return sOKAY;
}

// The body of ddlBegin once the session tag exists. Allocations on the
// session tag unwind to ddlBegin's frame; *out gets the session as soon as it
// exists, so that ddlBegin can free what was made when this fails.
KIV_RETCODE openSession(KIV_DDL *out, PSP_MEMTAG ddltag, const char *dbname, SCH_INFO sch, PSP_MEMTAG cattag,
                        PSP_FILE_STREAM logfile, B_LEX hLex, KIV_ERR hErr, const char *options,
                        const DDL_VALIDATE_FCNS *validateFcns, const DDL_DYNAMIC_FCNS *dynamicFcns) {
    auto *ddl = static_cast<KIV_DDL>(PSP_GET_MEM(sizeof(DDL_INFO), ddltag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
    *out = ddl; // so that a failure below can free the parse tag
    ddl->ddltag = ddltag;
    ddl->sch = sch;
    ddl->logfile = logfile;
    ddl->cattag = cattag;
    ddl->hErr = hErr;
    ddl->parsetag = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
    if (ddl->parsetag == nullptr) return eNOMEMORY;
    ddl->hLex = hLex != nullptr ? hLex : b_lexOpen("ddlLex", KIV_TRUE, KIV_TRUE, ddltag);
    if (ddl->hLex == nullptr) return eNOMEMORY;
    ddl->yypdata = kiv::tagNew<B_YYPDATA>(ddltag);
    ddl->dateFormat = kDateFormatYMD;
    ddl->alter_db = KIV_TRUE;
    ddl->validateFcns = validateFcns;
    ddl->dynamicFcns = dynamicFcns;
    if (dbname != nullptr) ddl->dbname = kiv::tagStrdup(ddltag, dbname);
    if (options != nullptr) KIV_TRY(readOptions(ddl, options));
    B_YYPDATA *pd = ddl->yypdata;
    pd->yytoksize = sizeof(YYSTYPE);
    pd->yyctx = ddl;
    pd->yytab = &kiv_ddl_spec;
    pd->yylex = ddlLex;
    pd->yyacts = kivddlActions;
    pd->yysyntaxerr = ddlSyntaxError;
    pd->yyexpected = kiv::ddl::grammar::expected;
    pd->yytag = ddl->parsetag;
    KIV_CHECK(ddlCheckSession(ddl));
    return sOKAY;
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE ddlBegin(const char *dbname, SCH_INFO sch, PSP_MEMTAG cattag, PSP_FILE_STREAM logfile,
                                B_LEX hLex, KIV_ERR hErr, const char *options, const DDL_VALIDATE_FCNS *validateFcns,
                                const DDL_DYNAMIC_FCNS *dynamicFcns, KIV_DDL *pDdl) {
    if (pDdl == nullptr || hErr == nullptr) return eINVFCNARG;
    *pDdl = nullptr;
    kiv::UnwindFrame noMemory;
    PSP_MEMTAG ddltag = nullptr;
    KIV_RETCODE rc =
        psp_createTagEx_rc(noMemory.target(), 0, BLOCK_ALLOCATOR, nullptr, nullptr, &ddltag, __FILE__, __LINE__);
    if (rc != sOKAY) return eNOMEMORY;
    KIV_DDL ddl = nullptr;
    const int unwound = noMemory.run([&] {
        rc = openSession(&ddl, ddltag, dbname, sch, cattag, logfile, hLex, hErr, options, validateFcns, dynamicFcns);
    });
    if (unwound != 0 || rc != sOKAY) {
        if (ddl != nullptr && ddl->parsetag != nullptr) freeTag(ddl->parsetag);
        freeTag(ddltag);
        return unwound != 0 ? eNOMEMORY : rc;
    }
    psp_resetTag(nullptr, ddltag);
    *pDdl = ddl;
    return sOKAY;
}

} // extern "C"

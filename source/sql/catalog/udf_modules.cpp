// udf_modules.cpp - the modules of user-defined functions registered on a
// connection (udfMods, noUdfMods of maxUdfMods): the checks a table of
// function rows must pass, appending a module, and the modules that belong
// to an open database, which go when it closes and follow its entry when
// the table of open databases moves it.
#include <strings.h>

#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"

namespace {

UDF_MOD *modsOf(KIV_SQL hdbc) { return static_cast<UDF_MOD *>(hdbc->udfMods); }

// What is wrong with a row whose name is set, or NULL. The texts follow
// the row's name and ": ".
const char *rowFault(const UDFLOADTABLE &row, uint32_t ctxBytes) {
    if (row.udfScalarCall == nullptr && row.udfAggCall == nullptr) return "must specify a udfScalarCall or udfAggCall";
    if (row.udfScalarCall != nullptr) {
        if (row.udfAggCall != nullptr || row.udfAggResult != nullptr || row.udfAggReset != nullptr)
            return "with a udfScalarCall, all udfAgg* entries must be NULL";
        return nullptr;
    }
    // An aggregate: it must give its group's value, start a new group, and
    // have a context to accumulate in.
    if (row.udfAggResult == nullptr) return "udfAggResult not specified";
    if (row.udfAggReset == nullptr) return "udfAggReset not specified";
    if (ctxBytes == 0) return "szFcnCtx argument value must be > 0 for aggregate UDFs";
    return nullptr;
}

// The name of a row, which need not be terminated when it fills the array.
int nameLength(const UDFLOADTABLE &row) { return static_cast<int>(strnlen(row.udfName, sizeof row.udfName)); }

} // namespace

uint16_t udfCountRows(const UDFLOADTABLE *table) {
    KIV_ASSERT(table != nullptr);
    uint16_t n = 0;
    while (n < UINT16_MAX && table[n].udfName[0] != '\0') ++n;
    return n;
}

KIV_RETCODE udfCheckTable(KIV_SQL hdbc, uint16_t count, const UDFLOADTABLE *table, uint32_t ctxBytes, char **fault) {
    KIV_ASSERT(hdbc != nullptr && table != nullptr && fault != nullptr);
    *fault = nullptr;
    for (uint16_t i = 0; i < count; ++i) {
        const UDFLOADTABLE &row = table[i];
        if (row.udfName[0] == '\0') {
            *fault = kiv::tagStrdup(hdbc->temptag, "missing UDF name");
            return eSQL_UDFDEFN;
        }
        const char *what = rowFault(row, ctxBytes);
        if (what == nullptr) continue;
        *fault = psp_makeStrVA(__FILE__, __LINE__, hdbc->temptag, "%.*s: %s", nameLength(row), row.udfName, what);
        return eSQL_UDFDEFN;
    }
    return sOKAY;
}

KIV_RETCODE catAddUdfModule(KIV_SQL hdbc, uint16_t count, const UDFLOADTABLE *table, void *regCtx, uint32_t ctxBytes) {
    KIV_ASSERT(hdbc != nullptr && table != nullptr && hdbc->noUdfMods <= hdbc->maxUdfMods);
    if (hdbc->noUdfMods == hdbc->maxUdfMods) {
        if (hdbc->maxUdfMods > UINT16_MAX - ZSQL_UDFMOD_GROWTH) return eNOMEMORY;
        const auto room = static_cast<uint16_t>(hdbc->maxUdfMods + ZSQL_UDFMOD_GROWTH);
        UDF_MOD *grown = kiv::tagNewArray<UDF_MOD>(hdbc->contag, room);
        if (grown == nullptr) return eNOMEMORY;
        if (hdbc->udfMods != nullptr) {
            memcpy(grown, hdbc->udfMods, sizeof(UDF_MOD) * hdbc->noUdfMods);
            PSP_FREE_MEM(hdbc->udfMods, hdbc->contag);
        }
        hdbc->udfMods = grown;
        hdbc->maxUdfMods = room;
    }
    modsOf(hdbc)[hdbc->noUdfMods++] = UDF_MOD{count, table, regCtx, ctxBytes, hdbc->udf_odp};
    KIV_CHECK(catCheckUdfModules(hdbc));
    return sOKAY;
}

void catDropUdfModules(KIV_SQL hdbc, const OPEN_DB *odp) {
    KIV_ASSERT(hdbc != nullptr && odp != nullptr);
    UDF_MOD *mods = modsOf(hdbc);
    uint16_t kept = 0;
    for (uint16_t i = 0; i < hdbc->noUdfMods; ++i) {
        if (mods[i].odp != odp) mods[kept++] = mods[i];
    }
    for (uint16_t i = kept; i < hdbc->noUdfMods; ++i) mods[i] = UDF_MOD{};
    hdbc->noUdfMods = kept;
    KIV_CHECK(catCheckUdfModules(hdbc));
}

void catMoveUdfModules(KIV_SQL hdbc, const OPEN_DB *from, OPEN_DB *to) {
    KIV_ASSERT(hdbc != nullptr && from != nullptr && to != nullptr);
    UDF_MOD *mods = modsOf(hdbc);
    for (uint16_t i = 0; i < hdbc->noUdfMods; ++i) {
        if (mods[i].odp == from) mods[i].odp = to;
    }
}

void catCheckUdfModules(KIV_SQL hdbc) {
    KIV_ASSERT(hdbc->noUdfMods <= hdbc->maxUdfMods);
    KIV_ASSERT(hdbc->maxUdfMods == 0 || hdbc->udfMods != nullptr);
    const UDF_MOD *mods = modsOf(hdbc);
    for (uint16_t i = 0; i < hdbc->noUdfMods; ++i) {
        KIV_ASSERT(mods[i].udfTable != nullptr);
        const OPEN_DB *odp = mods[i].odp;
        if (odp == nullptr) continue;
        KIV_ASSERT(hdbc->dbs != nullptr && odp >= hdbc->dbs && odp < hdbc->dbs + hdbc->nodbs);
        KIV_ASSERT(odp->hDb != nullptr && odp->pUdf != nullptr);
    }
}

UDF_MOD *cxpFindUDF(KIV_SQL hdbc, const char *name, const UDFLOADTABLE **ppUdfEntry) {
    KIV_ASSERT(hdbc != nullptr && name != nullptr);
    auto *mods = static_cast<UDF_MOD *>(hdbc->udfMods);
    for (uint16_t m = 0; m < hdbc->noUdfMods; ++m) {
        const UDFLOADTABLE *table = mods[m].udfTable;
        for (uint16_t r = 0; table != nullptr && r < mods[m].noUDFs; ++r) {
            // A name fills its array without a terminator at most.
            if (strncasecmp(table[r].udfName, name, sizeof table[r].udfName) == 0 &&
                std::strlen(name) <= sizeof table[r].udfName) {
                if (ppUdfEntry != nullptr) *ppUdfEntry = &table[r];
                return &mods[m];
            }
        }
    }
    if (ppUdfEntry != nullptr) *ppUdfEntry = nullptr;
    return nullptr;
}

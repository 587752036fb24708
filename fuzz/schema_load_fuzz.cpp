// libFuzzer target for the JSON catalog loader.
//
// The input is a catalog document, loaded from memory as text, once with and
// once without unicode support. Properties that must hold for any bytes: the
// load gives sOKAY and a schema, or a negative code and leaves the out
// argument as it was; nothing stays in the calling thread's tag and no tag
// is left but the schema's. A schema that loads is sound for its readers:
// the active columns are exactly as many as its column count says and each
// is a live column; every key element, referencing column and sort column
// has its column; every reference has its owner table and key; every drawer
// of a table's list is there and every user drawer belongs to something.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "psp/memory/allocator.h"
#include "psp/psp.h"
#include "base/schema/schema.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fputs("schema_load_fuzz: property violated: ", stderr);
        fputs(what, stderr);
        fputc('\n', stderr);
        abort();
    }
}

uint64_t threadBytes() {
    PSP_TAG_MEM_INFO mi{};
    check(psp_getTagMemInfo(PSP_TAG_THREAD, &mi) == sOKAY, "thread tag");
    return mi.used.current;
}

void checkTable(SCH_TBL_INFO_C t) {
    uint32_t active = 0;
    for (KIV_COL_INDEX i = 0; i < t->next_col; ++i)
        if (t->cols[i] != nullptr && t->cols[i]->name != nullptr) ++active;
    check(active == t->num_cols && t->bufferInfo.num_cols == t->num_cols, "active columns");
    for (KIV_COL_INDEX pos = 0; pos < t->num_cols; ++pos) {
        const KIV_COL_INDEX c = t->active_ndx != nullptr ? t->active_ndx[pos] : pos;
        check(c < t->next_col && t->cols[c] != nullptr && t->cols[c]->name != nullptr, "active column");
    }
    for (KIV_KEY_INDEX k = 0; k < t->next_key; ++k) {
        SCH_KEY_INFO_C key = t->keys[k];
        if (key == nullptr) continue;
        for (uint16_t e = 0; e < key->num_elems; ++e) check(key->elems[e].col != nullptr, "key element");
    }
    for (KIV_REF_INDEX r = 0; r < t->next_ref; ++r) {
        SCH_REF_INFO_C ref = t->refs[r];
        if (ref == nullptr) continue;
        check(ref->reftab != nullptr && ref->refkey != nullptr && ref->name != nullptr, "reference links");
        for (uint16_t c = 0; c < ref->num_cols; ++c) check(ref->cols[c] != nullptr, "referencing column");
        for (uint16_t s = 0; s < ref->num_sort_cols; ++s) check(ref->sort_cols[s].col != nullptr, "sort column");
    }
    for (uint32_t d = 0; d < t->num_drawers; ++d) check(t->drawers[d] != nullptr, "table drawer");
}

void load(const char *text, KIV_BOOL_T unicode) {
    const uint64_t bytes = threadBytes();
    const uint32_t tags = psp_liveTagCount();
    char sentinel = 0;
    SCH_INFO const untouched = reinterpret_cast<SCH_INFO>(&sentinel);
    SCH_INFO sch = untouched;
    const KIV_RETCODE rc = sch_read_database_schema(&sch, nullptr, text, unicode);
    check(rc <= 0, "result code");
    if (rc < 0) {
        check(sch == untouched, "out argument after a failure");
    } else {
        check(sch != untouched && sch != nullptr, "schema");
        for (SCH_TBL_INFO_C t = sch_iterate_tables(sch, nullptr, KIV_FORWARD); t != nullptr;
             t = sch_iterate_tables(sch, t, KIV_FORWARD))
            checkTable(t);
        for (SCH_DRAWER_INFO_C d = sch_iterate_user_drawers(sch, nullptr, KIV_FORWARD); d != nullptr;
             d = sch_iterate_user_drawers(sch, d, KIV_FORWARD))
            check(d->obj.ptr != nullptr, "drawer owner");
        check(sch_create_key_list(sch) == sOKAY, "key list");
        sch_destroy(sch);
    }
    check(threadBytes() == bytes, "loader records left in the thread tag");
    check(psp_liveTagCount() == tags, "tag left behind");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY, "psp_init");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    load(text.c_str(), KIV_TRUE);
    load(text.c_str(), KIV_FALSE);
    return 0;
}

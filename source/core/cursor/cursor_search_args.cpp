// cursor_search_args.cpp - the interface's key arguments turned into search
// values (cursor.h, "search arguments"). Key positioning, the key fillers and
// the bound builders all read a caller's struct or values through here, so
// that one rule decides how long a struct must be and how it is read.
#include "core/cursor/cursor.h"
#include "core/db_structs.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "core/values/values.h"

namespace {

uint32_t bytesPerChar(KIV_DB_C db) {
    const uint32_t mult = db->config.bytes_per_utf8_char;
    KIV_ASSERT(mult >= 1 && mult <= 4);
    return mult;
}

} // namespace

KIV_RETCODE searchKeyLengthCheck(KIV_DB_C db, SCH_KEY_INFO_C ki, size_t bytesIn) {
    KIV_ASSERT(db != nullptr && ki != nullptr);
    // The whole struct must be there even when fewer columns count: the
    // caller's length is the struct's, not the part read.
    if (bytesIn != 0 && bytesIn < sch_key_byte_len_with_mult(ki, bytesPerChar(db))) return eBADDATALEN;
    return sOKAY;
}

KIV_RETCODE searchValueCountCheck(SCH_KEY_INFO_C ki, uint16_t numKeyCols) {
    KIV_ASSERT(ki != nullptr);
    if (numKeyCols == 0 || numKeyCols > sch_key_num_elems(ki)) return eKEYCOLCOUNTMISMATCH;
    return sOKAY;
}

KIV_RETCODE searchValFromStruct(KIV_DB_C db, SCH_KEY_INFO_C ki, const void *value, size_t bytesIn, uint16_t numKeyCols,
                                uint16_t stringLen, PSP_MEMTAG tag, KIV_SEARCH_VAL *psv) {
    KIV_ASSERT(db != nullptr && ki != nullptr && psv != nullptr);
    KIV_SEARCH_VAL sv = nullptr;
    KIV_RETCODE rc = sv_create(&sv, ki, tag);
    if (rc == sOKAY) rc = searchValAssignStruct(db, sv, value, bytesIn, numKeyCols, stringLen);
    if (rc != sOKAY) {
        sv_destroy(sv);
        return rc;
    }
    *psv = sv;
    return sOKAY;
}

KIV_RETCODE searchValAssignStruct(KIV_DB_C db, KIV_SEARCH_VAL sv, const void *value, size_t bytesIn,
                                  uint16_t numKeyCols, uint16_t stringLen) {
    KIV_ASSERT(db != nullptr && sv != nullptr);
    KIV_TRY(sv_assign_user_struct(sv, numKeyCols, stringLen, bytesPerChar(db), value, bytesIn));
    KIV_ASSERT(sv->num == numKeyCols);
    return sOKAY;
}

KIV_RETCODE searchValFromValues(SCH_KEY_INFO_C ki, const KIV_SEARCH_VALUE *value, PSP_MEMTAG tag, KIV_SEARCH_VAL *psv) {
    KIV_ASSERT(ki != nullptr && value != nullptr && psv != nullptr);
    KIV_SEARCH_VAL sv = nullptr;
    KIV_RETCODE rc = sv_create(&sv, ki, tag);
    if (rc == sOKAY) rc = sv_assign_from_search_value(sv, value);
    if (rc != sOKAY) {
        sv_destroy(sv);
        return rc;
    }
    KIV_ASSERT(sv->ki == ki && sv->num == value->numKeyCols);
    *psv = sv;
    return sOKAY;
}

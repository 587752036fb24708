/*
 * value.h - the value interface, the library's side.
 *
 * The kiv_value* functions (initialising, setting and reading a KIV_VALUE,
 * copies, comparison, export and conversion) are public and declared, with
 * their contracts, in kivvalue.h (included here); the record and the type
 * codes in kivvaluetypes.h. This header adds the helpers that the sources of
 * the base library share about values: the payload length as the copies
 * count it, the deep copy behind kiv_valueCopyEx, and the type classes.
 */
#ifndef KIV_BASE_VALUE_H
#define KIV_BASE_VALUE_H

#include "base/types/convert.h" /* b_convertKivValue, which the conversions below call */
#include "base/types/convert.h" /* b_convertKivValue, which the conversions call */
#include "kivdatetypes.h"
#include "kivvalue.h"
#include "kivvaluetypes.h"
#include "psptypes.h"

#ifdef __cplusplus
namespace kiv {

/* The byte length of a value's payload as the copies and conversions count
 * it: 0 for a value without a value or a NULL value; strlen + 1 for UTF-8
 * text; len for binary data and large objects; 37 for a decimal (len, or 37
 * when len is 0); 16 for a UUID; 0 otherwise. */
size_t valueLength(const KIV_VALUE *value);

/* The deep copy behind kiv_valueCopyEx (arguments checked by the caller). */
KIV_NODISCARD KIV_RETCODE valueCopy(KIV_VALUE *dst, const KIV_VALUE *src, size_t maxLen, PSP_MEMTAG tag);

/* Type classes of the low four bits of a code, and the large-object bit.
 * Every test of a type code for its class or for being a large object goes
 * through typeClass and isLob. */
constexpr uint32_t kClassBool = 1, kClassInt = 2, kClassFloat = 3, kClassDateTime = 4, kClassDecimal = 5,
                   kClassBinary = 6, kClassRowid = 7, kClassChar = 8, kClassUuid = 9;
constexpr uint32_t kTypeLob = 0x1000;

constexpr uint32_t typeClass(KIV_TYPE type) { return static_cast<uint32_t>(type) & 0xFu; }
constexpr bool isLob(KIV_TYPE type) { return (static_cast<uint32_t>(type) & kTypeLob) != 0; }

/* The four text kinds held as NUL-terminated UTF-8 that are not large
 * objects. */
constexpr bool isUtf8Text(KIV_TYPE type) {
    return type == KIV_CHAR || type == KIV_VARCHAR || type == KIV_WCHAR_UTF8 || type == KIV_WVARCHAR_UTF8;
}

} // namespace kiv
#endif

#endif /* KIV_BASE_VALUE_H */

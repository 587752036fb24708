// jni_fetch.cpp - the natives that move result rows to Java:
// kivStmtFetchScroll of ZSQLJNIRowArray pushes every value of a rowset
// through the row array's setters, row by row; kivStmtGetData of
// ZSQLJNIRowSet reads one column of a fetched row, large objects piece by
// piece, into a Java byte array.
//
// Texts are sized from their real lengths (a decimal or UUID text is made
// in a buffer of its own size) and every copy into a Java array is bounded
// by the array: a character object's piece is asked one byte short of the
// array so that its terminator fits, and a value held behind a pointer is
// copied from the bytes it points to, never from the pointer itself.
#include <cstring>

#include "jdbc/jni_bridge.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"

using namespace kiv::jni;

namespace {

// A new Java array holding bytes, or a timestamp's two ints, handed to a
// setter and deleted after it.
[[nodiscard]] KIV_RETCODE setWithArray(MethodCache &mc, jobject rows, int index, jint r, jint c, jarray a, jint extra,
                                       bool withExtra) {
    if (a == nullptr) return eSQL_REMOTEERROR;
    const KIV_RETCODE rc =
        withExtra ? callVoidFcn(mc, rows, index, r, c, a, extra) : callVoidFcn(mc, rows, index, r, c, a);
    mc.env()->DeleteLocalRef(a);
    return rc;
}

// One value of a rowset to its setter; eSQL_REMOTEERROR for a type the
// row array has no setter for, and for any failure on the Java side.
[[nodiscard]] KIV_RETCODE pushValue(MethodCache &mc, jobject rows, jint r, jint c, const KIV_VALUE &v,
                                    jint maxFieldSize) {
    JNIEnv *env = mc.env();
    const bool isNull = v.status == vsNULL || v.type == KIV_NOVAL;
    switch (v.type) {
        case KIV_NOVAL:
        case KIV_INT8:
        case KIV_UINT8:
        case KIV_BOOL:
        case KIV_INT16:
        case KIV_UINT16:
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_DATE:
        case KIV_TIME:
        case KIV_INT64:
        case KIV_ROWID:
        case KIV_UINT64:
        case KIV_FLOAT:
        case KIV_DOUBLE:
        case KIV_TIMESTAMP:
        case KIV_CHAR:
        case KIV_VARCHAR:
        case KIV_WCHAR:
        case KIV_WVARCHAR:
        case KIV_BINARY:
        case KIV_VARBINARY:
        case KIV_BCD:
        case KIV_UUID:
        case KIV_BLOB:
        case KIV_CLOB:
        case KIV_WCLOB:
            break;
        default:
            return eSQL_REMOTEERROR; // no setter takes it, not even a NULL of it
    }
    if (isNull) return callVoidFcn(mc, rows, kRowSetNull, r, c);
    switch (v.type) {
        case KIV_INT8:
        case KIV_UINT8:
            return callVoidFcn(mc, rows, kRowSetByte, r, c, static_cast<jbyte>(v.vt.i8v));
        case KIV_BOOL:
            return callVoidFcn(mc, rows, kRowSetBool, r, c, static_cast<jboolean>(v.vt.bv != 0 ? JNI_TRUE : JNI_FALSE));
        case KIV_INT16:
        case KIV_UINT16:
            return callVoidFcn(mc, rows, kRowSetShort, r, c, static_cast<jshort>(v.vt.i16v));
        case KIV_INT32:
        case KIV_UINT32:
            return callVoidFcn(mc, rows, kRowSetInt, r, c, static_cast<jint>(v.vt.i32v));
        case KIV_DATE:
            return callVoidFcn(mc, rows, kRowSetDate, r, c, static_cast<jint>(v.vt.dtv));
        case KIV_TIME:
            return callVoidFcn(mc, rows, kRowSetTime, r, c, static_cast<jint>(v.vt.tmv));
        case KIV_INT64:
        case KIV_ROWID:
        case KIV_UINT64:
            return callVoidFcn(mc, rows, kRowSetLong, r, c, static_cast<jlong>(v.vt.i64v));
        case KIV_FLOAT:
            return callVoidFcn(mc, rows, kRowSetFloat, r, c, static_cast<jdouble>(v.vt.fv));
        case KIV_DOUBLE:
            return callVoidFcn(mc, rows, kRowSetDouble, r, c, static_cast<jdouble>(v.vt.dv));
        case KIV_TIMESTAMP: {
            KIV_TRY(javaCheck(env));
            jintArray a = env->NewIntArray(2);
            if (a != nullptr) {
                const jint parts[2] = {static_cast<jint>(v.vt.tsv.date), static_cast<jint>(v.vt.tsv.time)};
                env->SetIntArrayRegion(a, 0, 2, parts);
            }
            return setWithArray(mc, rows, kRowSetTimestamp, r, c, a, 0, false);
        }
        case KIV_CHAR:
        case KIV_VARCHAR:
        case KIV_WCHAR:
        case KIV_WVARCHAR: {
            KIV_TRY(javaCheck(env));
            const char *text = v.vt.cv != nullptr ? v.vt.cv : "";
            // The length counts the terminator; the text never runs past it.
            const size_t len = v.vt.cv != nullptr && v.len > 0 ? strnlen(text, v.len) : strlen(text);
            jstring str = newJavaString(env, text, len);
            if (str == nullptr) return eSQL_REMOTEERROR;
            const KIV_RETCODE rc = callVoidFcn(mc, rows, kRowSetString, r, c, str, maxFieldSize);
            env->DeleteLocalRef(str);
            return rc;
        }
        case KIV_BINARY:
        case KIV_VARBINARY: {
            KIV_TRY(javaCheck(env));
            if (v.len > static_cast<size_t>(INT32_MAX)) return eSQL_REMOTEERROR;
            const auto len = static_cast<jsize>(v.len);
            jbyteArray a = env->NewByteArray(len);
            if (a != nullptr && len > 0) env->SetByteArrayRegion(a, 0, len, static_cast<const jbyte *>(v.vt.pv));
            return setWithArray(mc, rows, kRowSetBytes, r, c, a, maxFieldSize, true);
        }
        case KIV_BCD:
        case KIV_UUID: {
            const bool decimal = v.type == KIV_BCD;
            if (decimal ? v.vt.bcd == nullptr : v.vt.uuid == nullptr) return callVoidFcn(mc, rows, kRowSetNull, r, c);
            jstring str = nullptr;
            if (decimal)
                KIV_TRY(decimalString(env, v.vt.bcd, &str));
            else
                KIV_TRY(uuidString(env, v.vt.uuid, &str));
            const KIV_RETCODE rc = callVoidFcn(mc, rows, decimal ? kRowSetDecimal : kRowSetGuid, r, c, str);
            env->DeleteLocalRef(str);
            return rc;
        }
        case KIV_BLOB:
            return callVoidFcn(mc, rows, kRowSetBlob, r, c, static_cast<jlong>(v.vt.ridv), maxFieldSize);
        case KIV_CLOB:
            return callVoidFcn(mc, rows, kRowSetClob, r, c, static_cast<jlong>(v.vt.ridv), maxFieldSize);
        case KIV_WCLOB:
            return callVoidFcn(mc, rows, kRowSetNClob, r, c, static_cast<jlong>(v.vt.ridv), maxFieldSize);
        default:
            KIV_ASSERT_MSG(false, "a type the first switch let through");
            return eSQL_REMOTEERROR;
    }
}

bool isLargeObject(KIV_TYPE t) { return t == KIV_BLOB || t == KIV_CLOB || t == KIV_WCLOB || t == KIV_WCLOB_UTF8; }
bool isCharacterObject(KIV_TYPE t) { return t == KIV_CLOB || t == KIV_WCLOB || t == KIV_WCLOB_UTF8; }

// The bytes of a scalar held in the payload word: its type's own width,
// since a value's length is 0 for these; 0 for a type that is not held
// there.
size_t inlineWidth(KIV_TYPE t) {
    switch (t) {
        case KIV_BOOL:
        case KIV_INT8:
        case KIV_UINT8:
            return 1;
        case KIV_INT16:
        case KIV_UINT16:
            return 2;
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_FLOAT:
        case KIV_DATE:
        case KIV_TIME:
            return 4;
        case KIV_INT64:
        case KIV_UINT64:
        case KIV_ROWID:
        case KIV_DOUBLE:
            return 8;
        case KIV_TIMESTAMP:
            return sizeof(KIV_PACKED_TIMESTAMP_T);
        case KIV_TIMETZ:
            return sizeof(KIV_PACKED_TIMETZ_T);
        default:
            return 0;
    }
}

// Where the bytes of a value that is no large object are, and how many
// there are: pointed-to payloads from what they point to (a text with its
// terminator, as its length counts it), scalars from the payload word at
// their type's width. nullptr for a value with no bytes to give (an array,
// a type of the engine's own).
const void *valueBytes(const KIV_VALUE &v, size_t *n) {
    *n = 0;
    if (v.elts != 0) return nullptr;
    switch (v.type) {
        case KIV_CHAR:
        case KIV_VARCHAR:
        case KIV_WCHAR:
        case KIV_WVARCHAR:
        case KIV_WCHAR_UTF8:
        case KIV_WVARCHAR_UTF8:
        case KIV_BINARY:
        case KIV_VARBINARY:
            *n = v.vt.pv != nullptr ? v.len : 0;
            return v.vt.pv != nullptr ? v.vt.pv : "";
        case KIV_BCD:
            *n = v.vt.bcd != nullptr ? sizeof(KIV_BCD_T) : 0;
            return v.vt.bcd;
        case KIV_UUID:
            *n = v.vt.uuid != nullptr ? sizeof(KIV_UUID_T) : 0;
            return v.vt.uuid;
        case KIV_TIMESTAMPTZ:
            *n = v.vt.tszv != nullptr ? sizeof(KIV_PACKED_TIMESTAMPTZ_T) : 0;
            return v.vt.tszv;
        default:
            *n = inlineWidth(v.type);
            static_assert(sizeof(KIV_PACKED_TIMESTAMP_T) <= sizeof(KIV_COLUMN), "a timestamp is held inline");
            static_assert(sizeof(KIV_PACKED_TIMETZ_T) <= sizeof(KIV_COLUMN), "a time with zone is held inline");
            return *n > 0 ? &v.vt : nullptr;
    }
}

} // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIRowArray_kivStmtFetchScroll(JNIEnv *env, jobject self,
                                                                                  jlong handle, jint fetchOrientation,
                                                                                  jint rowNumber, jint maxRows,
                                                                                  jint maxFieldSize) {
    KIV_API_TRY
    ZSQL_ROW *rows = nullptr;
    uint32_t count = 0;
    KIV_TRY(kiv_stmtFetchScroll(stmtOf(handle), static_cast<ZSQL_FETCH_TYPE>(fetchOrientation), rowNumber,
                                static_cast<uint32_t>(maxRows), nullptr, &rows, &count));
    if (count > static_cast<uint32_t>(INT32_MAX)) return eSQL_REMOTEERROR;
    MethodCache mc(env, ZSQLJNIRowArray_methods, kRowMethodCount);
    const jlong firstRowId = count > 0 ? static_cast<jlong>(rows[0].rowId) : 0;
    KIV_TRY(callVoidFcn(mc, self, kRowSetFetchedRows, static_cast<jint>(count), firstRowId));
    for (uint32_t r = 0; r < count; ++r) {
        const ZSQL_ROW &row = rows[r];
        for (uint16_t c = 0; c < row.usValCount; ++c) {
            if (pushValue(mc, self, static_cast<jint>(r), c, row.pVals[c], maxFieldSize) != sOKAY)
                return eSQL_REMOTEERROR;
        }
    }
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

// The bytes delivered, 0 when a large object has no more, -1 for any
// failure.
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIRowSet_kivStmtGetData(JNIEnv *env, jobject, jlong handle,
                                                                            jint colno, jlong rowid, jbyteArray data) {
    KIV_API_TRY
    if (data == nullptr || env->ExceptionCheck()) return -1;
    KIV_STMT stmt = stmtOf(handle);
    const auto col = static_cast<uint16_t>(colno);
    const jsize room = env->GetArrayLength(data);
    // A character object's piece comes with its terminator: ask for one
    // byte less than the array holds.
    KIV_TYPE type = KIV_NOVAL;
    if (kiv_stmtGetColDescr(stmt, col, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr, nullptr, nullptr) !=
        sOKAY)
        return -1;
    size_t limit = static_cast<size_t>(room);
    if (isCharacterObject(type)) {
        if (room < 2) return -1;
        limit = static_cast<size_t>(room) - 1;
    }
    KIV_VALUE v{};
    v.status = vsOKAY;
    const KIV_RETCODE rc = kiv_stmtGetDataAt(stmt, col, static_cast<KIV_ROWID_T>(rowid), &v, limit);
    if (rc == sNODATA) return 0;
    if (rc != sOKAY) return -1;
    size_t n = 0;
    const void *bytes = nullptr;
    if (isLargeObject(v.type)) {
        if (v.len == 0 || v.len == 0xFFFFFFFFu) return static_cast<jint>(v.len == 0 ? 0 : -1);
        bytes = v.vt.pv;
        n = bytes != nullptr ? v.len : 0;
    } else {
        // A scalar's length is 0: its width comes from its type.
        bytes = valueBytes(v, &n);
        if (bytes == nullptr) return -1;
    }
    if (n > static_cast<size_t>(room)) n = static_cast<size_t>(room);
    if (n > 0) env->SetByteArrayRegion(data, 0, static_cast<jsize>(n), static_cast<const jbyte *>(bytes));
    if (env->ExceptionCheck()) return -1;
    return static_cast<jint>(n);
    KIV_API_CATCH(-1)
}

} // extern "C"

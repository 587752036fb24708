// jni_stmt.cpp - the natives of ZSQLJNIStatement that make, prepare and
// describe statements, and those of ZSQLJNIDesc that describe result
// columns. Each maps onto calls of the SQL interface, which check the
// handle before they read through it, and hands the results to Java
// through the statement's or description's setters.
#include <cstring>

#include "jdbc/jni_bridge.h"
#include "psp/psp.h"

using namespace kiv::jni;

namespace {

// The line number that asks kiv_stmtPrepareEx to keep the statement's.
constexpr uint32_t kNoLine = 4294967295u;

// The generated-key report to Java when keys were asked and there are any.
[[nodiscard]] KIV_RETCODE handKeys(JNIEnv *env, jobject self, jshort needKeys, const KIV_GENKEY_T &keys) {
    // Both tests guard the Java call. With needKeys 0, kivStmtExecDirect passed no key structure
    // to the SQL call, and with no row ids there is nothing to report. In either case the Java
    // object is left untouched and the result is still sOKAY.
    if (needKeys == 0 || keys.numRowIds == 0) return sOKAY;
    return callRowIdArraySetFcn(env, self, keys.columnId, keys.columnName, keys.pRowIds, keys.numRowIds);
}

} // namespace

extern "C" {

// A new statement of a connection; freed again when Java cannot take it.
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivSqlAllocStmt(JNIEnv *env, jobject self, jlong handle,
                                                                                jboolean cursorScrollable,
                                                                                jboolean cursorUpdateable) {
    // The TRY and CATCH pair encloses the body because a C++ exception must not unwind out of a
    // native method into the JVM.
    KIV_API_TRY
    KIV_STMT stmt = nullptr;
    // A jboolean is an 8-bit number, so each flag is compared with 0 and mapped to KIV_TRUE or
    // KIV_FALSE instead of being cast.
    KIV_TRY(kiv_sqlAllocStmtJNI(connOf(handle), cursorScrollable != 0 ? KIV_TRUE : KIV_FALSE,
                                cursorUpdateable != 0 ? KIV_TRUE : KIV_FALSE, &stmt));
    // The cache is built anew in each call because it is tied to env, and a JNIEnv is valid only
    // on the thread that it was handed to.
    MethodCache mc(env, ZSQLJNIStatement_methods, kStmtMethodCount);
    // The jint result carries only a return code, so the handle travels to Java through
    // setStmtHandle. If that setter fails, no one holds the handle, which is why the statement is
    // freed here and the setter's code, not that of the free, is returned.
    const KIV_RETCODE rc = callLongSetFcn(mc, self, kStmtSetStmtHandle, handleOf(stmt));
    if (rc != sOKAY) (void)kiv_stmtFree(stmt); // Java never saw it
    return rc;
    KIV_API_CATCH(eSYS_ERROR)
}

// No setter is called, so the Java object still holds the old handle value after this native and
// must stop using it by itself.
JNIEXPORT void JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtFree(JNIEnv *, jobject, jlong handle) {
    (void)kiv_stmtFree(stmtOf(handle)); // a void native: Java learns nothing of a refusal
}

JNIEXPORT void JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtClose(JNIEnv *, jobject, jlong handle) {
    (void)kiv_stmtClose(stmtOf(handle)); // a void native: Java learns nothing of a refusal
}

// The text is converted, prepared, and then described to Java: type, parameter count and column
// count go through setStatementDetails, so a failed prepare leaves the details of the Java object
// as they were.
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtPrepare(JNIEnv *env, jobject self, jlong handle,
                                                                               jstring str) {
    KIV_API_TRY
    JavaText text(env, str);
    // A constructor cannot return a code, so the outcome of the string conversion is asked here,
    // before text.get() is used.
    KIV_TRY(text.rc());
    STMT_TYPE type = sqlNOSTMT;
    uint16_t nopars = 0, nocols = 0;
    KIV_TRY(kiv_stmtPrepareEx(stmtOf(handle), text.get(), kNoLine, nullptr, &type, &nopars, &nocols));
    return setStatementDetails(env, self, type, nopars, nocols);
    KIV_API_CATCH(eSYS_ERROR)
}

// The statement runs first, its details go to Java next, and the generated keys last. An error
// from either hand-over therefore does not mean that the statement did not run: by then the SQL
// call has already succeeded.
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtExecDirect(JNIEnv *env, jobject self,
                                                                                  jlong handle, jstring str,
                                                                                  jshort needKeys) {
    KIV_API_TRY
    JavaText text(env, str);
    KIV_TRY(text.rc());
    STMT_TYPE type = sqlNOSTMT;
    uint16_t nopars = 0, nocols = 0;
    // The braces zero the structure, so numRowIds is 0 unless the SQL call sets it, and handKeys
    // then reports nothing.
    KIV_GENKEY_T keys{};
    KIV_TRY(
        kiv_stmtExecuteDirectEx(stmtOf(handle), text.get(), &type, &nopars, &nocols, needKeys != 0 ? &keys : nullptr));
    KIV_TRY(setStatementDetails(env, self, type, nopars, nocols));
    return handKeys(env, self, needKeys, keys);
    KIV_API_CATCH(eSYS_ERROR)
}

// The return code is the whole answer. No setter runs, so the counts and type held by the Java
// object are not refreshed here.
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtMoreResults(JNIEnv *, jobject, jlong handle) {
    return kiv_stmtMoreResults(stmtOf(handle));
}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtGetRowCount(JNIEnv *env, jobject self,
                                                                                   jlong handle) {
    KIV_API_TRY
    uint64_t rows = 0;
    KIV_TRY(kiv_stmtGetRowCount(stmtOf(handle), &rows));
    MethodCache mc(env, ZSQLJNIStatement_methods, kStmtMethodCount);
    // Java has no unsigned long, so the count is passed as a signed one. Values up to
    // 9223372036854775807 arrive unchanged, while 18446744073709551615 would arrive as -1.
    return callLongSetFcn(mc, self, kStmtSetNumRows, static_cast<int64_t>(rows));
    KIV_API_CATCH(eSYS_ERROR)
}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtGetCursorStatus(JNIEnv *env, jobject self,
                                                                                       jlong handle) {
    KIV_API_TRY
    ZSQL_CURSOR_STATUS status = cursorStatusBeforeFirst;
    // The code is kept in rc because it is returned even after the setter has run. When it is not
    // sOKAY, the setter is skipped and Java keeps its former cursor status.
    const KIV_RETCODE rc = kiv_stmtGetCursorStatus(stmtOf(handle), &status);
    if (rc != sOKAY) return rc;
    MethodCache mc(env, ZSQLJNIStatement_methods, kStmtMethodCount);
    (void)callShortSetFcn(mc, self, kStmtSetCursorStatus, static_cast<int16_t>(status)); // the SQL result is the answer
    return rc;
    KIV_API_CATCH(eSYS_ERROR)
}

// The helper lastError gets the fetching function, the method table with its size, and the indexes
// of the two setters. The indexes mean something only within ZSQLJNIStatement_methods, so table,
// count and indexes have to be changed together.
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtGetLastError(JNIEnv *env, jobject self,
                                                                                    jlong handle) {
    KIV_API_TRY
    return lastError(env, self, stmtOf(handle), kiv_stmtGetLastError, ZSQLJNIStatement_methods, kStmtMethodCount,
                     kStmtSetErrorCode, kStmtSetErrorInfoMsg);
    KIV_API_CATCH(eSYS_ERROR)
}

// Reports type, length and nullability but not the mode, for which it passes nullptr. Unlike
// kivStmtGetParamDescr, it stops at the first setter that fails and returns that code.
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtParamDesc(JNIEnv *env, jobject self,
                                                                                 jlong handle, jshort parno) {
    KIV_API_TRY
    KIV_TYPE type = KIV_NOVAL;
    size_t len = 0;
    int16_t nullable = 0;
    // Java has no unsigned short, so the cast restores numbers above 32767: a parno of -25536 is
    // parameter 40000.
    KIV_TRY(kiv_stmtGetParameterDescr(stmtOf(handle), static_cast<uint16_t>(parno), nullptr, &type, &len, &nullable));
    MethodCache mc(env, ZSQLJNIStatement_methods, kStmtMethodCount);
    KIV_TRY(callIntSetFcn(mc, self, kStmtSetParamType, static_cast<int32_t>(type)));
    KIV_TRY(callIntSetFcn(mc, self, kStmtSetParamLen, static_cast<int32_t>(len)));
    return callBoolSetFcn(mc, self, kStmtSetParamNullable, nullable);
    KIV_API_CATCH(eSYS_ERROR)
}

// Every setter is tried and its result ignored; once one has thrown, those
// after it are not called (a pending exception allows no Java call).
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtGetParamDescr(JNIEnv *env, jobject self,
                                                                                     jlong handle, jshort param) {
    KIV_API_TRY
    PAR_TYPE mode = parUNKNOWN;
    KIV_TYPE type = KIV_NOVAL;
    size_t len = 0;
    int16_t nullable = 0;
    KIV_TRY(kiv_stmtGetParameterDescr(stmtOf(handle), static_cast<uint16_t>(param), &mode, &type, &len, &nullable));
    MethodCache mc(env, ZSQLJNIStatement_methods, kStmtMethodCount);
    (void)callIntSetFcn(mc, self, kStmtSetParamMode, static_cast<int32_t>(mode));
    (void)callIntSetFcn(mc, self, kStmtSetParamType, static_cast<int32_t>(type));
    (void)callIntSetFcn(mc, self, kStmtSetParamLen, static_cast<int32_t>(len));
    (void)callBoolSetFcn(mc, self, kStmtSetParamNullable, nullable);
    // Reached only when the description was read, since KIV_TRY above has already returned a
    // refusal. It says nothing about whether the setters succeeded.
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

// The name is read in two calls: the first has no buffer and learns the length, the second fills a
// buffer of that size. Only a complete name is handed to Java.
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtGetParamName(JNIEnv *env, jobject self,
                                                                                    jlong handle, jshort param) {
    KIV_API_TRY
    KIV_STMT stmt = stmtOf(handle);
    const auto parno = static_cast<uint16_t>(param);
    size_t size = 0;
    const KIV_RETCODE asked = kiv_stmtGetParamName(stmt, parno, nullptr, 0, &size);
    // With room for 0 bytes, a truncation report is an expected answer to the length question, so
    // it is let through like sOKAY. Any other code ends the call.
    if (asked != sOKAY && asked != sTRUNCATE) return asked;
    // The extra byte is for the terminator: a size of 7 gives a buffer of 8, and an empty name
    // still gets 1 byte.
    TempBuffer name(size + 1);
    if (name.get() == nullptr) return eNOMEMORY;
    size_t got = 0;
    const KIV_RETCODE rc = kiv_stmtGetParamName(stmt, parno, name.get(), size + 1, &got);
    if (rc == sOKAY) {
        MethodCache mc(env, ZSQLJNIStatement_methods, kStmtMethodCount);
        (void)callStringSetFcn(mc, self, kStmtSetParamName, name.get()); // the SQL result is the answer
    }
    return rc;
    KIV_API_CATCH(eSYS_ERROR)
}

// Name, type, width, precision, scale and nullability of a result column.
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIDesc_kivStmtGetColDescr(JNIEnv *env, jobject self, jlong handle,
                                                                              jshort colno) {
    KIV_API_TRY
    KIV_STMT stmt = stmtOf(handle);
    const auto col = static_cast<uint16_t>(colno);
    size_t size = 0;
    KIV_TYPE type = KIV_NOVAL;
    uint16_t width = 0;
    int16_t prec = 0, scale = 0, nullable = 0;
    // The first call takes everything but the name, of which it learns only the length, because
    // the buffer cannot be sized before that.
    KIV_TRY(kiv_stmtGetColDescr(stmt, col, nullptr, 0, &size, &type, nullptr, &width, &prec, &scale, &nullable));
    TempBuffer name(size + 1);
    if (name.get() == nullptr) return eNOMEMORY;
    // Only the name is still wanted, so the other outputs are nullptr. Reusing size is sound
    // because size + 1 is evaluated before the call can write through &size.
    KIV_TRY(kiv_stmtGetColDescr(stmt, col, name.get(), size + 1, &size, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr));
    MethodCache mc(env, ZSQLJNIDesc_methods, kDescMethodCount);
    // The setters run one after another and the first failure ends the call, so the Java object
    // may then hold the new name beside older values of the other fields.
    KIV_TRY(callStringSetFcn(mc, self, kDescSetName, name.get()));
    KIV_TRY(callIntSetFcn(mc, self, kDescSetType, static_cast<int32_t>(type)));
    // The width is an unsigned 16-bit number and goes out as an int, so 40000 stays 40000. Through
    // a short setter it would become -25536.
    KIV_TRY(callIntSetFcn(mc, self, kDescSetWidth, width));
    KIV_TRY(callShortSetFcn(mc, self, kDescSetPrec, prec));
    KIV_TRY(callShortSetFcn(mc, self, kDescSetScale, scale));
    return callShortSetFcn(mc, self, kDescSetNullable, nullable);
    KIV_API_CATCH(eSYS_ERROR)
}

// The table and database a result column reads ("" and "" for one that is
// no table column).
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIDesc_kivStmtGetTableName(JNIEnv *env, jobject self, jlong handle,
                                                                               jshort colno) {
    KIV_API_TRY
    KIV_STMT stmt = stmtOf(handle);
    const auto col = static_cast<uint16_t>(colno);
    size_t dbSize = 0, tabSize = 0;
    KIV_TRY(kiv_stmtGetTableName(stmt, col, nullptr, 0, &dbSize, nullptr, 0, &tabSize));
    TempBuffer db(dbSize + 1), tab(tabSize + 1);
    if (db.get() == nullptr || tab.get() == nullptr) return eNOMEMORY;
    // Both buffers start as empty strings because the call below may be skipped, or may get
    // nullptr for one of them, and the setters read both regardless.
    db.get()[0] = '\0';
    tab.get()[0] = '\0';
    if (dbSize != 0 || tabSize != 0) {
        // Each name is asked for only if it has a length. With dbSize 0 and tabSize 6, the
        // database side gets nullptr and 0, and the table side gets its buffer and 7.
        KIV_TRY(kiv_stmtGetTableName(stmt, col, dbSize != 0 ? db.get() : nullptr, dbSize != 0 ? dbSize + 1 : 0, &dbSize,
                                     tabSize != 0 ? tab.get() : nullptr, tabSize != 0 ? tabSize + 1 : 0, &tabSize));
    }
    MethodCache mc(env, ZSQLJNIDesc_methods, kDescMethodCount);
    KIV_TRY(callStringSetFcn(mc, self, kDescSetTableName, tab.get()));
    return callStringSetFcn(mc, self, kDescSetDbName, db.get());
    KIV_API_CATCH(eSYS_ERROR)
}

} // extern "C"

// jni_conn.cpp - the natives of ZSQLJNI on a connection: connecting,
// transactions, options, the last error and the texts of an error code.
// Each maps onto one call of the SQL interface, which checks the handle
// before it reads through it.
#include <cstring>

#include "jdbc/jni_bridge.h"
#include "psp/psp.h"

using namespace kiv::jni;

namespace {

// A call of the SQL interface with the connection and one Java string.
template <class Call>
jint withText(JNIEnv *env, jlong handle, jstring str, Call call) {
    // Everything up to the catch runs in one guarded block, so a C++ exception becomes eSYS_ERROR
    // instead of unwinding into the Java caller.
    KIV_API_TRY
    JavaText text(env, str);
    // A string that could not be converted ends the call here, before the SQL interface sees the
    // connection.
    KIV_TRY(text.rc());
    // The text is a local of this function, so its pointer is good only until the call returns.
    return call(connOf(handle), text.get());
    KIV_API_CATCH(eSYS_ERROR)
}

} // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_kivSqlConnect(JNIEnv *env, jobject, jlong handle,
                                                                     jstring dbname) {
    // The lambda fits the three-argument connect to the handle-and-text shape withText calls,
    // passing nullptr in the middle.
    return withText(env, handle, dbname, [](KIV_SQL h, const char *db) { return kiv_sqlConnectJNI(h, nullptr, db); });
}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_kivSqlDisconnect(JNIEnv *, jobject, jlong handle) {
    return kiv_sqlDisconnect(connOf(handle));
}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_kivSqlFree(JNIEnv *, jobject, jlong handle) {
    return kiv_sqlFree(connOf(handle));
}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_kivSqlEnd(JNIEnv *, jobject, jlong handle) {
    return kiv_sqlEnd(connOf(handle));
}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_kivSqlEndRollback(JNIEnv *, jobject, jlong handle) {
    return kiv_sqlEndRollback(connOf(handle));
}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_kivSqlSavepoint(JNIEnv *env, jobject, jlong handle, jstring id) {
    // Passed without a lambda, since its parameters are already the connection and one text, in
    // that order.
    return withText(env, handle, id, kiv_sqlSavepoint);
}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_kivSqlRelease(JNIEnv *env, jobject, jlong handle, jstring id) {
    return withText(env, handle, id, kiv_sqlRelease);
}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_kivSqlRollbackToSavepoint(JNIEnv *env, jobject, jlong handle,
                                                                                 jstring id) {
    // The savepoint's id goes along with the connection here, where kivSqlEndRollback passes the
    // connection alone.
    return withText(env, handle, id, kiv_sqlEndRollbackEx);
}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_kivSqlSetOption(JNIEnv *env, jobject, jlong handle,
                                                                       jstring keyword, jstring option) {
    KIV_API_TRY
    JavaText key(env, keyword);
    // The first conversion is checked before the second starts, because JNI forbids most calls
    // while a Java exception is pending.
    KIV_TRY(key.rc());
    JavaText value(env, option);
    KIV_TRY(value.rc());
    return kiv_sqlSetOption(connOf(handle), key.get(), value.get());
    KIV_API_CATCH(eSYS_ERROR)
}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_kivSqlSetOptions(JNIEnv *env, jobject, jlong handle,
                                                                        jstring options) {
    return withText(env, handle, options, kiv_sqlSetOptions);
}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_kivSqlTransStatus(JNIEnv *env, jobject self, jlong handle) {
    KIV_API_TRY
    ZSQL_TRANS_TYPE type = transTypeNone;
    // The returned jint carries only the return code, so the status itself travels through a
    // setter on self. On failure the setter is not called and the Java object keeps what it had.
    KIV_TRY(kiv_sqlTransStatus(connOf(handle), &type));
    MethodCache mc(env, ZSQLJNI_methods, kConnMethodCount);
    // The setter takes a Java short, hence the narrowing of the enum. Its index belongs to the
    // method table the cache was built on, so the two must change together.
    return callShortSetFcn(mc, self, kConnSetTransStatus, static_cast<int16_t>(type));
    KIV_API_CATCH(eSYS_ERROR)
}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_kivSqlGetLastError(JNIEnv *env, jobject self, jlong handle) {
    KIV_API_TRY
    return lastError(env, self, connOf(handle), kiv_sqlGetLastError, ZSQLJNI_methods, kConnMethodCount,
                     kConnSetErrorCode, kConnSetErrorInfoMsg);
    KIV_API_CATCH(eSYS_ERROR)
}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_kivGetErrorMsg(JNIEnv *env, jobject self, jint err) {
    KIV_API_TRY
    const char *state = nullptr;
    const char *message = nullptr;
    // No connection is involved: the error code alone selects both texts.
    KIV_TRY(kiv_getErrorMsg(static_cast<KIV_RETCODE>(err), &state, &message));
    MethodCache mc(env, ZSQLJNI_methods, kConnMethodCount);
    // The state goes first; if its setter fails, that code is returned and the message is not
    // delivered.
    KIV_TRY(callStringSetFcn(mc, self, kConnSetSQLState, state));
    return callStringSetFcn(mc, self, kConnSetErrMsg, message);
    KIV_API_CATCH(eSYS_ERROR)
}

} // extern "C"

/*
 * jni_bridge.h - the JNI bridge of libkivjdbcjni: the classes and methods of
 * the Java driver (package com/tavrin/kiv/sql) that the bridge calls, the
 * helpers that call them, and the process-wide file server that Java
 * connections share.
 *
 * The library holds the native methods of six Java classes and maps each
 * onto the SQL interface (kivsql.h) or the file-server allocation
 * (kivtfs.h). Results other than the return code go back into the calling
 * Java object through setters looked up by name and signature; parameter
 * values are read through getters of the Java parameter objects.
 *
 * Handles cross into Java as 64-bit integers. The bridge never reads
 * through one itself: every SQL call it makes checks its connection or
 * statement handle against the registry of live handles first, so 0, a
 * freed handle or one of the wrong kind comes back as eINVHANDLE. File
 * servers reach Java only through the shared server below, and the bridge
 * accepts no other file-server handle from Java.
 *
 * Java calls. A setter or getter looks its method up (once per native call:
 * MethodCache), calls it and checks for a pending Java exception, which
 * makes the result eSQL_REMOTEERROR and stays pending for the Java caller.
 * Once an exception is pending no further Java method is called during
 * that native (JNI allows nothing but cleanup then); the helpers answer
 * eSQL_REMOTEERROR at once. Every local reference a helper makes is
 * deleted before it returns, so a rowset of any size leaves none behind.
 *
 * Texts to Java go through UTF-16 (NewString), so any UTF-8 the engine
 * holds (characters beyond the Basic Multilingual Plane, the wide
 * character kinds) arrives as the same characters; bytes that are no UTF-8
 * arrive as U+FFFD. Texts from Java are made from their UTF-16 as UTF-8
 * (JavaText), not taken as the JNI's modified UTF-8.
 *
 * The shared file server: the first kivAllocTFS makes it, each further one
 * counts one more user, each tfsFree of that very handle drops one and the
 * last frees it. The user count lives under one mutex that exists for the
 * whole life of the process (it is never created on demand nor deleted),
 * so no thread can find it half made or gone. tfsFree of any other handle
 * is refused (eTFS_INVHANDLE), without a user the call gives eTFS_FCNSEQ.
 *
 * Temporary buffers come from the calling thread's memory tag; eNOMEMORY
 * when none can be had. No exception leaves a native.
 *
 * C++ only.
 */
#ifndef KIV_JDBC_JNI_BRIDGE_H
#define KIV_JDBC_JNI_BRIDGE_H

#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "kivretcodetypes.h"
#include "psp/psp_retcode.h"
#include "kivsql.h"
#include "kivtfs.h"

/* ---- classes and methods ---------------------------------------------------- */

/* A Java class the bridge calls methods of: its JNI name. */
typedef struct KIV_JNI_CLASS_S {
    const char *name;
} KIV_JNI_CLASS;

/* A Java method: its name, JNI signature and declaring class (the field is
 * "cls": "class" is a C++ keyword). */
typedef struct KIV_JNI_METHOD_S {
    const char *name;
    const char *sig;
    const KIV_JNI_CLASS *cls;
} KIV_JNI_METHOD;

namespace kiv::jni {

/* The five classes, in this order. */
enum ClassIndex { kZSQLJNI, kZSQLJNIStatement, kZSQLJNIRowArray, kZSQLJNIDesc, kZSQLParam, kClassCount };
extern const KIV_JNI_CLASS classes[kClassCount];

/* ZSQLJNI_methods (8). */
enum ConnMethod {
    kConnSetConnHandle,
    kConnSetTFSHandle,
    kConnSetErrMsg,
    kConnSetErrorCode,
    kConnSetErrorInfoMsg,
    kConnSetSQLState,
    kConnSetTransStatus,
    kConnGetTFSHandle,
    kConnMethodCount
};
extern const KIV_JNI_METHOD ZSQLJNI_methods[kConnMethodCount];

/* ZSQLJNIStatement_methods (15). */
enum StmtMethod {
    kStmtSetCursorStatus,
    kStmtSetErrorCode,
    kStmtSetErrorInfoMsg,
    kStmtSetNextParam,
    kStmtSetNumCols,
    kStmtSetNumParms,
    kStmtSetNumRows,
    kStmtSetParamLen,
    kStmtSetParamMode,
    kStmtSetParamName,
    kStmtSetParamNullable,
    kStmtSetParamType,
    kStmtSetStmtHandle,
    kStmtSetType,
    kStmtSetGeneratedKeys,
    kStmtMethodCount
};
extern const KIV_JNI_METHOD ZSQLJNIStatement_methods[kStmtMethodCount];

/* ZSQLJNIDesc_methods (8). */
enum DescMethod {
    kDescSetDbName,
    kDescSetName,
    kDescSetNullable,
    kDescSetPrec,
    kDescSetScale,
    kDescSetTableName,
    kDescSetType,
    kDescSetWidth,
    kDescMethodCount
};
extern const KIV_JNI_METHOD ZSQLJNIDesc_methods[kDescMethodCount];

/* ZSQLJNIRowArray_methods (19). */
enum RowMethod {
    kRowSetBlob,
    kRowSetBool,
    kRowSetByte,
    kRowSetBytes,
    kRowSetClob,
    kRowSetDate,
    kRowSetDecimal,
    kRowSetDouble,
    kRowSetFetchedRows,
    kRowSetFloat,
    kRowSetGuid,
    kRowSetInt,
    kRowSetLong,
    kRowSetNClob,
    kRowSetNull,
    kRowSetShort,
    kRowSetString,
    kRowSetTime,
    kRowSetTimestamp,
    kRowMethodCount
};
extern const KIV_JNI_METHOD ZSQLJNIRowArray_methods[kRowMethodCount];

/* ZSQLParam_methods (32). */
enum ParamMethod {
    kParGetBoolean,
    kParGetByte,
    kParGetBytes,
    kParGetDate,
    kParGetDecimal,
    kParGetDouble,
    kParGetFloat,
    kParGetGuid,
    kParGetInt,
    kParGetLong,
    kParGetMode,
    kParGetShort,
    kParGetString,
    kParGetTime,
    kParGetTimestamp,
    kParGetType,
    kParIsNull,
    kParSetBinary,
    kParSetBool,
    kParSetByte,
    kParSetDate,
    kParSetDecimal,
    kParSetDouble,
    kParSetFloat,
    kParSetGuid,
    kParSetInt,
    kParSetLong,
    kParSetNull,
    kParSetShort,
    kParSetString,
    kParSetTime,
    kParSetTimestamp,
    kParamMethodCount
};
extern const KIV_JNI_METHOD ZSQLParam_methods[kParamMethodCount];

/* ---- handles ---------------------------------------------------------------- */

inline KIV_SQL connOf(jlong h) { return reinterpret_cast<KIV_SQL>(static_cast<uintptr_t>(h)); }
inline KIV_STMT stmtOf(jlong h) { return reinterpret_cast<KIV_STMT>(static_cast<uintptr_t>(h)); }
inline KIV_TFS tfsOf(jlong h) { return reinterpret_cast<KIV_TFS>(static_cast<uintptr_t>(h)); }
template <class T>
jlong handleOf(T *p) {
    return static_cast<jlong>(reinterpret_cast<uintptr_t>(p));
}

/* ---- calling Java ------------------------------------------------------------- */

/* The method ID of m: FindClass of its class, then GetMethodID.
 * eSQL_REMOTEERROR for a missing class or method (the NoClassDefFoundError
 * or NoSuchMethodError is cleared: the code says it), or with an exception
 * pending. The class reference is deleted. */
[[nodiscard]] KIV_RETCODE getMethodID(JNIEnv *env, const KIV_JNI_METHOD *m, jmethodID *pmid);

/* Method IDs of one table resolved at most once during one native call
 * (a rowset calls the same setters for every value). Holds the class
 * references it looked up and deletes them when it goes. */
class MethodCache {
  public:
    MethodCache(JNIEnv *env, const KIV_JNI_METHOD *table, int count);
    ~MethodCache();
    MethodCache(const MethodCache &) = delete;
    MethodCache &operator=(const MethodCache &) = delete;
    /* The ID of table[index]; eSQL_REMOTEERROR as getMethodID. */
    [[nodiscard]] KIV_RETCODE get(int index, jmethodID *pmid);
    JNIEnv *env() const { return env_; }

  private:
    static constexpr int kMax = 32;
    JNIEnv *env_;
    const KIV_JNI_METHOD *table_;
    int count_;
    jmethodID ids_[kMax] = {};
};

/* eSQL_REMOTEERROR when a Java exception is pending, else sOKAY. */
[[nodiscard]] KIV_RETCODE javaCheck(JNIEnv *env);

/* Calls void method index of the cache on obj with args, then checks for
 * an exception: the form of every setter, whatever its arguments. */
template <class... Args>
[[nodiscard]] KIV_RETCODE callVoidFcn(MethodCache &mc, jobject obj, int index, Args... args) {
    jmethodID mid = nullptr;
    KIV_TRY(mc.get(index, &mid));
    mc.env()->CallVoidMethod(obj, mid, args...);
    return javaCheck(mc.env());
}

/* Setters: each calls method index of its cache on obj with the value and
 * checks for an exception. */
[[nodiscard]] KIV_RETCODE callBoolSetFcn(MethodCache &mc, jobject obj, int index, int16_t value);
[[nodiscard]] KIV_RETCODE callShortSetFcn(MethodCache &mc, jobject obj, int index, int16_t value);
[[nodiscard]] KIV_RETCODE callIntSetFcn(MethodCache &mc, jobject obj, int index, int32_t value);
[[nodiscard]] KIV_RETCODE callLongSetFcn(MethodCache &mc, jobject obj, int index, int64_t value);
/* text NULL passes a null string. */
[[nodiscard]] KIV_RETCODE callStringSetFcn(MethodCache &mc, jobject obj, int index, const char *text);
/* setLong of ZSQLParam with the bits of value. */
[[nodiscard]] KIV_RETCODE callULongSetFcn(MethodCache &mc, jobject obj, uint64_t value);
/* setGeneratedKeys (columnId, columnName, a long array of the count row
 * ids) of ZSQLJNIStatement. */
[[nodiscard]] KIV_RETCODE callRowIdArraySetFcn(JNIEnv *env, jobject obj, int32_t columnId, const char *columnName,
                                               const KIV_ROWID_T *rowIds, uint32_t count);

/* Getters: each calls method index and stores its result. */
[[nodiscard]] KIV_RETCODE callBooleanGetFcn(MethodCache &mc, jobject obj, int index, jboolean *out);
[[nodiscard]] KIV_RETCODE callByteGetFcn(MethodCache &mc, jobject obj, int index, jbyte *out);
[[nodiscard]] KIV_RETCODE callShortGetFcn(MethodCache &mc, jobject obj, int index, jshort *out);
[[nodiscard]] KIV_RETCODE callIntGetFcn(MethodCache &mc, jobject obj, int index, jint *out);
[[nodiscard]] KIV_RETCODE callLongGetFcn(MethodCache &mc, jobject obj, int index, jlong *out);
[[nodiscard]] KIV_RETCODE callFloatGetFcn(MethodCache &mc, jobject obj, int index, jfloat *out);
[[nodiscard]] KIV_RETCODE callDoubleGetFcn(MethodCache &mc, jobject obj, int index, jdouble *out);
/* A local reference the caller deletes; eSQL_REMOTEERROR for null. */
[[nodiscard]] KIV_RETCODE callObjectGetFcn(MethodCache &mc, jobject obj, int index, jobject *out);

/* Calls method name of class cls, signature "()J", on obj. */
[[nodiscard]] KIV_RETCODE callFcnReturningLong(JNIEnv *env, jobject obj, jclass cls, const char *name, jlong *plong);

/* setType, setNumParms, setNumCols on a ZSQLJNIStatement, stopping at the
 * first failure. */
[[nodiscard]] KIV_RETCODE setStatementDetails(JNIEnv *env, jobject obj, STMT_TYPE stype, uint16_t nopars,
                                              uint16_t nocols);

/* A Java string as UTF-8 text for the life of the object; a null string
 * gives a null text. The text is made from the string's UTF-16 units, so
 * that a character beyond the Basic Multilingual Plane becomes its one
 * four-byte sequence (the JNI's own "modified UTF-8" would store each half
 * of its surrogate pair as three bytes, which is no UTF-8 and no longer
 * the character to anything but Java). rc() is eINVUTF for a string that
 * has no UTF-8 text (an unpaired surrogate, or U+0000, which would end the
 * text early), eNOMEMORY when a buffer could not be had. */
/* The conversion JavaText holds: str as UTF-8 into *pcstr, in buf when it
 * fits (bufSize bytes) and otherwise in memory of the calling thread's tag,
 * which releaseCString frees. A null string gives a null text and sOKAY. */
[[nodiscard]] KIV_RETCODE getCStringFromJString(JNIEnv *env, jstring str, char **pcstr, char *buf, size_t bufSize);
void releaseCString(char *cstr, const char *buf);

class JavaText {
  public:
    JavaText(JNIEnv *env, jstring str);
    ~JavaText();
    JavaText(const JavaText &) = delete;
    JavaText &operator=(const JavaText &) = delete;
    const char *get() const { return text_; }
    KIV_RETCODE rc() const { return rc_; }

  private:
    // Texts of up to this many bytes, SQL texts and most values, need no
    // allocation.
    static constexpr size_t kInline = 512;
    char *text_ = nullptr; // inline_ or memory of the calling thread's tag
    KIV_RETCODE rc_ = sOKAY;
    char inline_[kInline];
};

/* A new Java string of len bytes of UTF-8 (through UTF-16); nullptr with a
 * pending exception when Java cannot make it. */
jstring newJavaString(JNIEnv *env, const char *utf8, size_t len);

/* Bytes of the calling thread's memory tag, freed when the object goes. */
class TempBuffer {
  public:
    explicit TempBuffer(size_t size);
    ~TempBuffer();
    TempBuffer(const TempBuffer &) = delete;
    TempBuffer &operator=(const TempBuffer &) = delete;
    char *get() const { return data_; }

  private:
    char *data_ = nullptr;
};

/* The last error of a connection or statement (get: kiv_sqlGetLastError
 * or kiv_stmtGetLastError) into a zero-filled 1,024-byte buffer, then
 * setErrorCode and setErrorInfoMsg (the text cut to 1,023 bytes) of the
 * table given. A result other than sOKAY or sTRUNCATE is returned as it is. */
template <class Handle, class Get>
[[nodiscard]] KIV_RETCODE lastError(JNIEnv *env, jobject self, Handle h, Get get, const KIV_JNI_METHOD *table,
                                    int count, int setCode, int setMsg) {
    char message[1024] = {};
    KIV_RETCODE code = sOKAY;
    const KIV_RETCODE rc = get(h, &code, message, sizeof message);
    if (rc != sOKAY && rc != sTRUNCATE) return rc;
    message[sizeof message - 1] = '\0';
    MethodCache mc(env, table, count);
    KIV_TRY(callIntSetFcn(mc, self, setCode, code));
    return callStringSetFcn(mc, self, setMsg, message);
}

/* ---- values -------------------------------------------------------------------- */

/* A new Java string of a decimal's text or a UUID's (8-4-4-4-12, lower
 * case), written into a buffer sized from the text's real length.
 * eNOMEMORY; eSQL_REMOTEERROR when the value cannot be formatted or Java
 * cannot make the string. */
[[nodiscard]] KIV_RETCODE decimalString(JNIEnv *env, const KIV_BCD_T *bcd, jstring *out);
[[nodiscard]] KIV_RETCODE uuidString(JNIEnv *env, const KIV_UUID_T *uuid, jstring *out);
/* The UUID whose text equals java.util.UUID.toString() of the halves
 * (msb, lsb): each half most significant byte first, as the record's
 * fields are held in network byte order. */
void uuidFromHalves(int64_t msb, int64_t lsb, KIV_UUID_T *uuid);

/* ---- the shared file server ---------------------------------------------------- */

/* Whether tfs is the shared file server and it has a user now. */
bool sharedTfsIs(KIV_TFS tfs);

} // namespace kiv::jni

#endif /* KIV_JDBC_JNI_BRIDGE_H */

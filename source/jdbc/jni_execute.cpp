// jni_execute.cpp - the natives of ZSQLJNIStatement that move parameter
// values: kivStmtExecute binds each parameter from its Java ZSQLParam
// object, executes, and hands output values and generated keys back;
// kivStmtParamData and kivStmtPutData carry large objects at execution.
//
// Values read from Java are checked against what is really there: a
// timestamp array needs its two elements, binary bytes are copied at the
// array's own length, and a UUID's halves are laid out most significant
// byte first, as the UUID record holds its fields, so that the UUID's text
// equals the Java UUID's.
//
// Output values go back to the Java parameters of the markers they came
// from: an output parameter of any type is bound as one, an input-output
// parameter of a CALL too, and each value is paired with its marker by the
// marker's direction.
#include <cstring>

#include "jdbc/jni_bridge.h"
#include "kivbcd.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"

using namespace kiv::jni;

namespace {

// A local reference deleted when the object goes.
class LocalRef {
  public:
    LocalRef(JNIEnv *env, jobject obj) : env_(env), obj_(obj) {}
    ~LocalRef() {
        if (obj_ != nullptr) env_->DeleteLocalRef(obj_);
    }
    LocalRef(const LocalRef &) = delete;
    LocalRef &operator=(const LocalRef &) = delete;
    jobject get() const { return obj_; }

  private:
    JNIEnv *env_;
    jobject obj_;
};

// The bytes of a Java byte array assigned to marker parno.
[[nodiscard]] KIV_RETCODE assignBytes(MethodCache &mc, jobject par, KIV_STMT stmt, uint16_t parno) {
    JNIEnv *env = mc.env();
    jobject got = nullptr;
    KIV_TRY(callObjectGetFcn(mc, par, kParGetBytes, &got));
    LocalRef array(env, got);
    const jsize len = env->GetArrayLength(static_cast<jbyteArray>(got));
    TempBuffer buf(static_cast<size_t>(len));
    if (buf.get() == nullptr) return eNOMEMORY;
    env->GetByteArrayRegion(static_cast<jbyteArray>(got), 0, len, reinterpret_cast<jbyte *>(buf.get()));
    KIV_TRY(javaCheck(env));
    return kiv_stmtAssignBinaryParam(stmt, nullptr, parno, buf.get(), static_cast<size_t>(len));
}

// The text of a Java string assigned to marker parno; a null string is a
// fault of the Java side (NULL goes through isNull).
[[nodiscard]] KIV_RETCODE assignString(MethodCache &mc, jobject par, KIV_STMT stmt, uint16_t parno) {
    JNIEnv *env = mc.env();
    jobject got = nullptr;
    KIV_TRY(callObjectGetFcn(mc, par, kParGetString, &got));
    LocalRef str(env, got);
    JavaText text(env, static_cast<jstring>(got));
    KIV_TRY(text.rc());
    return kiv_stmtAssignStringParam(stmt, nullptr, parno, text.get());
}

// A java.math.BigDecimal through its text.
[[nodiscard]] KIV_RETCODE assignDecimal(MethodCache &mc, jobject par, KIV_STMT stmt, uint16_t parno) {
    JNIEnv *env = mc.env();
    jobject got = nullptr;
    KIV_TRY(callObjectGetFcn(mc, par, kParGetDecimal, &got));
    LocalRef decimal(env, got);
    jclass cls = env->FindClass("java/math/BigDecimal");
    if (cls == nullptr) return eSQL_REMOTEERROR;
    LocalRef clsRef(env, cls);
    jmethodID toString = env->GetMethodID(cls, "toString", "()Ljava/lang/String;");
    if (toString == nullptr) return eSQL_REMOTEERROR;
    jobject str = env->CallObjectMethod(got, toString);
    LocalRef strRef(env, str);
    KIV_TRY(javaCheck(env));
    if (str == nullptr) return eSQL_REMOTEERROR;
    JavaText text(env, static_cast<jstring>(str));
    KIV_TRY(text.rc());
    KIV_BCD_T bcd{};
    const KIV_RETCODE rc = kiv_bcdFromString(text.get(), &bcd);
    if (rc < 0) return rc;
    return kiv_stmtAssignDecimalParam(stmt, nullptr, parno, &bcd);
}

// A java.util.UUID through its two halves.
[[nodiscard]] KIV_RETCODE assignGuid(MethodCache &mc, jobject par, KIV_STMT stmt, uint16_t parno) {
    JNIEnv *env = mc.env();
    jobject got = nullptr;
    KIV_TRY(callObjectGetFcn(mc, par, kParGetGuid, &got));
    LocalRef guid(env, got);
    jclass cls = env->FindClass("java/util/UUID");
    if (cls == nullptr) return eSQL_REMOTEERROR;
    LocalRef clsRef(env, cls);
    jlong msb = 0, lsb = 0;
    KIV_TRY(callFcnReturningLong(env, got, cls, "getMostSignificantBits", &msb));
    KIV_TRY(callFcnReturningLong(env, got, cls, "getLeastSignificantBits", &lsb));
    KIV_UUID_T uuid{};
    uuidFromHalves(msb, lsb, &uuid);
    return kiv_stmtAssignGuidParam(stmt, nullptr, parno, &uuid);
}

// A timestamp from the first two elements of an int array; a shorter array
// is refused rather than read past its end.
[[nodiscard]] KIV_RETCODE assignTimestamp(MethodCache &mc, jobject par, KIV_STMT stmt, uint16_t parno) {
    JNIEnv *env = mc.env();
    jobject got = nullptr;
    KIV_TRY(callObjectGetFcn(mc, par, kParGetTimestamp, &got));
    LocalRef array(env, got);
    if (env->GetArrayLength(static_cast<jintArray>(got)) < 2) return eSQL_REMOTEERROR;
    jint parts[2] = {};
    env->GetIntArrayRegion(static_cast<jintArray>(got), 0, 2, parts);
    KIV_TRY(javaCheck(env));
    const KIV_PACKED_TIMESTAMP_T ts{static_cast<KIV_PACKED_DATE_T>(parts[0]), static_cast<KIV_PACKED_TIME_T>(parts[1])};
    return kiv_stmtAssignTimestampParam(stmt, nullptr, parno, ts);
}

// The marker's type, or the Java side's when the statement gives it none.
[[nodiscard]] KIV_RETCODE paramType(MethodCache &mc, jobject par, KIV_STMT stmt, uint16_t parno, KIV_TYPE *type) {
    KIV_TRY(kiv_stmtGetParameterDescr(stmt, parno, nullptr, type, nullptr, nullptr));
    if (*type != KIV_NOVAL) return sOKAY;
    jint javaType = 0;
    KIV_TRY(callIntGetFcn(mc, par, kParGetType, &javaType));
    *type = static_cast<KIV_TYPE>(javaType);
    return sOKAY;
}

// Binds marker parno from one ZSQLParam by the marker's type (the Java
// side's type when the statement has none). A type without a row here is
// left unassigned.
//
// An output parameter (mode 3) of any type is bound for output without a
// value, and its getter is not called: the value it hands back comes
// through the setter of its type, as an INT32's does through setInt.
//
// An input-output parameter (mode 2) of a CALL is first bound for output,
// then given its value: the routine reads that value and the marker hands
// back what the routine leaves in it. Assigned as a plain input, the marker
// would give nothing back, and the output values of the markers after it
// would land on the wrong Java parameters.
[[nodiscard]] KIV_RETCODE bindParam(MethodCache &mc, jobject par, KIV_STMT stmt, STMT_TYPE stype, uint16_t parno) {
    jboolean isNull = JNI_FALSE;
    KIV_TRY(callBooleanGetFcn(mc, par, kParIsNull, &isNull));
    const bool call = stype == sqlCALL;
    if (isNull != JNI_FALSE && !call) return kiv_stmtAssignNullParam(stmt, nullptr, parno);
    KIV_TYPE type = KIV_NOVAL;
    KIV_TRY(paramType(mc, par, stmt, parno, &type));
    jshort mode = parINPUT;
    KIV_TRY(callShortGetFcn(mc, par, kParGetMode, &mode));
    if (mode == parOUTPUT) return kiv_stmtBindOutputParameter(stmt, parno, type, nullptr);
    if (call && mode == parINOUT) KIV_TRY(kiv_stmtBindOutputParameter(stmt, parno, type, nullptr));
    if (isNull != JNI_FALSE) return kiv_stmtAssignNullParam(stmt, nullptr, parno);
    const bool atExecution = stype == sqlINSERT || stype == sqlUPDATE;
    switch (type) {
        case KIV_INT8: {
            jbyte v = 0;
            KIV_TRY(callByteGetFcn(mc, par, kParGetByte, &v));
            return kiv_stmtAssignInt8Param(stmt, nullptr, parno, v);
        }
        case KIV_BOOL: {
            jboolean v = JNI_FALSE;
            KIV_TRY(callBooleanGetFcn(mc, par, kParGetBoolean, &v));
            return kiv_stmtAssignInt8Param(stmt, nullptr, parno, v != JNI_FALSE ? 1 : 0);
        }
        case KIV_INT16: {
            jshort v = 0;
            KIV_TRY(callShortGetFcn(mc, par, kParGetShort, &v));
            return kiv_stmtAssignInt16Param(stmt, nullptr, parno, v);
        }
        case KIV_INT32: {
            jint v = 0;
            KIV_TRY(callIntGetFcn(mc, par, kParGetInt, &v));
            return kiv_stmtAssignInt32Param(stmt, nullptr, parno, v);
        }
        case KIV_INT64:
        case KIV_ROWID: {
            jlong v = 0;
            KIV_TRY(callLongGetFcn(mc, par, kParGetLong, &v));
            return kiv_stmtAssignInt64Param(stmt, nullptr, parno, v);
        }
        case KIV_FLOAT: {
            jfloat v = 0;
            KIV_TRY(callFloatGetFcn(mc, par, kParGetFloat, &v));
            return kiv_stmtAssignFloatParam(stmt, nullptr, parno, v);
        }
        case KIV_DOUBLE: {
            jdouble v = 0;
            KIV_TRY(callDoubleGetFcn(mc, par, kParGetDouble, &v));
            return kiv_stmtAssignDoubleParam(stmt, nullptr, parno, v);
        }
        case KIV_DATE: {
            jint v = 0;
            KIV_TRY(callIntGetFcn(mc, par, kParGetDate, &v));
            return kiv_stmtAssignDateParam(stmt, nullptr, parno, static_cast<KIV_PACKED_DATE_T>(v));
        }
        case KIV_TIME: {
            jint v = 0;
            KIV_TRY(callIntGetFcn(mc, par, kParGetTime, &v));
            return kiv_stmtAssignTimeParam(stmt, nullptr, parno, static_cast<KIV_PACKED_TIME_T>(v));
        }
        case KIV_TIMESTAMP:
            return assignTimestamp(mc, par, stmt, parno);
        case KIV_BCD:
            return assignDecimal(mc, par, stmt, parno);
        case KIV_UUID:
            return assignGuid(mc, par, stmt, parno);
        case KIV_CHAR:
        case KIV_VARCHAR:
            return assignString(mc, par, stmt, parno);
        case KIV_BINARY:
        case KIV_VARBINARY:
            return assignBytes(mc, par, stmt, parno);
        case KIV_BLOB:
            return atExecution ? kiv_stmtAssignBlobParam(stmt, nullptr, parno) : assignBytes(mc, par, stmt, parno);
        case KIV_CLOB:
            return atExecution ? kiv_stmtAssignClobParam(stmt, nullptr, parno) : assignString(mc, par, stmt, parno);
        default:
            return sOKAY;
    }
}

// A new Java int array of a timestamp's date and time; nullptr with an
// exception pending.
jintArray timestampArray(JNIEnv *env, const KIV_PACKED_TIMESTAMP_T &ts) {
    jintArray a = env->NewIntArray(2);
    if (a == nullptr) return nullptr;
    const jint parts[2] = {static_cast<jint>(ts.date), static_cast<jint>(ts.time)};
    env->SetIntArrayRegion(a, 0, 2, parts);
    return a;
}

// Hands one output value to its ZSQLParam through the setter of its type.
[[nodiscard]] KIV_RETCODE deliverOutput(MethodCache &mc, jobject par, const KIV_VALUE &v) {
    JNIEnv *env = mc.env();
    if (v.status == vsNULL) return callVoidFcn(mc, par, kParSetNull, static_cast<jboolean>(JNI_TRUE));
    switch (v.type) {
        case KIV_INT8:
        case KIV_UINT8:
            return callVoidFcn(mc, par, kParSetByte, static_cast<jbyte>(v.vt.i8v));
        case KIV_BOOL:
            return callVoidFcn(mc, par, kParSetBool, static_cast<jboolean>(v.vt.bv != 0 ? JNI_TRUE : JNI_FALSE));
        case KIV_INT16:
        case KIV_UINT16:
            return callVoidFcn(mc, par, kParSetShort, static_cast<jshort>(v.vt.i16v));
        case KIV_INT32:
        case KIV_UINT32:
            return callVoidFcn(mc, par, kParSetInt, static_cast<jint>(v.vt.i32v));
        case KIV_INT64:
        case KIV_ROWID:
            return callVoidFcn(mc, par, kParSetLong, static_cast<jlong>(v.vt.i64v));
        case KIV_UINT64:
            return callULongSetFcn(mc, par, v.vt.u64v);
        case KIV_FLOAT:
            return callVoidFcn(mc, par, kParSetFloat, static_cast<jdouble>(v.vt.fv));
        case KIV_DOUBLE:
            return callVoidFcn(mc, par, kParSetDouble, static_cast<jdouble>(v.vt.dv));
        case KIV_DATE:
            return callVoidFcn(mc, par, kParSetDate, static_cast<jint>(v.vt.dtv));
        case KIV_TIME:
            return callVoidFcn(mc, par, kParSetTime, static_cast<jint>(v.vt.tmv));
        case KIV_TIMESTAMP: {
            KIV_TRY(javaCheck(env));
            jintArray a = timestampArray(env, v.vt.tsv);
            if (a == nullptr) return eSQL_REMOTEERROR;
            const KIV_RETCODE rc = callVoidFcn(mc, par, kParSetTimestamp, a);
            env->DeleteLocalRef(a);
            return rc;
        }
        case KIV_CHAR:
        case KIV_VARCHAR:
            return callStringSetFcn(mc, par, kParSetString, v.vt.cv);
        case KIV_BINARY:
        case KIV_VARBINARY: {
            KIV_TRY(javaCheck(env));
            if (v.len > static_cast<size_t>(INT32_MAX)) return eSQL_REMOTEERROR;
            const auto len = static_cast<jsize>(v.len);
            jbyteArray a = env->NewByteArray(len);
            if (a == nullptr) return eSQL_REMOTEERROR;
            if (len > 0) env->SetByteArrayRegion(a, 0, len, static_cast<const jbyte *>(v.vt.pv));
            const KIV_RETCODE rc = callVoidFcn(mc, par, kParSetBinary, a);
            env->DeleteLocalRef(a);
            return rc;
        }
        case KIV_BCD:
        case KIV_UUID: {
            const bool decimal = v.type == KIV_BCD;
            jstring str = nullptr;
            if (decimal && v.vt.bcd != nullptr) KIV_TRY(decimalString(env, v.vt.bcd, &str));
            if (!decimal && v.vt.uuid != nullptr) KIV_TRY(uuidString(env, v.vt.uuid, &str));
            const KIV_RETCODE rc = callVoidFcn(mc, par, decimal ? kParSetDecimal : kParSetGuid, str);
            if (str != nullptr) env->DeleteLocalRef(str);
            return rc;
        }
        default:
            return eDDL_BADDATATYPE;
    }
}

// Walks the parameters again and gives each one in mode 2 or 3 the output
// value of its own marker. The values come in marker order, one for each
// marker bound for output or input-output, so each is paired with its
// marker by the marker's direction; a value whose Java parameter no longer
// asks for output (a marker keeps its direction from an earlier execution)
// is passed over, never handed to the next parameter.
[[nodiscard]] KIV_RETCODE deliverOutputs(JNIEnv *env, KIV_STMT stmt, jobjectArray params, const KIV_VALUE *out,
                                         uint16_t count) {
    MethodCache mc(env, ZSQLParam_methods, kParamMethodCount);
    const jsize n = env->GetArrayLength(params);
    uint16_t next = 0;
    for (jsize i = 0; i < n && next < count; ++i) {
        PAR_TYPE dir = parUNKNOWN;
        KIV_TRY(kiv_stmtGetParameterDescr(stmt, static_cast<uint16_t>(i + 1), &dir, nullptr, nullptr, nullptr));
        if (dir != parINOUT && dir != parOUTPUT) continue;
        const KIV_VALUE &value = out[next++];
        LocalRef par(env, env->GetObjectArrayElement(params, i));
        KIV_TRY(javaCheck(env));
        if (par.get() == nullptr) continue;
        jshort mode = 0;
        KIV_TRY(callShortGetFcn(mc, par.get(), kParGetMode, &mode));
        if (mode != parINOUT && mode != parOUTPUT) continue;
        KIV_TRY(deliverOutput(mc, par.get(), value));
    }
    KIV_ASSERT(next <= count);
    return sOKAY;
}

} // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtExecute(JNIEnv *env, jobject self, jlong handle,
                                                                               jobjectArray params, jshort needKeys) {
    KIV_API_TRY
    KIV_STMT stmt = stmtOf(handle);
    if (params != nullptr) {
        STMT_TYPE stype = sqlNOSTMT;
        KIV_TRY(kiv_stmtGetStmtType(stmt, &stype));
        const jsize n = env->GetArrayLength(params);
        if (n > UINT16_MAX) return eSQL_PARNUMBER;
        MethodCache mc(env, ZSQLParam_methods, kParamMethodCount);
        for (jsize i = 0; i < n; ++i) {
            LocalRef par(env, env->GetObjectArrayElement(params, i));
            KIV_TRY(javaCheck(env));
            if (par.get() == nullptr) continue;
            KIV_TRY(bindParam(mc, par.get(), stmt, stype, static_cast<uint16_t>(i + 1)));
        }
    }
    uint16_t nocols = 0, nout = 0;
    KIV_VALUE *out = nullptr;
    KIV_GENKEY_T keys{};
    KIV_TRY(kiv_stmtExecuteEx(stmt, &nocols, &out, &nout, needKeys != 0 ? &keys : nullptr));
    if (nout != 0 && params != nullptr) KIV_TRY(deliverOutputs(env, stmt, params, out, nout));
    if (needKeys == 0 || keys.numRowIds == 0) return sOKAY;
    return callRowIdArraySetFcn(env, self, keys.columnId, keys.columnName, keys.pRowIds, keys.numRowIds);
    KIV_API_CATCH(eSYS_ERROR)
}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtParamData(JNIEnv *env, jobject self,
                                                                                 jlong handle) {
    KIV_API_TRY
    uint16_t parno = 0;
    void *token = nullptr; // the marker's token: Java names parameters by number
    const KIV_RETCODE rc = kiv_stmtParamData(stmtOf(handle), &parno, &token);
    if (rc != sOKAY && rc != sNEEDDATA) return rc;
    MethodCache mc(env, ZSQLJNIStatement_methods, kStmtMethodCount);
    KIV_TRY(callShortSetFcn(mc, self, kStmtSetNextParam, static_cast<int16_t>(parno)));
    return rc;
    KIV_API_CATCH(eSYS_ERROR)
}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtPutData(JNIEnv *env, jobject, jlong handle,
                                                                               jshort /*type*/, jbyteArray data) {
    KIV_API_TRY
    if (data == nullptr) return eINVNULLARG;
    const jsize len = env->GetArrayLength(data);
    TempBuffer buf(static_cast<size_t>(len));
    if (buf.get() == nullptr) return eNOMEMORY;
    env->GetByteArrayRegion(data, 0, len, reinterpret_cast<jbyte *>(buf.get()));
    KIV_TRY(javaCheck(env));
    return kiv_stmtPutData(stmtOf(handle), buf.get(), static_cast<size_t>(len));
    KIV_API_CATCH(eSYS_ERROR)
}

} // extern "C"

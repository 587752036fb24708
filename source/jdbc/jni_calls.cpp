// jni_calls.cpp - the bridge's calls into Java: method lookup, the typed
// setters and getters with their exception check, Java strings in and out,
// and the temporary buffers of the calling thread.
//
// JNI allows no call but cleanup while an exception is pending, so every
// helper first asks whether one is, and answers eSQL_REMOTEERROR without
// touching Java when it is. Each helper deletes the local references it
// makes before it returns.
#include <cstring>

#include "jdbc/jni_bridge.h"
#include "kivbcd.h"
#include "kivuuid.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"

namespace kiv::jni {

// ExceptionCheck makes no local reference and may be called while an exception is pending, so this
// can follow any Java call. It leaves the exception in place for the Java caller.
KIV_RETCODE javaCheck(JNIEnv *env) { return env->ExceptionCheck() ? eSQL_REMOTEERROR : sOKAY; }

// A failed lookup leaves its Java exception pending and *pmid null, so the next helper called
// stops at its own javaCheck.
KIV_RETCODE getMethodID(JNIEnv *env, const KIV_JNI_METHOD *m, jmethodID *pmid) {
    KIV_ASSERT(m != nullptr && m->cls != nullptr && pmid != nullptr);
    *pmid = nullptr;
    KIV_TRY(javaCheck(env));
    jclass cls = env->FindClass(m->cls->name);
    if (cls == nullptr) return eSQL_REMOTEERROR; // NoClassDefFoundError pending
    *pmid = env->GetMethodID(cls, m->name, m->sig);
    // DeleteLocalRef is among the calls JNI permits with an exception pending, so it can come
    // before the null check and serve both outcomes. The method ID is no reference and stays valid
    // while the class is loaded.
    env->DeleteLocalRef(cls);
    if (*pmid == nullptr) return eSQL_REMOTEERROR; // NoSuchMethodError pending
    return sOKAY;
}

// Nothing is looked up here; the IDs start null and get fills them on demand. The count must fit
// ids_, whose 32 slots are just enough for the largest table, ZSQLParam_methods.
MethodCache::MethodCache(JNIEnv *env, const KIV_JNI_METHOD *table, int count)
    : env_(env), table_(table), count_(count) {
    KIV_ASSERT(count > 0 && count <= kMax);
}

// There is nothing to release: the cache keeps only method IDs, and getMethodID has already
// deleted the class reference it used.
MethodCache::~MethodCache() = default;

// The exception check runs even when the ID is already cached. callVoidFcn and callGet rely on
// that and call Java straight after a successful get, with no check of their own in between.
KIV_RETCODE MethodCache::get(int index, jmethodID *pmid) {
    KIV_ASSERT(index >= 0 && index < count_);
    KIV_TRY(javaCheck(env_));
    // A failed lookup leaves the slot null, so a later get would look the method up again rather
    // than hand out a bad ID.
    if (ids_[index] == nullptr) KIV_TRY(getMethodID(env_, &table_[index], &ids_[index]));
    *pmid = ids_[index];
    return sOKAY;
}

namespace {

// One code point from UTF-8 at s (n bytes left): its value and length; a
// byte that starts no sequence, or a sequence cut short, is U+FFFD of one
// byte. Three-byte forms of surrogates are taken as they are, so that a
// text stored as the JNI's modified UTF-8 (as the bridge once stored Java
// texts) comes back as the same UTF-16.
uint32_t decodeUtf8(const unsigned char *s, size_t n, size_t *used) {
    const unsigned char b = s[0];
    *used = 1;
    if (b < 0x80) return b;
    size_t need = 0;
    uint32_t cp = 0;
    // The lead byte gives the number of continuation bytes and the top bits of the value. For C3
    // A9, need is 1 and cp starts as 3; the loop then makes (3 << 6) | 0x29 = 0xE9.
    if ((b & 0xE0) == 0xC0) {
        need = 1;
        cp = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
        need = 2;
        cp = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
        need = 3;
        cp = b & 0x07u;
    } else {
        // This takes a continuation byte standing alone (80 to BF) and the bytes F8 to FF.
        return 0xFFFD;
    }
    // n counts the lead byte too, so a three-byte form (need 2) wants n of at least 3. Checking
    // here keeps the loop from reading past the end of the text.
    if (need >= n) return 0xFFFD;
    for (size_t i = 1; i <= need; ++i) {
        // *used is still 1 here, so decoding resumes at the very next byte and no valid character
        // after the damage is swallowed. E2 82 41 gives U+FFFD for E2, U+FFFD for the stray 82,
        // then the letter A.
        if ((s[i] & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (s[i] & 0x3Fu);
    }
    // Lead bytes up to F7 can spell values as high as 0x1FFFFF, but a surrogate pair reaches no
    // further than 0x10FFFF.
    if (cp > 0x10FFFF) return 0xFFFD;
    *used = need + 1;
    return cp;
}

// len bytes of UTF-8 as UTF-16 into out, which holds at least len units
// (never more UTF-16 units than UTF-8 bytes); the number of units.
size_t toUtf16(const char *utf8, size_t len, jchar *out) {
    const auto *s = reinterpret_cast<const unsigned char *>(utf8);
    size_t units = 0;
    for (size_t i = 0; i < len;) {
        size_t used = 0;
        const uint32_t cp = decodeUtf8(s + i, len - i, &used);
        i += used;
        // A value beyond 16 bits becomes a surrogate pair. For U+1F600 the offset is 0xF600: its
        // upper bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
        if (cp >= 0x10000) {
            out[units++] = static_cast<jchar>(0xD800 + ((cp - 0x10000) >> 10));
            out[units++] = static_cast<jchar>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out[units++] = static_cast<jchar>(cp);
        }
    }
    // Each pass turns one to three bytes into one unit, or four bytes into two, so out cannot
    // overrun if it has a unit for every byte.
    KIV_ASSERT(units <= len);
    return units;
}

// Texts up to this many bytes, most of those a rowset carries, convert on
// the stack: a rowset's strings then cost no allocation of the engine's.
constexpr size_t kStackText = 256;

} // namespace

jstring newJavaString(JNIEnv *env, const char *utf8, size_t len) {
    if (env->ExceptionCheck()) return nullptr;
    // The limit is in bytes while the array counts units; that suffices because there are never
    // more units than bytes. An empty text also goes this way and gives an empty Java string, not
    // null.
    if (len <= kStackText) {
        jchar small[kStackText];
        const size_t units = toUtf16(utf8, len, small);
        return env->NewString(small, static_cast<jsize>(units));
    }
    TempBuffer buf(len * sizeof(jchar));
    if (buf.get() == nullptr) {
        // The engine's allocator raises nothing in Java, so the error is thrown here; callers
        // report only eSQL_REMOTEERROR for a null string. If FindClass itself fails, its own
        // exception is pending instead.
        jclass oom = env->FindClass("java/lang/OutOfMemoryError");
        if (oom != nullptr) {
            (void)env->ThrowNew(oom, "kiv: no memory for a string");
            env->DeleteLocalRef(oom);
        }
        return nullptr;
    }
    auto *out = reinterpret_cast<jchar *>(buf.get());
    const size_t units = toUtf16(utf8, len, out);
    if (units > static_cast<size_t>(INT32_MAX)) return nullptr;
    return env->NewString(out, static_cast<jsize>(units));
}

// The value is compared with 0 rather than cast, because jboolean has eight bits: a plain cast
// would turn 256 into false.
KIV_RETCODE callBoolSetFcn(MethodCache &mc, jobject obj, int index, int16_t value) {
    return callVoidFcn(mc, obj, index, static_cast<jboolean>(value != 0 ? JNI_TRUE : JNI_FALSE));
}

KIV_RETCODE callShortSetFcn(MethodCache &mc, jobject obj, int index, int16_t value) {
    return callVoidFcn(mc, obj, index, static_cast<jshort>(value));
}

// The cast settles the type that passes through CallVoidMethod's variadic list. The VM reads that
// list by the method's signature, so an argument of another width would be misread.
KIV_RETCODE callIntSetFcn(MethodCache &mc, jobject obj, int index, int32_t value) {
    return callVoidFcn(mc, obj, index, static_cast<jint>(value));
}

KIV_RETCODE callLongSetFcn(MethodCache &mc, jobject obj, int index, int64_t value) {
    return callVoidFcn(mc, obj, index, static_cast<jlong>(value));
}

// The text must be null-terminated, since its length comes from strlen. The Java string belongs to
// this call and is deleted whether or not the setter threw, which is why rc is held until after
// the cleanup.
KIV_RETCODE callStringSetFcn(MethodCache &mc, jobject obj, int index, const char *text) {
    JNIEnv *env = mc.env();
    KIV_TRY(javaCheck(env));
    jstring str = nullptr;
    if (text != nullptr) {
        str = newJavaString(env, text, strlen(text));
        if (str == nullptr) return eSQL_REMOTEERROR;
    }
    const KIV_RETCODE rc = callVoidFcn(mc, obj, index, str);
    if (str != nullptr) env->DeleteLocalRef(str);
    return rc;
}

// The cache must be one over ZSQLParam_methods: kParSetLong is 26, beyond the end of the other
// tables. Values above the signed range arrive negative, so 2^64 - 1 reaches Java as -1.
KIV_RETCODE callULongSetFcn(MethodCache &mc, jobject obj, uint64_t value) {
    return callVoidFcn(mc, obj, kParSetLong, static_cast<jlong>(value));
}

KIV_RETCODE callRowIdArraySetFcn(JNIEnv *env, jobject obj, int32_t columnId, const char *columnName,
                                 const KIV_ROWID_T *rowIds, uint32_t count) {
    KIV_TRY(javaCheck(env));
    // Java array lengths are signed 32-bit, so a larger count would turn negative in the casts to
    // jsize below.
    if (count > static_cast<uint32_t>(INT32_MAX)) return eSQL_REMOTEERROR;
    MethodCache mc(env, ZSQLJNIStatement_methods, kStmtMethodCount);
    jmethodID mid = nullptr;
    // The method is resolved before any reference is made, so a failure here has nothing to clean
    // up.
    KIV_TRY(mc.get(kStmtSetGeneratedKeys, &mid));
    jstring name = nullptr;
    if (columnName != nullptr) {
        name = newJavaString(env, columnName, strlen(columnName));
        if (name == nullptr) return eSQL_REMOTEERROR;
    }
    jlongArray ids = env->NewLongArray(static_cast<jsize>(count));
    // rc starts as the error, so a failed array allocation or copy falls through to the shared
    // cleanup with the right result; only a completed call replaces it.
    KIV_RETCODE rc = eSQL_REMOTEERROR;
    if (ids != nullptr) {
        static_assert(sizeof(KIV_ROWID_T) == sizeof(jlong));
        // Row ids are copied as they stand, which the size assertion permits. With a count of 0
        // rowIds is not read, and Java still receives an empty array rather than null.
        if (count > 0)
            env->SetLongArrayRegion(ids, 0, static_cast<jsize>(count), reinterpret_cast<const jlong *>(rowIds));
        if (!env->ExceptionCheck()) {
            env->CallVoidMethod(obj, mid, static_cast<jint>(columnId), name, ids);
            rc = javaCheck(env);
        }
        env->DeleteLocalRef(ids);
    }
    if (name != nullptr) env->DeleteLocalRef(name);
    return rc;
}

namespace {

// Calls a getter through call (one of the typed CallXMethod members).
template <class T, class Call>
[[nodiscard]] KIV_RETCODE callGet(MethodCache &mc, jobject obj, int index, T *out, Call call) {
    jmethodID mid = nullptr;
    KIV_TRY(mc.get(index, &mid));
    // After a Java exception the returned value means nothing, so it is held in v and reaches *out
    // only once the check has passed. On failure the caller's variable is unchanged.
    const T v = (mc.env()->*call)(obj, mid);
    KIV_TRY(javaCheck(mc.env()));
    *out = v;
    return sOKAY;
}

} // namespace

KIV_RETCODE callBooleanGetFcn(MethodCache &mc, jobject obj, int index, jboolean *out) {
    return callGet(mc, obj, index, out, &JNIEnv::CallBooleanMethod);
}
KIV_RETCODE callByteGetFcn(MethodCache &mc, jobject obj, int index, jbyte *out) {
    return callGet(mc, obj, index, out, &JNIEnv::CallByteMethod);
}
KIV_RETCODE callShortGetFcn(MethodCache &mc, jobject obj, int index, jshort *out) {
    return callGet(mc, obj, index, out, &JNIEnv::CallShortMethod);
}
KIV_RETCODE callIntGetFcn(MethodCache &mc, jobject obj, int index, jint *out) {
    return callGet(mc, obj, index, out, &JNIEnv::CallIntMethod);
}
KIV_RETCODE callLongGetFcn(MethodCache &mc, jobject obj, int index, jlong *out) {
    return callGet(mc, obj, index, out, &JNIEnv::CallLongMethod);
}
KIV_RETCODE callFloatGetFcn(MethodCache &mc, jobject obj, int index, jfloat *out) {
    return callGet(mc, obj, index, out, &JNIEnv::CallFloatMethod);
}
KIV_RETCODE callDoubleGetFcn(MethodCache &mc, jobject obj, int index, jdouble *out) {
    return callGet(mc, obj, index, out, &JNIEnv::CallDoubleMethod);
}

KIV_RETCODE callObjectGetFcn(MethodCache &mc, jobject obj, int index, jobject *out) {
    jobject got = nullptr;
    KIV_TRY(callGet(mc, obj, index, &got, &JNIEnv::CallObjectMethod));
    // A null result gives the error code with no Java exception pending, so a caller cannot take
    // eSQL_REMOTEERROR from here as proof that one exists.
    if (got == nullptr) return eSQL_REMOTEERROR;
    *out = got;
    return sOKAY;
}

// The caller supplies the class, so no FindClass is needed and no reference is made. The ID is not
// cached: each call looks it up again, and a missing method leaves its NoSuchMethodError pending.
KIV_RETCODE callFcnReturningLong(JNIEnv *env, jobject obj, jclass cls, const char *name, jlong *plong) {
    KIV_TRY(javaCheck(env));
    jmethodID mid = env->GetMethodID(cls, name, "()J");
    if (mid == nullptr) return eSQL_REMOTEERROR;
    const jlong v = env->CallLongMethod(obj, mid);
    KIV_TRY(javaCheck(env));
    *plong = v;
    return sOKAY;
}

// The three setters share one cache. The unsigned counts cross as Java shorts with the same 16
// bits, so 40000 arrives as -25536.
KIV_RETCODE setStatementDetails(JNIEnv *env, jobject obj, STMT_TYPE stype, uint16_t nopars, uint16_t nocols) {
    MethodCache mc(env, ZSQLJNIStatement_methods, kStmtMethodCount);
    KIV_TRY(callShortSetFcn(mc, obj, kStmtSetType, static_cast<int16_t>(stype)));
    KIV_TRY(callShortSetFcn(mc, obj, kStmtSetNumParms, static_cast<int16_t>(nopars)));
    return callShortSetFcn(mc, obj, kStmtSetNumCols, static_cast<int16_t>(nocols));
}

namespace {

// UTF-16 units as UTF-8 into out, which holds at least 3 bytes a unit and
// the terminator; the bytes written before the terminator, or -1 for an
// unpaired surrogate or U+0000.
ptrdiff_t toUtf8(const jchar *units, size_t n, char *out) {
    auto *o = reinterpret_cast<unsigned char *>(out);
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = units[i];
        if (cp == 0) return -1;
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A pair must be a high surrogate followed directly by a low one. This refuses a low
            // one that comes first, a high one at the end of the string, and a high one followed
            // by anything else; the end test comes before units[i + 1] is read.
            if (cp >= 0xDC00 || i + 1 == n || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return -1;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i then
            // skips the low half, which would otherwise be refused as unpaired on the next pass.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        }
        if (cp < 0x80) {
            o[k++] = static_cast<unsigned char>(cp);
        } else if (cp < 0x800) {
            o[k++] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            o[k++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // For U+20AC the three bytes are E2, 82 and AC: the top four bits, then six and six.
            o[k++] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            o[k++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            o[k++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else {
            o[k++] = static_cast<unsigned char>(0xF0 | (cp >> 18));
            o[k++] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            o[k++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            o[k++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
        KIV_ASSERT(k <= 3 * (i + 1)); // a pair's four bytes came from two units
    }
    o[k] = 0;
    return static_cast<ptrdiff_t>(k);
}

} // namespace

// *pcstr is set to null first and gets the text only at the very end, so after any failure the
// caller has nothing to free.
KIV_RETCODE getCStringFromJString(JNIEnv *env, jstring str, char **pcstr, char *buf, size_t bufSize) {
    *pcstr = nullptr;
    if (str == nullptr) return sOKAY;
    if (env->ExceptionCheck()) return eSQL_REMOTEERROR;
    const jsize n = env->GetStringLength(str);
    // The size is the worst case, found without looking at the text: 170 units need 511 bytes and
    // fit JavaText's 512, while 171 need 514 and are allocated even if they are all ASCII.
    const size_t need = 3 * static_cast<size_t>(n) + 1;
    char *out = buf;
    if (need > bufSize) {
        void *p = nullptr;
        if (psp_getMem_rc(need, PSP_TAG_THREAD, PSP_MEM_PLAIN, nullptr, &p, __FILE__, __LINE__) != sOKAY)
            return eNOMEMORY;
        out = static_cast<char *>(p);
    }
    const jchar *units = env->GetStringChars(str, nullptr);
    if (units == nullptr) {
        releaseCString(out, buf);
        return env->ExceptionCheck() ? eSQL_REMOTEERROR : eNOMEMORY;
    }
    const ptrdiff_t len = toUtf8(units, static_cast<size_t>(n), out);
    // The units are given back before the result is examined, so the refused text and the good one
    // both release them.
    env->ReleaseStringChars(str, units);
    if (len < 0) {
        releaseCString(out, buf);
        return eINVUTF;
    }
    *pcstr = out;
    return sOKAY;
}

// The comparison with buf tells an allocated text from one in the caller's buffer, so buf must be
// the same pointer that was given to getCStringFromJString.
void releaseCString(char *cstr, const char *buf) {
    if (cstr != nullptr && cstr != buf) psp_freeMem(cstr, PSP_TAG_THREAD, __FILE__, __LINE__);
}

// The order of the members matters: text_ is declared before rc_, so its null initialiser runs
// before the conversion stores the pointer. Declared after rc_, it would wipe that pointer out.
JavaText::JavaText(JNIEnv *env, jstring str) : rc_(getCStringFromJString(env, str, &text_, inline_, kInline)) {}

JavaText::~JavaText() { releaseCString(text_, inline_); }

// A size of 0 still asks for one byte, so a null get() means that the allocation failed and never
// that the buffer was empty.
TempBuffer::TempBuffer(size_t size) {
    void *p = nullptr;
    if (psp_getMem_rc(size == 0 ? 1 : size, PSP_TAG_THREAD, PSP_MEM_PLAIN, nullptr, &p, __FILE__, __LINE__) == sOKAY)
        data_ = static_cast<char *>(p);
}

TempBuffer::~TempBuffer() {
    if (data_ != nullptr) psp_freeMem(data_, PSP_TAG_THREAD, __FILE__, __LINE__);
}

KIV_RETCODE decimalString(JNIEnv *env, const KIV_BCD_T *bcd, jstring *out) {
    size_t need = 0;
    // The first pass has no buffer and only asks for the size; a non-negative code other than
    // sOKAY is accepted here, whereas the second pass must return sOKAY.
    KIV_RETCODE rc = kiv_bcdToString(bcd, KIV_FALSE, nullptr, 0, &need);
    if (rc < 0 || need == 0) return eSQL_REMOTEERROR;
    TempBuffer buf(need);
    if (buf.get() == nullptr) return eNOMEMORY;
    size_t wrote = 0;
    rc = kiv_bcdToString(bcd, KIV_FALSE, buf.get(), need, &wrote);
    if (rc != sOKAY) return rc < 0 ? eSQL_REMOTEERROR : rc; // a cut text is no value to hand on
    *out = newJavaString(env, buf.get(), strlen(buf.get()));
    return *out != nullptr ? sOKAY : eSQL_REMOTEERROR;
}

KIV_RETCODE uuidString(JNIEnv *env, const KIV_UUID_T *uuid, jstring *out) {
    const size_t need = kiv_uuidStrLen(uuid, KIV_FALSE);
    // The all-ones size is the error mark of kiv_uuidStrLen. It has to be caught before
    // TempBuffer, which would take it as a request for that many bytes.
    if (need == static_cast<size_t>(-1) || need == 0) return eSQL_REMOTEERROR;
    TempBuffer buf(need);
    if (buf.get() == nullptr) return eNOMEMORY;
    const KIV_RETCODE rc = kiv_uuidToString(uuid, buf.get(), need, KIV_FALSE);
    // A negative code goes back unchanged; a positive one becomes eSQL_REMOTEERROR, so no partial
    // text is handed to Java.
    if (rc != sOKAY) return rc < 0 ? rc : eSQL_REMOTEERROR;
    *out = newJavaString(env, buf.get(), strlen(buf.get()));
    return *out != nullptr ? sOKAY : eSQL_REMOTEERROR;
}

void uuidFromHalves(int64_t msb, int64_t lsb, KIV_UUID_T *uuid) {
    static_assert(sizeof(KIV_UUID_T) == 16);
    unsigned char bytes[16];
    const auto hi = static_cast<uint64_t>(msb), lo = static_cast<uint64_t>(lsb);
    for (int i = 0; i < 8; ++i) {
        // The shift falls from 56 to 0, so the most significant byte comes first: a msb of
        // 0x0123456789ABCDEF fills bytes 0 to 7 with 01, 23 and so on to EF, the order in which
        // toString prints them. Working on unsigned copies keeps the shifts free of the sign.
        bytes[i] = static_cast<unsigned char>(hi >> (56 - 8 * i));
        bytes[8 + i] = static_cast<unsigned char>(lo >> (56 - 8 * i));
    }
    // Copying bytes rather than assigning fields makes the result the same on hosts of either byte
    // order; the size assertion ensures that the 16 bytes fill the record exactly.
    memcpy(uuid, bytes, sizeof bytes);
}

} // namespace kiv::jni

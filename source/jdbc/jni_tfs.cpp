// jni_tfs.cpp - loading the bridge, and the natives of ZSQLJNI that make
// file servers and connections: the file server shared by the Java
// connections of the process (kivAllocTFS, tfsFree, tfsAllocSql), a
// connection with a server of its own (kivAllocConn), and the temporary
// directory.
//
// The shared server's user count and handle are guarded by one mutex that
// lives as long as the process: it is a constant-initialised object, so it
// exists before any thread can ask for it and is never deleted, and a
// thread that frees the last user can never pull it from under one that
// is about to take it. The server is made and freed while the mutex is
// held, so a second opener waits until it exists. Lock order: this mutex
// (JniTfs) before everything the file server and the SQL library take.
#include <mutex>

#include "jdbc/jni_bridge.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_lock.h"

namespace kiv::jni {
namespace {

constinit std::mutex tfsMutex;
KIV_TFS g_tfs = nullptr; // the shared server while g_tfsCount > 0
int32_t g_tfsCount = 0;  // its users

using TfsLock = kiv::psp::ScopedLock<kiv::psp::StdMutex>;

} // namespace

bool sharedTfsIs(KIV_TFS tfs) {
    TfsLock lock(&tfsMutex, kiv::psp::LockRank::JniTfs);
    return tfs != nullptr && g_tfsCount > 0 && tfs == g_tfs;
}

} // namespace kiv::jni

using namespace kiv::jni;

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *jvm, void * /*reserved*/) {
    void *env = nullptr;
    return jvm->GetEnv(&env, JNI_VERSION_1_8) == JNI_OK ? JNI_VERSION_1_8 : -1;
}

JNIEXPORT void JNICALL JNI_OnUnload(JavaVM * /*jvm*/, void * /*reserved*/) {}

JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_setTmpPath(JNIEnv *env, jobject, jstring path) {
    KIV_API_TRY
    JavaText text(env, path);
    KIV_TRY(text.rc());
    return psp_setTmpDir(text.get());
    KIV_API_CATCH(eSYS_ERROR)
}

// One more user of the shared file server, made by the first.
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_kivAllocTFS(JNIEnv *env, jobject self, jstring options) {
    KIV_API_TRY
    KIV_TRY(psp_init());
    JavaText text(env, options);
    if (text.rc() != sOKAY) {
        psp_term();
        return text.rc();
    }
    KIV_TFS tfs = nullptr;
    {
        TfsLock lock(&tfsMutex, kiv::psp::LockRank::JniTfs);
        KIV_ASSERT(g_tfsCount >= 0 && (g_tfsCount == 0) == (g_tfs == nullptr));
        if (g_tfsCount == 0) {
            const KIV_RETCODE rc = kiv_kivAllocTFS(text.get(), &g_tfs);
            if (rc != sOKAY) {
                g_tfs = nullptr;
                lock.release();
                psp_term();
                return rc;
            }
        }
        ++g_tfsCount;
        tfs = g_tfs;
    }
    // A failing setter leaves the user counted: Java may still free it.
    MethodCache mc(env, ZSQLJNI_methods, kConnMethodCount);
    return callLongSetFcn(mc, self, kConnSetTFSHandle, handleOf(tfs));
    KIV_API_CATCH(eSYS_ERROR)
}

// One user less; the last frees the server. Only the shared server's
// handle is taken.
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_tfsFree(JNIEnv *, jobject, jlong tfs_handle) {
    KIV_API_TRY {
        TfsLock lock(&tfsMutex, kiv::psp::LockRank::JniTfs);
        if (g_tfsCount < 1) return eTFS_FCNSEQ;
        if (tfsOf(tfs_handle) != g_tfs) return eTFS_INVHANDLE;
        if (--g_tfsCount == 0) {
            // The server's failure to close is its own to report; the
            // last user is gone either way.
            (void)kiv_tfsFree(g_tfs);
            g_tfs = nullptr;
        }
    }
    psp_term();
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

// A connection on the file server that getTFSHandle names, which must be
// the shared one while it has a user.
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_tfsAllocSql(JNIEnv *env, jobject self) {
    KIV_API_TRY
    MethodCache mc(env, ZSQLJNI_methods, kConnMethodCount);
    jlong handle = 0;
    KIV_TRY(callLongGetFcn(mc, self, kConnGetTFSHandle, &handle));
    KIV_SQL conn = nullptr;
    {
        TfsLock lock(&tfsMutex, kiv::psp::LockRank::JniTfs);
        if (g_tfsCount < 1 || tfsOf(handle) != g_tfs) return eTFS_INVHANDLE;
        KIV_TRY(kiv_tfsAllocSql(g_tfs, &conn));
    }
    const KIV_RETCODE rc = callLongSetFcn(mc, self, kConnSetConnHandle, handleOf(conn));
    if (rc != sOKAY) (void)kiv_sqlFree(conn); // Java never saw it
    return rc;
    KIV_API_CATCH(eSYS_ERROR)
}

// A connection with a default file server of its own, freed with it.
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_kivAllocConn(JNIEnv *env, jobject self) {
    KIV_API_TRY
    KIV_SQL conn = nullptr;
    KIV_TRY(kiv_kivAllocSql(&conn));
    MethodCache mc(env, ZSQLJNI_methods, kConnMethodCount);
    const KIV_RETCODE rc = callLongSetFcn(mc, self, kConnSetConnHandle, handleOf(conn));
    if (rc != sOKAY) (void)kiv_sqlFree(conn);
    return rc;
    KIV_API_CATCH(eSYS_ERROR)
}

} // extern "C"

// jni_native_test.cpp - the result codes of the bridge's natives when a Java
// method they call throws. From Java a native's result is lost once it
// returns with an exception pending, so this test starts a virtual machine
// in its own process (with -Xcheck:jni), makes the Java test classes of
// com/tavrin/kiv/sql there, and calls the exported natives directly: each
// case makes one setter or getter throw and checks the native's result and
// that the exception is still pending when it returns.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "kivsql.h"
#include "kivtfs.h"

extern "C" {
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivSqlAllocStmt(JNIEnv *, jobject, jlong, jboolean,
                                                                                jboolean);
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtExecDirect(JNIEnv *, jobject, jlong, jstring,
                                                                                  jshort);
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtGetCursorStatus(JNIEnv *, jobject, jlong);
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtGetParamDescr(JNIEnv *, jobject, jlong, jshort);
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtExecute(JNIEnv *, jobject, jlong, jobjectArray,
                                                                               jshort);
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNIRowArray_kivStmtFetchScroll(JNIEnv *, jobject, jlong, jint, jint,
                                                                                  jint, jint);
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_kivAllocTFS(JNIEnv *, jobject, jstring);
JNIEXPORT jint JNICALL Java_com_tavrin_kiv_sql_ZSQLJNI_tfsFree(JNIEnv *, jobject, jlong);
}

namespace jni_native_test {
namespace {

constexpr jint kRemoteError = -15045;

// One virtual machine for the process (a process can make only one), with
// a connection on a file server in a scratch document root and a table of
// two rows.
struct World {
    JavaVM *jvm = nullptr;
    JNIEnv *env = nullptr;
    std::filesystem::path root;
    KIV_TFS tfs = nullptr;
    KIV_SQL conn = nullptr;
    KIV_STMT stmt = nullptr;
};

World *world = nullptr;

class JvmEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        world = new World;
        std::string classPath = std::string("-Djava.class.path=") + KIV_JDBC_CLASSES;
        std::string check = "-Xcheck:jni";
        JavaVMOption opts[2] = {{classPath.data(), nullptr}, {check.data(), nullptr}};
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_8;
        args.nOptions = 2;
        args.options = opts;
        args.ignoreUnrecognized = JNI_FALSE;
        ASSERT_EQ(JNI_OK, JNI_CreateJavaVM(&world->jvm, reinterpret_cast<void **>(&world->env), &args));

        std::string tmpl = (std::filesystem::temp_directory_path() / "kivjninat.XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        world->root = tmpl;
        const std::string options = "tfstype=embed;docroot='" + world->root.string() + "'";
        ASSERT_EQ(sOKAY, kiv_kivAllocTFS(options.c_str(), &world->tfs));
        ASSERT_EQ(sOKAY, kiv_tfsAllocSql(world->tfs, &world->conn));
        ASSERT_EQ(sOKAY, kiv_sqlConnect(world->conn, nullptr, nullptr, KIV_OPEN_SHARED));
        ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(world->conn, &world->stmt));
        for (const char *sql : {"CREATE DATABASE nt", "CREATE TABLE t (id INT32, name VARCHAR(8))",
                                "CREATE PROCEDURE inc(INOUT x INT) BEGIN SET x = x + 1; END", "COMMIT",
                                "INSERT INTO t VALUES (1, 'one')", "INSERT INTO t VALUES (2, 'two')"})
            ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(world->stmt, sql)) << sql;
    }

    void TearDown() override {
        if (world->conn != nullptr) {
            EXPECT_EQ(sOKAY, kiv_sqlFree(world->conn));
        }
        if (world->tfs != nullptr) {
            EXPECT_EQ(sOKAY, kiv_tfsFree(world->tfs));
        }
        std::error_code ec;
        std::filesystem::remove_all(world->root, ec);
        // The virtual machine stays: destroying it waits for its threads,
        // and the process ends here.
    }
};

[[maybe_unused]] const auto *const registered = ::testing::AddGlobalTestEnvironment(new JvmEnvironment);

// A new object of class name (a constructor "()V", or "(I)V" given arg).
jobject newObject(JNIEnv *env, const char *name, const jint *arg = nullptr) {
    jclass cls = env->FindClass(name);
    if (cls == nullptr) return nullptr;
    jmethodID init = env->GetMethodID(cls, "<init>", arg != nullptr ? "(I)V" : "()V");
    jobject obj = init == nullptr  ? nullptr
                  : arg != nullptr ? env->NewObject(cls, init, *arg)
                                   : env->NewObject(cls, init);
    env->DeleteLocalRef(cls);
    return obj;
}

// Makes method of obj throw: its Calls object's throwOn.
void throwOn(JNIEnv *env, jobject obj, const char *method) {
    jclass cls = env->GetObjectClass(obj);
    jfieldID callsId = env->GetFieldID(cls, "calls", "Lcom/tavrin/kiv/sql/Calls;");
    ASSERT_NE(nullptr, callsId);
    jobject calls = env->GetObjectField(obj, callsId);
    jclass callsCls = env->GetObjectClass(calls);
    jfieldID throwId = env->GetFieldID(callsCls, "throwOn", "Ljava/lang/String;");
    ASSERT_NE(nullptr, throwId);
    jstring name = env->NewStringUTF(method);
    env->SetObjectField(calls, throwId, name);
    env->DeleteLocalRef(name);
    env->DeleteLocalRef(callsCls);
    env->DeleteLocalRef(calls);
    env->DeleteLocalRef(cls);
}

jlong longField(JNIEnv *env, jobject obj, const char *field) {
    jclass cls = env->GetObjectClass(obj);
    jfieldID id = env->GetFieldID(cls, field, "J");
    env->DeleteLocalRef(cls);
    return id != nullptr ? env->GetLongField(obj, id) : 0;
}

jlong handleOf(const void *p) { return static_cast<jlong>(reinterpret_cast<uintptr_t>(p)); }

// Checks that the exception a test method threw is pending, and clears it.
void expectPendingThrow(JNIEnv *env, const char *what) {
    ASSERT_TRUE(env->ExceptionCheck()) << what << ": the exception did not stay pending";
    jthrowable ex = env->ExceptionOccurred();
    env->ExceptionClear();
    jclass want = env->FindClass("java/lang/IllegalStateException");
    EXPECT_TRUE(env->IsInstanceOf(ex, want)) << what;
    env->DeleteLocalRef(want);
    env->DeleteLocalRef(ex);
}

// kivStmtExecute of s with the one parameter par.
jint executeWith(JNIEnv *e, jobject par, KIV_STMT s) {
    jclass cls = e->FindClass("com/tavrin/kiv/sql/ZSQLParam");
    jobjectArray params = e->NewObjectArray(1, cls, par);
    jobject self = newObject(e, "com/tavrin/kiv/sql/ZSQLJNIStatement");
    const jint rc = Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtExecute(e, self, handleOf(s), params, jshort{0});
    e->DeleteLocalRef(self);
    e->DeleteLocalRef(params);
    e->DeleteLocalRef(cls);
    return rc;
}

// Makes a ZSQLParam's getMode answer mode.
void setMode(JNIEnv *e, jobject par, jshort mode) {
    jclass cls = e->GetObjectClass(par);
    jfieldID id = e->GetFieldID(cls, "modes", "[S");
    jshortArray modes = e->NewShortArray(1);
    e->SetShortArrayRegion(modes, 0, 1, &mode);
    e->SetObjectField(par, id, modes);
    e->DeleteLocalRef(modes);
    e->DeleteLocalRef(cls);
}

struct ThrowCase {
    const char *what;
    const char *cls;     // class of the object the native is called on
    const char *throwOn; // its method that throws
    const char *query;   // executed on the statement first (nullptr: closed)
    std::function<jint(JNIEnv *, jobject, KIV_STMT)> call;
    jint want;
};

// A native whose setter or getter throws returns -15045 (or, where its
// result does not depend on the setter, the SQL call's result), and the
// Java exception reaches the Java caller.
TEST(JniNatives, ThrowingJavaMethodLeavesItsExceptionPending) {
    JNIEnv *env = world->env;
    const ThrowCase cases[] = {
        {"kivStmtExecDirect, setType", "com/tavrin/kiv/sql/ZSQLJNIStatement", "setType", nullptr,
         [](JNIEnv *e, jobject o, KIV_STMT s) {
             jstring sql = e->NewStringUTF("SELECT id FROM t");
             const jint rc =
                 Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtExecDirect(e, o, handleOf(s), sql, jshort{0});
             e->DeleteLocalRef(sql);
             return rc;
         },
         kRemoteError},
        {"kivStmtFetchScroll, setString", "com/tavrin/kiv/sql/ZSQLJNIRowArray", "setString",
         "SELECT id, name FROM t ORDER BY id",
         [](JNIEnv *e, jobject o, KIV_STMT s) {
             return Java_com_tavrin_kiv_sql_ZSQLJNIRowArray_kivStmtFetchScroll(e, o, handleOf(s), 0, 0, 10, 100);
         },
         kRemoteError},
        {"kivStmtFetchScroll, setFetchedRows", "com/tavrin/kiv/sql/ZSQLJNIRowArray", "setFetchedRows",
         "SELECT id, name FROM t ORDER BY id",
         [](JNIEnv *e, jobject o, KIV_STMT s) {
             return Java_com_tavrin_kiv_sql_ZSQLJNIRowArray_kivStmtFetchScroll(e, o, handleOf(s), 0, 0, 10, 100);
         },
         kRemoteError},
        {"kivStmtGetCursorStatus, setCursorStatus", "com/tavrin/kiv/sql/ZSQLJNIStatement", "setCursorStatus",
         "SELECT id FROM t",
         [](JNIEnv *e, jobject o, KIV_STMT s) {
             return Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtGetCursorStatus(e, o, handleOf(s));
         },
         sOKAY},
        {"kivStmtGetParamDescr, setParamType", "com/tavrin/kiv/sql/ZSQLJNIStatement", "setParamType", nullptr,
         [](JNIEnv *e, jobject o, KIV_STMT s) {
             if (kiv_stmtPrepare(s, "SELECT id FROM t WHERE id = ?") != sOKAY) return jint{-1};
             return Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivStmtGetParamDescr(e, o, handleOf(s), jshort{1});
         },
         sOKAY},
        {"kivStmtExecute, getString", "com/tavrin/kiv/sql/ZSQLParam", "getString", nullptr,
         [](JNIEnv *e, jobject par, KIV_STMT s) {
             if (kiv_stmtPrepare(s, "SELECT id FROM t WHERE name = ?") != sOKAY) return jint{-1};
             return executeWith(e, par, s);
         },
         kRemoteError},
        // The routine adds 1 to the NULL an output-only marker starts with:
        // the output setter called is setNull, after the CALL ran.
        {"kivStmtExecute, setNull of an output", "com/tavrin/kiv/sql/ZSQLParam", "setNull", nullptr,
         [](JNIEnv *e, jobject par, KIV_STMT s) {
             if (kiv_stmtPrepare(s, "CALL inc(?)") != sOKAY) return jint{-1};
             setMode(e, par, parOUTPUT);
             return executeWith(e, par, s);
         },
         kRemoteError},
    };
    const jint varchar = KIV_VARCHAR;
    for (const ThrowCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sOKAY, kiv_stmtClose(world->stmt));
        if (c.query != nullptr) {
            ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(world->stmt, c.query));
        }
        const bool isParam = std::string(c.cls) == "com/tavrin/kiv/sql/ZSQLParam";
        jobject obj = newObject(env, c.cls, isParam ? &varchar : nullptr);
        ASSERT_NE(nullptr, obj);
        throwOn(env, obj, c.throwOn);
        EXPECT_EQ(c.want, c.call(env, obj, world->stmt));
        expectPendingThrow(env, c.what);
        env->DeleteLocalRef(obj);
    }
    ASSERT_EQ(sOKAY, kiv_stmtClose(world->stmt));
}

// kivSqlAllocStmt whose setStmtHandle throws gives -15045 and frees the
// statement it made: the handle Java was offered is no statement any more.
TEST(JniNatives, AllocStmtWhoseSetterThrowsLeavesNoStatement) {
    JNIEnv *env = world->env;
    jobject obj = newObject(env, "com/tavrin/kiv/sql/ZSQLJNIStatement");
    ASSERT_NE(nullptr, obj);
    throwOn(env, obj, "setStmtHandle");
    EXPECT_EQ(kRemoteError, Java_com_tavrin_kiv_sql_ZSQLJNIStatement_kivSqlAllocStmt(env, obj, handleOf(world->conn),
                                                                                     JNI_FALSE, JNI_FALSE));
    expectPendingThrow(env, "kivSqlAllocStmt");
    const jlong offered = longField(env, obj, "stmtHandle");
    ASSERT_NE(0, offered);
    EXPECT_EQ(eINVHANDLE, kiv_stmtClose(reinterpret_cast<KIV_STMT>(static_cast<uintptr_t>(offered))));
    env->DeleteLocalRef(obj);
}

// kivAllocTFS whose setTFSHandle throws gives -15045 and leaves the user
// counted (Java may still free it); the one tfsFree of it frees the server.
TEST(JniNatives, AllocTfsWhoseSetterThrowsKeepsItsUser) {
    JNIEnv *env = world->env;
    jobject obj = newObject(env, "com/tavrin/kiv/sql/ZSQLJNI");
    ASSERT_NE(nullptr, obj);
    throwOn(env, obj, "setTFSHandle");
    const std::string options = "tfstype=embed;docroot='" + (world->root / "shared").string() + "'";
    std::filesystem::create_directory(world->root / "shared");
    jstring text = env->NewStringUTF(options.c_str());
    EXPECT_EQ(kRemoteError, Java_com_tavrin_kiv_sql_ZSQLJNI_kivAllocTFS(env, obj, text));
    expectPendingThrow(env, "kivAllocTFS");
    const jlong offered = longField(env, obj, "tfsHandle");
    ASSERT_NE(0, offered);
    EXPECT_EQ(sOKAY, Java_com_tavrin_kiv_sql_ZSQLJNI_tfsFree(env, obj, offered));
    EXPECT_EQ(eTFS_FCNSEQ, Java_com_tavrin_kiv_sql_ZSQLJNI_tfsFree(env, obj, offered));
    env->DeleteLocalRef(text);
    env->DeleteLocalRef(obj);
}

} // namespace
} // namespace jni_native_test

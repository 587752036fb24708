// jni_tables.cpp - the Java classes of the driver that the bridge calls and
// the methods it calls on each, with their JNI signatures. The order of
// every table is that of its index enum in jni_bridge.h.
#include "jdbc/jni_bridge.h"

namespace kiv::jni {

// Constant tables tie small enum indexes to Java names: a native passes a method table, its size
// and an index, and the entry gives the method's name, its JNI signature and the class that
// declares it. Position is the only link between entry and enum, and the compiler does not check
// it, so an entry inserted in the wrong place makes later indexes name other methods. Too many
// entries fail to compile, but too few leave zeroed ones at the end. Names and signatures must
// match the Java classes exactly, since JNI resolves them only at run time.
const KIV_JNI_CLASS classes[kClassCount] = {
    {"com/tavrin/kiv/sql/ZSQLJNI"},     {"com/tavrin/kiv/sql/ZSQLJNIStatement"}, {"com/tavrin/kiv/sql/ZSQLJNIRowArray"},
    {"com/tavrin/kiv/sql/ZSQLJNIDesc"}, {"com/tavrin/kiv/sql/ZSQLParam"},
};

namespace {
// These pointers pick their class by enum index, so the strings in classes must stand in enum
// order. If two were swapped, the methods of one table would be looked up in the other's class.
constexpr const KIV_JNI_CLASS *kConn = &classes[kZSQLJNI];
constexpr const KIV_JNI_CLASS *kStmt = &classes[kZSQLJNIStatement];
constexpr const KIV_JNI_CLASS *kRows = &classes[kZSQLJNIRowArray];
constexpr const KIV_JNI_CLASS *kDesc = &classes[kZSQLJNIDesc];
constexpr const KIV_JNI_CLASS *kParam = &classes[kZSQLParam];
} // namespace

// Handles cross as J, a Java long, which holds a 64-bit pointer. The entries are not alphabetical,
// so a new one must be placed by its enum and not by its name. The getter at the end is how
// tfsAllocSql learns which file server to use.
const KIV_JNI_METHOD ZSQLJNI_methods[kConnMethodCount] = {
    {"setConnHandle", "(J)V", kConn},
    {"setTFSHandle", "(J)V", kConn},
    {"setErrMsg", "(Ljava/lang/String;)V", kConn},
    {"setErrorCode", "(I)V", kConn},
    {"setErrorInfoMsg", "(Ljava/lang/String;)V", kConn},
    {"setSQLState", "(Ljava/lang/String;)V", kConn},
    {"setTransStatus", "(S)V", kConn},
    {"getTFSHandle", "()J", kConn},
};

// The row count is a long (J), while the parameter and column counts are shorts (S). The last
// signature takes an int, a string and a long array, in which handKeys delivers the column id, the
// column name and the row ids.
const KIV_JNI_METHOD ZSQLJNIStatement_methods[kStmtMethodCount] = {
    {"setCursorStatus", "(S)V", kStmt},
    {"setErrorCode", "(I)V", kStmt},
    {"setErrorInfoMsg", "(Ljava/lang/String;)V", kStmt},
    {"setNextParam", "(S)V", kStmt},
    {"setNumCols", "(S)V", kStmt},
    {"setNumParms", "(S)V", kStmt},
    {"setNumRows", "(J)V", kStmt},
    {"setParamLen", "(I)V", kStmt},
    {"setParamMode", "(I)V", kStmt},
    {"setParamName", "(Ljava/lang/String;)V", kStmt},
    {"setParamNullable", "(Z)V", kStmt},
    {"setParamType", "(I)V", kStmt},
    {"setStmtHandle", "(J)V", kStmt},
    {"setType", "(S)V", kStmt},
    {"setGeneratedKeys", "(ILjava/lang/String;[J)V", kStmt},
};

// Similar names differ from the statement's table: setType takes an int here and a short there,
// and setNullable takes a short where setParamNullable takes a boolean. The helper called must fit
// the signature of the entry, as callShortSetFcn does for setNullable.
const KIV_JNI_METHOD ZSQLJNIDesc_methods[kDescMethodCount] = {
    {"setDbName", "(Ljava/lang/String;)V", kDesc},
    {"setName", "(Ljava/lang/String;)V", kDesc},
    {"setNullable", "(S)V", kDesc},
    {"setPrec", "(S)V", kDesc},
    {"setScale", "(S)V", kDesc},
    {"setTableName", "(Ljava/lang/String;)V", kDesc},
    {"setType", "(I)V", kDesc},
    {"setWidth", "(I)V", kDesc},
};

// A signature lists its arguments without separators: (II[BI)V takes two ints, a byte array and an
// int, and returns nothing. Decimals and GUIDs are passed as strings, dates and times as one int,
// and timestamps as an int array.
const KIV_JNI_METHOD ZSQLJNIRowArray_methods[kRowMethodCount] = {
    {"setBlob", "(IIJI)V", kRows},
    {"setBool", "(IIZ)V", kRows},
    {"setByte", "(IIB)V", kRows},
    {"setBytes", "(II[BI)V", kRows},
    {"setClob", "(IIJI)V", kRows},
    {"setDate", "(III)V", kRows},
    {"setDecimal", "(IILjava/lang/String;)V", kRows},
    {"setDouble", "(IID)V", kRows},
    {"setFetchedRows", "(IJ)V", kRows},
    {"setFloat", "(IIF)V", kRows},
    {"setGuid", "(IILjava/lang/String;)V", kRows},
    {"setInt", "(III)V", kRows},
    {"setLong", "(IIJ)V", kRows},
    {"setNClob", "(IIJI)V", kRows},
    {"setNull", "(II)V", kRows},
    {"setShort", "(IIS)V", kRows},
    {"setString", "(IILjava/lang/String;I)V", kRows},
    {"setTime", "(III)V", kRows},
    {"setTimestamp", "(II[I)V", kRows},
};

// Values are read through the getters and written through the setters, and the two halves do not
// mirror each other. getDecimal and getGuid return BigDecimal and UUID objects, while setDecimal
// and setGuid take strings. Some pairs also differ in name, such as getBytes with setBinary and
// getBoolean with setBool.
const KIV_JNI_METHOD ZSQLParam_methods[kParamMethodCount] = {
    {"getBoolean", "()Z", kParam},
    {"getByte", "()B", kParam},
    {"getBytes", "()[B", kParam},
    {"getDate", "()I", kParam},
    {"getDecimal", "()Ljava/math/BigDecimal;", kParam},
    {"getDouble", "()D", kParam},
    {"getFloat", "()F", kParam},
    {"getGuid", "()Ljava/util/UUID;", kParam},
    {"getInt", "()I", kParam},
    {"getLong", "()J", kParam},
    {"getMode", "()S", kParam},
    {"getShort", "()S", kParam},
    {"getString", "()Ljava/lang/String;", kParam},
    {"getTime", "()I", kParam},
    {"getTimestamp", "()[I", kParam},
    {"getType", "()I", kParam},
    {"isNull", "()Z", kParam},
    {"setBinary", "([B)V", kParam},
    {"setBool", "(Z)V", kParam},
    {"setByte", "(B)V", kParam},
    {"setDate", "(I)V", kParam},
    {"setDecimal", "(Ljava/lang/String;)V", kParam},
    {"setDouble", "(D)V", kParam},
    {"setFloat", "(F)V", kParam},
    {"setGuid", "(Ljava/lang/String;)V", kParam},
    {"setInt", "(I)V", kParam},
    {"setLong", "(J)V", kParam},
    {"setNull", "(Z)V", kParam},
    {"setShort", "(S)V", kParam},
    {"setString", "(Ljava/lang/String;)V", kParam},
    {"setTime", "(I)V", kParam},
    {"setTimestamp", "([I)V", kParam},
};

} // namespace kiv::jni

/*
 * sql_server.h - the SQL request server: "SQL" requests of remote clients,
 * each running one call of the SQL interface (kivsql.h) inside the server
 * process on SQL connections made on the server's own file server, with
 * the results sent back.
 *
 * Sessions. Every transport connection that allocates an SQL connection
 * gets one session record (ZHS_CONN_CTX.userdata, with sqlConnection set):
 * the table of the connection and statement contexts handed to it. A
 * handle on the wire is the 8-byte number the session gave a context; a received value is
 * accepted only when this session's table holds it with the expected kind,
 * otherwise the operation answers eINVHANDLE (-10086) without calling the
 * SQL interface, so a client can use neither another connection's handles
 * nor made-up ones. When the transport connection ends, the embedded
 * server's disconnect handler calls the free hook installed here, which
 * frees every context of the session (its SQL connections with their
 * statements, bindings and encryption objects) and the session.
 *
 * Threads: a session is used only by the worker thread serving its
 * transport connection; different sessions run at once on different SQL
 * connections, which the SQL interface allows. The two hooks are
 * process-wide and set once (sqlServerInstall).
 *
 * Exchange: every stub reads its parameters, calls the SQL interface, writes
 * the int32 result and its outputs, flushes, and returns 0; a parameter or
 * reply that fails to transfer returns the transport's code (the connection
 * closes). A parameter block or procedure argument of a type the server does
 * not carry ends the exchange with eSYS_ERROR (-20009), since the bytes
 * after it cannot be read reliably. "shutdown" follows the rule of the
 * file-server requests (honoured for a peer on this machine or one holding a
 * login, else eTFS_ILLEGALACCESS).
 *
 * C++ only; records live in the global memory tag.
 */
#ifndef KIV_TFS_SQL_SERVER_H
#define KIV_TFS_SQL_SERVER_H

#include "http/zhs.h"
#include "kivsql.h"

namespace kiv::tfssql {

// One value of a bound parameter: fixed-size values inline, variable ones
// in the record's own buffer.
union PARAM_VALUE {
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    float f;
    double d;
    KIV_PACKED_TIMESTAMP_T ts;
    KIV_PACKED_TIMETZ_T tmz;
    KIV_PACKED_TIMESTAMPTZ_T tsz;
    KIV_UUID_T uuid;
    KIV_BCD_T bcd;
    uint8_t *buf;
};

// One parameter of a statement as the server bound it. The binding points
// at value (or buf) and at len, so a later execution with the same type
// only changes them.
struct PARAM_INFO {
    KIV_TYPE type; // 0 while not bound
    int64_t len;   // length indicator: bytes, 0 fixed, -1 NULL, -2 at execution
    uint32_t size; // bytes of buf
    PARAM_VALUE vt;
};

enum class CtxKind : uint32_t { Conn = 1, Stmt = 2 };

struct CONN_CTX {
    int32_t type; // 1
    KIV_SQL hDbc;
    KIV_ENCRYPT encCtx;   // the file server's own object, makes new ones
    KIV_ENCRYPT *encList; // objects made for this connection, oldest first
    uint32_t encCount;
    uint32_t encCapacity;
};

struct STMT_CTX {
    KIV_STMT hStmt;
    PARAM_INFO **params; // one per parameter number - 1
    uint16_t nopars;
    CONN_CTX *conn; // the connection it was allocated on
};

// A handle given out: its value on the wire, its kind and its context.
struct SessionEntry {
    uint64_t value;
    CtxKind kind;
    void *ctx;
};

// The contexts handed to one transport connection. Handle values count
// from 1 and are never given twice in a session: a value says nothing
// about the server's memory, and a stale one finds nothing.
struct SqlSession {
    uint32_t magic;
    uint32_t count;
    uint32_t capacity;
    SessionEntry *entries;
    uint64_t lastValue;
};

constexpr uint32_t kSessionMagic = 0x5351C7A1u;

// ---- sessions and contexts (sql_session.cpp) ---------------------------------

// The session of ctx, made on first use (sqlConnection is set then). NULL
// when memory runs out.
SqlSession *sessionOf(ZHS_CONN_CTX *ctx, bool make);
// The context value stands for, when the session holds it with that kind.
CONN_CTX *findConn(ZHS_CONN_CTX *ctx, uint64_t value);
STMT_CTX *findStmt(ZHS_CONN_CTX *ctx, uint64_t value);
// Enters a context in the session; *value the handle that stands for it.
// eNOMEMORY, with the table as it was.
[[nodiscard]] KIV_RETCODE sessionAdd(ZHS_CONN_CTX *ctx, CtxKind kind, void *context, uint64_t *value);
// Forgets the handle of a context.
void sessionRemove(ZHS_CONN_CTX *ctx, const void *context);
// A new connection context for hDbc (initializeSql). eNOMEMORY.
[[nodiscard]] KIV_RETCODE initializeSql(KIV_TFS hTFS, KIV_SQL hDbc, CONN_CTX **out);
// Deletes the connection's encryption objects, newest first.
void ctxRemoveAllEncrypts(CONN_CTX *c);
void freeConnCtx(CONN_CTX *c);
// A new statement context. eNOMEMORY.
[[nodiscard]] KIV_RETCODE newStmtCtx(CONN_CTX *conn, KIV_STMT hStmt, STMT_CTX **out);
void freeStmtCtx(STMT_CTX *s);
// Frees the statement contexts of conn that the session holds (their SQL
// statements went with the connection).
void forgetStatementsOf(ZHS_CONN_CTX *ctx, const CONN_CTX *conn);

// ---- values and parameters (sql_wire_values.cpp) ----------------------------------

// One result value (sendColumn) and a value list (return_kivValues).
[[nodiscard]] KIV_RETCODE sendColumn(TX_CONN conn, const KIV_VALUE *v);
[[nodiscard]] KIV_RETCODE return_kivValues(TX_CONN conn, const KIV_VALUE *vals, uint16_t n);
[[nodiscard]] KIV_RETCODE sendGeneratedKeys(TX_CONN conn, const KIV_GENKEY_T *gk);
// The calls of kiv_stmtBindParameter the server has made, process-wide.
uint64_t sqlBindCount();
// Reads a parameter block and binds each value to s (s NULL: read only,
// *result becomes eINVHANDLE when still 0). A binding that fails makes
// *result its code when no earlier one failed; the block is read to its end
// all the same. eSYS_ERROR for a type the block cannot carry; eNOMEMORY when
// a variable-length value finds no memory; transfer codes.
[[nodiscard]] KIV_RETCODE getParameters(TX_CONN conn, STMT_CTX *s, KIV_RETCODE *result);
// Frees every parameter record of s.
void releaseBindings(STMT_CTX *s);
// Reads n procedure arguments into values on tag. eSYS_ERROR for a type
// they cannot carry; eNOMEMORY; transfer codes.
[[nodiscard]] KIV_RETCODE getProcArgs(TX_CONN conn, PSP_MEMTAG tag, uint16_t n, KIV_VALUE *args);

// ---- the request handler (sql_dispatch.cpp) -----------------------------------

// Serves one "SQL" request through the table of operations.
KIV_RETCODE sqlRequestHandler(ZHS_CONN_CTX *ctx);
// Installs the request handler and the free hook in the embedded server.
// Idempotent; any thread.
void sqlServerInstall();

} // namespace kiv::tfssql

#endif /* KIV_TFS_SQL_SERVER_H */

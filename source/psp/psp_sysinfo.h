/*
 * psp_sysinfo.h - facts about the process and the machine, the start of a
 * server in the background, and the service-control entry points (which on
 * Linux do nothing or fail).
 *
 * A background start forks: the child detaches from its terminal, does its
 * own start-up and reports the result through a pipe with
 * psp_daemonComplete; the calling process waits for that report and returns
 * it, so a server that fails to start is not mistaken for a running one.
 */
#ifndef KIV_PSP_SYSINFO_H
#define KIV_PSP_SYSINFO_H

#include <sys/types.h>

#include "psptypes.h"

KIV_EXTERN_C_BEGIN

KIV_EXPORT pid_t psp_get_pid(void);
/* The process's memory limit in bytes (psp_setMemLimit), 0 for none. */
KIV_EXPORT uint64_t psp_getMemLimit(void);
/* Processors online, at least 1. */
KIV_EXPORT int32_t psp_getcpucount(void);
/* The value of an environment variable, or NULL when it is not set. */
const char *psp_getenv(const char *var);
/* The calling thread's last system error number. */
KIV_EXPORT int32_t psp_errno(void);
/* Prints msg and a newline on standard output. */
void psp_errPrint(const char *msg);

/* Starts a background process. In the child returns sCHILD and stores
 * through ctx the end of the status pipe that psp_daemonComplete reports on;
 * in the caller returns the code the child reported, or ePSP_FAILURE. */
KIV_NODISCARD KIV_RETCODE psp_daemonStart(const char *name, int32_t *ctx);
/* In the child: reports the start-up result rc and closes the pipe. */
void psp_daemonComplete(int32_t ctx, KIV_RETCODE rc);

typedef int32_t (*PSP_SERVICE_FCN)(int32_t argc, char **argv);

/* Runs fcn (argc, argv) and returns its result. */
int32_t psp_serviceStart(const char *name, KIV_BOOL_T done, int32_t argc, char **argv, PSP_SERVICE_FCN fcn);
void psp_serviceStarted(void);
void psp_serviceDone(void);
/* Services are not installed on this platform: both return ePSP_FAILURE. */
KIV_NODISCARD KIV_RETCODE psp_serviceInstall(const char *name, const char *exename, const char *title, const char *desc,
                                             const char *path, const char *opts, const char *userAccount,
                                             const char *userPassword);
KIV_NODISCARD KIV_RETCODE psp_serviceUninstall(const char *name, const char *exename);

KIV_EXTERN_C_END

#endif /* KIV_PSP_SYSINFO_H */

/*
 * psp_time.h - clocks, sleeping and broken-down time.
 *
 * Seconds and milliseconds come from the real-time clock (calendar time since
 * 1970); nanoseconds from the monotonic clock when the system supports clock
 * selection. Local time follows the process's TZ setting.
 */
#ifndef KIV_PSP_TIME_H
#define KIV_PSP_TIME_H

#include <time.h>

#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* Seconds since 1970, 64-bit whatever the platform's time_t. */
typedef int64_t time64_t;

KIV_EXPORT time64_t psp_timeSecs(void);
/* The calendar time in seconds, cut to 32 bits, as a generator seed. */
KIV_EXPORT uint32_t psp_seed(void);
KIV_EXPORT uint64_t psp_timeMilliSecs(void);
KIV_EXPORT uint64_t psp_timeNanoSecs(void);

/* Broken-down UTC time of now; *fraction (when given) gets the fraction of
 * the second in units of 100 microseconds (0 to 9,999). Returns tm_info, or
 * NULL when it is NULL or the time cannot be broken down. */
KIV_EXPORT struct tm *psp_timeUTC(struct tm *tm_info, uint16_t *fraction);
/* Broken-down local time of `secs`; returns res, or NULL on failure. */
KIV_EXPORT struct tm *psp_timeLocaltime(time64_t secs, struct tm *res);

/* Sleeps recMillisecs milliseconds, through any interruption; 0 yields. */
KIV_EXPORT void psp_sleep(uint32_t recMillisecs);

KIV_EXTERN_C_END

#ifdef __cplusplus
#include <atomic>
/* Greater than 0 when conditions and timed waits use the monotonic clock
 * (worked out at start-up), else they use the real-time clock. Read by
 * other layers that make conditions of their own, such as process-shared
 * ones in shared memory. */
KIV_EXPORT extern std::atomic<int32_t> gUseMonotonicClock;
/* psp_timeUTC for a given instant of the real-time clock. */
struct tm *psp_timeUTCAt(const struct timespec &now, struct tm *tm_info, uint16_t *fraction);
#endif

#endif /* KIV_PSP_TIME_H */

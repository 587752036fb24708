// mutex_count.cpp - a library to preload into a benchmark program
// (LD_PRELOAD=.../libkiv_mutex_count.so) that counts the calling thread's
// mutex takes: pthread_mutex_lock and trylock, and the read and write locks
// of pthread rwlocks, each passed on to the C library. kiv_countMutexTakes
// returns the count; a benchmark looks it up with dlsym and reports the
// takes per operation when it is there.
#include <dlfcn.h>
#include <pthread.h>

namespace {

thread_local unsigned long takes = 0;

template <typename Fn>
Fn next(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) unsigned long kiv_countMutexTakes() { return takes; }

__attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t *m) {
    static const auto real = next<int (*)(pthread_mutex_t *)>("pthread_mutex_lock");
    ++takes;
    return real(m);
}

__attribute__((visibility("default"))) int pthread_mutex_trylock(pthread_mutex_t *m) {
    static const auto real = next<int (*)(pthread_mutex_t *)>("pthread_mutex_trylock");
    ++takes;
    return real(m);
}

__attribute__((visibility("default"))) int pthread_rwlock_rdlock(pthread_rwlock_t *l) {
    static const auto real = next<int (*)(pthread_rwlock_t *)>("pthread_rwlock_rdlock");
    ++takes;
    return real(l);
}

__attribute__((visibility("default"))) int pthread_rwlock_wrlock(pthread_rwlock_t *l) {
    static const auto real = next<int (*)(pthread_rwlock_t *)>("pthread_rwlock_wrlock");
    ++takes;
    return real(l);
}

} // extern "C"
